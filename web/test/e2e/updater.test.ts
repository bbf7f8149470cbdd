// The update channel's host side in the real host: the backups folder commands as the
// page calls them, and what an installed copy does at start (its menu entry and icons,
// and the cleanup of an interrupted update beside it).

import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HOST_BINARY, HostHarness, isAlive, waitFor, type Session } from './harness';

const harness = new HostHarness();
let documents: string;

beforeAll(async () => {
  // The user's documents folder, as the desktop names it, inside this run's folders.
  documents = path.join(harness.dataDir, 'Documents');
  mkdirSync(path.join(harness.dataDir, 'config'), { recursive: true });
  writeFileSync(path.join(harness.dataDir, 'config', 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${documents}"\n`);
  await harness.start();
}, 60000);

afterAll(async () => {
  await harness.close();
});

const IPC = `const ipc = async (command, args) => {
  const res = await fetch('ipc://localhost/' + command, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
  return { status: res.status, text: await res.text() };
};`;

describe('backups folder through the host', () => {
  let session: Session;
  beforeAll(async () => {
    session = await harness.session(['--automation']);
  }, 60000);
  afterAll(async () => {
    await session?.end();
  });

  it('writes into the backups folder under the documents and nowhere else', async () => {
    const folder = path.join(documents, 'Tolven Backups');
    const answers = await session.runAsync<Array<{ status: number; text: string }>>(`${IPC}
      return [
        await ipc('backup_write', { name: 'tolven-backup-test.json', contents: '{"format":"tolven-backup"}' }),
        await ipc('backup_write', { name: '../escaped.json', contents: 'x' }),
        await ipc('backup_write', { name: 'tolven-backup-test.json' }),
        await ipc('backup_list', {}),
        await ipc('backup_read', { name: 'tolven-backup-test.json' }),
        await ipc('backup_read', { name: '../user-dirs.json' }),
      ];`);
    expect(answers[0]!.status).toBe(200);
    expect(JSON.parse(answers[0]!.text)).toEqual({ name: 'tolven-backup-test.json', path: path.join(folder, 'tolven-backup-test.json') });
    expect(readFileSync(path.join(folder, 'tolven-backup-test.json'), 'utf8')).toBe('{"format":"tolven-backup"}');
    expect(answers[1]!.status).toBe(400);
    expect(answers[1]!.text).toMatch(/^cannot save the backup: /);
    expect(existsSync(path.join(documents, 'escaped.json'))).toBe(false);
    expect(answers[2]!.text).toMatch(/contents/);
    expect(JSON.parse(answers[3]!.text).files.map((f: { name: string }) => f.name)).toEqual(['tolven-backup-test.json']);
    expect(answers[4]).toEqual({ status: 200, text: '{"format":"tolven-backup"}' });
    expect(answers[5]!.status).toBe(400);
  });

  it('says once, in About, that a build without a release key updates by other means, and never checks', async () => {
    // Test builds carry no release key (TOLVEN_UPDATE_PUBLIC_KEY), so they never fetch.
    const answers = await session.runAsync<Array<{ status: number; text: string }>>(`${IPC}
      return [await ipc('update_channel', {}), await ipc('update_check', {})];`);
    expect(answers[0]).toEqual({ status: 200, text: '{"selfUpdate":false}' });
    expect(answers[1]).toEqual({ status: 400, text: 'This build of Tolven has no update key, so it cannot update itself' });

    const store = 'window.__tolvenAutomation.store';
    await waitFor('the update status', () =>
      session.run<string>(`return ${store}.getState().update.phase`).then((p) => (p === 'manual' ? p : undefined)), 15000);
    // The About button asks nothing either.
    await session.runAsync(`await ${store}.checkUpdate();`);
    await session.run(`${store}.acknowledgeNotice(); ${store}.openModal({ kind: 'settings' });`);
    const version = await waitFor('the About section', () =>
      session.run<string | null>(`
        const about = [...document.querySelectorAll('.settings-nav button')].find((b) => b.textContent.trim() === 'About');
        if (!about) return null;
        if (!about.getAttribute('aria-current')) about.click();
        const row = [...document.querySelectorAll('.set-kv')].find((r) => r.querySelector('.set-kv-key')?.textContent === 'Version');
        return row ? row.querySelector('.set-kv-value').textContent : null;`).then((t) => t ?? undefined), 10000);
    expect(version).toMatch(/^Tolven \d+\.\d+\.\d+\S* · this build updates through its package manager or by hand$/);
    expect(await session.run(`return ${store}.getState().update`)).toEqual({ phase: 'manual' });
  }, 40000);
});

describe('an installed copy', () => {
  it('adds its menu entry and icons at start and clears what an interrupted update left', async () => {
    const opt = path.join(harness.dataDir, 'opt');
    const program = path.join(opt, 'tolven', 'tolven');
    mkdirSync(path.dirname(program), { recursive: true });
    copyFileSync(HOST_BINARY, program);
    writeFileSync(path.join(opt, 'tolven', 'release.json'), '{"name":"Tolven","version":"0.1.0"}');
    mkdirSync(path.join(opt, '.tolven-update-Ab12Cd', 'tolven'), { recursive: true });

    const host = spawn(program, ['--minimized'], { env: harness.env, stdio: 'ignore' });
    try {
      const entry = path.join(harness.dataDir, 'data', 'applications', 'app.tolven.desktop');
      const text = await waitFor('the menu entry', () => (existsSync(entry) ? readFileSync(entry, 'utf8') : undefined), 30000);
      expect(text).toContain(`\nExec="${program}"\n`);
      expect(text).toContain('\nIcon=app.tolven.desktop\n');
      for (const size of [16, 32, 48, 128, 256, 512]) {
        const icon = path.join(harness.dataDir, 'data', 'icons', 'hicolor', `${size}x${size}`, 'apps', 'app.tolven.desktop.png');
        const png = readFileSync(icon);
        expect(png.subarray(1, 4).toString()).toBe('PNG');
        expect(png.readUInt32BE(16)).toBe(size); // width in the IHDR chunk
      }
      expect(readdirSync(opt)).toEqual(['tolven']);
    } finally {
      host.kill('SIGTERM');
      await waitFor('the copy to exit', () => (host.pid && isAlive(host.pid) ? undefined : true), 10000).catch(() => host.kill('SIGKILL'));
    }
  }, 60000);
});
