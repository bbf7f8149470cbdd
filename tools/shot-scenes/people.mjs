// Profiles of every kind of person, the friend control, "Seen around", notes with the editor
// and its help, and the characters dialog.

const day = 86_400_000;

async function profile(shot, key, name, ready = '.pp-profile') {
  await shot.page(`store.openModal({ kind: 'profile', key: args[0] });`, key);
  await shot.waitFor(ready);
  await shot.settle(900);
  await shot.screenshot(name);
}

export default async function people(shot) {
  await shot.page(`store.selectServer('he4000');`);
  // Someone of the crowd online now, a person met in the logs, and a friend known only by name.
  // Not the user's own character, whose profile has no friend control.
  const live = await shot.state((s) => {
    const others = Object.values(s.livePlayers).filter((p) => p.key !== s.activeKey && !p.isMe);
    return others.find((p) => p.server === 'he4000' && p.lfrp) ?? others[0];
  });
  const me = await shot.state((s) => s.activeKey);
  await shot.page(`
    const now = Date.now();
    const met = { ...store.getState().met };
    met['he4000:690000000555001'] = { name: 'Serrin Kaal', server: 'he4000', times: 7, first: now - 41 * ${day}, last: now - 2 * ${day},
      areas: { '137438989504': 4, '137438987989': 2, '833571547775726': 1 }, lastArea: '137438989504', areaNames: { '137438989504': 'Imperial Fleet' } };
    met['he4000:690000000555002'] = { name: 'Once Met', server: 'he4000', times: 1, first: now - 9 * ${day}, last: now - 9 * ${day},
      areas: { '137438987989': 1 }, lastArea: '137438987989' };
    if (args[0]) met[args[0].key] = { name: args[0].name, server: 'he4000', times: 3, first: now - 20 * ${day}, last: now - ${day},
      areas: { [args[0].planetId]: 3 }, lastArea: args[0].planetId };
    store.setState({ met });
    store.toggleFriend('he4000:@old rook', 'Old Rook', 'he4000');`, live);

  if (live) {
    await profile(shot, live.key, 'people-profile-sharing');
    await shot.click('[data-action="friend"]');
    await shot.settle(300);
    await shot.screenshot('people-profile-sharing-friend');
    await shot.hover('[data-action="friend"]');
    await shot.screenshot('people-friend-tooltip');
    // Notes: type, then the editor's help.
    await shot.waitFor('[data-part="notes"] [contenteditable="true"]', 30000);
    await shot.click('[data-part="notes"] [contenteditable="true"]');
    for (const c of 'Runs the cantina on the Fleet. Owes Tolva a favour.') await shot.keys(c);
    await shot.settle(900);
    await shot.screenshot('people-profile-notes');
    await shot.click('[data-action="editor-help"]');
    await shot.waitFor('.pp-help');
    await shot.screenshot('people-editor-help');
    await shot.reset();
  }
  // The history backfill replaces the met store when it counts a log: put ours back first.
  await shot.page(`
    const now = Date.now();
    store.setState({ met: { ...store.getState().met,
      'he4000:690000000555001': { name: 'Serrin Kaal', server: 'he4000', times: 7, first: now - 41 * ${day}, last: now - 2 * ${day},
        areas: { '137438989504': 4, '137438987989': 2, '833571547775726': 1 }, lastArea: '137438989504', areaNames: { '137438989504': 'Imperial Fleet' } },
      'he4000:690000000555002': { name: 'Once Met', server: 'he4000', times: 1, first: now - 9 * ${day}, last: now - 9 * ${day},
        areas: { '137438987989': 1 }, lastArea: '137438987989' } } });`);
  await profile(shot, 'he4000:690000000555001', 'people-profile-seen-around');
  await shot.reset();
  await profile(shot, 'he4000:690000000555002', 'people-profile-seen-once');
  await shot.reset();
  await profile(shot, 'he4000:@old rook', 'people-profile-name-only');
  await shot.reset();
  if (me) {
    await profile(shot, me, 'people-profile-own-active');
    await shot.click('[data-action="change-status"]');
    await shot.settle(300);
    await shot.screenshot('people-profile-own-status-picker');
    await shot.reset();
  }
  const other = await shot.state((s) => s.myChars.find((c) => `${c.server}:${c.id}` !== s.activeKey));
  if (other) {
    await profile(shot, `${other.server}:${other.id}`, 'people-profile-own-other');
    await shot.reset();
  }
  // A note stored by an older editor: opens as its words.
  await shot.page(`
    store.toggleFriend('he4000:@old format', 'Old Format', 'he4000');
    return store.putNote({ key: 'he4000:@old format', name: 'Old Format', server: 'he4000', updated: Date.now(), text: '',
      doc: [{ type: 'oldCallout', content: 'Written with an older editor' }, { type: 'heading', props: { level: 'x' }, content: 'Still readable' }] });`);
  await profile(shot, 'he4000:@old format', 'people-profile-old-note');
  await shot.reset();

  await shot.page(`
    store.setState({ rosterList: [...store.getState().rosterList, { server: 'he4000', name: 'Settings Only' }, { server: 'he3001', name: 'Another Alt' }] });
    store.openModal({ kind: 'characters' });`);
  await shot.waitFor('[data-dialog="characters"]');
  await shot.settle(600);
  await shot.screenshot('people-characters');
  await shot.reset();
}
