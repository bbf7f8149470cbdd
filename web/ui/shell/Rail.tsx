// The narrow column on the left: the three views, the game servers by region, settings.

import { BookOpen, ChevronDown, ChevronUp, Map as MapIcon, Settings, Users } from 'lucide-react';
import { Fragment, useLayoutEffect, useRef, useState } from 'react';
import { appStore, selectPopulation, useApp, type MainView } from '../../state';
import { servers } from '../../world';
import { Tip } from '../widgets';
import { dragWindow } from './drag';
import { Logo } from './Logo';

const views: ReadonlyArray<{ view: MainView; label: string; Icon: typeof MapIcon }> = [
  { view: 'map', label: 'Map', Icon: MapIcon },
  { view: 'registry', label: 'Registry', Icon: Users },
  { view: 'journal', label: 'Journal', Icon: BookOpen },
];

/**
 * Whether a scrolling list has more above or below what shows. A short window cuts the
 * server list; its hidden scroll bar gave no sign of the servers below.
 */
function useOverflow() {
  const ref = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState({ above: false, below: false });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const check = () => {
      const next = { above: el.scrollTop > 1, below: el.scrollTop + el.clientHeight < el.scrollHeight - 1 };
      setMore((prev) => (prev.above === next.above && prev.below === next.below ? prev : next));
    };
    check();
    el.addEventListener('scroll', check, { passive: true });
    const ro = new ResizeObserver(check);
    ro.observe(el);
    return () => {
      el.removeEventListener('scroll', check);
      ro.disconnect();
    };
  }, []);
  return { ref, more };
}

export function Rail() {
  const list = useOverflow();
  const scroll = (by: number) => list.ref.current?.scrollBy({ top: by, behavior: 'smooth' });
  const view = useApp((s) => s.view);
  const server = useApp((s) => s.server);
  const myChars = useApp((s) => s.myChars);
  const population = useApp(selectPopulation);
  const store = appStore();

  return (
    <nav className="rail" aria-label="Views and servers" onMouseDown={dragWindow}>
      <div className="rail-logo">
        <Logo size={30} />
      </div>
      {views.map(({ view: v, label, Icon }) => (
        <Tip key={v} text={label} side="right">
          <button
            type="button"
            className="rail-button rail-view"
            aria-label={label}
            aria-current={view === v ? 'page' : undefined}
            data-active={view === v || undefined}
            onClick={() => store.setView(v)}
          >
            <Icon size={20} strokeWidth={1.9} />
          </button>
        </Tip>
      ))}
      <div className="rail-separator" role="separator" />
      <div className="rail-servers-box" data-more-above={list.more.above || undefined} data-more-below={list.more.below || undefined}>
        {list.more.above && (
          <button type="button" className="rail-more rail-more-up" aria-label="More servers above" onClick={() => scroll(-100)}>
            <ChevronUp size={14} />
          </button>
        )}
        <div className="rail-servers" ref={list.ref}>
          {servers.map((info, i) => {
            const count = population.byServer[info.id] ?? 0;
            const mine = myChars.some((c) => c.server === info.id);
            return (
              <Fragment key={info.id}>
                {(i === 0 || servers[i - 1]!.region !== info.region) && <div className="rail-region">{info.region}</div>}
                <Tip text={info.name} side="right">
                  <button
                    type="button"
                    className="rail-button rail-server"
                    aria-label={info.name}
                    aria-pressed={server === info.id}
                    data-active={server === info.id || undefined}
                    data-server={info.id}
                    style={{ background: `hsl(${info.hue}, 55%, 42%)` }}
                    onClick={() => store.selectServer(info.id)}
                  >
                    {info.short}
                    {count > 0 && (
                      <span className="rail-badge" data-muted={!mine || undefined}>
                        {count}
                      </span>
                    )}
                  </button>
                </Tip>
              </Fragment>
            );
          })}
        </div>
        {list.more.below && (
          <button type="button" className="rail-more rail-more-down" aria-label="More servers below" onClick={() => scroll(100)}>
            <ChevronDown size={14} />
          </button>
        )}
      </div>
      <div className="rail-bottom">
        <Tip text="Settings" side="right">
          <button type="button" className="rail-button rail-view" aria-label="Settings" onClick={() => store.openModal({ kind: 'settings' })}>
            <Settings size={20} strokeWidth={1.9} />
          </button>
        </Tip>
      </div>
    </nav>
  );
}
