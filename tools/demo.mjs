#!/usr/bin/env node
// A living Tolven without the game: a throw-away home folder with a Wine-style prefix
// whose CombatLogs folder gets a few older logs and one live log (tools/simlog), a
// presence server on a throw-away database, and about forty simulated roleplayers on two
// game servers. Nothing of the user's own profile, logs or stored data is read or changed:
// the host runs with HOME and the XDG folders pointed into the temporary folder.
//
//   tools/demo [--build DIR] [--listen 127.0.0.1:8787] [--no-host] [--keep]
//
// Used by `./tolven.sh run --demo` and, as a module, by tools/shots (startDemo).

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { randomUUID } from 'node:crypto';

const toolsDir = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(toolsDir, '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const WINE_USER = 'player';
const GAME_DIR = 'Star Wars - The Old Republic';

// ---------------------------------------------------------------- the own older logs

const p2 = (n, w = 2) => String(n).padStart(w, '0');
const stamp = (d) => `${p2(d.getHours())}:${p2(d.getMinutes())}:${p2(d.getSeconds())}.${p2(d.getMilliseconds(), 3)}`;
const logName = (d) =>
  `combat_${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())}_${p2(d.getHours())}_${p2(d.getMinutes())}_${p2(d.getSeconds())}_000000.txt`;
const actor = (name, id, x, y, z) => `@${name}#${id}|(${x.toFixed(2)},${y.toFixed(2)},${z.toFixed(2)},0.00)|(50000/50000)`;

// The user's other characters, each last played some hours or days ago.
const pastCharacters = [
  { name: 'Kaelith Voss', id: '690000000000011', server: 'he4000', area: ['Dromund Kaas', '137438954928'], x: -1900, y: -700, cls: ['Sith Inquisitor', 'Sorcerer'], hoursAgo: 3 },
  { name: 'Arden Sol', id: '690000000000012', server: 'he3000', area: ['Coruscant', '137438987726'], x: -3400, y: -4200, cls: ['Jedi Knight', 'Sentinel'], hoursAgo: 26 },
  { name: 'Mira Tal', id: '690000000000013', server: 'he4000', area: ['Nar Shaddaa', '137438987989'], x: -944, y: -785, cls: ['Smuggler', 'Scoundrel'], hoursAgo: 50 },
  { name: 'Rhosk', id: '690000000000014', server: 'he4001', area: ['Kaas City Apartment', '137438962210'], x: 10, y: 20, cls: ['Bounty Hunter', 'Powertech'], hoursAgo: 120 },
  { name: 'Ossra Venn', id: '690000000000015', server: 'he3001', area: ['Tatooine', '137438987025'], x: -1400, y: 3200, cls: ['Trooper', 'Commando'], hoursAgo: 140 },
];

function writePastLog(dir, c) {
  const at = new Date(Date.now() - c.hoursAgo * 3600_000);
  const file = path.join(dir, logName(at));
  const lines = [
    `[${stamp(at)}] [${actor(c.name, c.id, c.x, c.y, 100)}] [] [] [AreaEntered {836045448953664}: ${c.area[0]} {${c.area[1]}}] (${c.server}) <v7.0.0b>`,
    `[${stamp(at)}] [${actor(c.name, c.id, c.x, c.y, 100)}] [] [] [DisciplineChanged {836045448953665}: ${c.cls[0]} {1}/${c.cls[1]} {2}]`,
  ];
  for (let i = 1; i <= 20; i++) {
    const t = new Date(at.getTime() + i * 4000);
    lines.push(`[${stamp(t)}] [${actor(c.name, c.id, c.x + i * 3, c.y - i * 2, 100)}] [=] [Sprint {810670782152704}] [ApplyEffect {836045448945477}: Sprint {810670782152704}]`);
  }
  writeFileSync(file, Buffer.from(lines.join('\r\n') + '\r\n', 'latin1'));
  const end = new Date(at.getTime() + 90_000);
  utimesSync(file, end, end);
}

/** A temporary home with a Wine prefix holding the game's documents and local data. */
export function makeDemoHome(base) {
  const home = path.join(base, 'home');
  const user = path.join(home, '.wine', 'drive_c', 'users', WINE_USER);
  const logs = path.join(user, 'Documents', GAME_DIR, 'CombatLogs');
  const settings = path.join(user, 'AppData', 'Local', 'SWTOR', 'swtor', 'settings');
  mkdirSync(logs, { recursive: true });
  mkdirSync(settings, { recursive: true });
  mkdirSync(path.join(home, 'Documents'), { recursive: true });
  for (const c of pastCharacters) writePastLog(logs, c);
  return { home, logs, settings };
}

// ---------------------------------------------------------------- simulated players

// [area id, name, hotspots in game units]: where the crowd gathers on each planet.
const places = {
  fleet: ['137438989504', 'Imperial Fleet', [[-4400, -4500], [-4300, -4300], [4800, 4900]]],
  repfleet: ['137438989514', 'Republic Fleet', [[-4800, -4700], [-4700, -4900]]],
  nar: ['137438987989', 'Nar Shaddaa', [[-944, -785], [1100, 1400], [2500, -2600]]],
  dk: ['137438954928', 'Dromund Kaas', [[-1900, -700], [-200, 300]]],
  cor: ['137438987726', 'Coruscant', [[-3400, -4200], [2100, 900]]],
  ode: ['833571547775726', 'Odessen', [[-300, 220], [-420, 120]]],
  tat: ['137438987025', 'Tatooine', [[-1400, 3200], [1200, -600]]],
  ald: ['137438987583', 'Alderaan', [[-2400, -2300], [1500, 1200]]],
  rishi: ['833571547775718', 'Rishi', [[-700, -2100], [900, 400]]],
};

// [server, place, how many]
const crowd = [
  ['he4000', 'fleet', 9], ['he4000', 'nar', 7], ['he4000', 'dk', 5], ['he4000', 'ode', 3],
  ['he4000', 'tat', 2], ['he4000', 'rishi', 2],
  ['he3000', 'repfleet', 4], ['he3000', 'cor', 4], ['he3000', 'ald', 2], ['he3000', 'nar', 2],
];

const firstNames = [
  'Vexa', 'Tarrin', 'Moraine', 'Kesh', 'Ilyra', 'Dathen', 'Sorrel', 'Quell', 'Brisa', 'Talon', 'Nerys', 'Oskar',
  'Zaela', 'Corvin', 'Imrie', 'Jessar', 'Lirien', 'Maekor', 'Nalia', 'Orrin', 'Pell', 'Riva', 'Saskia', 'Thrawd',
  'Ulric', 'Veyra', 'Wexley', 'Xandra', 'Yorrik', 'Zhenna', 'Äldra', 'Björn', 'Céline', 'Dûnmar', 'Eska', 'Fenn',
  'Garrus', 'Hesk', 'Isolde', 'Jorath', 'Kyra', 'Lusk',
];
const surnames = ['', '', ' Varr', ' Tal', ' Ordo', ' Keth', ' Solus', ' Dray', ' Venn', ''];
const classes = [
  ['Sith Inquisitor', 'Sorcerer'], ['Sith Warrior', 'Juggernaut'], ['Imperial Agent', 'Operative'], ['Bounty Hunter', 'Mercenary'],
  ['Jedi Consular', 'Sage'], ['Smuggler', 'Scoundrel'], ['Trooper', 'Vanguard'], ['Jedi Knight', 'Guardian'],
];

function makeCrowd() {
  const people = [];
  let n = 0;
  for (const [server, placeKey, count] of crowd) {
    const [areaId, areaName, spots] = places[placeKey];
    for (let i = 0; i < count; i++, n++) {
      const [sx, sy] = spots[n % spots.length];
      const [cls, disc] = classes[n % classes.length];
      const roll = (n * 37) % 100;
      people.push({
        installId: randomUUID(),
        server,
        characterId: String(690000000100000 + n * 7919),
        name: firstNames[n % firstNames.length] + surnames[n % surnames.length],
        cls,
        disc,
        areaId,
        areaName,
        cx: sx,
        cy: sy,
        x: sx + ((n * 53) % 120) - 60,
        y: sy + ((n * 71) % 120) - 60,
        // About half in character, a third out of character; a quarter looking for RP.
        status: roll < 55 ? 'ic' : 'ooc',
        lfrp: roll % 4 === 0,
        instance: roll % 5 === 0 ? 1 + (n % 3) : null,
        // Some stand still (idle at the bar); the rest wander around their spot.
        walker: roll % 3 !== 0,
      });
    }
  }
  return people;
}

function pingOf(p, kind) {
  return {
    kind, server: p.server, characterId: p.characterId, characterName: p.name, class: p.cls, discipline: p.disc,
    areaId: p.areaId, areaName: p.areaName, areaMode: null, x: p.x, y: p.y, h: 10, heading: 0,
    hp: 1000, hpMax: 1000, status: p.status, lfrp: p.lfrp, instance: p.instance, logTs: Date.now(), raw: null,
  };
}

async function send(url, p, kind) {
  try {
    await fetch(`${url}/v1/pings`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ installId: p.installId, appVersion: '0.1.0', pings: [pingOf(p, kind)], sightings: [] }),
    });
  } catch {
    // the server went away while we stopped
  }
}

