// Renders the live-path graph in a headless Chromium OfflineAudioContext (the system's
// /usr/bin/chromium, driven by playwright-core, with a fresh profile folder) and prints one
// JSON line {engine, seconds, wall, peak}. Usage: node chromium_runner.js SECONDS [CHROMIUM]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

async function main() {
  const seconds = Number(process.argv[2] || 60);
  const executablePath = process.argv[3] || '/usr/bin/chromium';
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tovu-compare-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: FLAGS,
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    await page.goto('file://' + path.join(__dirname, 'page.html'));
    const result = await page.evaluate(
      (s) => window.liveGraph.renderLiveGraph(OfflineAudioContext, s, () => performance.now()),
      seconds);
    const version = context.browser() ? context.browser().version() : await page.evaluate(
      () => navigator.userAgent.match(/Chrome\/([\d.]+)/)[1]);
    console.log(JSON.stringify({ engine: `Chromium ${version} OfflineAudioContext`, ...result }));
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
