/**
 * What the presence server accepts in a record's text fields, read from the one table
 * its own validation reads (protocol/field-limits.json), so the two cannot drift apart.
 * Records are cut and cleaned here before they are queued: a record the server refuses
 * is a record lost, and one that is only too long is better sent shortened.
 */
import table from '../../protocol/field-limits.json';

export type LimitedField =
  | 'server'
  | 'characterId'
  | 'characterName'
  | 'class'
  | 'discipline'
  | 'areaName'
  | 'areaMode'
  | 'status'
  | 'kind'
  | 'raw'
  | 'appVersion'
  | 'friendAction'
  | 'feedbackKind';

/** Byte limits (UTF-8) of the text fields, by field name. */
export const fieldLimits: Readonly<Record<LimitedField, number>> = Object.freeze(
  Object.fromEntries(
    Object.entries(table).filter(([, v]) => typeof v === 'number'),
  ) as Record<LimitedField, number>,
);

/** Log times the server stores: from the epoch up to the year 2100. */
export const maxLogTs = 4_102_444_800_000;

const encoder = new TextEncoder();

/** The longest start of `text` that is at most `maxBytes` in UTF-8, never splitting a character. */
export function cutToBytes(text: string, maxBytes: number): string {
  if (text.length * 3 <= maxBytes || encoder.encode(text).length <= maxBytes) return text;
  let bytes = 0;
  let i = 0;
  while (i < text.length) {
    const c = text.codePointAt(i)!;
    const n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (bytes + n > maxBytes) break;
    bytes += n;
    i += c >= 0x10000 ? 2 : 1;
  }
  return text.slice(0, i);
}

// Control characters (C0 and DEL) are refused in every text field but the log line; a
// lone surrogate cannot be written as UTF-8 at all.
const CONTROL_RUNS = /[\u0000-\u001f\u007f]+/g;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/** A name or label as the server takes it: control characters become one space, cut to the field's limit. */
export function cleanText(text: string, field: LimitedField): string {
  const cleaned = text.replace(LONE_SURROGATE, '\ufffd').replace(CONTROL_RUNS, ' ').trim();
  return cutToBytes(cleaned, fieldLimits[field]).trimEnd();
}

/** An optional text: null stays null. */
export function cleanOptional(text: string | null | undefined, field: LimitedField): string | null {
  return text === null || text === undefined ? null : cleanText(text, field);
}

/** The log line: one line (tabs may stay), cut to its limit. */
export function cleanRaw(raw: string | null | undefined): string | null {
  if (raw === null || raw === undefined) return null;
  return cutToBytes(raw.replace(LONE_SURROGATE, '\ufffd').replace(/[\r\n]/g, ' '), fieldLimits.raw);
}

/** A decimal id the server takes (digits only, within the id limit), else null: an id cannot be shortened. */
export function usableId(id: string | null | undefined): string | null {
  return typeof id === 'string' && /^\d+$/.test(id) && id.length <= fieldLimits.characterId ? id : null;
}

/** A game server id the server takes ("he" and digits, within its limit), else null. */
export function usableServer(server: string | null | undefined): string | null {
  return typeof server === 'string' && /^he\d+$/.test(server) && server.length <= fieldLimits.server ? server : null;
}

/** A number JSON can carry (NaN and the infinities would arrive as null or not at all). */
export function finiteOrNull(n: number | null | undefined): number | null {
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
}

/** A log time the server stores, else null. */
export function usableLogTs(t: number | null | undefined): number | null {
  return typeof t === 'number' && Number.isFinite(t) && t >= 0 && t <= maxLogTs ? t : null;
}
