// The settings, notice and deletion dialogs under test: the real store (booted against the
// presence server the test built this page for) and the shell's real modal host.
import { createRoot } from 'react-dom/client';
import { Tooltip } from 'radix-ui';
import '../../../ui/styles/index.css';
import '../../../ui/styles/shell.css';
import pageHtml from '../../../index.html?raw';
import { ModalHost } from '../../../ui/shell/ModalHost';
import { appStore } from '../../../state';

// The logo's symbol, as the window's own page defines it.
const symbol = /<svg[^]*?<\/svg>/.exec(pageHtml);
if (symbol) document.body.insertAdjacentHTML('afterbegin', symbol[0]);

const store = appStore();
(window as unknown as { __app: unknown }).__app = { store, booted: store.boot() };

createRoot(document.getElementById('root')!).render(
  <Tooltip.Provider>
    <ModalHost />
  </Tooltip.Provider>,
);