/**
 * A week of the crowd's evenings as history (what installations replay from older logs),
 * so the heat map has something to draw: the server shows an area's heat only once ten
 * people were there, and a cell only once three were. Each area gets at least twelve
 * regulars, the crowd's own people first, around the crowd's spots.
 */
async function seedHistory(url, people) {
  const now = Date.now();
  const byArea = new Map();
  for (const p of people) byArea.set(p.areaId, [...(byArea.get(p.areaId) ?? []), p]);
  const regulars = [];
  for (const [, here] of byArea) {
    for (let i = 0; i < Math.max(12, here.length); i++) {
      const like = here[i % here.length];
      regulars.push(i < here.length ? like : { ...like, installId: randomUUID(), characterId: String(690000100000000 + regulars.length), name: `${like.name} ${i}` });
    }
  }
  await Promise.all(
    regulars.map((p, n) => {
      const pings = Array.from({ length: 24 }, (_, i) => ({
        ...pingOf(p, 'history'),
        x: p.cx + (((n * 37 + i * 53) % 160) - 80),
        y: p.cy + (((n * 61 + i * 29) % 160) - 80),
        logTs: now - (1 + (i % 6)) * 86_400_000 - ((n * 7 + i * 13) % 180) * 60_000,
      }));
      return fetch(`${url}/v1/pings`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ installId: p.installId, appVersion: '0.1.0', pings, sightings: [] }),
      }).catch(() => undefined);
    }),
  );
}

