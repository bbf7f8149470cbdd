// The overlay window over a game-like scene: waiting, locked with the demo's real state,
// unlocked, many rows, no one nearby, only players not on Tolven, larger and fainter.
//
// What is saved is the screen as the X server shows it (composited): the real overlay
// window at its real size, over the main window painted as a stand-in for the game. The
// crafted states reach the overlay page as the host's own "overlay:settings" and
// "overlay:state" events; the overlay controller is off meanwhile, so it sends none of its own.

const SCENE = `
  document.getElementById('ov-shot')?.remove();
  const root = document.createElement('div');
  root.id = 'ov-shot';
  root.style.cssText = 'position:fixed;inset:0;z-index:99999;overflow:hidden;font-family:sans-serif;' +
    'background:radial-gradient(ellipse at 30% 20%, #f3c58a 0%, #c46a3a 18%, #4a2a3d 42%, #141a33 75%)';
  root.innerHTML = \`
    <div style="position:absolute;left:-10%;right:-10%;bottom:0;height:45%;background:linear-gradient(#3a2c2a,#120d12);clip-path:polygon(0 40%,12% 18%,22% 35%,34% 10%,48% 38%,60% 22%,74% 44%,86% 15%,100% 32%,100% 100%,0 100%)"></div>
    <div style="position:absolute;left:8%;bottom:12%;width:160px;height:260px;background:linear-gradient(#2b2230,#0d0a10);clip-path:polygon(30% 0,70% 0,100% 100%,0 100%)"></div>
    <div style="position:absolute;left:47%;bottom:20%;width:26px;height:64px;border-radius:12px 12px 4px 4px;background:#1b1622;box-shadow:0 0 30px rgba(255,180,120,.35)"></div>
    <div style="position:absolute;right:12%;bottom:30%;width:240px;height:340px;background:linear-gradient(#6b4a3a,#2a1a22);clip-path:polygon(20% 0,80% 0,100% 100%,0 100%)"></div>
    <div style="position:absolute;left:50%;bottom:18px;transform:translateX(-50%);display:flex;gap:6px">
      \${Array.from({ length: 12 }, (_, i) => '<div style="width:44px;height:44px;border:2px solid #6f6a55;border-radius:6px;background:linear-gradient(135deg,#2d3b55,#101522)"></div>').join('')}
    </div>
    <div style="position:absolute;top:18px;right:22px;width:150px;height:150px;border-radius:50%;border:3px solid #857a58;background:radial-gradient(circle,#2f4a3a,#0e1a15)"></div>
    <div style="position:absolute;top:20px;left:22px;width:260px;height:26px;border:2px solid #6f6a55;background:linear-gradient(90deg,#2e8b3d 78%,#1a1a1a 78%)"></div>
  \`;
  document.body.appendChild(root);
`;

function row(name, m, over = {}) {
  return { key: `he4000:${name}`, name, status: 'ic', lfrp: false, instance: null, isSeen: false, isMe: false, m, where: null, starred: false, ...over };
}

const me = { name: 'Tolva', status: 'ic', lfrp: true, instance: 2, where: 'Nar Shaddaa › Promenade › Lower Promenade' };
const base = { planet: 'Nar Shaddaa', server: 'he4000', me, seen: 0, link: 'live' };
const defaults = { on: true, locked: true, opacity: 0.92, scale: 1, autoHide: true, maxRows: 8 };

const manyRows = [
  row('Kaelen Voss', 640, { starred: true, lfrp: true, instance: 2 }),
  row('Ilra Dawnstrider', 8.2),
  row('Torvek', 14.5, { status: 'ooc' }),
  row('Mirael Sunfall', 22, { lfrp: true }),
  row('Sa\u2019ren Okoro', 37, { instance: 3 }),
  row('Bastion-7', 58, { status: 'ooc' }),
  row('Vhessa Quill', 120),
  row('Jorun Tal', 999.6),
  row('Ephira Lune', 1000),
  row('Dax Korrin', 2740, { status: 'ooc' }),
  row('Neyla Shan', null),
];

const overlayWin = `const win = window.__TOLVEN__.bridge.hostWindow('overlay');`;

