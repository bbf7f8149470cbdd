import { describe, expect, it } from 'vitest';
import { maxVdfChars, maxVdfDepth, parseVdf, steamLibraryPaths } from '../../gamelink/vdf';

// Shaped like the files Steam writes today (tabs, numbered libraries, an "apps" block).
const current = `"libraryfolders"
{
\t"0"
\t{
\t\t"path"\t\t"/home/ann/.local/share/Steam"
\t\t"label"\t\t""
\t\t"contentid"\t\t"4242424242424242424"
\t\t"totalsize"\t\t"0"
\t\t"apps"
\t\t{
\t\t\t"228980"\t\t"170520065"
\t\t}
\t}
\t"1"
\t{
\t\t"path"\t\t"/mnt/Games Disk/SteamLibrary"
\t\t"label"\t\t"Second \\"fast\\" disk"
\t\t"apps"
\t\t{
\t\t\t"1286830"\t\t"56000000000"
\t\t}
\t}
}
`;

// The older shape: "LibraryFolders" with the extra libraries as plain values.
const older = `"LibraryFolders"
{
\t"TimeNextStatsReport"\t\t"1700000000"
\t"ContentStatsID"\t\t"-123"
\t"1"\t\t"/media/deck/sdcard/SteamLibrary"
\t"2"\t\t"/run/media/mmcblk0p1"
}
`;

// Windows writes its paths with doubled backslashes; CRLF line ends and a BOM come with it.
const windows = '\uFEFF"libraryfolders"\r\n{\r\n\t"0"\r\n\t{\r\n\t\t"path"\t\t"C:\\\\Program Files (x86)\\\\Steam"\r\n\t}\r\n\t"1"\r\n\t{\r\n\t\t"path"\t\t"D:\\\\SteamLibrary"\r\n\t}\r\n}\r\n';

describe('steamLibraryPaths', () => {
  it.each([
    ['the current shape, with an escaped quote elsewhere in the block', current, ['/home/ann/.local/share/Steam', '/mnt/Games Disk/SteamLibrary']],
    ['the older shape, skipping its non-numbered keys', older, ['/media/deck/sdcard/SteamLibrary', '/run/media/mmcblk0p1']],
    ['Windows paths with escaped backslashes and CRLF', windows, ['C:\\Program Files (x86)\\Steam', 'D:\\SteamLibrary']],
    ['bare words, comments and a platform condition', 'libraryfolders { // mine\n 0 { path /srv/steam [$LINUX] }\n}', ['/srv/steam']],
    ['a repeated library is named once', '"libraryfolders" { "0" { "path" "/a" } "1" { "path" "/a" } "2" "/b" }', ['/a', '/b']],
    ['a library without a path is skipped', '"libraryfolders" { "0" { "label" "x" } "1" { "path" "" } "2" { "path" "/c" } }', ['/c']],
    ['empty file', '', []],
    ['another file', '"AppState" { "appid" "1286830" }', []],
    ['libraryfolders as a value, not a block', '"libraryfolders" "/x"', []],
    ['unterminated quote', '"libraryfolders" { "0" { "path" "/a }', []],
    ['missing closing brace', '"libraryfolders" { "0" { "path" "/a" }', []],
    ['stray closing brace', '"libraryfolders" { "0" { "path" "/a" } } }', []],
    ['key without value', '"libraryfolders" { "0" }', []],
    ['unterminated condition', '"libraryfolders" { "0" "/a" [$WIN32 }', []],
    ['binary garbage', '\u0000\u0001\u0002{{{\u00ff"', []],
  ])('%s', (_what, text, want) => {
    expect(steamLibraryPaths(text)).toEqual(want);
  });

  it('refuses, rather than half reads, a file over the size limit or too deeply nested', () => {
    const padded = current + ' '.repeat(maxVdfChars);
    expect(parseVdf(current)).not.toBeNull();
    expect(steamLibraryPaths(padded)).toEqual([]);
    const deep = '"libraryfolders" ' + '{ "k" '.repeat(maxVdfDepth + 2) + '"v"' + ' }'.repeat(maxVdfDepth + 2);
    expect(parseVdf(deep)).toBeNull();
    // A depth the real files never come near but within the limit still reads.
    const fine = '"a" ' + '{ "k" '.repeat(maxVdfDepth - 1) + '"v"' + ' }'.repeat(maxVdfDepth - 1);
    expect(parseVdf(fine)).not.toBeNull();
  });

  it('refuses a file of more pairs than any library list holds', () => {
    const many = '"libraryfolders" { ' + '"1" "/x" '.repeat(100_000) + '}';
    expect(many.length).toBeLessThan(maxVdfChars);
    expect(steamLibraryPaths(many)).toEqual([]);
  });
});
