// The settings, notice and deletion dialogs under test: the real store (booted against the
// presence server the test built this page for) and the shell's real modal host.
import { createRoot } from 'react-dom/client';
import { Tooltip } from 'radix-ui';
import '../../../ui/styles/index.css';
import '../../../ui/styles/shell.css';
import { LogoSymbol } from '../../../ui/shell/Logo';
import { ModalHost } from '../../../ui/shell/ModalHost';
import { appStore } from '../../../state';

const store = appStore();
(window as unknown as { __app: unknown }).__app = { store, booted: store.boot() };

createRoot(document.getElementById('root')!).render(
  <Tooltip.Provider>
    <LogoSymbol />
    <ModalHost />
  </Tooltip.Provider>,
);
