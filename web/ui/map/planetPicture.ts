// A stand-in picture of a planet, made up from its slug: seeded gradient noise as
// terrain, coloured by the planet's biome, with streets, station rings and glows at
// the busy places. The same slug always yields the same picture.

import { biomePalettes, type Biome, type Planet } from '../../world';
import { toView, viewSide, type ViewFrame } from './camera';
import { makeCanvas } from './pins';

export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

/** 256-entry permutation, Fisher-Yates from 255 down with a seeded LCG. */
export function permutation(seed: number): Uint8Array {
  const p = new Uint8Array(256);
  for (let i = 0; i < 256; i++) p[i] = i;
  let n = seed >>> 0;
  for (let i = 255; i >= 1; i--) {
    n = (Math.imul(n, 1664525) + 1013904223) >>> 0;
    const j = Math.floor((n / 4294967296) * (i + 1));
    const t = p[i]!;
    p[i] = p[j]!;
    p[j] = t;
  }
  return p;
}

const fade = (t: number) => t * t * t * (t * (t * 6 - 15) + 10);
const lerp = (a: number, b: number, t: number) => a + (b - a) * t;

function grad(hash: number, x: number, y: number): number {
  switch (hash & 3) {
    case 0:
      return x + y;
    case 1:
      return -x + y;
    case 2:
      return x - y;
    default:
      return -x - y;
  }
}

/** Improved gradient noise in two dimensions. */
export function noise2(perm: Uint8Array, x: number, y: number): number {
  const xi = Math.floor(x);
  const yi = Math.floor(y);
  const X = xi & 255;
  const Y = yi & 255;
  const xf = x - xi;
  const yf = y - yi;
  const u = fade(xf);
  const v = fade(yf);
  const p = (i: number) => perm[i & 255]!;
  const aa = p(p(X) + Y);
  const ab = p(p(X) + Y + 1);
  const ba = p(p(X + 1) + Y);
  const bb = p(p(X + 1) + Y + 1);
  return lerp(lerp(grad(aa, xf, yf), grad(ba, xf - 1, yf), u), lerp(grad(ab, xf, yf - 1), grad(bb, xf - 1, yf - 1), u), v);
}

export const seaLevel: Record<Biome, number> = {
  ocean: 0.5,
  swamp: 0.42,
  jungle: 0.36,
  grass: 0.33,
  ice: 0.3,
  city: 0.28,
  desert: 0.22,
  volcanic: 0.3,
  station: 0.38,
  industrial: 0.3,
  redrock: 0.24,
};

const gridN = 225;

/** Terrain heights on a 225 × 225 grid, row by row. */
export function heightField(slug: string, biome: Biome): Float32Array {
  const perm = permutation(fnv1a(slug));
  const out = new Float32Array(gridN * gridN);
  const base = biome === 'station' ? 3.2 : 2.4;
  for (let row = 0; row < gridN; row++) {
    for (let col = 0; col < gridN; col++) {
      const s = col / gridN;
      const t = row / gridN;
      let sum = 0;
      let weights = 0;
      let w = 1;
      let f = base;
      for (let o = 0; o < 5; o++) {
        sum += w * noise2(perm, s * f, t * f);
        weights += w;
        w /= 2;
        f *= 2.1;
      }
      let h = 0.5 + 0.5 * (sum / weights);
      const d = Math.hypot(s - 0.5, t - 0.5);
      h -= 1.6 * Math.max(0, d - 0.36);
      out[row * gridN + col] = h;
    }
  }
  return out;
}

