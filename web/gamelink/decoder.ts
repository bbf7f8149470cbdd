// windows-1252 exactly as the WHATWG Encoding Standard defines it.
//
// The game writes its files in windows-1252. Browsers follow the WHATWG table, but
// Node's TextDecoder answers this label with plain latin-1 (0x92 becomes U+0092
// instead of U+2019), and the JavaScriptCore shell has no TextDecoder at all. So the
// native decoder is probed once over all 256 bytes and used only as far as it is right.

/** Anything that turns bytes into text: a TextDecoder-like object or a plain function. */
export type ByteDecoder = { decode(bytes: Uint8Array): string } | ((bytes: Uint8Array) => string);

// Code points of bytes 0x80-0x9F; every other byte decodes to the code point of its value.
const HIGH_C1 = [
  0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d,
  0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a,
  0x0153, 0x009d, 0x017e, 0x0178,
];

/** The code point that windows-1252 gives each byte value. */
export const WINDOWS_1252: readonly number[] = Array.from({ length: 256 }, (_, b) =>
  b >= 0x80 && b < 0xa0 ? HIGH_C1[b - 0x80] : b,
);

const C1_CHARS = /[\x80-\x9f]/g;
const HAS_C1 = /[\x80-\x9f]/;
const C1_FIX: Record<string, string> = {};
for (let i = 0; i < 32; i++) C1_FIX[String.fromCharCode(0x80 + i)] = String.fromCharCode(HIGH_C1[i]);
const fixC1 = (ch: string) => C1_FIX[ch];

// Plain arrays, not typed arrays: JavaScriptCore spreads a plain array into
// String.fromCharCode several times faster than a typed array.
const CHUNK = 4096;
/** The table-driven decoder used where no native one is right (exported for tests). */
export function decodeByTable(bytes: Uint8Array): string {
  const parts: string[] = [];
  let buf: number[] = new Array(CHUNK);
  for (let i = 0; i < bytes.length; i += CHUNK) {
    const n = Math.min(CHUNK, bytes.length - i);
    if (n !== buf.length) buf = new Array(n);
    for (let j = 0; j < n; j++) buf[j] = WINDOWS_1252[bytes[i + j]];
    parts.push(String.fromCharCode.apply(null, buf));
  }
  return parts.length === 1 ? parts[0] : parts.join('');
}

type Strategy = (bytes: Uint8Array) => string;

function probeNative(): Strategy {
  if (typeof TextDecoder !== 'function') return decodeByTable;
  let native: TextDecoder;
  try {
    native = new TextDecoder('windows-1252');
  } catch {
    return decodeByTable;
  }
  const all = new Uint8Array(256).map((_, i) => i);
  const got = native.decode(all);
  if (got === String.fromCharCode(...WINDOWS_1252)) return (b) => native.decode(b);
  if (got === String.fromCharCode(...all)) {
    // A latin-1 decoder is right for every byte but 0x80-0x9F; those are rare in logs
    // (they appear in a few players' names), so a repair pass costs almost nothing.
    return (b) => {
      const s = native.decode(b);
      return HAS_C1.test(s) ? s.replace(C1_CHARS, fixC1) : s;
    };
  }
  return decodeByTable;
}

const strategy = probeNative();

/** The one shared decoder for the game's windows-1252 files; no input fails. */
export const gameTextDecoder = {
  encoding: 'windows-1252' as const,
  decode(bytes: Uint8Array): string {
    return strategy(bytes);
  },
};

/** Applies any `ByteDecoder`. */
export function decodeWith(decode: ByteDecoder, bytes: Uint8Array): string {
  return typeof decode === 'function' ? decode(bytes) : decode.decode(bytes);
}
