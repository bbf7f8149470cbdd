// The map view: one canvas drawn by the map engine, with the information box, the
// map tools, the level picker, the legend, the hover card and the quiet-planet note
// laid over it. This component only wires the store to the engine and the overlays.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  Box,
  Crosshair,
  Flame,
  Layers,
  Maximize2,
  Minus,
  Plus,
  X,
  Info,
  Map as MapIcon,
} from 'lucide-react';
import { appStore, selectActivePlayer, selectPlayersOnPlanet, useApp } from '../../state';
import { useShownPlayers } from '../widgets/streamer';
import { lfrpColor, presenceStatuses, type PlayerView } from '../../presence';
import { planetBySlug, planetMaps, planets, serverNames, type MapTile, type Planet } from '../../world';
import { Avatar, PlanetIcon, Tip, relativeTime } from '../widgets';
import { viewFrame } from './camera';
import { MapEngine, type EngineUi } from './engine';
import { clearHeatCache, type HeatState } from './heat';
import { countLine, hoverLines, placeLine } from './members';
import { floorOf, levelButtons, levelSpacing, spacingSlider } from './picking';
import { hoverCardPlace, type Rect } from './hoverPlace';
import { useHeat } from './useHeat';

const heatTips: Record<HeatState, string> = {
  loading: 'Heatmap: loading',
  error: 'Heatmap: server unreachable',
  few: 'Heatmap: not enough roleplay recorded here yet',
  empty: 'Heatmap: not enough roleplay recorded here yet',
  ok: 'Heatmap: where people roleplay on this server',
  off: 'Heatmap: where people roleplay on this server',
};

function isTextInput(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  return t.isContentEditable || t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT';
}

export function usePlanet(): Planet {
  const slug = useApp((s) => s.planet);
  return planetBySlug(slug) ?? planets[0]!;
}

