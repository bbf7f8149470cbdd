// The narrow column on the left: the three views, the game servers by region, settings.

import { BookOpen, Map as MapIcon, Settings, Users } from 'lucide-react';
import { Fragment } from 'react';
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

export function Rail() {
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
      <div className="rail-servers">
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
