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

  // Korriban's Sith Academy: three levels in the flat picker, the level below picked with "[".
  await shot.page(`store.selectPlanet('korriban');`);
  await shot.settle(800);
  await onCanvas(shot, 'wheel', 430, 430, { deltaY: -300, deltaMode: 0 });
  await shot.settle(1200);
  await shot.screenshot('map-korriban-flat');
  await shot.click('[data-tool="3D"]');
  await shot.settle(1200);
  await shot.screenshot('map-korriban-isometric');
  await shot.click('[data-tool="3D"]');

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
