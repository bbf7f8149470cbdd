// The side panel: the selected server, the planet search and sort, scan progress, the
// planet list and, at the bottom, the user's own character.

import { ArrowDownWideNarrow, Check, ChevronDown, Search } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { DropdownMenu } from 'radix-ui';
import { appStore, loadPlanetSort, savePlanetSort, selectActivePlayer, selectPopulation, useApp } from '../../state';
import { biomePalettes, planetById, serverById } from '../../world';
import { PlanetIcon, Tip } from '../widgets';
import { dragWindow } from './drag';
import { planetGroups, planetSorts, type PlanetSortChoice } from './planetOrder';
import { UserPanel } from './UserPanel';
import { afterFirstFrame } from './afterFirstFrame';

function ServerHead() {
  const id = useApp((s) => s.server);
  const info = serverById(id);
  return (
    <header className="side-head" onMouseDown={dragWindow}>
      <span className="side-head-square" style={{ background: `hsl(${info?.hue ?? 0}, 55%, 50%)` }} />
      <span className="side-head-name ellipsis">{info?.name ?? id}</span>
      {info && <span className="side-head-region">{info.region}</span>}
    </header>
  );
}

function SortMenu({ sort, onSort }: { sort: PlanetSortChoice; onSort: (s: PlanetSortChoice) => void }) {
  return (
    <DropdownMenu.Root>
      <Tip text="Sort planets">
        <DropdownMenu.Trigger asChild>
          <button type="button" className="icon-button side-sort" aria-label="Sort planets" data-active={sort !== 'groups' || undefined}>
            <ArrowDownWideNarrow size={16} />
          </button>
        </DropdownMenu.Trigger>
      </Tip>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={6}>
          <DropdownMenu.Label className="menu-title">Sort planets</DropdownMenu.Label>
          <DropdownMenu.RadioGroup value={sort} onValueChange={(v) => onSort(v as PlanetSortChoice)}>
            {planetSorts.map((s) => (
              <DropdownMenu.RadioItem key={s.value} value={s.value} className="menu-item">
                <span className="menu-check">
                  <DropdownMenu.ItemIndicator>
                    <Check size={14} />
                  </DropdownMenu.ItemIndicator>
                </span>
                <span className="menu-text">
                  <span className="menu-label">{s.label}</span>
                  <span className="menu-hint">{s.hint}</span>
                </span>
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function ScanProgress() {
  const link = useApp((s) => s.link);
  if (link.status !== 'scanning') return null;
  const [done, total] = link.progress;
  const pct = total > 0 ? Math.min(100, (100 * done) / total) : 0;
  return (
    <div className="scan-bar" role="progressbar" aria-label="Reading your logs" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(pct)}>
      <div className="scan-bar-fill" style={{ width: `${pct}%` }} />
    </div>
  );
}

/** Height of a planet row with its margins (.planet-row), for the rows the first frame can show. */
const rowPitch = 38;

/**
 * How many planet rows to draw: at first only as many as the window is high enough to
 * show, and all of them once that first frame is on screen. The rows below the fold come
 * a frame later, unseen, and the first screen has some 150 elements fewer to build.
 */
function useRowsShown(): number {
  const [limit, setLimit] = useState(() => Math.max(1, Math.ceil(window.innerHeight / rowPitch)));
  useEffect(() => afterFirstFrame(() => setLimit(Infinity)), []);
  return limit;
}

function PlanetList({ query, sort }: { query: string; sort: PlanetSortChoice }) {
  const rowsShown = useRowsShown();
  const population = useApp(selectPopulation);
  const selected = useApp((s) => s.planet);
  const server = useApp((s) => s.server);
  const me = useApp(selectActivePlayer);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const groups = useMemo(() => planetGroups(sort, query, population.byPlanet), [sort, query, population.byPlanet]);
  const herePlanet = me && me.server === server ? planetById(me.planetId)?.id : undefined;
  const toggle = (title: string) =>
    setCollapsed((old) => {
      const next = new Set(old);
      if (!next.delete(title)) next.add(title);
      return next;
    });

  let rowsLeft = rowsShown;
  return (
    <div className="planet-list" role="list">
      {groups.map((g) => {
        const open = !collapsed.has(g.title);
        const rows = open ? g.planets.slice(0, Math.max(0, rowsLeft)) : [];
        rowsLeft -= rows.length;
        return (
          <section key={g.title} className="planet-group" data-group={g.title}>
            <button type="button" className="planet-group-head" aria-expanded={open} onClick={() => toggle(g.title)}>
              <ChevronDown size={12} className="planet-group-chevron" data-open={open || undefined} />
              <span className="planet-group-title ellipsis">{g.title}</span>
              <span className="planet-group-count">{g.total > 0 ? g.total : ''}</span>
            </button>
            {rows.map((p) => {
              const count = population.byPlanet[p.id] ?? 0;
              return (
                <button
                  key={p.slug}
                  type="button"
                  role="listitem"
                  className="planet-row"
                  data-slug={p.slug}
                  data-active={selected === p.slug || undefined}
                  style={{ ['--tint' as string]: biomePalettes[p.biome].accent }}
                  onClick={() => appStore().selectPlanet(p.slug)}
                >
                  <PlanetIcon slug={p.slug} size={22} faction={p.faction} />
                  <span className="planet-row-name ellipsis">{p.name}</span>
                  {herePlanet === p.id && (
                    <Tip text="You are here">
                      <span className="here-dot" aria-label="You are here" />
                    </Tip>
                  )}
                  <span className="planet-row-count" data-busy={count >= 8 || undefined}>
                    {count > 0 ? count : ''}
                  </span>
                </button>
              );
            })}
          </section>
        );
      })}
    </div>
  );
}

export function SidePanel() {
  const [query, setQuery] = useState('');
  const [sort, setSort] = useState<PlanetSortChoice>(() => loadPlanetSort());
  const choose = (s: PlanetSortChoice) => {
    setSort(s);
    savePlanetSort(s);
  };
  return (
    <aside className="side">
      <ServerHead />
      <div className="side-tools">
        <label className="field side-search">
          <Search size={14} aria-hidden="true" />
          <input type="text" placeholder="Find a planet" value={query} onChange={(e) => setQuery(e.target.value)} spellCheck={false} />
        </label>
        <SortMenu sort={sort} onSort={choose} />
      </div>
      <ScanProgress />
      <PlanetList query={query} sort={sort} />
      <UserPanel />
    </aside>
  );
}
