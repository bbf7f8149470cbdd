// The block editor itself. This module and everything it imports (the editor, its UI kit and
// styles) form their own chunk, loaded only when a note or an entry opens.

import { useEffect, useMemo, useRef } from 'react';
import { BlockNoteEditor, BlockNoteSchema, type PartialBlock } from '@blocknote/core';
import { BlockNoteView } from '@blocknote/mantine';
import '@blocknote/core/style.css';
import '@blocknote/mantine/style.css';
import { plainTextOf, type NoteDocument } from '../../../state';
import { openingBlocks, safeHref, schemaShapeOf, textBlocks } from './docGuard';
import { fileToDataUrl, isLocalMediaUrl } from './mediaUrl';
import type { NoteEditorProps } from './NoteEditor';
import './editor.css';

export const saveDelayMs = 600;

const schema = BlockNoteSchema.create();

const schemaShape = schemaShapeOf(schema);

function textOfSafely(doc: unknown): string {
  try {
    return plainTextOf(doc);
  } catch {
    return '';
  }
}

/** Links open outside the window: the host hands http(s) addresses to the user's browser. */
function openLink(event: MouseEvent): boolean {
  const anchor = (event.target as HTMLElement | null)?.closest?.('a');
  const href = safeHref(anchor?.getAttribute('href'));
  if (href && /^https?:/i.test(href)) {
    // The host hands a clicked web link to the user's browser; WebKit never asks it about
    // window.open, so the click is passed on as a plain link click.
    const link = document.createElement('a');
    link.href = href;
    link.rel = 'noopener noreferrer';
    link.click();
  }
  return true;
}

function makeEditor(initial: unknown[], placeholder: string | undefined): BlockNoteEditor {
  return BlockNoteEditor.create({
    schema,
    // Merged over the built-in English texts; importing the locales module instead would pull
    // every language into the editor's chunk.
    placeholders: placeholder ? { default: placeholder, emptyDocument: placeholder } : undefined,
    initialContent: initial.length > 0 ? (initial as PartialBlock[]) : undefined,
    links: { HTMLAttributes: { target: '_blank', rel: 'noopener noreferrer' }, onClick: openLink },
    // A picture added from a file is kept inside the note; an address typed into the image
    // panel shows only when it is one of ours, so an open note never calls another host.
    uploadFile: (file: File) => fileToDataUrl(file),
    resolveFileUrl: async (url: string) => (isLocalMediaUrl(url) ? url : ''),
  }) as unknown as BlockNoteEditor;
}

/**
 * The editor for one document. Its content is read once; a later `doc` does not reload it
 * (callers key a new editor per note or entry). Every change restarts the save timer; when the
 * editor goes away with a timer pending, the change is handed over at once.
 */
export default function RichEditor({ doc, text, onChange, onDirty, placeholder, autoFocus, compact }: NoteEditorProps) {
  const editor = useMemo(() => {
    try {
      return makeEditor(openingBlocks(doc, text ?? '', schemaShape), placeholder);
    } catch (err) {
      // The rebuilt document still did not suit this editor version: open the words alone.
      console.warn('note document could not be opened as blocks; showing its text', err);
      return makeEditor(textBlocks(doc, text ?? ''), placeholder);
    }
    // Read once by design; see above.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const onDirtyRef = useRef(onDirty);
  onDirtyRef.current = onDirty;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef<NoteDocument | null>(null);

  useEffect(() => {
    const flush = () => {
      timer.current = null;
      const d = latest.current;
      if (d) onChangeRef.current(d, textOfSafely(d));
    };
    const off = editor.onChange(() => {
      // Taken now, not when the timer fires: the view may already be gone by then.
      latest.current = editor.document as unknown as NoteDocument;
      onDirtyRef.current?.();
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(flush, saveDelayMs);
    });
    // A reload (the view guard's "Reload Tolven") must not drop the last keystrokes either.
    const onPageHide = () => {
      if (!timer.current) return;
      clearTimeout(timer.current);
      flush();
    };
    window.addEventListener('pagehide', onPageHide);
    if (autoFocus) editor.focus();
    return () => {
      off?.();
      window.removeEventListener('pagehide', onPageHide);
      if (timer.current) {
        clearTimeout(timer.current);
        flush();
      }
    };
  }, [editor, autoFocus]);

  return (
    <div className={compact ? 'note-editor compact' : 'note-editor'} data-part="note-editor">
      <BlockNoteView editor={editor} theme="dark" />
    </div>
  );
}
