// The caustics page in a real browser: it loads cleanly, the preview draws and moves, a control changes
// it, exports equal the tool's files, bad values are refused with the tool's message, the fields are
// the option table's, and a link holds a set.
// Usage: node page_test.js WEB_DIR TOOL   (TOOL: the built shimmerpool-assets)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { open_page_server, open_page } = require('./browser.js');
const { png_samples } = require('./png_samples.js');
const { server_checks } = require('./server_checks.js');

const web_dir = process.argv[2], tool = path.resolve(process.argv[3] || '');
let passed = 0, failed = 0, skipped = 0;
const checks = 10;  // the results main() gives, skipped together where the browser cannot start
function result(name, problem) {
  if (problem) {
    failed++;
    console.log('FAIL ' + name + ': ' + problem);
  } else {
    passed++;
    console.log('ok   ' + name);
  }
}
function finish() {
  console.log(`web: ${passed} passed, ${failed} failed, ${skipped} skipped`);
  process.exit(failed ? 1 : 0);
}

const canvas_digest = (page) => page.evaluate(() => {
  const c = document.getElementById('preview');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let h = 2166136261, lit = 0;
  for (let k = 0; k < d.length; k += 4) {
    h = Math.imul(h ^ d[k], 16777619) >>> 0;
    lit += d[k] > 0 ? 1 : 0;
  }
  return { hash: h, lit };
});
const drawn = (page) => page.evaluate(() => Number(document.body.dataset.previewFrames || 0));
const wait_drawn = (page, more) => drawn(page).then((n) => page.waitForFunction(
  (n) => Number(document.body.dataset.previewFrames || 0) >= n, { timeout: 60000 }, n + more));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The options --help lists, by group, in order.
function help_groups() {
  const text = execFileSync(tool, ['--help'], { encoding: 'utf8' });
  const groups = [];
  for (const line of text.split('\n')) {
    const head = /^(\S.*):$/.exec(line);
    if (head) groups.push({ name: head[1], options: [] });
    const option = /^  (--[a-z0-9-]+)/.exec(line);
    if (option && groups.length) groups[groups.length - 1].options.push(option[1]);
  }
  return groups;
}

// Compares the page's files with the tool's in folder: byte for byte, else sample for sample.
function compare_files(files, folder) {
  const problems = [], notes = [];
  const tool_files = [];
  const walk = (dir) => fs.readdirSync(path.join(folder, dir)).forEach((n) => {
    const rel = dir ? dir + '/' + n : n;
    if (fs.statSync(path.join(folder, rel)).isDirectory()) walk(rel); else tool_files.push(rel);
  });
  walk('');
  const page_names = files.map((f) => f.name).sort();
  if (JSON.stringify(page_names) !== JSON.stringify(tool_files.sort()))
    problems.push('files differ: page ' + page_names.join(' ') + ' / tool ' + tool_files.join(' '));
  let samples = 0, off = 0, worst = 0, identical = 0;
  for (const f of files) {
    const file = path.join(folder, f.name);
    if (!fs.existsSync(file)) continue;
    const mine = Buffer.from(f.bytes), theirs = fs.readFileSync(file);
    if (mine.equals(theirs)) {
      identical++;
      continue;
    }
    if (!f.name.endsWith('.png')) {
      problems.push(f.name + ' differs from the tool\'s');
      continue;
    }
    const a = png_samples(mine), b = png_samples(theirs);
    if (a.width !== b.width || a.height !== b.height || a.channels !== b.channels || a.bits !== b.bits) {
      problems.push(f.name + ': another shape than the tool\'s');
      continue;
    }
    for (let k = 0; k < a.samples.length; k++) {
      const d = Math.abs(a.samples[k] - b.samples[k]);
      if (d) off++;
      worst = Math.max(worst, d);
    }
    samples += a.samples.length;
  }
  if (worst > 1) problems.push('a sample differs by ' + worst + ' levels');
  if (samples && off / samples > 0.001) problems.push((100 * off / samples).toFixed(3) + ' % of samples differ');
  notes.push(identical + ' of ' + files.length + ' files byte-identical' +
    (samples ? ', the others within ' + worst + ' level on ' + (100 * off / samples).toFixed(4) + ' % of their samples' : ''));
  return { problems, notes };
}

