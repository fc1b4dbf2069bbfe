// The caustics page's speed in Chromium and Firefox ESR against the native tool: preview frames while a
// control is dragged at 10, 30 and 60 mouse events a second (256 x 256), the 3-D pool's frames a second,
// a 1024 x 1024 x 32 export against the tool on one processor, and the page's download size.
// Usage: node bench/web_speed.js WEB_DIR TOOL [BROWSER...]   (bench/run-web runs it on two processors)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');
const { open_page_server, open_page } = require('../tests/web/browser.js');

const [web_dir, tool_arg, ...asked] = process.argv.slice(2);
const tool = path.resolve(tool_arg || '');
const browsers = asked.length ? asked : ['chromium', 'firefox'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const count = (page) => page.evaluate(() => ({ frames: Number(document.body.dataset.previewFrames || 0),
  updates: Number(document.body.dataset.previewUpdates || 0), pool: Number(document.body.dataset.poolFramesDrawn || 0) }));

// Drags the wind's slider to and fro for `seconds`, `rate` moves a second, and gives the frames drawn and
// the frames for new values, a second each.
async function drag(page, rate, seconds) {
  const slider = await page.$('[data-option="--wind-speed"] input[type=range]');
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.1, y);
  await page.mouse.down();
  const a = await count(page);
  const start = Date.now();
  let moves = 0;
  while (Date.now() - start < seconds * 1000) {
    const t = (Date.now() - start) / 1500;
    await page.mouse.move(box.x + box.width * (0.1 + 0.3 * Math.abs(Math.sin(t))), y);
    moves++;
    const next = start + moves * 1000 / rate;
    if (next > Date.now()) await sleep(next - Date.now());
  }
  const b = await count(page);
  const spent = (Date.now() - start) / 1000;
  await page.mouse.up();
  return { drawn: (b.frames - a.frames) / spent, fresh: (b.updates - a.updates) / spent, moves: moves / spent };
}

async function in_browser(which) {
  const env = await open_page_server(web_dir, which);
  if (env.skip) {
    console.log(which + ': skipped: ' + env.skip);
    return;
  }
  const errors = [];
  const page = await open_page(env, '', errors);
  await page.waitForFunction(() => document.body.dataset.previewExact === 'yes', { timeout: 120000 });
  let a = await count(page);
  await sleep(3000);
  let b = await count(page);
  console.log(`${which}: preview 256 x 256, loop playing: ${((b.frames - a.frames) / 3).toFixed(1)} frames/s`);
  for (const rate of [10, 30, 60]) {
    const r = await drag(page, rate, 6);
    console.log(`${which}: dragging at ${rate} events/s (${r.moves.toFixed(0)} sent): ${r.drawn.toFixed(1)} frames/s drawn, ` +
      `${r.fresh.toFixed(1)} of them for new values`);
    await page.waitForFunction(() => document.body.dataset.previewExact === 'yes', { timeout: 120000 });
  }
  // The 3-D pool, the loop playing.
  await page.select('#view', 'pool');
  const has_pool = await page.evaluate(() => pool !== null);
  if (has_pool) {
    await page.waitForFunction(() => document.body.dataset.poolSurface === 'yes', { timeout: 120000 });
    await sleep(2000);
    a = await count(page);
    await sleep(5000);
    b = await count(page);
    const renderer = await page.evaluate(() => {
      const g = document.createElement('canvas').getContext('webgl');
      const e = g && g.getExtension('WEBGL_debug_renderer_info');
      return e ? g.getParameter(e.UNMASKED_RENDERER_WEBGL) : g ? g.getParameter(g.RENDERER) : 'none';
    });
    const side = await page.$eval('#pool', (c) => c.width);
    const playing = (b.pool - a.pool) / 5;
    // Turned by a drag at 60 moves a second: drawn at every animation frame that moves it.
    const box = await (await page.$('#pool')).boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.mouse.down();
    a = await count(page);
    const start = Date.now();
    let moves = 0;
    while (Date.now() - start < 4000) {
      const t = (Date.now() - start) / 700;
      await page.mouse.move(box.x + box.width * (0.3 + 0.4 * Math.abs(Math.sin(t))), box.y + box.height / 2);
      moves++;
      const next = start + moves * 1000 / 60;
      if (next > Date.now()) await sleep(next - Date.now());
    }
    b = await count(page);
    const turned = (b.pool - a.pool) / ((Date.now() - start) / 1000);
    await page.mouse.up();
    const ms = await page.evaluate(() => Number(document.body.dataset.poolRenderMs));
    console.log(`${which}: the pool in 3-D (${side} x ${side}, ${renderer}): ${playing.toFixed(1)} frames/s drawn with the loop ` +
      `playing, ${turned.toFixed(1)} while turned by a drag; ${ms.toFixed(1)} ms a frame (${(1000 / ms).toFixed(0)} frames/s at most)`);
  } else {
    console.log(`${which}: no WebGL`);
  }
  await page.close();
  if (which === 'chromium' && !process.env.SHIMMERPOOL_BENCH_NO_EXPORT) {
    // The export against the tool on one processor.
    const big = await open_page(env, '?size=1024&export=png', errors);
    await big.waitForFunction(() => !document.getElementById('export').disabled, { timeout: 60000 });
    const line = await big.$eval('#command', (e) => e.textContent);
    const t0 = Date.now();
    await big.$eval('#export', (e) => e.click());
    await big.waitForFunction(() => document.body.dataset.exported, { timeout: 1800000, polling: 500 });
    const page_seconds = (Date.now() - t0) / 1000;
    await big.close();
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'shimmerpool-bench-'));
    const t1 = Date.now();
    execFileSync('taskset', ['-c', '0', tool].concat(line.split(' ').slice(1)), { cwd: folder, stdio: 'ignore' });
    const tool_seconds = (Date.now() - t1) / 1000;
    fs.rmSync(folder, { recursive: true, force: true });
    console.log(`${which}: export "${line}": page ${page_seconds.toFixed(1)} s, tool on one processor ${tool_seconds.toFixed(1)} s ` +
      `(${(page_seconds / tool_seconds).toFixed(2)} x)`);
  }
  await env.close();
  if (errors.length) console.log(which + ': errors: ' + errors.join('; '));
}

async function main() {
  // Download size: every file the page loads, compressed as a server would (gzip -9).
  let raw = 0, packed = 0;
  for (const name of fs.readdirSync(web_dir).filter((n) => /\.(html|js|css|wasm|webmanifest|svg|png)$/.test(n))) {
    const bytes = fs.readFileSync(path.join(web_dir, name));
    raw += bytes.length;
    packed += zlib.gzipSync(bytes, { level: 9 }).length;
  }
  console.log(`download: ${(raw / 1e6).toFixed(2)} MB, ${(packed / 1e6).toFixed(2)} MB gzip -9`);
  for (const which of browsers) await in_browser(which);
}

main();