export function MapView() {
  const planet = usePlanet();
  const server = useApp((s) => s.server);
  const players = useShownPlayers(useApp((s) => selectPlayersOnPlanet(s, s.server, planet.slug)));
  const active = useApp(selectActivePlayer);
  const hoverKey = useApp((s) => s.hoverKey);
  const search = useApp((s) => s.search);
  const showPhases = useApp((s) => s.showPhases);
  const heatOn = useApp((s) => s.heat);
  const legend = useApp((s) => s.legend);
  const serverUrl = useApp((s) => s.serverUrl);
  const followMe = useApp((s) => s.followMe);
  const membersOpen = useApp((s) => s.membersOpen);
  const friendRecords = useApp((s) => s.friends);
  const friends = useMemo(() => new Set(Object.keys(friendRecords)), [friendRecords]);
  const entry = useMemo(() => planetMaps(planet.id), [planet.id, showPhases]);
  const hasMaps = !!entry && entry.maps.length > 0;
  const frame = useMemo(() => viewFrame(planet, hasMaps), [planet, hasMaps]);
  const [heatNonce, setHeatNonce] = useState(0);
  const heat = useHeat(heatOn, serverUrl, server, planet.id, frame, heatNonce);

  const canvasRef = useRef<HTMLCanvasElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const engineRef = useRef<MapEngine | null>(null);
  const [ui, setUi] = useState<EngineUi>({ iso: false, slider: spacingSlider.initial, stack: null, shownId: null, picked: false, hover: null });

  useLayoutEffect(() => {
    const canvas = canvasRef.current!;
    const engine = new MapEngine(canvas, {
      setHover: (key) => appStore().setHover(key),
      openProfile: (key) => appStore().openModal({ kind: 'profile', key }),
      onUi: setUi,
    });
    engineRef.current = engine;
    const box = boxRef.current!;
    const measure = () => engine.resize(box.clientWidth, box.clientHeight, window.devicePixelRatio || 1);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(box);
    engine.start();
    return () => {
      ro.disconnect();
      engine.dispose();
      engineRef.current = null;
    };
  }, []);

  const me = players.find((p) => p.isMe);
  useEffect(() => {
    engineRef.current?.setData({
      planet,
      entry,
      players,
      active,
      hoverKey,
      search,
      showPhases,
      followMe,
      heat: heat.state === 'ok' ? heat.canvas : null,
      friends,
    });
  }, [planet, entry, players, active, hoverKey, search, showPhases, followMe, heat, friends]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== '[' && e.key !== ']') return;
      if (isTextInput(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
      e.preventDefault();
      engineRef.current?.stepLevel(e.key === ']');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const pointer = (e: React.PointerEvent) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { pointerId: e.pointerId, x: e.clientX - r.left, y: e.clientY - r.top, button: e.button, shiftKey: e.shiftKey };
  };

  useEffect(() => {
    // React's wheel listener is passive; the map must stop the page from scrolling.
    const canvas = canvasRef.current!;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = canvas.getBoundingClientRect();
      engineRef.current?.wheel({ x: e.clientX - r.left, y: e.clientY - r.top, deltaY: e.deltaY, deltaMode: e.deltaMode, ctrlKey: e.ctrlKey });
    };
    canvas.addEventListener('wheel', onWheel, { passive: false });
    return () => canvas.removeEventListener('wheel', onWheel);
  }, []);

  const hovered = hoverKey ? players.find((p) => p.key === hoverKey) : undefined;
  const engine = () => engineRef.current;
  const ownFloor = me ? floorOf(planet.id, me) : undefined;

  return (
    <div
      className="map-view"
      data-iso={ui.iso ? 'true' : 'false'}
      data-members={membersOpen ? 'open' : 'closed'}
      data-heat={heat.state}
      data-planet={planet.slug}
    >
      <div className="map-canvas-box" ref={boxRef}>
        <canvas
          ref={canvasRef}
          className="map-canvas"
          data-testid="map-canvas"
          onPointerDown={(e) => {
            try {
              (e.target as HTMLElement).setPointerCapture(e.pointerId);
            } catch {
              // a pointer the browser does not track (synthetic events) cannot be captured
            }
            engine()?.pointerDown(pointer(e), performance.now());
          }}
          onPointerMove={(e) => engine()?.pointerMove(pointer(e), performance.now())}
          onPointerUp={(e) => engine()?.pointerUp(pointer(e), performance.now())}
          onPointerCancel={() => engine()?.pointerLeave()}
          onPointerLeave={() => engine()?.pointerLeave()}
          onContextMenu={(e) => e.preventDefault()}
        />
      </div>
      <InfoBox planet={planet} players={players} me={me} iso={ui.iso} slider={ui.slider} onFrame={(t) => engine()?.frameFloor(t)} onSlider={(v) => engine()?.setSlider(v)} />
      <MapTools
        hasMaps={hasMaps}
        iso={ui.iso}
        meHere={!!me}
        heatOn={heatOn}
        heatState={heat.state}
        onZoomIn={() => engine()?.zoomIn()}
        onZoomOut={() => engine()?.zoomOut()}
        onFit={() => engine()?.fitPlanet()}
        onLocate={() => engine()?.centreOnMe()}
        onHeat={() => {
          clearHeatCache();
          setHeatNonce((n) => n + 1);
          appStore().setHeat(!heatOn);
        }}
        onIso={() => engine()?.setIso(!ui.iso)}
      />
      {ui.stack && (
        <LevelPicker ui={ui} ownFloorId={ownFloor?.id ?? null} onPick={(key, id) => engine()?.pickLevel(key, id)} />
      )}
      <Legend open={legend} heatState={heat.state} />
      {players.length === 0 && (
        <div className="map-empty" data-testid="map-empty">
          Quiet on <b>{planet.name}</b>
          <div>Heatmap and history show where people usually are.</div>
        </div>
      )}
      {hovered && ui.hover && <HoverCard player={hovered} planetId={planet.id} x={ui.hover.x} y={ui.hover.y} />}
    </div>
  );
}

