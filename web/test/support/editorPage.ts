/**
 * Loaded in Chromium by browser tests (through the module page server): the real block
 * editor with the schema the notes use, mounted on the page so that a test can type into
 * it with the keyboard and insert what the editor's menus insert, then read back the
 * document the notes editor would store. Also opens a stored document the way a note
 * opens one, through the guard.
 */
import { BlockNoteEditor, BlockNoteSchema, type PartialBlock } from '@blocknote/core';
import { openingBlocks, schemaShapeOf } from '../../ui/people/editor/docGuard';

const schema = BlockNoteSchema.create();
const shape = schemaShapeOf(schema);

let editor: BlockNoteEditor | null = null;

/** A fresh editor on the page, focused, its element marked `data-test-editor`. */
export function mountEditor(initial?: PartialBlock[]): void {
  document.querySelector('[data-test-editor]')?.remove();
  const host = document.createElement('div');
  host.dataset.testEditor = '';
  document.body.append(host);
  editor = BlockNoteEditor.create({ schema, initialContent: initial }) as unknown as BlockNoteEditor;
  editor.mount(host);
  editor.focus();
}

function current(): BlockNoteEditor {
  if (!editor) throw new Error('no editor mounted');
  return editor;
}

/** Inserts blocks after the last one, as the slash menu and the image panel do. */
export function appendBlocks(blocks: PartialBlock[]): void {
  const e = current();
  const doc = e.document;
  e.insertBlocks(blocks, doc[doc.length - 1]!, 'after');
}

/** Puts the cursor at the end of the last block. */
export function cursorToEnd(): void {
  const e = current();
  const doc = e.document;
  e.setTextCursorPosition(doc[doc.length - 1]!, 'end');
  e.focus();
}

/** Makes the text selected on the page a link, as the link toolbar does. */
export function linkSelection(href: string): void {
  current().createLink(href);
}

/** The document as the notes editor stores it (a structured-clone-safe copy). */
export function storedDocument(): unknown {
  return JSON.parse(JSON.stringify(current().document));
}

/** What an editor opened on a stored document shows, as a document. */
export function reopened(doc: unknown, text = ''): unknown {
  mountEditor(openingBlocks(doc, text, shape) as PartialBlock[]);
  return storedDocument();
}
