// The main window's frame: the three window sizes, each view, the status popover, the
// sort menu, tooltips, the update bar, toasts, every dialog kind and the view guard.

const sizes = [
  [1440, 900],
  [1100, 800],
  [960, 700],
];

/** A state the frame can show: an active, shared character with LFRP on. */
async function sharedCharacter(shot) {
  await shot.page(`
    const key = store.getState().activeKey;
    if (key) { store.setStatus('ic'); store.setLfrp(true); store.setInstance(2); }
    return key;`);
}

export default async function shell(shot) {
  await shot.waitFor('.shell .planet-row');
  await shot.page(`store.selectServer('he4000'); store.selectPlanet('imperial-fleet');`);
  await sharedCharacter(shot);
  await shot.settle(800);

  for (const [w, h] of sizes) {
    await shot.size(w, h);
    await shot.page(`if (!store.getState().membersOpen) store.toggleMembers();`);
    await shot.settle();
    await shot.screenshot(`shell-map-${w}x${h}`);
  }
  await shot.size(1440, 900);

  for (const view of ['registry', 'journal']) {
    await shot.page(`store.setView(args[0]);`, view);
    await shot.settle(600);
    await shot.screenshot(`shell-${view}-1440x900`);
  }
  await shot.reset();

  // Planet sorts: the menu, then each order.
  await shot.click('.side-sort');
  await shot.waitFor('.menu');
  await shot.screenshot('shell-sort-menu');
  await shot.reset();
  for (const [label, file] of [
    ['Busiest first', 'busy'],
    ['A to Z', 'az'],
    ['By region', 'groups'],
  ]) {
    await shot.click('.side-sort');
    await shot.page(`[...document.querySelectorAll('.menu-item')].find((el) => el.textContent.includes(args[0])).click();`, label);
    await shot.settle();
    await shot.screenshot(`shell-planets-${file}`);
  }

  // Planet search with no match: an empty list, no headings.
  await shot.focus('.side-search input');
  await shot.type('zzz');
  await shot.settle();
  await shot.screenshot('shell-planets-no-match');
  await shot.page(`
    const input = document.querySelector('.side-search input');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(input, ''); input.dispatchEvent(new Event('input', { bubbles: true }));`);

  // Status popover: shared character with instance; then invisible (no instance picker).
  await shot.click('.me-block');
  await shot.waitFor('.status-popover');
  await shot.settle();
  await shot.screenshot('shell-status-popover');
  await shot.page(`store.setStatus('invisible');`);
  await shot.settle();
  await shot.screenshot('shell-status-popover-invisible');
  await shot.reset();
  await shot.settle();
  await shot.screenshot('shell-lfrp-disabled');
  await sharedCharacter(shot);

  // Tooltips.
  await shot.hover('.rail-server[data-server="he3000"]');
  await shot.screenshot('shell-tooltip-server');
  await shot.hover('.link-dot-button');
  await shot.screenshot('shell-tooltip-link');
  await shot.hover('.members-button');
  await shot.screenshot('shell-tooltip-members');
  await shot.reset();

  // Search focus with Ctrl+K and the top search text.
  await shot.keys('\uE009', 'k');
  await shot.type('Vexa');
  await shot.settle();
  await shot.screenshot('shell-search-focused');
  await shot.reset();

  // Update bar, each visible phase.
  for (const [phase, update] of [
    ['available', { phase: 'available', version: '0.2.0', notes: null }],
    ['downloading', { phase: 'downloading', version: '0.2.0', progress: 0.42 }],
    ['ready', { phase: 'ready', version: '0.2.0' }],
  ]) {
    await shot.page(`store.setState({ update: args[0] });`, update);
    await shot.settle();
    await shot.screenshot(`shell-update-${phase}`);
  }
  await shot.page(`store.setState({ update: { phase: 'idle' } });`);

  // Toasts of each kind.
  await shot.page(`
    store.toast('Linked: Tolva on Darth Malgus', 'ok');
    store.toast('Arrived: Imperial Fleet', 'info');
    store.toast('Launch at startup not registered: no permission', 'warn');`);
  await shot.settle(700);
  await shot.screenshot('shell-toasts');
  await shot.settle(4200);

  // Every dialog kind, through the modal host.
  const key = await shot.page(`return store.getState().activeKey;`);
  for (const [kind, modal] of [
    ['notice', { kind: 'notice' }],
    ['settings', { kind: 'settings' }],
    ['characters', { kind: 'characters' }],
    ['offboard', { kind: 'offboard' }],
    ['profile', { kind: 'profile', key: key ?? 'he4000:690000000000001' }],
  ]) {
    await shot.page(`store.openModal(args[0]);`, modal);
    await shot.waitFor('.dialog');
    await shot.settle(1200);
    await shot.screenshot(`shell-dialog-${kind}`);
    await shot.page(`store.openModal(null);`);
    await shot.settle(200);
  }

  // Bad input: markup, a very long name, right-to-left text and emoji, as character names
  // from the logs (side panel and popover) and as live players (counts, map, members).
  // The real characters, the active one and the crowd come back afterwards: left in place,
  // the made-up active character would be the one the later scenes show as the user's
  // (the overlay would list the user's own character as a stranger).
  await shot.page(`
    const s = store.getState();
    window.__shotKept = { myChars: s.myChars, activeKey: s.activeKey, livePlayers: s.livePlayers };`);
  await shot.page(`
    const odd = ['<b>Bold</b><img src=x onerror=alert(1)>',
      'Averyveryveryveryveryveryveryveryveryverylongname Withasurnamethatgoesonandon',
      '\u0645\u0631\u062d\u0628\u0627 \u0639\u0627\u0644\u0645 \u0628\u0627\u0644\u0639\u0631\u0628\u064a\u0629',
      '\ud83d\ude80 Rocket \ud83c\udf1f'];
    const now = Date.now();
    const chars = odd.map((name, i) => ({ id: '90000000000000' + i, name, server: 'he4000', cls: null, disc: null,
      area: { id: '137438989504', name: 'Imperial Fleet', mode: null, modeId: null }, pos: null, lastSeen: now - i, lastEventMs: 0, sessions: 1 }));
    const base = { server: 'he4000', cls: 'Sorcerer', disc: null, faction: 'imp', planetId: '137438989504', areaName: 'Imperial Fleet',
      x: -4400, y: -4500, z: 10, heading: 0, status: 'ic', lfrp: false, instance: null, hue: 40, lastActive: now };
    const live = { ...store.getState().livePlayers };
    odd.forEach((name, i) => { live['he4000:8' + i] = { ...base, key: 'he4000:8' + i, id: '8' + i, name }; });
    store.setState({ myChars: chars, activeKey: 'he4000:900000000000001', livePlayers: live });`);
  await shot.settle(600);
  await shot.click('.me-block');
  await shot.waitFor('.status-popover');
  await shot.settle();
  await shot.screenshot('shell-bad-names');
  await shot.reset();
  await shot.page(`
    const kept = window.__shotKept;
    const live = { ...store.getState().livePlayers };
    for (const key of Object.keys(live)) if (/^he4000:8\\d$/.test(key)) delete live[key];
    store.setState({ myChars: kept.myChars, activeKey: kept.activeKey, livePlayers: live });
    delete window.__shotKept;`);
  await shot.settle(300);

  // Unknown server and planet from stored preferences: the fallbacks.
  await shot.page(`store.setState({ server: 'he9999', planet: 'no-such-planet' });`);
  await shot.settle();
  await shot.screenshot('shell-unknown-server-planet');
  await shot.page(`store.selectServer('he4000'); store.selectPlanet('imperial-fleet');`);
}
