// Steam's KeyValues text ("VDF"), enough of it to read libraryfolders.vdf.
//
// The grammar: a file is a list of pairs; a pair is a key followed by either a value text
// or a block "{ pairs }". Keys and values are quoted ("a \"b\"", with the escapes \\ \" \n
// \t) or bare words; "//" starts a comment to the end of the line; a "[$WIN32]"-style
// condition after a value is read and ignored. The reader is one pass over the text with
// a single position; anything it does not understand makes the whole file unreadable
// (null), never a partial answer. A file larger than `maxVdfChars`, nested deeper than
// `maxVdfDepth` or holding more than `maxVdfPairs` pairs is refused the same way, so a
// hostile or corrupt file costs bounded time and memory.

export const maxVdfChars = 1024 * 1024;
export const maxVdfDepth = 16;
export const maxVdfPairs = 50_000;

/** A block: its pairs in file order. A key may repeat; `vdfGet` takes the first. */
export type VdfBlock = Array<[string, VdfValue]>;
export type VdfValue = string | VdfBlock;

class Unreadable extends Error {}

const escapes: Record<string, string> = { '\\': '\\', '"': '"', n: '\n', t: '\t' };

class Reader {
  private pos = 0;
  private pairs = 0;
  constructor(private readonly text: string) {}

  /** Skips white space and comments; returns the next character, '' at the end. */
  private peek(): string {
    for (;;) {
      const c = this.text[this.pos];
      if (c === undefined) return '';
      if (c === ' ' || c === '\t' || c === '\r' || c === '\n' || c === '\uFEFF') this.pos += 1;
      else if (c === '/' && this.text[this.pos + 1] === '/') {
        const end = this.text.indexOf('\n', this.pos);
        this.pos = end < 0 ? this.text.length : end + 1;
      } else return c;
    }
  }

  private word(): string {
    const c = this.peek();
    if (c === '"') return this.quoted();
    if (c === '' || c === '{' || c === '}') throw new Unreadable();
    const start = this.pos;
    while (this.pos < this.text.length && !/[\s{}"]/.test(this.text[this.pos])) this.pos += 1;
    return this.text.slice(start, this.pos);
  }

  private quoted(): string {
    this.pos += 1;
    let out = '';
    for (;;) {
      const c = this.text[this.pos];
      if (c === undefined) throw new Unreadable();
      this.pos += 1;
      if (c === '"') return out;
      if (c === '\\') {
        const next = this.text[this.pos];
        // An unknown escape keeps its backslash: Windows paths are not always doubled.
        if (next !== undefined && next in escapes) {
          out += escapes[next];
          this.pos += 1;
          continue;
        }
      }
      out += c;
    }
  }

  private skipCondition(): void {
    if (this.peek() !== '[') return;
    const end = this.text.indexOf(']', this.pos);
    if (end < 0) throw new Unreadable();
    this.pos = end + 1;
  }

  block(depth: number, closed: boolean): VdfBlock {
    if (depth > maxVdfDepth) throw new Unreadable();
    const pairs: VdfBlock = [];
    for (;;) {
      const c = this.peek();
      if (c === '') {
        if (closed) throw new Unreadable();
        return pairs;
      }
      if (c === '}') {
        if (!closed) throw new Unreadable();
        this.pos += 1;
        return pairs;
      }
      if (++this.pairs > maxVdfPairs) throw new Unreadable();
      const key = this.word();
      if (this.peek() === '{') {
        this.pos += 1;
        pairs.push([key, this.block(depth + 1, true)]);
      } else {
        pairs.push([key, this.word()]);
      }
      this.skipCondition();
    }
  }
}

/** The file's top-level pairs, or null when the text is not complete, well-formed VDF within the limits. */
export function parseVdf(text: string): VdfBlock | null {
  if (text.length > maxVdfChars) return null;
  try {
    return new Reader(text).block(0, false);
  } catch (e) {
    if (e instanceof Unreadable) return null;
    throw e;
  }
}

/** The first value under `key` (keys compare without regard to case, as Steam's do). */
export function vdfGet(block: VdfBlock, key: string): VdfValue | undefined {
  const want = key.toLowerCase();
  return block.find(([k]) => k.toLowerCase() === want)?.[1];
}

/**
 * The library folders a libraryfolders.vdf names, in file order, without repeats. Both
 * shapes Steam has written are read: "libraryfolders" { "0" { "path" "…" } } and the
 * older "LibraryFolders" { "1" "…" }. Unreadable text names none.
 */
export function steamLibraryPaths(text: string): string[] {
  const file = parseVdf(text);
  const root = file ? vdfGet(file, 'libraryfolders') : undefined;
  if (!Array.isArray(root)) return [];
  const paths: string[] = [];
  for (const [key, value] of root) {
    // Numbered entries only: the old shape keeps "TimeNextStatsReport" and such beside them.
    if (!/^\d+$/.test(key)) continue;
    const path = typeof value === 'string' ? value : vdfGet(value, 'path');
    if (typeof path === 'string' && path !== '' && !paths.includes(path)) paths.push(path);
  }
  return paths;
}
