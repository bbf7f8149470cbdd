// The registry: each tab, the filters, sorting, and a cell of the activity grid.

export default async function registry(shot) {
  await shot.page(`
    store.selectServer('he4000');
    const live = Object.values(store.getState().livePlayers).filter((p) => p.server === 'he4000');
    const friends = store.getState().friends;
    for (const p of live.slice(3, 5)) if (!friends[p.key]) store.toggleFriend(p.key, p.name, p.server);
    if (!friends['he4000:@old rook']) store.toggleFriend('he4000:@old rook', 'Old Rook', 'he4000');
    if (live[1]) await store.putNote({ key: live[1].key, name: live[1].name, server: 'he4000', doc: null, text: 'Met at the Fleet cantina; runs a smuggling crew.', updated: Date.now() });
    store.setView('registry');`);
  await shot.waitFor('[data-view="registry"]');
  await shot.settle(2500);
  await shot.screenshot('registry-online');
  for (const tab of ['all', 'mine', 'friends', 'seen']) {
    await shot.click(`[data-tab="${tab}"]`);
    await shot.settle(500);
    await shot.screenshot(`registry-${tab}`);
  }
  await shot.click('[data-tab="online"]');
  await shot.click('[data-filter="ic"]');
  await shot.settle(300);
  await shot.screenshot('registry-filter-ic');
  await shot.click('[data-filter="lfrp"]');
  await shot.settle(300);
  await shot.screenshot('registry-filter-ic-lfrp');
  await shot.click('[data-filter="lfrp"]');
  await shot.click('[data-filter="ic"]');
  await shot.click('[data-column="name"]');
  await shot.settle(300);
  await shot.screenshot('registry-sort-name');
  if (await shot.page(`return !!document.querySelector('.rg-cell.now');`)) {
    await shot.hover('.rg-cell.now');
    await shot.screenshot('registry-activity-tooltip');
  }
  // The planet filter (a native select: set as the user's choice would).
  await shot.page(`
    const select = document.querySelector('.rg-planet');
    const option = [...select.options].find((o) => o.value);
    if (option) {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, option.value);
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }`);
  await shot.settle(300);
  await shot.screenshot('registry-filter-planet');
  await shot.page(`store.setSearch('fleet');`);
  await shot.settle(400);
  await shot.screenshot('registry-search');
  await shot.reset();
}