/** Sends the overlay page what the controller would, and waits for the window to follow. */
async function feed(shot, settings, state) {
  await shot.page(
    `const bridge = window.__TOLVEN__.bridge;
     await bridge.emitTo('overlay', 'overlay:settings', args[0]);
     if (args[1]) await bridge.emitTo('overlay', 'overlay:state', args[1]);`,
    settings,
    state,
  );
  await shot.settle(900);
}

/** The overlay window and a band of the scene around it, from the screen. */
async function capture(shot, name) {
  // The window takes its card's size and then its place (growing upwards in the lower half
  // of the screen) as two steps: wait until both have held still.
  const read = () => shot.page(`${overlayWin} return { pos: await win.outerPosition(), size: await win.outerSize() };`);
  let last = await read();
  for (let i = 0; i < 20; i++) {
    await shot.settle(300);
    const now = await read();
    if (JSON.stringify(now) === JSON.stringify(last)) break;
    last = now;
  }
  await shot.settle(300);
  const { pos, size } = last;
  const margin = 48;
  await shot.screenArea(name, { x: pos.x - margin, y: pos.y - margin, w: size.width + 2 * margin, h: size.height + 2 * margin });
}

export default async function overlay(shot) {
  await shot.page(SCENE);
  // Its bottom-right corner where a player would put it: over the scene, above the hotbar.
  const main = await shot.page(`const w = window.__TOLVEN__.bridge.hostWindow('main'); return { pos: await w.innerPosition(), size: await w.innerSize() };`);
  const place = async () => {
    const size = await shot.page(`${overlayWin} return await win.outerSize();`);
    await shot.page(`${overlayWin} await win.setPosition(args[0], args[1]);`, main.pos.x + main.size.width - 60 - size.width, main.pos.y + main.size.height - 120 - size.height);
  };

  // The state the real controller builds from the demo's live log and crowd.
  await shot.page(`await store.setOverlay({ on: true, locked: true, autoHide: false, scale: 1, opacity: 0.92, maxRows: 8 });`);
  await shot.settle(3000);
  await place();
  await shot.settle(600);
  await capture(shot, 'overlay-locked');
  await shot.page(`await store.setOverlay({ locked: false });`);
  await shot.settle(1500);
  await place();
  await shot.settle(600);
  await capture(shot, 'overlay-unlocked');
  await shot.page(`await store.setOverlay({ on: false, locked: true, autoHide: true });`);
  await shot.settle(500);

  // Crafted states, with the controller off and the window shown by hand.
  await shot.page(`${overlayWin} await win.show(); await win.setAlwaysOnTop(true); await win.setIgnoreCursorEvents(true);`);
  await feed(shot, defaults, { ...base, me: null, players: [], link: 'scanning' });
  await place();
  await shot.settle(600);
  await capture(shot, 'overlay-waiting');
  await feed(shot, defaults, { ...base, players: manyRows, seen: 3 });
  await capture(shot, 'overlay-many-rows');
  await feed(shot, { ...defaults, maxRows: 16 }, { ...base, players: [...manyRows, ...manyRows.map((r) => ({ ...r, key: r.key + '-2', name: r.name + ' II' }))], seen: 3 });
  await capture(shot, 'overlay-sixteen-rows');
  await feed(shot, defaults, { ...base, players: [] });
  await capture(shot, 'overlay-empty');
  await feed(shot, defaults, { ...base, me: { ...me, lfrp: false, instance: null, where: null }, players: [], seen: 4 });
  await capture(shot, 'overlay-seen-only');
  await feed(shot, defaults, { ...base, me: null, players: [], link: 'live' });
  await capture(shot, 'overlay-no-character');
  await feed(shot, { ...defaults, scale: 1.4, opacity: 0.55 }, { ...base, players: manyRows.slice(0, 6), seen: 1 });
  await capture(shot, 'overlay-large-faint');
  await feed(shot, { ...defaults, scale: 1.6, maxRows: 16, locked: false }, { ...base, players: manyRows, seen: 2 });
  await capture(shot, 'overlay-largest-unlocked');
  await shot.page(`${overlayWin} await win.hide();`);
  // What the overlay page is left showing is the demo's again when it is next turned on.
  await feed(shot, { ...defaults, on: false }, null);
  await shot.page(`document.getElementById('ov-shot')?.remove();`);
}
