// An image from the tile server drawn over a fallback of ours. The tile server may be
// unreachable (it is from build machines, and it can be down for users), so the fallback
// is painted first and the image only shows once it has loaded: a failed or slow image
// never shows a broken-image box. Failed addresses are remembered for the page's life so
// lists of many icons do not ask again for each row.

import { useState, type ReactNode } from 'react';

const failed = new Set<string>();
const loaded = new Set<string>();

export function TileImage({ src, size, fallback }: { src: string | undefined; size: number; fallback: ReactNode }) {
  const [state, setState] = useState<'loading' | 'ok' | 'failed'>(() =>
    !src || failed.has(src) ? 'failed' : loaded.has(src) ? 'ok' : 'loading',
  );
  return (
    <span className="tile-image" style={{ width: size, height: size }}>
      {state !== 'ok' && fallback}
      {src && state !== 'failed' && (
        <img
          src={src}
          alt=""
          width={size}
          height={size}
          draggable={false}
          decoding="async"
          style={state === 'ok' ? undefined : { opacity: 0 }}
          onLoad={() => {
            loaded.add(src);
            setState('ok');
          }}
          onError={() => {
            failed.add(src);
            setState('failed');
          }}
        />
      )}
    </span>
  );
}
