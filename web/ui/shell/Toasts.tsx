// The store's short messages, shown by sonner at the top of the window.

import { useEffect } from 'react';
import { Toaster, toast } from 'sonner';
import { appStore, type Toast } from '../../state';

export function showToast(t: Pick<Toast, 'message' | 'kind' | 'sticky'>): void {
  const options = t.sticky ? { duration: Number.POSITIVE_INFINITY, closeButton: true } : undefined;
  if (t.kind === 'ok') toast.success(t.message, options);
  else if (t.kind === 'warn') toast.warning(t.message, options);
  else toast(t.message, options);
}

export function Toasts() {
  useEffect(() => appStore().onToast(showToast), []);
  return (
    <Toaster
      position="top-center"
      expand
      offset={60}
      gap={8}
      duration={4000}
      theme="dark"
      toastOptions={{ unstyled: true, classNames: { toast: 'toast', success: 'toast-ok', warning: 'toast-warn', title: 'toast-title' } }}
    />
  );
}
