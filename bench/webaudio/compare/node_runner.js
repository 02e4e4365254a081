// Renders the live-path graph with the npm package node-web-audio-api and prints one JSON
// line {engine, seconds, wall, peak}. Usage: node node_runner.js SECONDS
'use strict';
const fs = require('fs');
const path = require('path');
const { OfflineAudioContext } = require('node-web-audio-api');
const { renderLiveGraph } = require('./live_graph.js');

async function main() {
  const seconds = Number(process.argv[2] || 60);
  const manifest = path.join(__dirname, 'node_modules', 'node-web-audio-api', 'package.json');
  const { version } = JSON.parse(fs.readFileSync(manifest, 'utf8'));
  const result = await renderLiveGraph(OfflineAudioContext, seconds, () => performance.now());
  console.log(JSON.stringify({ engine: `node-web-audio-api ${version}`, ...result }));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