async function main() {
  if (!fs.existsSync(path.join(web_dir, 'shimmerpool.wasm'))) {
    result('the page is built', 'no ' + path.join(web_dir, 'shimmerpool.wasm'));
    finish();
  }
  await server_checks(result);
  const env = await open_page_server(web_dir);
  if (env.skip) {
    console.log('skip all web page tests: ' + env.skip);
    skipped = checks;
    finish();
  }
  const errors = [];
  try {
    // Loads with no console error, draws, and moves.
    const page = await open_page(env, '', errors);
    await wait_drawn(page, 3);
    const first = await canvas_digest(page);
    await wait_drawn(page, 2);
    const second = await canvas_digest(page);
    result('the preview is drawn and moves', first.lit < 1000 ? 'the canvas is dark' :
      first.hash === second.hash ? 'two frames apart the canvas is the same' : '');

    // Dragging the wind's slider changes the paused preview.
    await page.click('#pause');
    await sleep(300);
    const before = await canvas_digest(page);
    const frame_number = () => page.$eval('#preview_state', (e) => e.textContent.replace(/^frame (\d+) .*/, '$1'));
    const frame_before = await frame_number();
    const slider = await page.$('[data-option="--wind-speed"] input[type=range]');
    const box = await slider.boundingBox();
    await page.mouse.move(box.x + box.width * 0.07, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2, { steps: 10 });
    await page.mouse.up();
    const wind = await page.$eval('#opt--wind-speed', (e) => e.value);
    // A draft while the values move, then the loop's own frame once they rest.
    await page.waitForFunction((w) => (document.body.dataset.previewArgs || '').includes('--wind-speed\n' + w) &&
      document.body.dataset.previewExact === 'yes', { timeout: 60000 }, wind);
    await sleep(300);
    const after = await canvas_digest(page);
    const frame_after = await frame_number();
    result('moving the wind control changes the preview', Number(wind) <= 3 ? 'the wind did not move (' + wind + ')' :
      before.hash === after.hash ? 'the same picture at wind ' + wind : frame_before !== frame_after ? 'the paused frame moved' : '');

    // A bad value: the tool's message beside the field, and nothing computed.
    await page.click('#pause');
    await page.click('#opt--depth', { clickCount: 3 });
    await page.keyboard.type('deep');
    await page.waitForFunction(() => document.querySelector('[data-option="--depth"] .message').textContent !== '');
    const message = await page.$eval('[data-option="--depth"] .message', (e) => e.textContent);
    const count = await drawn(page);
    await sleep(1500);
    const later = await drawn(page);
    const disabled = await page.$eval('#export', (e) => e.disabled);
    const expected = execFileSync('sh', ['-c', '"$0" --depth deep --sheet x.png 2>&1; true', tool], { encoding: 'utf8' }).split('\n')[0];
    result('a bad value shows the tool\'s message and computes nothing',
      'shimmerpool-assets: error: ' + message !== expected ? 'message "' + message + '", the tool says "' + expected + '"' :
        later > count ? (later - count) + ' frames drawn with a bad value' : !disabled ? 'export still offered' : '');
    await page.click('#opt--depth', { clickCount: 3 });
    await page.keyboard.type('1.0');
    await page.waitForFunction(() => !document.getElementById('export').disabled);

    // The fields are the table's, grouped and ordered as --help shows them.
    const on_page = await page.evaluate(() => Array.from(document.querySelectorAll('fieldset')).map((f) => ({
      name: f.querySelector('legend').textContent,
      options: Array.from(f.querySelectorAll('.field')).map((e) => e.dataset.option),
    })));
    const outputs = await page.evaluate(() => Array.from(document.querySelectorAll('#outputs input')).map((e) => e.id.slice(3)));
    const shown = new Set(on_page.flatMap((g) => g.options).concat(outputs));
    const help = help_groups().filter((g) => g.options.some((o) => shown.has(o)));
    const want = help.map((g) => ({ name: g.name, options: g.options.filter((o) => !outputs.includes(o)) }));
    const all_help = help.flatMap((g) => g.options);
    result('the page\'s options are the table\'s', JSON.stringify(on_page) !== JSON.stringify(want) ?
      'page ' + JSON.stringify(on_page) + ' / --help ' + JSON.stringify(want) :
      all_help.length !== shown.size ? 'options on the page that --help does not show together' : '');

    // Every preset is a set the tool takes.
    const presets = await page.$$eval('#preset option', (o) => o.map((e) => e.value).filter((v) => v));
    const refused = [];
    for (const name of presets) {
      await page.select('#preset', name);
      await page.waitForFunction(() => document.body.dataset.checked === document.body.dataset.asked);
      const said = await page.evaluate(() => Array.from(document.querySelectorAll('.message')).map((e) => e.textContent).filter((t) => t));
      if (said.length) refused.push(name + ': ' + said.join(', '));
    }
    result('the presets are sets the tool takes', presets.length < 5 ? 'only ' + presets.length + ' presets' : refused.join('; '));
    await page.select('#preset', '');

    // What the tool says of a set as it runs, the page says: its warnings, and a floor above the troughs.
    const says = (args) => execFileSync('sh', ['-c', '"$0" "$@" --sheet x.png 2>&1 >/dev/null; true', tool, ...args],
      { cwd: os.tmpdir(), encoding: 'utf8' }).split('\n').filter((l) => l.startsWith('shimmerpool-assets: '));
    const problems_said = [];
    let warned = 0;
    for (const [query, args, where] of [['?frames=2&loop=10', ['--frames', '2', '--loop', '10'], '#warnings'],
      ['?patch=0.1&depth=5&size=64', ['--patch', '0.1', '--depth', '5', '--size', '64'], '#warnings'],
      ['?depth=0.05&amplitude=10', ['--depth', '0.05', '--amplitude', '10'], '#set_message']]) {
      const p = await open_page(env, query, errors);
      if (where === '#warnings')
        await p.waitForFunction(() => document.body.dataset.checked && document.body.dataset.checked === document.body.dataset.asked);
      else
        await p.waitForFunction((w) => document.querySelector(w).textContent !== '', { timeout: 60000 }, where);
      const shown = (await p.$eval(where, (e) => e.textContent)).split('\n').filter((l) => l);
      const tool_says = says(args).filter((l) => where === '#warnings' ? l.includes('warning:') : !l.includes('warning:'));
      warned += where === '#warnings' ? tool_says.length : 0;
      if (JSON.stringify(shown) !== JSON.stringify(tool_says))
        problems_said.push(query + ': the page says ' + JSON.stringify(shown) + ', the tool ' + JSON.stringify(tool_says));
      await p.close();
    }
    if (!warned) problems_said.push('the tool warned of none of the sets: the test shows nothing');
    result('warnings and refusals are the tool\'s', problems_said.join('; '));

    // A link holds a set.
    const linked = await open_page(env, '?wind-speed=5&sun-elevation=40&rgb', errors);
    const command = await linked.$eval('#command', (e) => e.textContent);
    result('the address gives the set', !command.startsWith('shimmerpool-assets --wind-speed 5 --sun-elevation 40 --rgb') ?
      'command line "' + command + '"' : '');
    await linked.close();

    // Exports equal the tool's files for the same command line.
    const sets = [
      '?size=64&frames=6',
      '?size=96&frames=4&wind-speed=7&wind-dir=-30&sun-elevation=35&sun-azimuth=120&rgb&bits=16',
      '?size=80&frames=5&rays=2&depth=3&patch=5&light=normalised&exposure=2&seed=7',
    ];
    const problems = [];
    for (const set of sets) {
      const p = await open_page(env, set, errors);
      for (const id of ['--png', '--sheet', '--exr', '--height', '--normals'])
        await p.$eval('#out' + id, (e) => { if (!e.checked) e.click(); });
      await p.waitForFunction(() => !document.getElementById('export').disabled);
      const line = await p.$eval('#command', (e) => e.textContent);
      await p.$eval('#export', (e) => e.click());
      await p.waitForFunction(() => document.body.dataset.exported, { timeout: 120000 });
      const files = await p.evaluate(() => window.exported_files.map((f) => ({ name: f.name, bytes: Array.from(f.bytes) })));
      const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'shimmerpool-web-'));
      const args = line.split(' ').slice(1);
      execFileSync(tool, args, { cwd: folder, stdio: 'ignore' });
      const c = compare_files(files, folder);
      console.log('     ' + line + ': ' + c.notes.join('; '));
      problems.push(...c.problems.map((m) => set + ': ' + m));
      fs.rmSync(folder, { recursive: true, force: true });
      await p.close();
    }
    result('exports equal the tool\'s files', problems.join('; '));

    // Cancel ends an export at once and downloads nothing.
    const big = await open_page(env, '?size=512&frames=64', errors);
    await big.waitForFunction(() => !document.getElementById('export').disabled);
    await big.click('#export');
    await big.waitForFunction(() => /of 64 frames/.test(document.getElementById('export_state').textContent), { timeout: 60000 });
    await big.click('#cancel');
    await sleep(500);
    const state = await big.$eval('#export_state', (e) => e.textContent);
    const links = await big.$$eval('#downloads a', (a) => a.length);
    result('cancel ends an export', state !== 'cancelled' ? 'state "' + state + '"' : links ? 'downloads offered' : '');
    await big.close();
    await page.close();
    result('no console errors', errors.join('; '));
  } catch (e) {
    result('the page runs', e.stack || String(e));
  } finally {
    await env.close();
  }
  finish();
}

main();
