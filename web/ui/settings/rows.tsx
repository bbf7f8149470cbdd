// The building blocks of the settings sections: toggle, slider, key-value and path rows.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Slider, Switch } from 'radix-ui';
import { FolderOpen } from 'lucide-react';
import { isHosted } from '../../desktop/host';
import { pickFolder } from '../../gamelink';

export function Row({ title, hint, children }: { title: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="set-row">
      <div className="set-row-text">
        <div className="set-row-title">{title}</div>
        {hint && <div className="set-row-hint">{hint}</div>}
      </div>
      {children && <div className="set-row-control">{children}</div>}
    </div>
  );
}

/** A toggle row; `note` is a short word beside the switch about what being on means now. */
export function ToggleRow(props: { title: string; hint?: ReactNode; checked: boolean; onChange: (on: boolean) => void; note?: string }) {
  return (
    <Row title={props.title} hint={props.hint}>
      {props.note && (
        <span className="set-switch-note" data-testid="switch-note">
          {props.note}
        </span>
      )}
      <Switch.Root className="switch" checked={props.checked} onCheckedChange={props.onChange} aria-label={props.title}>
        <Switch.Thumb className="switch-thumb" />
      </Switch.Root>
    </Row>
  );
}

export function SliderRow(props: {
  title: string;
  shown: string;
  hint?: ReactNode;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (v: number) => void;
}) {
  return (
    <div className="set-row set-row-slider">
      <div className="set-row-text">
        <div className="set-row-title">
          {props.title} <span className="set-value">{props.shown}</span>
        </div>
        {props.hint && <div className="set-row-hint">{props.hint}</div>}
      </div>
      <Slider.Root
        className="slider"
        min={props.min}
        max={props.max}
        step={props.step}
        value={[props.value]}
        onValueChange={([v]) => props.onChange(Number((Math.round(v / props.step) * props.step).toFixed(4)))}
        aria-label={props.title}
      >
        <Slider.Track className="slider-track">
          <Slider.Range className="slider-range" />
        </Slider.Track>
        <Slider.Thumb className="slider-thumb" aria-label={props.title} />
      </Slider.Root>
    </div>
  );
}

export function KV({ k, children }: { k: string; children: ReactNode }) {
  return (
    <div className="set-kv">
      <div className="set-kv-key">{k}</div>
      <div className="set-kv-value selectable">{children}</div>
    </div>
  );
}

export function Dot({ look }: { look: 'live' | 'error' | 'scanning' | 'neutral' }) {
  return <span className="set-dot" data-look={look} aria-hidden="true" />;
}

/** A folder: typed (Enter or "Use"), or chosen with the host's folder picker. */
export function PathRow({ title, pickerTitle, current, onPick }: { title: string; pickerTitle: string; current: string; onPick: (path: string) => void }) {
  const [text, setText] = useState(current);
  useEffect(() => setText(current), [current]);
  // A long path's end (the folder itself) is what tells it apart: show that end while
  // the field is not being edited.
  const field = useRef<HTMLInputElement>(null);
  const showEnd = () => {
    const el = field.current;
    if (el && document.activeElement !== el) el.scrollLeft = el.scrollWidth;
  };
  useLayoutEffect(showEnd, [text]);
  const changed = text.trim() !== '' && text !== current;
  const use = () => {
    if (changed) onPick(text.trim());
  };
  return (
    <div className="set-path">
      <label className="set-path-title">{title}</label>
      <div className="set-path-line">
        <input
          className="input mono"
          ref={field}
          spellCheck={false}
          value={text}
          onBlur={showEnd}
          aria-label={title}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') use();
          }}
        />
        {changed && (
          <button type="button" className="btn" onClick={use}>
            Use
          </button>
        )}
        {isHosted() && (
          <button
            type="button"
            className="btn"
            onClick={async () => {
              const chosen = await pickFolder(pickerTitle, current || null);
              if (chosen) {
                setText(chosen);
                onPick(chosen);
              }
            }}
          >
            <FolderOpen size={14} aria-hidden="true" /> Browse…
          </button>
        )}
      </div>
    </div>
  );
}
