// Marks something that never leaves this device.

import { Lock } from 'lucide-react';
import { Tip } from './Tip';

export function PrivateMarker({ what = 'This' }: { what?: string }) {
  return (
    <Tip text={`${what} is stored on this device only.`}>
      <span className="private-marker" tabIndex={0}>
        <Lock size={11} strokeWidth={2.4} aria-hidden="true" />
        Private
      </span>
    </Tip>
  );
}
