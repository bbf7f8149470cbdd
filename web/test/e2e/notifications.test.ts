// Desktop notifications from the real host to a notification service of ours on the
// run's private session bus: what the service is sent (a hostile name stays plain text),
// and a click on the notification opening the person's profile in the main window.

import { spawn, type ChildProcess } from 'node:child_process';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HOST_BINARY, HostHarness, waitFor, type Session } from './harness';

const RECORDER = path.join(path.dirname(HOST_BINARY), 'tolven-notification-recorder');
const harness = new HostHarness();
let session: Session;

/** The notification service; its output lines are collected as they come. */
class Recorder {
  readonly lines: string[] = [];
  private proc: ChildProcess;
  constructor(args: string[] = []) {
    this.proc = spawn(RECORDER, args, { env: harness.env, stdio: ['pipe', 'pipe', 'inherit'] });
    let rest = '';
    this.proc.stdout!.on('data', (chunk: Buffer) => {
      const parts = (rest + chunk.toString()).split('\n');
      rest = parts.pop()!;
      this.lines.push(...parts);
    });
  }
  ready() {
    return waitFor('the notification service', () => (this.lines.includes('ready') ? true : undefined));
  }
  notified(n: number) {
    return waitFor(`notification ${n}`, () => this.lines.filter((l) => l.startsWith('notify ')).at(n - 1));
  }
  click(id: number) {
    this.proc.stdin!.write(`click ${id}\n`);
  }
  async stop() {
    if (this.proc.exitCode !== null) return;
    this.proc.kill('SIGTERM');
    await new Promise((r) => this.proc.once('exit', r));
  }
}

const show = (args: Record<string, string>) =>
  session.runAsync<{ status: number; text: string }>(
    `const res = await fetch('ipc://localhost/notify_show', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(arguments[0]) });
     return { status: res.status, text: await res.text() };`,
    args,
  );

beforeAll(async () => {
  await harness.start();
  session = await harness.session(['--automation']);
  await waitFor('the store', () => session.run<boolean>('return !!window.__tolvenAutomation?.store').then((ok) => (ok ? true : undefined)), 30000);
}, 90000);

afterAll(async () => {
  await session?.end();
  await harness.close();
});

describe('desktop notifications through the session bus', () => {
  it('sends the title as plain text and the body escaped for a service that reads markup; a click opens the profile', async () => {
    const recorder = new Recorder();
    try {
      await recorder.ready();
      const answer = await show({ key: 'he4000:690000000500007', title: '<b>Kael</b> & Co is online', body: 'On <i>Tatooine</i>\u001b[2J & more' });
      expect(answer.status).toBe(200);
      const line = await recorder.notified(1);
      expect(JSON.parse(answer.text)).toEqual({ id: 1 });
      expect(line).toContain(`'Tolven', 0, '', '<b>Kael</b> & Co is online', 'On &lt;i&gt;Tatooine&lt;/i&gt;[2J &amp; more', ['default', 'Open profile']`);

      // A first run opens the notice; what matters is that no profile is open before the click.
      expect(await session.run<{ kind: string } | null>('return window.__tolvenAutomation.store.getState().modal')).not.toMatchObject({ kind: 'profile' });
      recorder.click(1);
      await waitFor('the profile to open', () =>
        session.run<{ kind: string; key?: string } | null>('return window.__tolvenAutomation.store.getState().modal').then((m) =>
          m?.kind === 'profile' ? m : undefined,
        ),
      ).then((m) => expect(m).toEqual({ kind: 'profile', key: 'he4000:690000000500007' }));
    } finally {
      await recorder.stop();
    }
  }, 60000);

  it('leaves the body as it is for a service that shows bodies as plain text, and says so when no service runs', async () => {
    const recorder = new Recorder(['--no-markup']);
    try {
      await recorder.ready();
      await show({ key: 'he4000:1', title: 'Orla is online', body: 'On <i>Hoth</i> & more' });
      expect(await recorder.notified(1)).toContain(`'Orla is online', 'On <i>Hoth</i> & more'`);
    } finally {
      await recorder.stop();
    }
    const none = await show({ key: 'he4000:1', title: 'Orla is online', body: '' });
    expect(none.status).toBe(400);
    expect(none.text).toMatch(/^cannot show the notification: /);
  }, 60000);
});
