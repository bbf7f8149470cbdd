// The overlay window's page: follows the "overlay:state" and "overlay:settings" events and
// draws the card; reports where the user moves or resizes the window.

import { useEffect, useMemo, useRef, useState } from 'react';
import { loadOverlaySettings, normaliseOverlaySettings, parseOverlayState, type OverlaySettings, type OverlayState } from '../../desktop/overlay';
import { hostOverlayWindow, saveOverlayPosition, type OverlayWindowPort } from '../../desktop/overlayWindow';
import { OverlayCard } from './OverlayCard';

/** The narrowest the window gets at size 100 %, in CSS pixels: the head line's planet and chip. */
const OVERLAY_MIN_WIDTH = 240;

export function OverlayApp({ port }: { port?: OverlayWindowPort }) {
  const win = useMemo(() => port ?? hostOverlayWindow(), [port]);
  const [state, setState] = useState<OverlayState | null>(null);
  const [settings, setSettings] = useState<OverlaySettings>(loadOverlaySettings);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.add('overlay-page');
    return () => root.classList.remove('overlay-page');
  }, []);

  useEffect(() => {
    let gone = false;
    const stops: Array<() => void> = [];
    const follow = (event: string, handler: (payload: unknown) => void) =>
      win.listen(event, handler).then(
        (stop) => (gone ? stop() : stops.push(stop)),
        () => {},
      );
    Promise.all([
      // A payload of the wrong shape is dropped; the card keeps what it last drew.
      follow('overlay:state', (payload) => {
        const next = parseOverlayState(payload);
        if (next) setState(next);
      }),
      follow('overlay:settings', (payload) => setSettings((prev) => normaliseOverlaySettings(payload, prev))),
    ]).then(() => {
      if (!gone) win.ready();
    });
    return () => {
      gone = true;
      for (const stop of stops.splice(0)) stop();
    };
  }, [win]);

  // The window takes the card's size: as tall as what it lists, whatever the size setting,
  // the number of rows or the handle bar, so nothing is cut off at its bottom edge.
  const root = useRef<HTMLDivElement>(null);
  const scale = settings.scale;
  useEffect(() => {
    const card = root.current;
    if (!card) return;
    const fit = () => {
      const height = Math.ceil(card.getBoundingClientRect().height);
      const width = Math.max(window.innerWidth, Math.ceil(OVERLAY_MIN_WIDTH * scale));
      if (height > 0) win.fit(width, height);
    };
    fit();
    const watch = new ResizeObserver(fit);
    watch.observe(card);
    return () => watch.disconnect();
  }, [win, scale]);

  const locked = settings.locked;
  useEffect(() => {
    if (locked) return;
    const save = () => void saveOverlayPosition(win);
    const stop = win.watchPlacement(save);
    return () => {
      stop();
      // the place the user settled on before locking
      save();
    };
  }, [win, locked]);

  return (
    <OverlayCard
      ref={root}
      state={state}
      settings={settings}
      onHandleDown={(e) => {
        if (e.button === 0) win.startDragging();
      }}
      onEdgeDown={(direction) => win.startResizing(direction)}
    />
  );
}