function InfoBox(props: {
  planet: Planet;
  players: readonly PlayerView[];
  me: PlayerView | undefined;
  iso: boolean;
  slider: number;
  onFrame(t: MapTile): void;
  onSlider(v: number): void;
}) {
  const { planet, players, me, iso, slider } = props;
  const place = placeLine(planet.id, me);
  const floor = me ? floorOf(planet.id, me) : undefined;
  return (
    <div className="map-info" data-testid="map-info">
      <div className="map-info-head">
        <PlanetIcon slug={planet.slug} size={28} faction={planet.faction} />
        <span className="map-info-name">{planet.name}</span>
      </div>
      <div className="map-info-count">{countLine(players.length, !!me)}</div>
      {place && (
        <div className="map-info-place">
          {place.lead}
          <b>{place.last}</b>
          {place.floor && floor && (
            <button type="button" className="map-link" onClick={() => props.onFrame(floor)}>
              View floor
            </button>
          )}
        </div>
      )}
      {iso && (
        <div className="map-info-iso">
          <label className="map-spacing">
            <span>Level spacing</span>
            <input
              type="range"
              min={spacingSlider.min}
              max={spacingSlider.max}
              step={spacingSlider.step}
              value={slider}
              onChange={(e) => props.onSlider(Number(e.target.value))}
            />
            <span className="map-spacing-value">{levelSpacing(slider) / 10} m</span>
          </label>
          <div className="map-hint">right-drag or shift-drag to rotate · stacked floors are spaced evenly, not by real height</div>
        </div>
      )}
    </div>
  );
}

function ToolButton(props: { tip: string; onClick(): void; active?: boolean; disabled?: boolean; label: string; children: React.ReactNode }) {
  return (
    <Tip text={props.tip} side="left">
      <button
        type="button"
        className={`map-tool${props.active ? ' is-active' : ''}`}
        aria-label={props.label}
        aria-disabled={props.disabled || undefined}
        data-tool={props.label}
        onClick={() => {
          if (!props.disabled) props.onClick();
        }}
      >
        {props.children}
      </button>
    </Tip>
  );
}

function MapTools(p: {
  hasMaps: boolean;
  iso: boolean;
  meHere: boolean;
  heatOn: boolean;
  heatState: HeatState;
  onZoomIn(): void;
  onZoomOut(): void;
  onFit(): void;
  onLocate(): void;
  onHeat(): void;
  onIso(): void;
}) {
  return (
    <div className="map-tools">
      <ToolButton tip="Zoom in" label="Zoom in" onClick={p.onZoomIn}>
        <Plus size={16} />
      </ToolButton>
      <ToolButton tip="Zoom out" label="Zoom out" onClick={p.onZoomOut}>
        <Minus size={16} />
      </ToolButton>
      <ToolButton tip="Fit the whole planet" label="Fit" onClick={p.onFit}>
        <Maximize2 size={15} />
      </ToolButton>
      <ToolButton
        tip={p.meHere ? 'Center on my character' : 'Your character is not on this planet'}
        label="Locate"
        disabled={!p.meHere}
        onClick={p.onLocate}
      >
        <Crosshair size={16} />
      </ToolButton>
      <ToolButton tip={heatTips[p.heatState]} label="Heat" active={p.heatOn} onClick={p.onHeat}>
        {p.heatState === 'loading' ? <span className="map-tool-dots">…</span> : <Flame size={16} />}
      </ToolButton>
      {p.hasMaps && (
        <ToolButton
          tip={p.iso ? 'Back to the flat map' : 'Isometric view of stacked floors'}
          label="3D"
          active={p.iso}
          onClick={p.onIso}
        >
          {p.iso ? <MapIcon size={16} /> : <Box size={16} />}
        </ToolButton>
      )}
    </div>
  );
}

function LevelPicker({ ui, ownFloorId, onPick }: { ui: EngineUi; ownFloorId: string | null; onPick(key: string, id: string | null): void }) {
  const stack = ui.stack!;
  const buttons = levelButtons(stack);
  return (
    <div className="map-levels" data-testid="map-levels">
      <div className="map-levels-head">
        <Layers size={13} /> Level
      </div>
      {ui.iso && (
        <button type="button" className={`map-level${!ui.picked ? ' is-marked' : ''}`} onClick={() => onPick(stack.key, null)}>
          All levels
        </button>
      )}
      {buttons.map((b) => {
        const marked = b.id === ui.shownId;
        return (
          <button
            type="button"
            key={b.id}
            data-level={b.id}
            className={`map-level${marked ? ' is-marked' : ''}${marked && !ui.picked ? ' is-auto' : ''}${b.id === ownFloorId ? ' is-own' : ''}`}
            aria-pressed={marked}
            onClick={() => onPick(stack.key, b.id)}
          >
            {b.text}
            {marked && !ui.picked && <span className="map-level-auto">auto</span>}
          </button>
        );
      })}
      {!ui.iso && ui.picked && (
        <button type="button" className="map-level map-level-back" onClick={() => onPick(stack.key, null)}>
          Back to my level
        </button>
      )}
    </div>
  );
}

