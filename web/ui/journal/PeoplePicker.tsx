// Who was in a scene: chips for the people of an entry, and a picker that offers friends,
// players online and people met, or takes a typed name.

import { useMemo, useState } from 'react';
import { useShownName } from '../widgets/streamer';
import { X } from 'lucide-react';
import { Popover } from 'radix-ui';
import { useApp, type JournalPerson } from '../../state';
import { serverNames } from '../../world';
import { Avatar, Tip } from '../widgets';
import { safeHue } from '../people/findProfile';
import { namedPerson, offersNamed, personHueId, pickerCandidates } from './model';

export function PeoplePicker({ people, onChange }: { people: JournalPerson[]; onChange: (people: JournalPerson[]) => void }) {
  const friends = useApp((s) => s.friends);
  const livePlayers = useApp((s) => s.livePlayers);
  const met = useApp((s) => s.met);
  const server = useApp((s) => s.server);
  const [text, setText] = useState('');
  const candidates = useMemo(
    () => pickerCandidates({ friends, livePlayers, met }, people, text, server),
    [friends, livePlayers, met, people, text, server],
  );
  const add = (p: JournalPerson) => {
    if (!people.some((q) => q.key === p.key)) onChange([...people, { key: p.key, name: p.name, server: p.server }]);
    setText('');
  };
  const named = offersNamed(text, candidates);
  const shownName = useShownName();
  return (
    <div className="jr-people" data-part="people">
      {people.map((p) => (
        <span className="jr-chip" key={p.key} data-person={p.key}>
          <Avatar player={{ name: p.name, hue: safeHue(personHueId(p.key)) }} size="small" background="var(--bg-main)" />
          <span className="ellipsis">{shownName(p.name)}</span>
          <Tip text="Remove">
            <button
              type="button"
              className="jr-chip-x"
              aria-label={`Remove ${shownName(p.name)}`}
              onClick={() => onChange(people.filter((q) => q.key !== p.key))}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </Tip>
        </span>
      ))}
      <Popover.Root onOpenChange={(open) => !open && setText('')}>
        <Popover.Trigger asChild>
          <button type="button" className="jr-add-person" data-action="add-person">
            + who was there
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="pp-popover jr-picker" side="bottom" align="start" sideOffset={6} collisionPadding={8}>
            <input
              className="jr-input"
              autoFocus
              placeholder="Type a name…"
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' || !text.trim()) return;
                e.preventDefault();
                add(candidates[0] ?? namedPerson(text, server));
              }}
            />
            <ul className="jr-candidates" role="listbox">
              {candidates.map((c) => (
                <li key={c.key}>
                  <button type="button" className="jr-candidate" data-candidate={c.key} onClick={() => add(c)}>
                    <Avatar player={{ name: c.name, hue: safeHue(personHueId(c.key)) }} size="small" background="var(--bg-raised)" />
                    <span className="jr-candidate-name ellipsis">{shownName(c.name)}</span>
                    {c.friend && <span className="jr-friend-tag">friend</span>}
                    <span className="pp-faint">{serverNames[c.server] ?? c.server}</span>
                  </button>
                </li>
              ))}
              {named && (
                <li>
                  <button type="button" className="jr-candidate jr-named" data-action="add-named" onClick={() => add(namedPerson(text, server))}>
                    Add “{text.trim()}”
                  </button>
                </li>
              )}
            </ul>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </div>
  );
}
