// The one dialog of the window. The host owns the frame and its accessible title; each
// kind's module renders only the content and is loaded the first time it opens.

import { lazy, Suspense, useRef, type ReactNode } from 'react';
import { Dialog, VisuallyHidden } from 'radix-ui';
import { appStore, useApp, type Modal } from '../../state';
import { ViewGuard } from './ViewGuard';

const ProfileDialog = lazy(() => import('../people').then((m) => ({ default: m.ProfileDialog })));
const CharactersDialog = lazy(() => import('../people').then((m) => ({ default: m.CharactersDialog })));
const SettingsDialog = lazy(() => import('../settings').then((m) => ({ default: m.SettingsDialog })));
const NoticeDialog = lazy(() => import('../settings').then((m) => ({ default: m.NoticeDialog })));
const OffboardDialog = lazy(() => import('../settings').then((m) => ({ default: m.OffboardDialog })));

export const modalTitles: Record<Modal['kind'], string> = {
  settings: 'Settings',
  characters: 'Characters',
  offboard: 'Delete what this device sent',
  notice: 'Welcome',
  profile: 'Character',
};

function content(modal: Modal): ReactNode {
  switch (modal.kind) {
    case 'profile':
      return <ProfileDialog characterKey={modal.key} />;
    case 'settings':
      return <SettingsDialog />;
    case 'characters':
      return <CharactersDialog />;
    case 'notice':
      return <NoticeDialog />;
    case 'offboard':
      return <OffboardDialog />;
  }
}

/** A field the user types into: text-like inputs, text areas and rich-text editors. */
export function isTypingField(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable || el instanceof HTMLTextAreaElement) return true;
  return el instanceof HTMLInputElement && !['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'file'].includes(el.type);
}

export function ModalHost() {
  const modal = useApp((s) => s.modal);
  const contentRef = useRef<HTMLDivElement>(null);
  const locked = modal?.kind === 'notice';
  // The notice closes only through its own buttons.
  const guard = (e: Event) => {
    if (locked) e.preventDefault();
  };
  // Escape in a field only leaves the field, so a half-typed path or comment is not
  // lost with the dialog; the next Escape closes it.
  const onEscape = (e: KeyboardEvent) => {
    const field = document.activeElement;
    if (isTypingField(field) && contentRef.current?.contains(field)) {
      e.preventDefault();
      field.blur();
      contentRef.current.focus();
      return;
    }
    guard(e);
  };
  return (
    <Dialog.Root
      open={modal !== null}
      onOpenChange={(open) => {
        if (!open && !locked) appStore().openModal(null);
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog"
          data-kind={modal?.kind}
          ref={contentRef}
          aria-describedby={undefined}
          onOpenAutoFocus={(e) => {
            // Focus the dialog itself, not its first field.
            e.preventDefault();
            contentRef.current?.focus();
          }}
          onEscapeKeyDown={onEscape}
          onPointerDownOutside={guard}
          onInteractOutside={guard}
        >
          <VisuallyHidden.Root asChild>
            <Dialog.Title>{modal ? modalTitles[modal.kind] : ''}</Dialog.Title>
          </VisuallyHidden.Root>
          {modal && (
            <ViewGuard name="dialog" key={modal.kind === 'profile' ? `profile:${modal.key}` : modal.kind}>
              <Suspense fallback={<div className="dialog-loading" />}>{content(modal)}</Suspense>
            </ViewGuard>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
