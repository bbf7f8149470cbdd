// The journal: empty, with entries by month, an entry open, the people picker, search and
// the delete confirmation.

const day = 86_400_000;

export default async function journal(shot) {
  await shot.page(`store.setState({ journal: [] }); store.setView('journal');`);
  await shot.waitFor('[data-part="journal-empty"]');
  await shot.settle(600);
  await shot.screenshot('journal-empty');

  await shot.page(`
    const now = Date.now();
    const live = Object.values(store.getState().livePlayers).filter((p) => p.server === 'he4000');
    const people = (n, from = 0) => live.slice(from, from + n).map((p) => ({ key: p.key, name: p.name, server: p.server }));
    const entry = (id, at, title, text, planetId, where, ppl) => ({ id, title, at, updated: at, doc: null, text, planetId, where, people: ppl, tags: [] });
    const entries = [
      entry('shot-1', now - 2 * 3600_000, 'Cantina negotiations', 'Vexa finally agreed to the terms, but only after Tarrin knocked over the sabacc table. Follow up next week about the shipment.', '137438989504', 'Imperial Fleet › Cantina', people(7)),
      entry('shot-2', now - 3 * ${day}, 'The long way to Kaas City', 'Escort mission through the jungle. Rain the whole way.', '137438954928', 'Dromund Kaas', people(2, 3)),
      entry('shot-3', now - 40 * ${day}, '', '', null, null, []),
      entry('shot-4', now - 45 * ${day}, 'Smuggler run', 'Nar Shaddaa promenade, then the undercity.', '137438987989', 'Nar Shaddaa › Promenade', people(1, 5)),
    ];
    for (const e of entries) await store.putEntry(e);
    store.setJournalFocus('shot-1');`);
  await shot.waitFor('.jr-body [contenteditable="true"]', 30000);
  await shot.settle(800);
  await shot.screenshot('journal-entries');

  await shot.click('[data-action="add-person"]');
  await shot.waitFor('.jr-picker');
  await shot.settle(300);
  await shot.screenshot('journal-picker');
  await shot.keys(...'Nobody Known'.split(''));
  await shot.settle(300);
  await shot.screenshot('journal-picker-named');
  await shot.reset();

  await shot.page(`store.setView('journal'); store.setSearch('vexa');`);
  await shot.settle(600);
  await shot.screenshot('journal-search');
  await shot.page(`store.setSearch('zzzz');`);
  await shot.settle(400);
  await shot.screenshot('journal-search-nothing');
  await shot.page(`store.setSearch('');`);

  await shot.click('.jr-card[data-entry="shot-2"]');
  await shot.settle(900);
  await shot.click('[data-action="delete"]');
  await shot.waitFor('[data-dialog="confirm-delete"]');
  await shot.settle(300);
  await shot.screenshot('journal-delete-confirm');
  await shot.reset();

  // A new entry with Ctrl+N: where the character is and who is around.
  await shot.page(`store.setView('journal');`);
  await shot.waitFor('.jr-list');
  await shot.keys('\uE009', 'n');
  await shot.settle(1500);
  await shot.screenshot('journal-new-entry');
  await shot.reset();
}
