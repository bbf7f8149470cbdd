// The host in a headless Wayland session. Under Sway (the layer-shell protocol, as on
// wlroots desktops and KDE) the overlay is a layer surface on the overlay layer that never
// takes the keyboard and, while locked, no pointer either: what the compositor received is
// read from its own protocol log. Under Weston (no layer-shell, as on GNOME) the program
// runs through XWayland.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HostHarness, waitFor, type Session } from './harness';

async function booted(session: Session): Promise<void> {
  await waitFor('the main page to boot', () =>
    session.run<boolean>('return !!window.__tolvenAutomation && !!window.__tolvenAutomation.store && !!document.querySelector("#root > *")').then((ok) => ok || undefined),
  60000);
}

const setOverlay = (session: Session, settings: Record<string, unknown>) =>
  session.runAsync(`await window.__tolvenAutomation.store.setOverlay(arguments[0]);`, settings);

const overlayOp = (session: Session, op: string, args: Record<string, unknown> = {}) =>
  session.runAsync<Record<string, number>>(`return await window.__TOLVEN__.bridge.hostWindow('overlay')[arguments[0]](...arguments[1]);`, op, Object.values(args));

describe('under Sway, with layer-shell', { timeout: 120000 }, () => {
  const harness = new HostHarness({ wayland: 'sway' });
  let session: Session;

  beforeAll(async () => {
    await harness.start();
    session = await harness.session(['--automation']);
    await booted(session);
  }, 120000);

  afterAll(async () => {
    await session?.end();
    await harness.close();
  });

  /** The requests on the layer surface and its wl_surface, in the order the compositor got them. */
  function layerRequests(): { layer: string; surface: string; lines: string[] } | undefined {
    const log = harness.compositorLog();
    // The latest one: hiding the window destroys its layer surface, showing it makes another.
    const created = [...log.matchAll(/zwlr_layer_shell_v1@\d+\.get_layer_surface\(new id (zwlr_layer_surface_v1@\d+), (wl_surface@\d+), [^,]+, (\d+), "([^"]*)"\)/g)].at(-1);
    if (!created) return undefined;
    const [, layer, surface, level, namespace] = created;
    const lines = log
      .slice(created.index!)
      .split('\n')
      .filter((l) => l.includes(`${layer}.`) || l.includes(`${surface}.`) || /wl_region@\d+\.|create_region/.test(l));
    return { layer: `${layer} layer ${level} namespace ${namespace}`, surface: surface!, lines };
  }

  it('makes the overlay a layer surface on the overlay layer that takes neither keyboard nor, locked, pointer', async () => {
    expect(await session.run('return window.__TOLVEN__.noTray')).toBe(true);
    await setOverlay(session, { on: true, autoHide: false, locked: true });
    const found = await waitFor('the overlay layer surface', () => layerRequests(), 30000);
    // Layer 3 is the overlay layer: above full-screen windows.
    expect(found.layer).toMatch(/ layer 3 namespace tolven-overlay$/);
    const text = found.lines.join('\n');
    // Keyboard interactivity 0: none.
    expect(text).toMatch(/zwlr_layer_surface_v1@\d+\.set_keyboard_interactivity\(0\)/);
    expect(text).toMatch(/zwlr_layer_surface_v1@\d+\.set_anchor\(5\)/); // top | left

    // Locked: the surface's input region is a region with nothing added to it.
    const emptyInput = () => {
      const log = layerRequests()!.lines;
      const set = [...log.entries()].filter(([, l]) => l.includes(`${found.surface}.set_input_region(`));
      const last = set.at(-1);
      if (!last) return undefined;
      const region = last[1].match(/set_input_region\((wl_region@\d+|nil)\)/)?.[1];
      if (!region || region === 'nil') return { region, empty: false };
      let createdAt = -1;
      log.forEach((l, i) => {
        if (i < last[0] && l.includes(`create_region(new id ${region})`)) createdAt = i;
      });
      const added = log.slice(createdAt + 1, last[0]).some((l) => l.includes(`${region}.add(`));
      return { region, empty: createdAt >= 0 && !added };
    };
    await waitFor('the locked input region', () => (emptyInput()?.empty === true ? true : undefined), 10000).catch((e: Error) => {
      throw new Error(`${e.message}; the surface's requests: ${layerRequests()!.lines.slice(-30).join('\n')}`);
    });

    // Its place is its margins from the monitor's corner.
    await overlayOp(session, 'setPosition', { x: 700, y: 300 });
    await waitFor('the new margins', () => (/zwlr_layer_surface_v1@\d+\.set_margin\(300, 0, 0, 700\)/.test(layerRequests()!.lines.join('\n')) ? true : undefined), 10000);
    expect(await overlayOp(session, 'outerPosition')).toEqual({ x: 700, y: 300 });
  });
});

describe('under Weston, without layer-shell: through XWayland', { timeout: 120000 }, () => {
  const harness = new HostHarness({ wayland: 'weston' });

  beforeAll(async () => {
    await harness.start();
  }, 120000);

  afterAll(async () => {
    await harness.close();
  });

  // GTK names more than one X window after the program; only the shown one counts.
  const geometry = async (title: string) => {
    const { out } = await harness.tool('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    const id = out.trim().split('\n').filter(Boolean)[0];
    if (!id) return undefined;
    const info = (await harness.tool('xwininfo', ['-id', id])).out;
    const num = (label: string) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
    return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
  };

  // Weston's own X window manager places X windows itself (it takes no position from
  // their clients), so where the overlay comes back after a restart is not Tolven's to
  // show here; what is checked is that GTK went to XWayland and not to Weston directly.
  it('opens its windows on XWayland', async () => {
    const session = await harness.session(['--automation']);
    try {
      await booted(session);
      await waitFor('the main window on XWayland', () => geometry('Tolven'), 20000).catch(async (e: Error) => {
        const tree = await harness.tool('xwininfo', ['-root', '-tree']);
        throw new Error(`${e.message}; XWayland ${harness.env.DISPLAY} holds ${tree.out.slice(0, 1500)} ${tree.err}; the host said ${harness.recentOutput().slice(-1500)}`);
      });
      await setOverlay(session, { on: true, autoHide: false, locked: true });
      await waitFor('the overlay on XWayland', () => geometry('Tolven overlay'), 20000);
      // An X window of depth 32: the transparent overlay, as under an X11 desktop.
      expect((await harness.windowProps('Tolven overlay')).depth).toBe(32);
      expect(harness.compositorLog()).not.toMatch(/get_layer_surface/);
    } finally {
      await session.end();
    }
  });
});