export async function startCrowd(url) {
  const people = makeCrowd();
  await Promise.all(people.map((p) => send(url, p, 'login')));
  await seedHistory(url, people);
  let tickNo = 0;
  const timer = setInterval(() => {
    tickNo++;
    for (const p of people) {
      if (p.walker && Math.random() < 0.6) {
        p.x = Math.max(p.cx - 200, Math.min(p.cx + 200, p.x + (Math.random() - 0.5) * 90));
        p.y = Math.max(p.cy - 200, Math.min(p.cy + 200, p.y + (Math.random() - 0.5) * 90));
        void send(url, p, 'move');
      } else if (tickNo % 8 === 0) {
        void send(url, p, 'heartbeat');
      }
      if (Math.random() < 0.01) {
        p.lfrp = !p.lfrp;
        void send(url, p, 'status');
      }
    }
  }, 3000);
  return {
    count: people.length,
    async stop() {
      clearInterval(timer);
      await Promise.all(people.map((p) => send(url, { ...p, status: 'invisible' }, 'status')));
    },
  };
}

// ---------------------------------------------------------------- the whole demo

function startPresence(binary, db, listen) {
  return new Promise((resolve, reject) => {
    const proc = spawn(binary, ['--db', db, '--listen', listen], { stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    proc.stderr.on('data', (d) => (err += d));
    proc.once('exit', (code) => reject(new Error(`presence server exited (${code}): ${err.trim().slice(-500)}`)));
    createInterface({ input: proc.stdout }).on('line', (line) => {
      const m = /^listening (http:\/\/\S+)/.exec(line.trim());
      if (m) resolve({ proc, url: m[1].replace(/\/+$/, '') });
    });
  });
}

/**
 * Starts everything but the host and returns the environment to run the host in.
 * `stop()` ends what it started and removes the temporary folder unless `keep`.
 */
export async function startDemo({ build = path.join(repo, 'build'), listen = '127.0.0.1:8787', keep = false, quiet = false } = {}) {
  const base = mkdtempSync(path.join(tmpdir(), 'tolven-demo-'));
  const children = [];
  let crowd = null;
  const stop = async () => {
    await crowd?.stop().catch(() => undefined);
    for (const c of children.reverse()) {
      if (c.exitCode === null && c.signalCode === null) {
        c.kill('SIGTERM');
        await new Promise((r) => c.once('exit', r));
      }
    }
    if (!keep) rmSync(base, { recursive: true, force: true });
  };
  try {
    const { home, logs } = makeDemoHome(base);
    const binary = process.env.TOLVEN_PRESENCE_BIN || path.join(build, 'server', 'tolven-presence');
    if (!existsSync(binary)) throw new Error(`${binary} is missing: build first (./tolven.sh build)`);
    const server = await startPresence(binary, path.join(base, 'presence.db'), listen);
    children.push(server.proc);
    crowd = await startCrowd(server.url);
    // The live log: the own character walking on the Imperial Fleet while others pass by.
    const simlog = spawn(process.execPath, [path.join(toolsDir, 'simlog.mjs'), logs, '86400'], { stdio: ['ignore', 'ignore', 'inherit'] });
    children.push(simlog);
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(base, 'data'),
      XDG_CONFIG_HOME: path.join(base, 'config'),
      XDG_CACHE_HOME: path.join(base, 'cache'),
      XDG_DOCUMENTS_DIR: path.join(home, 'Documents'),
    };
    if (!quiet) {
      console.log(`demo: presence server ${server.url} with ${crowd.count} simulated players on he4000 and he3000`);
      console.log(`demo: simulated game in ${home} (Wine prefix ~/.wine), live log in ${logs}`);
    }
    return { base, home, logs, env, presenceUrl: server.url, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

async function main() {
  const args = process.argv.slice(2);
  const opt = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : fallback;
  };
  const build = path.resolve(opt('--build', process.env.TOLVEN_BUILD_DIR ?? path.join(repo, 'build')));
  const listen = opt('--listen', '127.0.0.1:8787');
  const demo = await startDemo({ build, listen, keep: args.includes('--keep') });
  let host = null;
  const finish = async () => {
    if (host && host.exitCode === null) host.kill('SIGTERM');
    await demo.stop();
    process.exit(0);
  };
  process.on('SIGINT', finish);
  process.on('SIGTERM', finish);
  if (args.includes('--no-host')) {
    console.log('demo: running without the host; Ctrl+C stops it');
    return;
  }
  const binary = path.join(build, 'host', 'tolven');
  const headless = !process.env.DISPLAY && !process.env.WAYLAND_DISPLAY;
  if (headless) console.log('demo: no display found: running Tolven inside a virtual X server (xvfb-run)');
  host = spawn(headless ? 'xvfb-run' : binary, headless ? ['-a', binary] : [], { env: demo.env, stdio: 'inherit' });
  host.once('exit', finish);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(`demo: ${e.message}`);
    process.exit(1);
  });
}
