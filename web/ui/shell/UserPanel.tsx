// The bottom of the side panel: the LFRP bar, the own character (opening the status
// popover), the follow button and the game-link dot.

import { LocateFixed } from 'lucide-react';
import { useState } from 'react';
import { Popover, Switch } from 'radix-ui';
import { presenceStatuses } from '../../presence';
import { appStore, selectActivePlayer, selectActiveStatus, useApp, type LinkState } from '../../state';
import { Avatar, Tip } from '../widgets';
import { StatusPopover } from './StatusPopover';

function LfrpBar() {
  const me = useApp(selectActivePlayer);
  const status = useApp(selectActiveStatus);
  const enabled = !!me && status.status !== 'invisible';
  const on = enabled && status.lfrp;
  return (
    <Tip text={enabled ? 'A beacon on the map: you are open to walk-ups' : 'Set a status other than Invisible first'}>
      <div className="lfrp-bar" data-disabled={!enabled || undefined} data-on={on || undefined}>
        <span className="lfrp-dot" />
        <span className="lfrp-label" id="lfrp-label">
          Looking for RP
        </span>
        <Switch.Root
          className="switch"
          aria-labelledby="lfrp-label"
          checked={on}
          disabled={!enabled}
          onCheckedChange={() => appStore().setLfrp(!selectActiveStatus(appStore().getState()).lfrp)}
        >
          <Switch.Thumb className="switch-thumb" />
        </Switch.Root>
      </div>
    </Tip>
  );
}

export function linkTooltip(link: LinkState, areaName: string | null | undefined): string {
  switch (link.status) {
    case 'idle':
      return 'Game link: starting…';
    case 'scanning':
      return 'Game link: reading your logs…';
    case 'live':
      return `Game link: live · ${areaName || 'waiting for an area'}`;
    case 'nolog':
      return 'Game link: no combat log found. Enable combat logging in the game preferences';
    case 'error':
      return `Game link error: ${link.error ?? ''}`;
    default:
      return `Game link: ${String(link.status)}`;
  }
}

function LinkDot() {
  const link = useApp((s) => s.link);
  const areaName = useApp((s) => s.live?.area?.name);
  // While streaming the user's own area stays off the screen.
  const streamer = useApp((s) => s.streamerMode);
  const text = linkTooltip(link, streamer ? 'place hidden' : areaName);
  return (
    <Tip text={text}>
      <button type="button" className="link-dot-button" aria-label={text} onClick={() => appStore().openModal({ kind: 'settings' })}>
        <span className="link-dot" data-status={link.status} />
      </button>
    </Tip>
  );
}

function FollowButton() {
  const followMe = useApp((s) => s.followMe);
  const text = followMe ? 'Following your character' : 'Follow your character: switch planet when you zone';
  return (
    <Tip text={text}>
      <button
        type="button"
        className="icon-button follow-button"
        aria-label={text}
        aria-pressed={followMe}
        data-active={followMe || undefined}
        onClick={() => appStore().setFollowMe(!followMe)}
      >
        <LocateFixed size={16} />
      </button>
    </Tip>
  );
}

function CharacterBlock() {
  const me = useApp(selectActivePlayer);
  const status = useApp(selectActiveStatus);
  const info = presenceStatuses[status.status];
  return (
    <>
      {me ? (
        <Avatar player={me} status={status.status} background="var(--bg-rail)" />
      ) : (
        <span className="avatar avatar-normal avatar-none" aria-hidden="true">
          ?
        </span>
      )}
      <span className="me-text">
        <span className="me-name ellipsis">{me ? me.name : 'No character'}</span>
        {/* Two lines at most, broken between the parts or between words, never inside one. */}
        <span className="me-status" data-testid="me-status">
          {me ? (
            <>
              <span className="me-status-part">{info.label}</span>
              {status.lfrp && status.status !== 'invisible' && (
                <>
                  {' '}
                  <span className="me-status-part">· Looking for RP</span>
                </>
              )}
            </>
          ) : (
            'No character linked yet'
          )}
        </span>
      </span>
    </>
  );
}

export function UserPanel() {
  const [open, setOpen] = useState(false);
  return (
    <div className="user-panel">
      <LfrpBar />
      <div className="me-row">
        <Popover.Root open={open} onOpenChange={setOpen}>
          <Popover.Trigger asChild>
            <button type="button" className="me-block" aria-label="Status and character">
              <CharacterBlock />
            </button>
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="popover status-popover" side="top" align="start" sideOffset={8} collisionPadding={8}>
              <StatusPopover close={() => setOpen(false)} />
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
        <FollowButton />
        <LinkDot />
      </div>
    </div>
  );
}
