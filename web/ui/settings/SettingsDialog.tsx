// The settings dialog: a column of sections and the chosen section's rows.

import { useState, type ReactElement } from 'react';
import { appStore } from '../../state';
import { sections, type SectionId } from './labels';
import { GameLinkSection } from './GameLinkSection';
import { OverlaySection } from './OverlaySection';
import { StartupSection, MapSection } from './SimpleSections';
import { PrivacySection } from './PrivacySection';
import { StreamingSection } from './StreamingSection';
import { AboutSection } from './AboutSection';
import './settings.css';

const content: Record<SectionId, () => ReactElement> = {
  game: GameLinkSection,
  overlay: OverlaySection,
  startup: StartupSection,
  map: MapSection,
  streaming: StreamingSection,
  privacy: PrivacySection,
  about: AboutSection,
};

export function SettingsDialog({ initial = 'game' }: { initial?: SectionId }) {
  const [current, setCurrent] = useState<SectionId>(initial);
  const Section = content[current];
  const title = sections.find((s) => s.id === current)!.title;
  return (
    <div className="settings">
      <nav className="settings-nav" aria-label="Settings sections">
        <div className="settings-nav-title">Settings</div>
        {sections.map((s) => (
          <button
            key={s.id}
            type="button"
            className="settings-nav-item"
            aria-current={s.id === current ? 'page' : undefined}
            onClick={() => setCurrent(s.id)}
          >
            {s.title}
          </button>
        ))}
        <div className="settings-nav-foot">Esc to close</div>
      </nav>
      <section className="settings-main" data-section={current}>
        <h2 className="settings-heading">{title}</h2>
        <div className="settings-body">
          <Section />
        </div>
        <div className="settings-actions">
          <button type="button" className="btn btn-primary" onClick={() => appStore().openModal(null)}>
            Done
          </button>
        </div>
      </section>
    </div>
  );
}
