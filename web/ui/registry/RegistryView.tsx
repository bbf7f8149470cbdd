// The registry: everyone who shares a character on the selected server, the user's own
// characters, friends and the people the logs mention, with a summary and the week's activity.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { LogCharacter, LogEncounter } from '../../gamelink';
import { lfrpColor, presenceStatuses, type MetRecord, type PlayerView, type PresenceStatus } from '../../presence';
import { appStore, memoLast, selectActivePlayer, selectServerPlayers, useApp, type AppState, type FriendRecord } from '../../state';
import { planets, serverNames } from '../../world';
import { ActivityGrid, useActivity } from './ActivityGrid';
import { RegistryTable } from './RegistryTable';
import {
  buildRows,
  defaultSort,
  filterRows,
  nextSort,
  notePreviewOf,
  noFilters,
  planetChoices,
  registryTabs,
  sortRows,
  summarise,
  type RegistryRow,
  type RegistryTab,
  type RowFilters,
  type SortColumn,
  withOnline,
} from './rows';
import './registry.css';
import { netFailureText } from '../../presence/netErrors';

export const registryReloadMs = 60_000;

const emptyMessages: Record<RegistryTab, string> = {
  online: 'No one on Tolven is online on this server right now.',
  seen: 'Your combat log has not mentioned anyone on this server yet.',
  mine: 'None of your characters has logged in on this server yet.',
  friends: 'No friends on this server yet. Open a profile and press Add friend.',
  all: 'Nothing matches these filters.',
};

const filterStatuses: PresenceStatus[] = ['ic', 'ooc'];

const noPlayers: PlayerView[] = [];

// Kept across visits of the view: coming back to an unchanged registry costs nothing.
const cachedRows = memoLast(
  (
    server: string,
    registryPlayers: PlayerView[] | undefined,
    livePlayers: PlayerView[],
    me: PlayerView | null,
    myChars: LogCharacter[],
    encounters: LogEncounter[],
    friends: Record<string, FriendRecord>,
    met: Record<string, MetRecord>,
  ) => buildRows({ server, registryPlayers: registryPlayers ?? noPlayers, livePlayers, me, myChars, encounters, friends, met }),
);

function useServerPlayers(server: string) {
  const select = useCallback((s: AppState) => selectServerPlayers(s, server), [server]);
  return useApp(select);
}

export function RegistryView() {
  const server = useApp((s) => s.server);
  const serverUrl = useApp((s) => s.serverUrl);
  const entry = useApp((s) => s.registry[s.server]);
  const me = useApp(selectActivePlayer);
  const livePlayers = useServerPlayers(server);
  const myChars = useApp((s) => s.myChars);
  const encounters = useApp((s) => s.encounters);
  const friends = useApp((s) => s.friends);
  const met = useApp((s) => s.met);
  const notes = useApp((s) => s.notes);
  const search = useApp((s) => s.search);
  const clock = useApp((s) => s.clock);

  const [tab, setTab] = useState<RegistryTab>('online');
  const [filters, setFilters] = useState<RowFilters>(noFilters);
  const [sort, setSort] = useState(defaultSort);
  const [tick, setTick] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);

  // Loading on show and every minute; the store skips a load younger than a minute.
  useEffect(() => {
    void appStore().loadRegistry(server);
    const timer = setInterval(() => {
      void appStore().loadRegistry(appStore().getState().server);
      setTick((t) => t + 1);
    }, registryReloadMs);
    return () => clearInterval(timer);
  }, [server]);
  const activity = useActivity(serverUrl, server, tick);

  const registryPlayers = entry?.players;
  const base = cachedRows(server, registryPlayers, livePlayers, me, myChars, encounters, friends, met);
  const rows = useMemo(() => withOnline(base, clock), [base, clock]);
  const summary = useMemo(() => summarise(rows), [rows]);

  // Previews are asked for per row while filtering, sorting and drawing; each is made once per notes map.
  const preview = useMemo(() => {
    const cache = new Map<string, string>();
    return (r: RegistryRow) => {
      let p = cache.get(r.key);
      if (p === undefined) {
        p = notePreviewOf(r, notes);
        cache.set(r.key, p);
      }
      return p;
    };
  }, [notes]);
  const isFriend = useCallback((key: string) => key in friends, [friends]);

  const shown = useMemo(
    () => sortRows(filterRows(rows[tab], { ...filters, search }, preview), sort, isFriend, preview),
    [rows, tab, filters, search, preview, sort, isFriend],
  );
  const choices = useMemo(() => planetChoices(planets, rows.all), [rows.all]);
  const showFilters = tab === 'online' || tab === 'all';
  const failed = entry?.error ?? null;

  return (
    <div className="rg-view" data-view="registry" ref={scroller}>
      <section className="rg-summary" data-part="summary">
        <div className="rg-figure" data-figure="online">
          <b>{summary.online}</b> online on {serverNames[server] ?? server}
        </div>
        <div className="rg-figure" data-figure="ic">
          <b style={{ color: presenceStatuses.ic.color }}>{summary.inCharacter}</b> in character
        </div>
        <div className="rg-figure" data-figure="lfrp">
          <b style={{ color: lfrpColor }}>{summary.lookingForRp}</b> looking for RP
        </div>
        <div className="rg-figure" data-figure="tolven">
          <b>{summary.onTolven}</b> on Tolven
        </div>
      </section>
      <ActivityGrid activity={activity} />
      <nav className="rg-tabs" role="tablist">
        {registryTabs.map((t) => (
          <button
            type="button"
            role="tab"
            key={t.tab}
            aria-selected={tab === t.tab}
            className={tab === t.tab ? 'rg-tab on' : 'rg-tab'}
            data-tab={t.tab}
            onClick={() => setTab(t.tab)}
          >
            {t.label} · {rows[t.tab].length}
          </button>
        ))}
      </nav>
      {showFilters && (
        <div className="rg-filters" data-part="filters">
          {filterStatuses.map((s) => (
            <button
              type="button"
              key={s}
              className={filters.status === s ? 'rg-filter on' : 'rg-filter'}
              aria-pressed={filters.status === s}
              data-filter={s}
              onClick={() => setFilters({ ...filters, status: filters.status === s ? null : s })}
            >
              <span className="pp-dot" style={{ background: presenceStatuses[s].color }} /> {presenceStatuses[s].short}
            </button>
          ))}
          <button
            type="button"
            className={filters.lfrp ? 'rg-filter on' : 'rg-filter'}
            aria-pressed={filters.lfrp}
            data-filter="lfrp"
            onClick={() => setFilters({ ...filters, lfrp: !filters.lfrp })}
          >
            LFRP
          </button>
          <select
            className="rg-planet"
            aria-label="Planet"
            value={filters.planetId ?? ''}
            onChange={(e) => setFilters({ ...filters, planetId: e.target.value || null })}
          >
            <option value="">All planets</option>
            {choices.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </div>
      )}
      {shown.length === 0 ? (
        <div className="rg-empty" data-part="registry-empty">
          {failed && tab !== 'mine' && tab !== 'seen' ? `${netFailureText(failed)} The list fills in once it answers.` : emptyMessages[tab]}
        </div>
      ) : (
        <RegistryTable
          rows={shown}
          tab={tab}
          sort={sort}
          onSort={(c: SortColumn) => setSort(nextSort(sort, c))}
          isFriend={isFriend}
          preview={preview}
          clock={clock}
          scroller={scroller}
        />
      )}
    </div>
  );
}
