// The note editor as the views use it. The block editor is large, so it is fetched the first
// time a note or entry opens, not when the window starts.

import { lazy, Suspense } from 'react';
import type { NoteDocument } from '../../../state';

export interface NoteEditorProps {
  /** The stored document, as stored: it may be anything, and is checked before the editor sees it. */
  doc: unknown;
  /** The stored plain text, shown as paragraphs when there is no usable document (imported notes). */
  text?: string;
  onChange: (doc: NoteDocument, text: string) => void;
  /** Called at every change, before the save delay runs out. */
  onDirty?: () => void;
  placeholder?: string;
  autoFocus?: boolean;
  compact?: boolean;
}

const RichEditor = lazy(() => import('./RichEditor'));

export function NoteEditor(props: NoteEditorProps) {
  return (
    <Suspense fallback={<div className="note-editor loading" data-part="note-editor-loading" aria-busy="true" />}>
      <RichEditor {...props} />
    </Suspense>
  );
}
