// The icon of wherever a player is: a planet's icon for catalogue planets, otherwise a
// glyph for the kind of place (a personal ship, a stronghold, anything else).

import { House, MapPin, Rocket } from 'lucide-react';
import { planetById, placeKind } from '../../world';
import { PlanetIcon } from './PlanetIcon';

export function PlaceIcon({ areaId, areaName, size = 20 }: { areaId: string | null | undefined; areaName?: string | null; size?: number }) {
  const planet = planetById(areaId);
  if (planet) return <PlanetIcon slug={planet.slug} size={size} faction={planet.faction} />;
  const kind = placeKind(areaId, areaName);
  const glyph = Math.round(size * 0.6);
  const Glyph = kind === 'ship' ? Rocket : kind === 'stronghold' ? House : MapPin;
  return (
    <span className="place-icon" data-kind={kind} style={{ width: size, height: size }} aria-hidden="true">
      <Glyph size={glyph} strokeWidth={2} />
    </span>
  );
}
