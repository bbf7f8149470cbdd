// The settings dialog (every section, the overlay section off and on, folders advanced),
// the notice (welcome, the five tour slides, the essentials) and the data-deletion dialog
// (each step; the last actually deletes, so this scene runs last).

const sections = ['Game link', 'In-game overlay', 'Startup', 'Map', 'Privacy', 'About'];

async function clickText(shot, selector, text) {
  await shot.page(
    `const el = [...document.querySelectorAll(args[0])].find((e) => e.textContent.trim() === args[1]);
     if (!el) throw new Error('no ' + args[0] + ' reading ' + args[1]);
     el.click();`,
    selector,
    text,
  );
  await shot.settle(450);
}

const slug = (title) => title.toLowerCase().replace(/[^a-z]+/g, '-');

export default async function settings(shot) {
  await shot.page(`store.setOverlay({ on: false });`);
  await shot.page(`store.openModal({ kind: 'settings' });`);
  await shot.waitFor('.settings');
  for (const title of sections) {
    await clickText(shot, '.settings-nav-item', title);
    await shot.settle(600);
    await shot.screenshot(`settings-${slug(title)}`);
  }

  // The overlay section with the overlay on, unlocked.
  await clickText(shot, '.settings-nav-item', 'In-game overlay');
  await shot.page(`await store.setOverlay({ on: true, locked: false });`);
  await shot.settle();
  await shot.screenshot('settings-in-game-overlay-on');
  await shot.page(`await store.setOverlay({ on: false, locked: true });`);

  // Folders: with a folder of the user's own the advanced box opens at first.
  await shot.page(`store.setState({ pathsCustom: { ...store.getState().pathsCustom, settingsDir: '/home/me/swtor/settings' } });`);
  await clickText(shot, '.settings-nav-item', 'Map');
  await clickText(shot, '.settings-nav-item', 'Game link');
  await shot.screenshot('settings-game-link-advanced');
  await shot.page(`const { settingsDir, ...rest } = store.getState().pathsCustom; store.setState({ pathsCustom: rest });`);

  // Privacy with the history upload retrying.
  await shot.page(`store.setState({ backfill: { ...store.getState().backfill, running: true, total: 214, done: 37, error: 'HTTP 503' } });`);
  await clickText(shot, '.settings-nav-item', 'Privacy');
  await shot.settle(900);
  await shot.screenshot('settings-privacy-backfill');
  await shot.reset();

  // The notice, every step.
  await shot.page(`store.openModal({ kind: 'notice' });`);
  await shot.waitFor('.notice');
  await shot.settle(700);
  await shot.screenshot('notice-0-welcome');
  await clickText(shot, '.notice button', 'Take the tour');
  for (let step = 1; step <= 5; step++) {
    await shot.settle(1200);
    await shot.screenshot(`notice-${step}`);
    await clickText(shot, '.notice button', 'Next');
  }
  await shot.settle(900);
  await shot.screenshot('notice-6-essentials');
  await shot.page(`store.openModal(null);`);
  await shot.reset();

  // Data deletion: step 1 with choices, step 2 typed, step 3 after the real deletion.
  await shot.page(`store.openModal({ kind: 'offboard' });`);
  await shot.waitFor('.offboard');
  await shot.settle();
  await shot.screenshot('offboard-1');
  await clickText(shot, '.chip-toggle', 'Switching machines or reinstalling');
  await shot.page(`document.querySelector('[aria-label="4 of 5"]').click();`);
  await shot.settle();
  await shot.screenshot('offboard-1-filled');
  await clickText(shot, '.offboard button', 'Continue');
  await shot.keys(...'delete'.split(''));
  await shot.screenshot('offboard-2-lower-case');
  await shot.page(`
    const input = document.querySelector('.offboard input');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(input, 'DELETE'); input.dispatchEvent(new Event('input', { bubbles: true }));`);
  await shot.settle();
  await shot.screenshot('offboard-2-ready');
  // A server that cannot be reached: the dialog stays on step 2 with the error.
  await shot.page(`store.runtime.uplink.configure('http://127.0.0.1:9', true);`);
  await clickText(shot, '.offboard button', 'Delete');
  await shot.waitFor('.offboard-error', 15000);
  await shot.screenshot('offboard-2-failed');
  await shot.page(`store.runtime.uplink.configure(store.getState().serverUrl, true);`);
  await clickText(shot, '.offboard button', 'Delete');
  await shot.waitFor('.offboard[data-step="3"]', 15000);
  await shot.settle();
  await shot.screenshot('offboard-3-done');
  await shot.reset();
}
