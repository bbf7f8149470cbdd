// tools/simlog DIR [SECONDS]: writes a new combat log into DIR the way the game does
// (windows-1252, CRLF, appended a few lines at a time) for trying the live tailer without
// the game. The character walks in a circle on the Imperial Fleet; other players pass by.
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const [dir, secondsText = '120'] = process.argv.slice(2);
if (!dir) {
  process.stderr.write('usage: tools/simlog DIR [SECONDS]\n');
  process.exit(2);
}
const p2 = (n, w = 2) => String(n).padStart(w, '0');
const start = new Date();
const name = `combat_${start.getFullYear()}-${p2(start.getMonth() + 1)}-${p2(start.getDate())}_${p2(start.getHours())}_${p2(start.getMinutes())}_${p2(start.getSeconds())}_000000.txt`;
const file = path.join(dir, name);
const ts = (d) => `${p2(d.getHours())}:${p2(d.getMinutes())}:${p2(d.getSeconds())}.${p2(d.getMilliseconds(), 3)}`;
const actor = (who, id, x, y, z) => `@${who}#${id}|(${x.toFixed(2)},${y.toFixed(2)},${z.toFixed(2)},0.00)|(50000/50000)`;
// "latin1" writes each character as one byte, which is windows-1252 for these names.
const write = (text) => appendFileSync(file, Buffer.from(text, 'latin1'));
const me = ['Tolva', '690000000000001'];
const others = [['Jäxxon', '690000000000002'], ['Crusnîk', '690000000000003'], ['Ädrika', '690000000000004']];

mkdirSync(dir, { recursive: true });
writeFileSync(file, '');
write(`[${ts(new Date())}] [${actor(...me, 4620, 4700, 706)}] [] [] [AreaEntered {836045448953664}: Imperial Fleet {137438989504}] (he4000) <v7.0.0b>\r\n`);
write(`[${ts(new Date())}] [${actor(...me, 4620, 4700, 706)}] [] [] [DisciplineChanged {836045448953665}: Sith Warrior {16141067504602942620}/Juggernaut {2031339142381586}]\r\n`);
process.stdout.write(`${file}\n`);
let step = 0;
const timer = setInterval(() => {
  step++;
  const a = step / 10;
  const [x, y] = [4620 + 60 * Math.cos(a), 4700 + 60 * Math.sin(a)];
  let lines = `[${ts(new Date())}] [${actor(...me, x, y, 706)}] [=] [Sprint {810670782152704}] [ApplyEffect {836045448945477}: Sprint {810670782152704}]\r\n`;
  const [who, id] = others[step % others.length];
  lines += `[${ts(new Date())}] [${actor(who, id, x + 20, y - 15, 706)}] [${actor(...me, x, y, 706)}] [Rescue {1}] [Event {836045108940800}: AbilityActivate {836045448945479}]\r\n`;
  write(lines);
}, 500);
setTimeout(() => clearInterval(timer), Number(secondsText) * 1000);
