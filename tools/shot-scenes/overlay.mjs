// The overlay card over a game-like scene: waiting, locked with the demo's real state,
// unlocked, many rows, no one nearby, only players not on Tolven, larger and fainter.
//
// The card is the real overlay page (index.html?overlay=1) in a frame of the main window,
// laid over a painted stand-in for the game, and fed the same "overlay:settings" and
// "overlay:state" events the host delivers; the frame gets its own window label, so it
// drives no real window.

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
    <div style="position:absolute;left:50%;bottom:18px;transform:translateX(-50%);display:flex;gap:6px">
      \${Array.from({ length: 12 }, (_, i) => '<div style="width:44px;height:44px;border:2px solid #6f6a55;border-radius:6px;background:linear-gradient(135deg,#2d3b55,#101522)"></div>').join('')}
    </div>
    <div style="position:absolute;top:18px;right:22px;width:150px;height:150px;border-radius:50%;border:3px solid #857a58;background:radial-gradient(circle,#2f4a3a,#0e1a15)"></div>
    <div style="position:absolute;top:20px;left:22px;width:260px;height:26px;border:2px solid #6f6a55;background:linear-gradient(90deg,#2e8b3d 78%,#1a1a1a 78%)"></div>
  \`;
  const frame = document.createElement('iframe');
  frame.id = 'ov-frame';
  frame.style.cssText = 'position:absolute;right:40px;bottom:110px;border:0;background:transparent;width:300px;height:240px';
  frame.src = 'index.html?overlay=1';
  root.appendChild(frame);
  document.body.appendChild(root);
  // The frame's first, empty window is kept for the page it loads (same origin), so the
  // page info put here is what the overlay page finds.
  frame.contentWindow.__TOLVEN__ = { label: 'overlay-preview', name: 'Tolven', version: '', identifier: '' };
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

async function feed(shot, settings, state, size = [300, 240]) {
  await shot.page(
    `const frame = document.getElementById('ov-frame');
     frame.style.width = args[2][0] + 'px';
     frame.style.height = args[2][1] + 'px';
     const info = frame.contentWindow.__TOLVEN__;
     info.dispatch('overlay:settings', args[0]);
     if (args[1]) info.dispatch('overlay:state', args[1]);`,
    settings,
    state,
    size,
  );
  await shot.settle(500);
}

export default async function overlay(shot) {
  await shot.page(SCENE);
  await shot.page(`
    const frame = document.getElementById('ov-frame');
    for (let i = 0; i < 100; i++) {
      const doc = frame.contentDocument;
      if (doc && doc.querySelector('.ov') && frame.contentWindow.__TOLVEN__.dispatch) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the overlay page did not load in its frame');`);
  await shot.settle(600);
  await shot.screenshot('overlay-waiting');

  // The state the real controller built from the demo's live log and crowd.
  await shot.page(`await store.setOverlay({ on: true, locked: true, autoHide: false });`);
  await shot.settle(2500);
  const live = await shot.page(`const last = store.runtime.overlay && store.runtime.overlay.last; return last ? JSON.parse(last) : null;`);
  await feed(shot, defaults, live ?? { ...base, players: manyRows.slice(0, 5) });
  await shot.screenshot('overlay-locked');
  await feed(shot, { ...defaults, locked: false }, live ?? { ...base, players: manyRows.slice(0, 5) }, [300, 262]);
  await shot.screenshot('overlay-unlocked');
  await shot.page(`await store.setOverlay({ on: false, locked: true, autoHide: true });`);

  await feed(shot, defaults, { ...base, players: manyRows, seen: 3 }, [300, 300]);
  await shot.screenshot('overlay-many-rows');
  await feed(shot, { ...defaults, maxRows: 16 }, { ...base, players: manyRows, seen: 3 }, [300, 330]);
  await shot.screenshot('overlay-sixteen-rows');
  await feed(shot, defaults, { ...base, players: [] });
  await shot.screenshot('overlay-empty');
  await feed(shot, defaults, { ...base, me: { ...me, lfrp: false, instance: null, where: null }, players: [], seen: 4 });
  await shot.screenshot('overlay-seen-only');
  await feed(shot, defaults, { ...base, me: null, players: [], link: 'live' });
  await shot.screenshot('overlay-no-character');
  await feed(shot, { ...defaults, scale: 1.4, opacity: 0.55 }, { ...base, players: manyRows.slice(0, 6), seen: 1 }, [400, 330]);
  await shot.screenshot('overlay-large-faint');
  await shot.page(`document.getElementById('ov-shot')?.remove();`);
}
