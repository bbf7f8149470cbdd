import { createRoot } from 'react-dom/client';
import { App } from './ui/shell/App';
import { OverlayApp } from './ui/overlay/OverlayApp';

const isOverlay = new URLSearchParams(window.location.search).has('overlay');
document.documentElement.dataset.view = isOverlay ? 'overlay' : 'main';
const root = createRoot(document.getElementById('root')!);
root.render(isOverlay ? <OverlayApp /> : <App />);
