// The map: flat and zoomed in on the crowd, the hover card, the isometric view with
// stacked floors and the level picker, the heat layer, the members panel floating
// over a narrow window, a planet drawn without map images, and a quiet planet.

/** Pointer or wheel events on the map canvas at a CSS point (the canvas's own coordinates). */
async function onCanvas(shot, type, x, y, extra = {}) {
  await shot.page(
    `const c = document.querySelector('.map-canvas');
     const r = c.getBoundingClientRect();
     const init = { clientX: r.left + args[1], clientY: r.top + args[2], bubbles: true, cancelable: true, ...args[3] };
     c.dispatchEvent(args[0] === 'wheel' ? new WheelEvent('wheel', init) : new PointerEvent(args[0], { pointerId: 1, pointerType: 'mouse', isPrimary: true, ...init }));`,
    type,
    x,
    y,
    extra,
  );
}

const academyKey = 'he4000:7000001';

/** Screen positions of the pins drawn in the last frame. */
const pins = (shot) => shot.page(`return (window.tolvenMapStats && window.tolvenMapStats.pins) || [];`);

export default async function map(shot) {
  // Follow-me would bring the view back to the demo character's planet.
  await shot.page(`store.setFollowMe(false); store.selectServer('he4000'); store.selectPlanet('nar-shaddaa'); store.setLegend(true); store.setHeat(false);
    if (!store.getState().membersOpen) store.toggleMembers();`);
  await shot.waitFor('.map-canvas');
  await shot.settle(1500);
  await shot.screenshot('map-flat');

  // Zoom in on the busiest spot: the first pin of the crowd.
  const first = (await pins(shot))[0];
  if (first) {
    await onCanvas(shot, 'wheel', first.x, first.y, { deltaY: -420, deltaMode: 0 });
    await shot.settle(1200);
  }
  await shot.screenshot('map-flat-zoomed');

  // Hover card: the pointer over a pin (the card never takes the pointer).
  const target = (await pins(shot)).find((p) => !p.key.endsWith(':me')) ?? (await pins(shot))[0];
  if (target) {
    await onCanvas(shot, 'pointermove', target.x + 2, target.y + 1);
    await shot.waitFor('.map-hover', 5000).catch(() => shot.log('no hover card'));
    await shot.settle(500);
    await shot.screenshot('map-hover-card');
    await shot.page(`store.setHover(null);`);
  }

  // Isometric: stacked floors, the level picker with "All levels", the spacing slider.
  await shot.click('[data-tool="3D"]');
  await shot.settle(1200);
  await shot.screenshot('map-isometric');
  await shot.page(`window.dispatchEvent(new KeyboardEvent('keydown', { key: '[', bubbles: true }));`);
  await shot.settle(600);
  await shot.screenshot('map-isometric-level-picked');
  await shot.click('[data-tool="3D"]');
  await shot.settle(400);

  // Korriban's Sith Academy: its three levels in the flat picker, which shows for the stack
  // under the middle of the view. A roleplayer standing in the academy marks the spot; the
  // view is zoomed in on them and dragged until they are in the middle.
  await shot.page(`store.selectPlanet('korriban');
    const live = { ...store.getState().livePlayers };
    live[args[0]] = { key: args[0], id: '7000001', name: 'Sereth Vaal', server: 'he4000', cls: 'Sith Inquisitor', disc: null, faction: 'imp',
      planetId: '137438953622', areaName: 'Korriban', x: -359, y: 0, z: 30, heading: 0, status: 'ic', lfrp: true, instance: null, hue: 200,
      lastActive: Date.now() };
    store.setState({ livePlayers: live });`, academyKey);
  await shot.settle(1200);
  const guide = async () => (await pins(shot)).find((p) => p.key === academyKey);
  for (let i = 0; i < 3; i++) {
    const at = await guide();
    if (!at) break;
    await onCanvas(shot, 'wheel', at.x, at.y, { deltaY: -300, deltaMode: 0 });
    await shot.settle(700);
  }
  const at = await guide();
  const size = await shot.page(`const r = document.querySelector('.map-canvas').getBoundingClientRect(); return [r.width, r.height];`);
  if (at) {
    await onCanvas(shot, 'pointerdown', at.x, at.y, { button: 0, buttons: 1 });
    for (let i = 1; i <= 6; i++) {
      await onCanvas(shot, 'pointermove', at.x + ((size[0] / 2 - at.x) * i) / 6, at.y + ((size[1] / 2 - at.y) * i) / 6, { buttons: 1 });
    }
    await onCanvas(shot, 'pointerup', size[0] / 2, size[1] / 2, { button: 0 });
  } else {
    shot.log('the academy marker was not drawn');
  }
  await shot.waitFor('[data-testid="map-levels"]', 5000).catch(() => shot.log('no level picker over the Sith Academy'));
  await shot.settle(800);
  await shot.screenshot('map-korriban-flat');
  await shot.click('[data-tool="3D"]');
  await shot.settle(1200);
  await shot.screenshot('map-korriban-isometric');
  await shot.click('[data-tool="3D"]');
  await shot.page(`const live = { ...store.getState().livePlayers }; delete live[args[0]]; store.setState({ livePlayers: live });`, academyKey);

  // Heat layer (its state shows in the tooltip of the flame button).
  await shot.page(`store.selectPlanet('nar-shaddaa');`);
  await shot.click('[data-tool="Heat"]');
  await shot.settle(2500);
  await shot.hover('[data-tool="Heat"]');
  await shot.screenshot('map-heat');
  await shot.click('[data-tool="Heat"]');

  // Map tools' tooltips and the legend closed.
  await shot.hover('[data-tool="Locate"]');
  await shot.screenshot('map-tooltip-locate');
  await shot.page(`store.setLegend(false);`);
  await shot.hover('.map-legend-closed button');
  await shot.screenshot('map-legend-closed');
  await shot.page(`store.setLegend(true);`);

  // Narrow window: the members panel floats over the map, the tools move left.
  await shot.size(1100, 800);
  await shot.settle(800);
  await shot.screenshot('map-narrow-members-floating');
  await shot.size(1440, 900);

  // A planet drawn without map images (none reach this machine): the generated picture.
  await shot.page(`store.selectPlanet('tatooine');`);
  await shot.settle(1500);
  await shot.screenshot('map-planet-without-images');

  // A quiet planet: the note at the bottom.
  await shot.page(`store.selectPlanet('hoth');`);
  await shot.settle(1500);
  await shot.screenshot('map-quiet-planet');
  await shot.page(`store.setFollowMe(true);`);
}
