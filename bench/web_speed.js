// The caustics page's speed in Chromium against the native tool: preview updates while a control is
// dragged (256 x 256), a 1024 x 1024 x 32 export, and the page's download size.
// Usage: node bench/web_speed.js WEB_DIR TOOL   (bench/run-web runs it on two processors)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');
const { open_page_server, open_page } = require('../tests/web/browser.js');

const web_dir = process.argv[2], tool = path.resolve(process.argv[3] || '');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  // Download size: every file the page loads, compressed as a server would (gzip -9).
  let raw = 0, packed = 0;
  for (const name of fs.readdirSync(web_dir).filter((n) => /\.(html|js|css|wasm)$/.test(n))) {
    const bytes = fs.readFileSync(path.join(web_dir, name));
    raw += bytes.length;
    packed += zlib.gzipSync(bytes, { level: 9 }).length;
  }
  console.log(`download: ${(raw / 1e6).toFixed(2)} MB, ${(packed / 1e6).toFixed(2)} MB gzip -9`);

  const env = await open_page_server(web_dir);
  if (env.skip) {
    console.log('skip: ' + env.skip);
    return;
  }
  const errors = [];
  const page = await open_page(env, '', errors);
  await page.waitForFunction(() => Number(document.body.dataset.previewFrames || 0) > 5, { timeout: 60000 });
  // The loop alone, nothing changing.
  const count = () => page.evaluate(() => ({ frames: Number(document.body.dataset.previewFrames || 0),
    updates: Number(document.body.dataset.previewUpdates || 0) }));
  let a = await count();
  await sleep(3000);
  let b = await count();
  console.log(`preview 256 x 256, loop playing: ${((b.frames - a.frames) / 3).toFixed(1)} frames/s`);

  // Dragging the wind's slider to and fro for 6 s, a move every 16 ms as a mouse gives them.
  const slider = await page.$('[data-option="--wind-speed"] input[type=range]');
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.1, y);
  await page.mouse.down();
  a = await count();
  const start = Date.now();
  let moves = 0;
  while (Date.now() - start < 6000) {
    const t = (Date.now() - start) / 1500;
    await page.mouse.move(box.x + box.width * (0.1 + 0.3 * Math.abs(Math.sin(t))), y);
    moves++;
    await sleep(16);
  }
  b = await count();
  const spent = (Date.now() - start) / 1000;
  await page.mouse.up();
  console.log(`preview 256 x 256 while dragging: ${((b.frames - a.frames) / spent).toFixed(1)} frames/s drawn, ` +
    `${((b.updates - a.updates) / spent).toFixed(1)} of them for new values (${(moves / spent).toFixed(0)} moves/s)`);
  await page.close();

  // The export against the tool on one processor.
  const set = '?size=1024';
  const big = await open_page(env, set, errors);
  await big.waitForFunction(() => !document.getElementById('export').disabled, { timeout: 60000 });
  await big.$eval('#out--sheet', (e) => { if (e.checked) e.click(); });
  const line = await big.$eval('#command', (e) => e.textContent);
  const t0 = Date.now();
  await big.click('#export');
  await big.waitForFunction(() => document.body.dataset.exported, { timeout: 1800000, polling: 500 });
  const page_seconds = (Date.now() - t0) / 1000;
  await big.close();
  await env.close();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'shimmerpool-bench-'));
  const t1 = Date.now();
  execFileSync('taskset', ['-c', '0', tool].concat(line.split(' ').slice(1)), { cwd: folder, stdio: 'ignore' });
  const tool_seconds = (Date.now() - t1) / 1000;
  fs.rmSync(folder, { recursive: true, force: true });
  console.log(`export "${line}": page ${page_seconds.toFixed(1)} s, tool on one processor ${tool_seconds.toFixed(1)} s ` +
    `(${(page_seconds / tool_seconds).toFixed(2)} x)`);
  if (errors.length) console.log('errors: ' + errors.join('; '));
}

main();
