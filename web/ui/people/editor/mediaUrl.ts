// Where a picture, video or sound in a note may load from. A note is private: an address
// on someone else's server would tell that server when and where the note is read (a
// tracking pixel), so media come only from the note itself (a data: address, which is
// what adding a picture from a file makes) or from the program's own origin.

export type MediaKind = 'image' | 'video' | 'audio';

const dataTypes: Record<MediaKind, RegExp> = {
  image: /^data:image\/(png|jpeg|gif|webp|avif|bmp)[;,]/i,
  video: /^data:video\/(mp4|webm|ogg)[;,]/i,
  audio: /^data:audio\/(mpeg|mp4|ogg|wav|webm|aac|flac)[;,]/i,
};

/** The largest data: address kept in a document: a picture of a few megabytes. */
export const maxDataUrlChars = 8 * 1024 * 1024;

// Scheme and host, not `origin`: the URL standard gives a custom scheme (the host's
// "tolven://localhost") an opaque origin, "null", which would match nothing.
const schemeHost = (u: { protocol: string; host: string }) => `${u.protocol}//${u.host}`;

function pageOrigin(): string | null {
  return typeof location === 'undefined' ? null : schemeHost(location);
}

/** Whether media of this kind may load from `url` (of any kind when none is given). */
export function isLocalMediaUrl(url: unknown, kind?: MediaKind, origin: string | null = pageOrigin()): boolean {
  if (typeof url !== 'string' || url === '') return false;
  if (/^data:/i.test(url)) {
    if (url.length > maxDataUrlChars) return false;
    return kind ? dataTypes[kind].test(url) : Object.values(dataTypes).some((re) => re.test(url));
  }
  // A path on our own origin; "//host/..." names another host.
  if (/^\/(?![/\\])/.test(url)) return true;
  if (!origin) return false;
  try {
    const u = new URL(url);
    return u.host !== '' && schemeHost(u) === origin;
  } catch {
    return false;
  }
}

/** The file types a picked or pasted file may have to become part of a note. */
export const embeddableFile = /^(image\/(png|jpeg|gif|webp|avif|bmp)|video\/(mp4|webm|ogg)|audio\/(mpeg|mp4|ogg|wav|webm|aac|flac))$/i;

/** The largest file turned into a data: address (its base64 text is a third larger). */
export const maxEmbeddedFileBytes = Math.floor((maxDataUrlChars - 100) * 0.75);

/**
 * A file the user adds to a note, kept in the note as a data: address: the note then holds
 * the picture itself, it survives a backup, and nothing is fetched from anywhere to show it.
 */
export function fileToDataUrl(file: Blob): Promise<string> {
  if (!embeddableFile.test(file.type)) {
    return Promise.reject(new Error('Only pictures (PNG, JPEG, GIF, WebP, AVIF, BMP), videos and sounds can be added to a note.'));
  }
  if (file.size > maxEmbeddedFileBytes) {
    return Promise.reject(new Error(`This file is too large for a note (over ${Math.floor(maxEmbeddedFileBytes / (1024 * 1024))} MB).`));
  }
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('The file could not be read.'));
    reader.readAsDataURL(file);
  });
}