function Legend({ open, heatState }: { open: boolean; heatState: HeatState }) {
  if (!open) {
    return (
      <div className="map-legend-closed">
        <Tip text="Legend" side="right">
          <button type="button" className="map-round" aria-label="Legend" onClick={() => appStore().setLegend(true)}>
            <Info size={15} />
          </button>
        </Tip>
      </div>
    );
  }
  return (
    <div className="map-legend" data-testid="map-legend">
      <div className="map-legend-head">
        Legend
        <Tip text="Hide the legend">
          <button type="button" className="map-icon-button" aria-label="Hide the legend" onClick={() => appStore().setLegend(false)}>
            <X size={13} />
          </button>
        </Tip>
      </div>
      <div className="map-legend-row">
        <span className="map-dot" style={{ background: presenceStatuses.ic.color }} /> In Character
      </div>
      <div className="map-legend-row">
        <span className="map-dot" style={{ background: presenceStatuses.ooc.color }} /> Out of Character
      </div>
      <div className="map-legend-row">
        <span className="map-dot map-dot-beacon" style={{ background: lfrpColor, color: lfrpColor }} /> Looking for RP
      </div>
      <div className="map-legend-row">
        <span className="map-dot map-dot-seen" /> Not on Tolven
      </div>
      {heatState === 'ok' && (
        <div className="map-legend-row">
          <span className="map-dot" style={{ background: '#fb923c' }} /> Heatmap
        </div>
      )}
    </div>
  );
}

/**
 * The map's own controls, which the hover card keeps clear of (in the view's
 * coordinates), and the members panel where a narrow window floats it over the map.
 */
function controlRects(view: HTMLElement): Rect[] {
  const origin = view.getBoundingClientRect();
  const els = [...view.querySelectorAll('.map-tools, .map-levels'), ...document.querySelectorAll('.shell-members')];
  return els.map((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left - origin.left, y: r.top - origin.top, w: r.width, h: r.height };
  });
}

function HoverCard({ player, planetId, x, y }: { player: PlayerView; planetId: string; x: number; y: number }) {
  const now = Date.now();
  const lines = hoverLines(player, planetId, now, relativeTime);
  const ref = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  // Placed after layout, before paint: where it goes depends on its own height.
  useLayoutEffect(() => {
    const el = ref.current;
    const view = el?.parentElement;
    if (!el || !view) return;
    const next = hoverCardPlace({ x, y }, { w: el.offsetWidth, h: el.offsetHeight }, { w: view.clientWidth, h: view.clientHeight }, controlRects(view));
    setAt((prev) => (prev && prev.left === next.left && prev.top === next.top ? prev : next));
  });
  return (
    <div
      className="map-hover"
      data-testid="map-hover"
      ref={ref}
      style={at ? { left: at.left, top: at.top } : { left: x + 14, top: y, visibility: 'hidden' }}
    >
      <div className="map-hover-head">
        <Avatar player={player} status={player.isSeen ? undefined : player.status} ghost={player.isSeen} background="var(--bg-raised)" />
        <div className="map-hover-who">
          <div className="map-hover-name">{lines.name}</div>
          <div className="map-hover-server">{serverNames[player.server] ?? player.server}</div>
        </div>
      </div>
      <div className="map-hover-headline">{lines.headline}</div>
      {lines.lastSeen && <div className="map-hover-line">{lines.lastSeen}</div>}
      {lines.path && <div className="map-hover-line map-hover-path">{lines.path}</div>}
      {lines.activity && <div className="map-hover-line">{lines.activity}</div>}
      {lines.stale && <div className="map-hover-stale">{lines.stale}</div>}
    </div>
  );
}
