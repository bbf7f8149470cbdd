// Deleting what this device sent: an optional word first, then a typed confirmation,
// then what the server removed.

import { useEffect, useRef, useState } from 'react';
import type { DeleteResult, FeedbackReason } from '../../presence';
import { appStore } from '../../state';
import { deletionReasons, plural, ratingWord } from './labels';
import './settings.css';
import { netFailureText } from '../../presence/netErrors';

const CONFIRM = 'DELETE';
const COMMENT_MAX = 1000;

export function OffboardDialog() {
  const [step, setStep] = useState<1 | 2 | 3>(1);
  const [reasons, setReasons] = useState<FeedbackReason[]>([]);
  const [rating, setRating] = useState<number | null>(null);
  const [comment, setComment] = useState('');
  const [typed, setTyped] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<DeleteResult | null>(null);
  const close = () => appStore().openModal(null);

  const remove = async () => {
    setRunning(true);
    setError(null);
    try {
      setResult(await appStore().deleteMyData({ reasons, rating, comment }));
      setStep(3);
    } catch (e) {
      setError(netFailureText(e));
    } finally {
      setRunning(false);
    }
  };

  if (step === 1) {
    return (
      <div className="offboard" data-step="1">
        <h2 className="offboard-title">Before you go</h2>
        <p className="offboard-text">
          You are about to delete everything this installation sent to Tolven. If something is off, a word helps more than a wipe.
          Everything here is optional.
        </p>
        <h3 className="offboard-sub">What is the reason?</h3>
        <div className="offboard-reasons">
          {deletionReasons.map((r) => {
            const on = reasons.includes(r.id);
            return (
              <button
                key={r.id}
                type="button"
                className="chip-toggle"
                aria-pressed={on}
                onClick={() => setReasons(on ? reasons.filter((x) => x !== r.id) : [...reasons, r.id])}
              >
                {r.text}
              </button>
            );
          })}
        </div>
        <h3 className="offboard-sub">How was Tolven?</h3>
        <div className="offboard-stars">
          {[1, 2, 3, 4, 5].map((n) => (
            <button
              key={n}
              type="button"
              className="star"
              data-lit={rating !== null && n <= rating}
              aria-label={`${n} of 5`}
              aria-pressed={rating === n}
              onClick={() => setRating(rating === n ? null : n)}
            >
              ★
            </button>
          ))}
          <span className="offboard-rating" data-testid="rating-word">
            {ratingWord(rating)}
          </span>
        </div>
        <h3 className="offboard-sub">
          Anything you want to tell us? <span className="set-faint">optional</span>
        </h3>
        <textarea
          className="input offboard-comment"
          rows={3}
          maxLength={COMMENT_MAX}
          placeholder="What was missing, what broke, what you liked…"
          value={comment}
          onChange={(e) => setComment(e.target.value.slice(0, COMMENT_MAX))}
        />
        <div className="offboard-actions">
          <button type="button" className="btn" onClick={close}>
            Keep my data
          </button>
          <button type="button" className="btn btn-primary" onClick={() => setStep(2)}>
            Continue
          </button>
        </div>
      </div>
    );
  }

  if (step === 2) {
    return (
      <div className="offboard" data-step="2">
        <h2 className="offboard-title">Delete what this device sent</h2>
        <p className="offboard-text">
          Your characters leave the map and the registry now. Every position this device ever sent stays in the statistics without a name.
          Notes and journal stay here. This cannot be undone.
        </p>
        <Confirm typed={typed} onType={setTyped} />
        {error !== null && (
          <p className="offboard-error" role="alert">
            {error} Nothing was deleted. Try again, or keep your data for now.
          </p>
        )}
        <div className="offboard-actions">
          <button type="button" className="btn" onClick={() => setStep(1)}>
            Back
          </button>
          <button type="button" className="btn" onClick={close}>
            Keep my data
          </button>
          <button type="button" className="btn btn-danger" disabled={typed !== CONFIRM || running} onClick={() => void remove()}>
            {running ? 'Deleting…' : 'Delete'}
          </button>
        </div>
      </div>
    );
  }

  const r = result ?? { characters: 0, pings: 0 };
  return (
    <div className="offboard" data-step="3">
      <h2 className="offboard-title">Done</h2>
      <p className="offboard-text">
        {plural(r.characters, 'character')} removed, {r.pings.toLocaleString()} positions made anonymous. Every character here is Invisible
        again; share one whenever you want to be on the map.
      </p>
      <div className="offboard-actions">
        <button type="button" className="btn btn-primary" onClick={close}>
          Close
        </button>
      </div>
    </div>
  );
}

function Confirm({ typed, onType }: { typed: string; onType: (t: string) => void }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <label className="offboard-confirm">
      <span>
        Type <code>{CONFIRM}</code> to confirm
      </span>
      <input ref={field} className="input mono" spellCheck={false} placeholder={CONFIRM} value={typed} onChange={(e) => onType(e.target.value)} />
    </label>
  );
}