function rgb(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** Colour of one grid cell (r, g, b). */
export function cellColour(h: Float32Array, col: number, row: number, biome: Biome): [number, number, number] {
  const pal = biomePalettes[biome];
  const sea = seaLevel[biome];
  const at = (c: number, r: number) =>
    h[Math.min(gridN - 1, Math.max(0, r)) * gridN + Math.min(gridN - 1, Math.max(0, c))]!;
  const v = at(col, row);
  if (v < sea) return rgb(pal.water);
  const band = Math.floor(Math.min(0.999, (v - sea) / (1 - sea)) * 5);
  const [r, g, b] = rgb(pal.bands[Math.max(0, band)]!);
  const dx = at(col + 1, row) - at(col - 1, row);
  const dy = at(col, row + 1) - at(col, row - 1);
  let k = Math.min(1.35, Math.max(0.55, 1 + (-dx - dy) * 6));
  const frac = v * 26 - Math.floor(v * 26);
  if (frac < 0.06) k *= 0.82;
  return [Math.min(255, r * k), Math.min(255, g * k), Math.min(255, b * k)];
}

type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;
type Canvas2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

const pictures = new Map<string, AnyCanvas>();

function blurred(src: AnyCanvas): AnyCanvas {
  const out = makeCanvas(viewSide, viewSide);
  const g = out.getContext('2d') as Canvas2D;
  g.filter = 'blur(1.2px)';
  if (g.filter === 'blur(1.2px)') {
    g.drawImage(src, 0, 0);
    g.filter = 'none';
    return out;
  }
  // Engines without canvas filters: a small separable blur by hand.
  const sg = src.getContext('2d') as Canvas2D;
  const img = sg.getImageData(0, 0, viewSide, viewSide);
  const d = img.data;
  const tmp = new Float32Array(d.length);
  const wts = [0.12, 0.21, 0.34, 0.21, 0.12];
  for (let pass = 0; pass < 2; pass++) {
    const from = pass === 0 ? d : tmp;
    const to = pass === 0 ? tmp : d;
    for (let y = 0; y < viewSide; y++) {
      for (let x = 0; x < viewSide; x++) {
        for (let ch = 0; ch < 4; ch++) {
          let acc = 0;
          for (let k = -2; k <= 2; k++) {
            const xx = pass === 0 ? Math.min(viewSide - 1, Math.max(0, x + k)) : x;
            const yy = pass === 1 ? Math.min(viewSide - 1, Math.max(0, y + k)) : y;
            acc += wts[k + 2]! * from[(yy * viewSide + xx) * 4 + ch]!;
          }
          to[(y * viewSide + x) * 4 + ch] = acc;
        }
      }
    }
  }
  g.putImageData(img, 0, 0);
  return out;
}

/**
 * 900 × 900 picture in view units, made once per slug and kept for the page's life. Draw
 * it through `fastImage(…, ready, true)`: its pixels then live on in the bitmap only.
 */
export function generatedPlanetPicture(planet: Pick<Planet, 'slug' | 'biome' | 'hotspots'>, frame: ViewFrame): AnyCanvas {
  const hit = pictures.get(planet.slug);
  if (hit) return hit;
  const biome = planet.biome;
  const pal = biomePalettes[biome];
  const h = heightField(planet.slug, biome);
  const terrain = makeCanvas(viewSide, viewSide);
  const tg = terrain.getContext('2d', { willReadFrequently: true }) as Canvas2D;
  const img = tg.createImageData(viewSide, viewSide);
  const d = img.data;
  for (let row = 0; row < gridN; row++) {
    for (let col = 0; col < gridN; col++) {
      const [r, g, b] = cellColour(h, col, row, biome);
      for (let py = row * 4; py < row * 4 + 4; py++) {
        for (let px = col * 4; px < col * 4 + 4; px++) {
          const o = (py * viewSide + px) * 4;
          d[o] = r;
          d[o + 1] = g;
          d[o + 2] = b;
          d[o + 3] = 255;
        }
      }
    }
  }
  tg.putImageData(img, 0, 0);
  const out = blurred(terrain);
  // The unblurred terrain was only the blur's source: its pixels go now, not at the next collection.
  terrain.width = 0;
  terrain.height = 0;
  const g = out.getContext('2d') as Canvas2D;

  if (biome === 'city' || biome === 'industrial') {
    const step = biome === 'city' ? 34 : 58;
    g.strokeStyle = pal.grid;
    g.globalAlpha = 0.55;
    g.lineWidth = 1;
    g.beginPath();
    for (let c = 40; c < 860; c += step) {
      const start = 40 + (fnv1a(planet.slug + String(c)) % 30);
      g.moveTo(c + 0.5, start);
      g.lineTo(c + 0.5, 860);
      g.moveTo(start, c + 0.5);
      g.lineTo(860, c + 0.5);
    }
    g.stroke();
    g.globalAlpha = 1;
  } else if (biome === 'station') {
    g.strokeStyle = pal.grid;
    g.globalAlpha = 0.7;
    g.lineWidth = 1.5;
    g.beginPath();
    for (const r of [60, 130, 200, 270, 340, 410]) {
      g.moveTo(450 + r, 450);
      g.arc(450, 450, r, 0, Math.PI * 2);
    }
    for (let a = 0; a < 12; a++) {
      const ang = (a * Math.PI) / 6;
      g.moveTo(450, 450);
      g.lineTo(450 + Math.cos(ang) * 0.47 * viewSide, 450 + Math.sin(ang) * 0.47 * viewSide);
    }
    g.stroke();
    g.globalAlpha = 1;
  }

  for (const [x, y] of planet.hotspots) {
    const [u, v] = toView(frame, x, y);
    if (!Number.isFinite(u) || !Number.isFinite(v)) continue;
    const glow = g.createRadialGradient(u, v, 0, u, v, 46);
    glow.addColorStop(0, pal.accent + '55');
    glow.addColorStop(1, pal.accent + '00');
    g.fillStyle = glow;
    g.beginPath();
    g.arc(u, v, 46, 0, Math.PI * 2);
    g.fill();
    g.setLineDash([3, 4]);
    g.strokeStyle = pal.accent + '88';
    g.lineWidth = 1;
    g.beginPath();
    g.arc(u, v, 14, 0, Math.PI * 2);
    g.stroke();
    g.setLineDash([]);
  }

  g.strokeStyle = 'rgba(255, 255, 255, 0.08)';
  g.lineWidth = 2;
  g.strokeRect(1, 1, viewSide - 2, viewSide - 2);
  pictures.set(planet.slug, out);
  return out;
}
