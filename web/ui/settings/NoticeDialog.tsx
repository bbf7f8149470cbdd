// The notice a new user acknowledges once: a welcome, a five-slide tour and the essentials
// of what is shared. It closes only through "Got it" (the modal host ignores Escape and
// clicks outside while it is open).

import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { BookOpen, EyeOff, Lock, Users } from 'lucide-react';
import { appStore } from '../../state';
import { Logo } from '../shell/Logo';
import { tourSlides } from './NoticeTour';
import './settings.css';

export const lastNoticeStep = 6;

export function NoticeDialog({ initialStep = 0 }: { initialStep?: number }) {
  const [nav, setNav] = useState({ step: initialStep, forwards: true });
  const go = useCallback((k: number) => {
    setNav((cur) => {
      const step = Math.min(lastNoticeStep, Math.max(0, k));
      return step === cur.step ? cur : { step, forwards: step > cur.step };
    });
  }, []);
  const step = nav.step;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Enter on a focused button is that button's own press.
      if (e.key === 'Enter' && e.target instanceof HTMLButtonElement) return;
      if (e.key === 'ArrowRight' || e.key === 'Enter') {
        e.preventDefault();
        setNav((cur) => (cur.step >= lastNoticeStep ? cur : { step: cur.step + 1, forwards: true }));
      } else if (e.key === 'ArrowLeft') {
        e.preventDefault();
        setNav((cur) => (cur.step <= 0 ? cur : { step: cur.step - 1, forwards: false }));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div className="notice" data-step={step}>
      <div key={step} className={nav.forwards ? 'notice-step slide-from-right' : 'notice-step slide-from-left'}>
        {step === 0 ? <Welcome go={go} /> : step === lastNoticeStep ? <Essentials /> : <TourStep index={step} />}
      </div>
      {step > 0 && (
        <div className="notice-foot">
          <button type="button" className="btn" onClick={() => go(step - 1)}>
            Back
          </button>
          <div className="notice-dots" aria-hidden="true">
            {[1, 2, 3, 4, 5, 6].map((n) => (
              <span key={n} className="notice-dot" data-state={n === step ? 'current' : n < step ? 'done' : 'todo'} />
            ))}
          </div>
          {step < lastNoticeStep ? (
            <>
              <button type="button" className="btn" onClick={() => go(lastNoticeStep)}>
                Skip
              </button>
              <button type="button" className="btn btn-primary" onClick={() => go(step + 1)}>
                Next
              </button>
            </>
          ) : (
            <button type="button" className="btn btn-primary" onClick={() => appStore().acknowledgeNotice()}>
              Got it
            </button>
          )}
        </div>
      )}
    </div>
  );
}

// Ten stars at fixed places, so the welcome looks the same at every start.
const stars: ReadonlyArray<[number, number, number]> = [
  [8, 14, 0], [22, 70, 0.6], [35, 28, 1.2], [48, 84, 0.3], [61, 12, 1.5],
  [72, 58, 0.9], [84, 22, 0.2], [91, 76, 1.1], [15, 46, 1.8], [66, 38, 0.5],
];

function Welcome({ go }: { go: (k: number) => void }) {
  return (
    <div className="notice-welcome">
      <div className="notice-stars" aria-hidden="true">
        {stars.map(([x, y, delay], i) => (
          <span key={i} className="notice-star" style={{ left: `${x}%`, top: `${y}%`, animationDelay: `${delay}s` }} />
        ))}
      </div>
      <div className="notice-disc">
        <Logo size={96} />
      </div>
      <h2 className="notice-heading">Welcome to Tolven</h2>
      <p className="notice-line">Where roleplay is happening in Star Wars: The Old Republic.</p>
      <div className="notice-welcome-buttons">
        <button type="button" className="btn btn-primary" onClick={() => go(1)}>
          Take the tour
        </button>
        <button type="button" className="btn" onClick={() => go(lastNoticeStep)}>
          Skip to the essentials
        </button>
      </div>
    </div>
  );
}

function TourStep({ index }: { index: number }) {
  const slide = tourSlides[index - 1];
  return (
    <div className="notice-tour">
      <div className="notice-illustration">{slide.illustration()}</div>
      <h2 className="notice-title">{slide.title}</h2>
      <p className="notice-text">{slide.text}</p>
    </div>
  );
}

const essentials: ReadonlyArray<{ icon: ReactNode; title: string; text: ReactNode }> = [
  {
    icon: <BookOpen size={18} />,
    title: 'Tolven reads two folders',
    text: 'The combat log the game writes, and the settings folder for character names.',
  },
  {
    icon: <EyeOff size={18} />,
    title: 'Every character starts Invisible',
    text: (
      <>
        Set one to <em>In Character</em> or <em>Out of Character</em> and its name, server, planet, position and status are shared while
        you play, plus its older positions from your logs.
      </>
    ),
  },
  {
    icon: <Users size={18} />,
    title: 'Players near you show up too',
    text: (
      <>
        When your log mentions someone, their name and position are shared as well. They appear as <em>Not on Tolven</em>: a name and a
        last-seen.
      </>
    ),
  },
  {
    icon: <Lock size={18} />,
    title: 'No account',
    text: 'Others see a name, a status and a place. Notes and journal stay on this device. Settings › Privacy deletes what this device sent.',
  },
];

function Essentials() {
  return (
    <div className="notice-essentials">
      <h2 className="notice-title">Before you play</h2>
      <ul className="notice-points">
        {essentials.map((p, i) => (
          <li key={p.title} className="notice-point" style={{ animationDelay: `${0.08 + 0.07 * i}s` }}>
            <span className="notice-point-icon" aria-hidden="true">
              {p.icon}
            </span>
            <div>
              <div className="notice-point-title">{p.title}</div>
              <div className="notice-point-text">{p.text}</div>
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}
