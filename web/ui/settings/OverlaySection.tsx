// Section "In-game overlay": every change goes to the overlay controller through `setOverlay`.

import { shortcutLabel } from '../../gamelink';
import { overlayRanges } from '../../desktop/overlay';
import { appStore, useApp } from '../../state';
import { Row, SliderRow, ToggleRow } from './rows';

const percent = (v: number) => `${Math.round(v * 100)} %`;

export function OverlaySection() {
  const o = useApp((s) => s.overlay);
  const set = (partial: Parameters<ReturnType<typeof appStore>['setOverlay']>[0]) => void appStore().setOverlay(partial);
  return (
    <>
      <ToggleRow
        title="Show the overlay"
        hint={
          <>
            A small always-on-top card over the game: who is on Tolven near you, with LFRP beacons and instance numbers. Works with the
            game in windowed or borderless fullscreen (exclusive fullscreen covers it). <kbd>{shortcutLabel('O')}</kbd> toggles it
            anywhere.
          </>
        }
        checked={o.on}
        onChange={(on) => set({ on })}
        // turned on before the game runs, nothing appears: say why
        note={o.on && o.autoHide ? 'Shows when the game is running' : undefined}
      />
      {o.on && (
        <>
          <Row
            title={o.locked ? 'Locked: clicks pass through to the game' : 'Unlocked: drag it into place, resize at the edges'}
            hint={
              <>
                Unlock to move it, lock when it sits right. <kbd>{shortcutLabel('L')}</kbd> toggles the lock anywhere.
              </>
            }
          >
            <button type="button" className="btn" onClick={() => set({ locked: !o.locked })}>
              {o.locked ? 'Unlock' : 'Lock'}
            </button>
          </Row>
          <ToggleRow
            title="Hide while the game is not running"
            hint="The overlay only appears while SWTOR is running."
            checked={o.autoHide}
            onChange={(autoHide) => set({ autoHide })}
          />
          <SliderRow title="Opacity" shown={percent(o.opacity)} {...overlayRanges.opacity} value={o.opacity} onChange={(opacity) => set({ opacity })} />
          <SliderRow title="Size" shown={percent(o.scale)} {...overlayRanges.scale} value={o.scale} onChange={(scale) => set({ scale })} />
          <SliderRow
            title="Rows"
            shown={String(o.maxRows)}
            hint="How many nearby players to list before “+N more”."
            {...overlayRanges.maxRows}
            value={o.maxRows}
            onChange={(maxRows) => set({ maxRows })}
          />
        </>
      )}
    </>
  );
}
