// Reads the runners' JSON lines from stdin and prints one row per engine: seconds of audio,
// the median wall seconds of its runs and the real-time factor (audio seconds / wall seconds).
'use strict';
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.trim());
const byEngine = new Map();
for (const line of lines) {
  const r = JSON.parse(line);
  if (!byEngine.has(r.engine)) byEngine.set(r.engine, []);
  byEngine.get(r.engine).push(r);
}
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const rows = [['engine', 'audio s', 'wall s', 'real-time x', 'runs', 'note']];
for (const [engine, runs] of byEngine) {
  const ok = runs.filter((r) => !r.error);
  const failed = runs.find((r) => r.error);
  if (ok.length === 0) {
    rows.push([engine, '-', '-', '-', '0', `failed: ${failed ? failed.error : 'no result'}`]);
    continue;
  }
  const wall = median(ok.map((r) => r.wall));
  const audio = ok[0].seconds;
  const label = ok[0].engine !== engine ? ok[0].engine : engine;
  const cpu = ok.every((r) => typeof r.cpu === 'number') ? median(ok.map((r) => r.cpu)) : null;
  const note = cpu !== null ? `cpu ${cpu.toFixed(2)} s = ${(audio / cpu).toFixed(1)}x per core` : '';
  rows.push([label, audio.toFixed(1), wall.toFixed(2), (audio / wall).toFixed(1), String(ok.length), note]);
}
const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
for (const r of rows) console.log(r.map((v, c) => v.padEnd(widths[c])).join('  ').trimEnd());
