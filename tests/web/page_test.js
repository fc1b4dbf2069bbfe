// The caustics page in real browsers (Chromium and Firefox ESR): it loads cleanly, the preview draws and
// moves, a control changes it, exports equal the tool's files, the page refuses what the tool refuses and
// nothing else, the fields are the option table's, the address holds the set, and the page loads, fails,
// lays out, works offline and shows the pool in 3-D as it should. Every wait is for a state of the page.
// Usage: node page_test.js WEB_DIR TOOL   (TOOL: the built shimmerpool-assets)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { execFileSync } = require('child_process');
const { open_page_server, open_page } = require('./browser.js');
const { serve } = require('../../web/serve.js');
const { png_samples } = require('./png_samples.js');
const { server_checks } = require('./server_checks.js');

const web_dir = process.argv[2], tool = path.resolve(process.argv[3] || '');
let passed = 0, failed = 0, skipped = 0;
let prefix = '';
function result(name, problem) {
  name = prefix + name;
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
const checked = (page) => page.waitForFunction(() => document.body.dataset.checked &&
  document.body.dataset.checked === document.body.dataset.asked, { timeout: 60000 });
// Replaces a field's text as a user would, typing over it.
const retype = async (page, selector, text) => {
  await page.$eval(selector, (e) => { e.focus(); e.select(); });
  await page.keyboard.type(text);
};
const text_of = (page, selector) => page.$eval(selector, (e) => e.textContent);
// What the tool prints for a command line, run in a folder of its own.
function tool_output(script, args) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'shimmerpool-web-'));
  try {
    return execFileSync('sh', ['-c', script, tool, ...args], { cwd: folder, encoding: 'utf8' });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}
// The tool's first line for a command line it refuses.
const tool_says = (args) => tool_output('"$0" "$@" 2>&1; true', args).split('\n')[0];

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

// A server of the page whose module is slow to come (held until release()), missing or damaged, or whose
// shipped table is not the module's (a page built from other sources), by the first part of the path:
// /slow/, /missing/, /broken/, /stale/.
function module_server(web_dir) {
  let release = null;
  const held = new Promise((r) => { release = r; });
  const server = http.createServer((req, res) => {
    const [, mode, name] = /^\/(slow|missing|broken|stale)\/([A-Za-z0-9_.-]*)/.exec(req.url.split('?')[0]) || [];
    const file = path.join(web_dir, name || 'index.html');
    if (!mode || !fs.existsSync(file)) return res.writeHead(404).end();
    const type = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' }[path.extname(file)];
    const send = (bytes) => res.writeHead(200, { 'Content-Type': type || 'application/octet-stream' }).end(bytes);
    if (mode === 'stale' && name === 'options_table.js')
      return send(fs.readFileSync(file, 'utf8').replace('"name":"--frames"', '"name":"--frames-of-old"'));
    if (name !== 'shimmerpool.wasm') return send(fs.readFileSync(file));
    if (mode === 'missing') return res.writeHead(404).end();
    if (mode === 'broken') return send(Buffer.from('\0asm not really a module'));
    held.then(() => send(fs.readFileSync(file)));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    link: (mode) => 'http://127.0.0.1:' + server.address().port + '/' + mode + '/', release, close: () => server.close() })));
}

// The checks in one browser.
async function browser_checks(env) {
  const errors = [];
  const page = await open_page(env, '', errors);
  await wait_drawn(page, 3);
  const first = await canvas_digest(page);
  await wait_drawn(page, 2);
  const second = await canvas_digest(page);
  result('the preview is drawn and moves', first.lit < 1000 ? 'the canvas is dark' :
    first.hash === second.hash ? 'two frames apart the canvas is the same' : '');

  // Paused, the frame stays while a dragged slider changes the picture.
  const rests = () => page.waitForFunction(() => document.body.dataset.previewExact === 'yes' &&
    document.body.dataset.pausedFrame === document.body.dataset.previewShownFrame, { timeout: 60000 });
  await page.click('#pause');
  await rests();
  const before = await canvas_digest(page);
  const frame_before = await page.evaluate(() => document.body.dataset.previewShownFrame);
  const slider = await page.$('[data-option="--wind-speed"] input[type=range]');
  const box = await slider.boundingBox();
  await page.mouse.move(box.x + box.width * 0.07, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2, { steps: 10 });
  await page.mouse.up();
  const wind = await page.$eval('#opt--wind-speed', (e) => e.value);
  await page.waitForFunction((w) => ('\n' + (document.body.dataset.previewArgs || '') + '\n').includes('\n--wind-speed\n' + w + '\n'),
    { timeout: 60000 }, wind);
  await rests();
  const after = await canvas_digest(page);
  const frame_after = await page.evaluate(() => document.body.dataset.previewShownFrame);
  result('moving the wind control changes the paused preview', Number(wind) <= 3 ? 'the wind did not move (' + wind + ')' :
    before.hash === after.hash ? 'the same picture at wind ' + wind : frame_before !== frame_after ?
      'the paused frame moved from ' + frame_before + ' to ' + frame_after : '');
  // Nothing drawn: the readout comes down to 0 rather than keeping its last value.
  const fps_falls = await page.waitForFunction(() => document.getElementById('preview_fps').textContent === '0',
    { timeout: 60000 }).then(() => '', () => text_of(page, '#preview_fps').then((t) => 'it stays at ' + t));
  result('the frames/s readout falls to 0 while nothing is drawn', fps_falls);
  await page.click('#pause');

  // A bad value: the tool's message beside the field, and nothing computed.
  await retype(page, '#opt--depth', 'deep');
  await page.waitForFunction(() => document.querySelector('[data-option="--depth"] .message').textContent !== '');
  const settled = () => checked(page).then(() => page.waitForFunction(() => document.body.dataset.previewIdle === 'yes',
    { timeout: 60000 }));
  await settled();
  const sent_before = await page.evaluate(() => document.body.dataset.previewSent);
  const message = await text_of(page, '[data-option="--depth"] .message');
  await page.keyboard.type('er');
  await settled();
  const sent_after = await page.evaluate(() => document.body.dataset.previewSent);
  const disabled = await page.$eval('#export', (e) => e.disabled);
  const expected = tool_says(['--depth', 'deep', '--sheet', 'x.png']);
  result('a bad value shows the tool\'s message and computes nothing',
    'shimmerpool-assets: error: ' + message !== expected ? 'message "' + message + '", the tool says "' + expected + '"' :
      sent_after !== sent_before ? 'frames asked for with a bad value' : !disabled ? 'export still offered' : '');
  await retype(page, '#opt--depth', '1.0');
  await page.waitForFunction(() => !document.getElementById('export').disabled);

  // The fields are the table's, grouped and ordered as --help shows them, and the table shipped with the
  // page (shown before the module loads) is the module's.
  const on_page = await page.evaluate(() => Array.from(document.querySelectorAll('fieldset')).map((f) => ({
    name: f.querySelector('legend').textContent,
    options: Array.from(f.querySelectorAll('.field')).map((e) => e.dataset.option),
  })));
  const outputs = await page.evaluate(() => Array.from(document.querySelectorAll('#outputs input')).map((e) => e.id.slice(3)));
  const shown = new Set(on_page.flatMap((g) => g.options).concat(outputs));
  // Exports the page does not make: the animated PNG preview and the GPU containers (KTX2, DDS) with their
  // options. An option --help gains is either shown or named here.
  const not_offered = (o) => /^--(preview|ktx2|dds)(-|$)/.test(o);
  const help = help_groups().map((g) => ({ name: g.name, options: g.options.filter((o) => !not_offered(o)) }))
    .filter((g) => g.options.some((o) => shown.has(o)));
  const want = help.map((g) => ({ name: g.name, options: g.options.filter((o) => !outputs.includes(o)) }));
  const all_help = help.flatMap((g) => g.options);
  const same_table = await page.evaluate(() => document.body.dataset.tableSame);
  const exposure = await page.$eval('[data-option="--exposure"] input[type=range]', (e) => e.value);
  result('the page\'s options are the table\'s', JSON.stringify(on_page) !== JSON.stringify(want) ?
    'page ' + JSON.stringify(on_page) + ' / --help ' + JSON.stringify(want) :
    all_help.length !== shown.size ? 'options on the page that --help does not show together' :
      same_table !== 'yes' ? 'the table shipped with the page is not the module\'s' :
        exposure !== '1' ? 'the --exposure slider sits at ' + exposure + ', not at its default 1' : '');

  // Every preset is a set the tool takes.
  const presets = await page.$$eval('#preset option', (o) => o.map((e) => e.value).filter((v) => v));
  const refused = [];
  for (const name of presets) {
    await page.select('#preset', name);
    await checked(page);
    const said = await page.evaluate(() => Array.from(document.querySelectorAll('.message')).map((e) => e.textContent).filter((t) => t));
    if (said.length) refused.push(name + ': ' + said.join(', '));
  }
  result('the presets are sets the tool takes', presets.length < 5 ? 'only ' + presets.length + ' presets' : refused.join('; '));
  await page.select('#preset', '');

  // What the tool says of a set as it runs, the page says: its warnings, and a floor above the troughs.
  const says = (args) => tool_output('"$0" "$@" --sheet x.png 2>&1 >/dev/null; true', args).split('\n')
    .filter((l) => l.startsWith('shimmerpool-assets: '));
  const problems_said = [];
  let warned = 0;
  for (const [query, args, where] of [['?frames=2&loop=10', ['--frames', '2', '--loop', '10'], '#warnings'],
    ['?patch=0.1&depth=5&size=64', ['--patch', '0.1', '--depth', '5', '--size', '64'], '#warnings'],
    ['?depth=0.05&amplitude=10', ['--depth', '0.05', '--amplitude', '10'], '#set_message']]) {
    const p = await open_page(env, query + '&export=sheet', errors);
    if (where === '#warnings') await checked(p);
    else await p.waitForFunction(() => document.body.dataset.previewRefused !== undefined &&
      document.body.dataset.previewRefused === document.body.dataset.previewArgsWanted,
      { timeout: 60000 });
    const on_page_said = (await text_of(p, where)).split('\n').filter((l) => l);
    const tool_said = says(args).filter((l) => where === '#warnings' ? l.includes('warning:') : !l.includes('warning:'));
    warned += where === '#warnings' ? tool_said.length : 0;
    if (JSON.stringify(on_page_said) !== JSON.stringify(tool_said))
      problems_said.push(query + ': the page says ' + JSON.stringify(on_page_said) + ', the tool ' + JSON.stringify(tool_said));
    await p.close();
  }
  if (!warned) problems_said.push('the tool warned of none of the sets: the test shows nothing');
  result('warnings and refusals are the tool\'s', problems_said.join('; '));

  // The whole command line is checked, as the tool checks it: a value is judged with the others' values.
  const whole = [];
  for (const [query, args, field] of [['?size=32&frames=7&sheet-columns=7', null],
    ['?frames=32&sheet-columns=5&export=png', null],
    ['?frames=32&sheet-columns=5', ['--frames', '32', '--sheet-columns', '5', '--png', 'png', '--sheet', 'caustics-sheet.png'], '--sheet-columns'],
    ['?frames=6&sheet-columns=4&sheet-empty-cells&export=sheet', null]]) {
    const p = await open_page(env, query, errors);
    await checked(p);
    const said = await p.evaluate(() => Array.from(document.querySelectorAll('.message')).filter((e) => e.textContent)
      .map((e) => ({ field: e.closest('.field') ? e.closest('.field').dataset.option : '', text: e.textContent })));
    const off = await p.$eval('#export', (e) => e.disabled);
    if (!args && (said.length || off)) whole.push(query + ': refused (' + JSON.stringify(said) + '), the tool takes it');
    if (args) {
      const want_said = tool_says(args);
      if (!said.some((m) => m.field === field && 'shimmerpool-assets: error: ' + m.text === want_said) || !off)
        whole.push(query + ': the page says ' + JSON.stringify(said) + ', the tool "' + want_said + '" of ' + field);
    }
    await p.close();
  }
  result('the page refuses exactly what the tool refuses', whole.join('; '));

  // The address holds the set: the options, the exports and the preset; what it cannot take is named and
  // kept out of the command line.
  const set_page = await open_page(env, '', errors);
  await set_page.select('#preset', 'low sun');
  await retype(set_page, '#opt--wind-speed', '5');
  await set_page.$eval('#opt--rgb', (e) => e.click());
  await set_page.select('#opt--light', 'normalised');
  await set_page.$eval('#out--exr', (e) => e.click());
  await set_page.$eval('#out--sheet', (e) => e.click());
  await checked(set_page);
  const state_of = (p) => p.evaluate(() => ({
    fields: Array.from(document.querySelectorAll('.field input:not([type=range]), .field select')).map((e) => e.type === 'checkbox' ? e.checked : e.value),
    exports: Array.from(document.querySelectorAll('#outputs input')).map((e) => e.checked),
    preset: document.getElementById('preset').value,
    command: document.getElementById('command').textContent,
  }));
  const set_state = await state_of(set_page);
  const address = await set_page.evaluate(() => location.search);
  await set_page.close();
  const again = await open_page(env, address, errors);
  await checked(again);
  const again_state = await state_of(again);
  await again.close();
  const linked = await open_page(env, '?wind-speed=5&sun-elevation=40&rgb', errors);
  const command = await text_of(linked, '#command');
  await linked.close();
  const garbage = 'x'.repeat(10000);
  const odd = await open_page(env, '?bogus=1&light=zzz&mesh=model.obj&wind-speed=4&' + garbage, errors);
  const odd_said = await text_of(odd, '#address_message');
  const odd_command = await text_of(odd, '#command');
  const odd_light = await odd.$eval('#opt--light', (e) => e.value);
  await odd.close();
  const named = ['bogus=1', 'light=zzz', 'mesh=model.obj', 'xxxxxxxx'].filter((n) => !odd_said.includes(n));
  result('the address holds the set and names what it cannot take',
    JSON.stringify(set_state) !== JSON.stringify(again_state) ? 'the link gave ' + JSON.stringify(again_state) + ' for ' + JSON.stringify(set_state) :
      !/preset=low\+sun/.test(address) || !/export=png,exr/.test(address) ? 'the address ' + address + ' lacks the preset or the exports' :
        !command.startsWith('shimmerpool-assets --wind-speed 5 --sun-elevation 40 --rgb') ? 'command line "' + command + '"' :
          named.length ? 'the message "' + odd_said.slice(0, 300) + '" does not name ' + named.join(', ') :
            odd_said.length > 1000 ? 'the message is ' + odd_said.length + ' characters long' :
              /bogus|zzz|mesh|xxx/.test(odd_command) || !odd_command.includes('--wind-speed 4') ? 'command line "' + odd_command + '"' :
                odd_light !== 'physical' ? 'the light shows "' + odd_light + '"' : '');

  // A pasted command line and a dropped caustics.json restore their sets.
  const restore = await open_page(env, '', errors);
  await restore.click('#restore_box summary');
  await restore.$eval('#pasted', (e, line) => { e.value = line; }, "shimmerpool-assets --wind-speed 7 --rgb --light=normalised --exr out --bogus 'a b'");
  await restore.$eval('#restore', (e) => e.click());
  await checked(restore);
  const pasted_command = await text_of(restore, '#command');
  const pasted_said = await text_of(restore, '#address_message');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'shimmerpool-web-'));
  execFileSync(tool, ['--size', '32', '--frames', '4', '--wind-speed', '6', '--depth', '2', '--seed', '9', '--png', 'frames'], { cwd: folder, stdio: 'ignore' });
  const sidecar = fs.readFileSync(path.join(folder, 'frames', 'caustics.json'), 'utf8');
  fs.rmSync(folder, { recursive: true, force: true });
  await restore.evaluate((text) => {
    const data = new DataTransfer();
    data.items.add(new File([text], 'caustics.json', { type: 'application/json' }));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, sidecar);
  await restore.waitForFunction(() => document.getElementById('opt--seed').value === '9', { timeout: 60000 }).catch(() => {});
  await checked(restore);
  const dropped_command = await text_of(restore, '#command');
  await restore.close();
  result('a pasted command line and a dropped caustics.json restore their sets',
    pasted_command !== 'shimmerpool-assets --wind-speed 7 --rgb --light normalised --exr exr' ? 'pasted: "' + pasted_command + '"' :
      !pasted_said.includes('--bogus') ? 'pasted: the message "' + pasted_said + '" does not name --bogus' :
        !/^shimmerpool-assets --size 32 --frames 4 --seed 9 --wind-speed 6 --depth 2( |$)/.test(dropped_command) ? 'dropped: "' + dropped_command + '"' : '');

  // Exports equal the tool's files for the same command line.
  const sets = [
    '?size=64&frames=6',
    '?size=96&frames=4&wind-speed=7&wind-dir=-30&sun-elevation=35&sun-azimuth=120&rgb&bits=16',
    '?size=80&frames=5&rays=2&depth=3&patch=5&light=normalised&exposure=2&seed=7',
  ];
  const problems = [];
  for (const set of sets) {
    const p = await open_page(env, set + '&export=png,sheet,exr,height,normals', errors);
    await p.waitForFunction(() => !document.getElementById('export').disabled, { timeout: 60000 });
    const line = await text_of(p, '#command');
    await p.$eval('#export', (e) => e.click());
    await p.waitForFunction(() => document.body.dataset.exported, { timeout: 120000 });
    const files = await p.evaluate(() => window.exported_files.map((f) => ({ name: f.name, bytes: Array.from(f.bytes) })));
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'shimmerpool-web-'));
    execFileSync(tool, line.split(' ').slice(1), { cwd: out, stdio: 'ignore' });
    const c = compare_files(files, out);
    console.log('     ' + line + ': ' + c.notes.join('; '));
    problems.push(...c.problems.map((m) => set + ': ' + m));
    fs.rmSync(out, { recursive: true, force: true });
    await p.close();
  }
  result('exports equal the tool\'s files', problems.join('; '));

  // While an export runs, Export is off; cancel ends it at once and downloads nothing. The export takes
  // some tens of seconds here (16 rays a texel), so that a machine three times as fast is still making it
  // when cancel comes; cancelled, it costs nothing more.
  const big = await open_page(env, '?size=512&frames=64&rays=16', errors);
  await big.waitForFunction(() => !document.getElementById('export').disabled, { timeout: 60000 });
  await big.$eval('#export', (e) => e.click());
  await big.waitForFunction(() => /of 64 frames/.test(document.getElementById('export_state').textContent), { timeout: 60000 });
  const off_while = await big.$eval('#export', (e) => e.disabled);
  await big.$eval('#cancel', (e) => e.click());
  await big.waitForFunction(() => document.body.dataset.exporting === 'no', { timeout: 60000 });
  const state = await text_of(big, '#export_state');
  const links = await big.$$eval('#downloads a', (a) => a.length);
  const on_after = await big.$eval('#export', (e) => !e.disabled);
  result('Export is off while one runs, and cancel ends it', !off_while ? 'Export offered during an export' :
    state !== 'cancelled' ? 'state "' + state + '"' : links ? 'downloads offered' : !on_after ? 'Export still off after cancel' : '');
  await big.close();

  // An export the page cannot hold is refused before anything is computed, with what it needs.
  const huge = await open_page(env, '?size=4096&frames=96', errors);
  await checked(huge);
  const memory = await text_of(huge, '#export_memory');
  const huge_off = await huge.$eval('#export', (e) => e.disabled);
  const small_memory = await page.evaluate(() => document.getElementById('export_memory').textContent);
  await huge.close();
  result('an export too large for the page is refused up front', !/^shimmerpool-assets: error: out of memory making 96 frames of 4096 x 4096 \(needs about \d+ MB; the page holds at most \d+ MB\)/.test(memory) ?
    'it says "' + memory + '"' : !huge_off ? 'Export offered' : !/needs about \d+ MB/.test(small_memory) ? 'a small set says "' + small_memory + '"' : '');

  // Phones: nothing wider than the screen, the preview first; a large screen: a larger preview.
  const layout = [];
  for (const [width, height] of [[360, 740], [390, 844], [2560, 1440]]) {
    const p = await open_page(env, '', errors, { viewport: { width, height } });
    const l = await p.evaluate(() => ({ scroll: document.documentElement.scrollWidth, inner: innerWidth,
      preview: document.getElementById('preview').getBoundingClientRect().toJSON(),
      fields: document.getElementById('controls').getBoundingClientRect().toJSON() }));
    if (l.scroll > l.inner) layout.push(width + ' px: the page is ' + l.scroll + ' px wide');
    if (width < 800 && l.preview.top > l.fields.top) layout.push(width + ' px: the preview starts at ' + l.preview.top + ' px, under the fields');
    if (width < 800 && l.preview.width < width * 0.6) layout.push(width + ' px: the preview is ' + l.preview.width + ' px wide');
    if (width > 2000 && l.preview.width < 900) layout.push(width + ' px: the preview stays ' + l.preview.width + ' px wide');
    await p.close();
  }
  result('the layout fits phones and grows on large screens', layout.join('; '));

  // Loading: the fields come before the module does; a module that fails to load says so.
  const modules = await module_server(web_dir);
  const slow_errors = [];
  const slow = await open_page(env, '', slow_errors, { link: modules.link('slow') });
  const early = await slow.evaluate(() => ({ fields: document.querySelectorAll('.field').length, ready: document.body.dataset.moduleReady || '',
    state: document.getElementById('preview_state').textContent, export_off: document.getElementById('export').disabled }));
  modules.release();
  await slow.waitForFunction(() => document.body.dataset.moduleReady === 'yes' && Number(document.body.dataset.previewFrames || 0) > 0,
    { timeout: 60000 });
  const late_same = await slow.evaluate(() => document.body.dataset.tableSame);
  await slow.close();
  const failures = [];
  for (const mode of ['missing', 'broken']) {
    const p = await open_page(env, '', [], { link: modules.link(mode), failures_expected: true });
    await p.waitForFunction(() => document.body.dataset.loadFailed === 'yes', { timeout: 60000 }).catch(() => {});
    const said = await text_of(p, '#load_message');
    const off = await p.$eval('#export', (e) => e.disabled);
    if (!/^The caustic maker \(shimmerpool\.wasm\) did not load: .+\. Reload the page/.test(said) || !off)
      failures.push(mode + ': "' + said + '"' + (off ? '' : ', Export offered'));
    await p.close();
  }
  const stale = await open_page(env, '?frames=4', errors, { link: modules.link('stale') });
  await stale.waitForFunction(() => document.body.dataset.moduleReady === 'yes', { timeout: 60000 });
  const stale_state = await stale.evaluate(() => ({ same: document.body.dataset.tableSame,
    frames: document.getElementById('opt--frames') ? document.getElementById('opt--frames').value : null,
    old: !!document.getElementById('opt--frames-of-old') }));
  await stale.close();
  modules.close();
  if (stale_state.same !== 'no' || stale_state.frames !== '4' || stale_state.old)
    failures.push('a shipped table that is not the module\'s: ' + JSON.stringify(stale_state));
  result('the fields come before the module, and a failed load is said',
    early.fields < 20 || early.ready || !/loading/.test(early.state) || !early.export_off ? 'before the module: ' + JSON.stringify(early) :
      late_same !== 'yes' ? 'the module\'s table differs from the shipped one' : failures.join('; '));

  // Offline: once seen, the page loads and draws with its server gone; Chromium offers to install it.
  const offline_server = await new Promise((resolve) => { const s = serve(web_dir, 0, (s2, link) => resolve({ s, link })); });
  const off_page = await open_page(env, '', errors, { link: offline_server.link });
  await off_page.waitForFunction(() => navigator.serviceWorker && navigator.serviceWorker.controller !== null &&
    caches.open('shimmerpool-caustics').then((c) => c.match('shimmerpool.wasm')).then((r) => !!r), { timeout: 60000 }).catch(() => {});
  let installable = '';
  if (env.name === 'chromium') {
    const cdp = await off_page.createCDPSession();
    const answer = await cdp.send('Page.getInstallabilityErrors');
    installable = answer.installabilityErrors.map((e) => e.errorId).join(', ');
  }
  offline_server.s.close();
  offline_server.s.closeAllConnections();
  let offline = '';
  try {
    await off_page.reload();
    await off_page.waitForFunction(() => document.body.dataset.moduleReady === 'yes' && Number(document.body.dataset.previewFrames || 0) > 0,
      { timeout: 60000 });
  } catch (e) {
    offline = 'with the server gone: ' + String(e.message).split('\n')[0];
  }
  await off_page.close();
  result('the page works offline once seen' + (env.name === 'chromium' ? ' and can be installed' : ''),
    offline || (installable ? 'not installable: ' + installable : ''));

  // The pool in 3-D: drawn, its water from the frames' surface, turned by a drag; without WebGL, the 2-D view.
  const pool_page = await open_page(env, '', errors);
  await pool_page.select('#view', 'pool');
  let pool_problem = '';
  await pool_page.waitForFunction(() => document.body.dataset.poolSurface === 'yes' && Number(document.body.dataset.poolFramesDrawn || 0) > 10,
    { timeout: 60000 }).catch(() => { pool_problem = 'no frame with its surface drawn in 3-D'; });
  if (!pool_problem) {
    const a = await pool_page.evaluate(() => pool.sample());
    const canvas_box = await (await pool_page.$('#pool')).boundingBox();
    await pool_page.mouse.move(canvas_box.x + canvas_box.width / 2, canvas_box.y + canvas_box.height / 2);
    await pool_page.mouse.down();
    await pool_page.mouse.move(canvas_box.x + canvas_box.width * 0.8, canvas_box.y + canvas_box.height * 0.4, { steps: 5 });
    await pool_page.mouse.up();
    const azimuth = await pool_page.evaluate(() => pool.view.azimuth);
    const b = await pool_page.evaluate(() => pool.sample());
    pool_problem = a.levels < 40 ? 'the pool spans ' + a.levels + ' levels' : a.hash === b.hash ? 'a drag did not turn the view' :
      Math.abs(azimuth - 0.6) < 0.5 ? 'the azimuth stayed ' + azimuth : '';
  }
  await pool_page.close();
  const flat = await open_page(env, '', errors, { before: (p) => p.evaluateOnNewDocument(() => {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return /webgl/.test(kind) ? null : get.call(this, kind, ...rest); };
  }) });
  await wait_drawn(flat, 1);
  const fallback = await flat.evaluate(() => ({ disabled: document.querySelector('#view option[value=pool]').disabled,
    shown: !document.getElementById('preview').hidden }));
  await flat.close();
  result('the pool in 3-D, and the 2-D view without WebGL', pool_problem ||
    (!fallback.disabled || !fallback.shown ? 'without WebGL: ' + JSON.stringify(fallback) : ''));

  await page.close();
  result('no console errors', errors.join('; '));
}
const browser_results = 18;  // the results browser_checks gives, skipped together where the browser cannot start

async function main() {
  if (!fs.existsSync(path.join(web_dir, 'shimmerpool.wasm'))) {
    result('the page is built', 'no ' + path.join(web_dir, 'shimmerpool.wasm'));
    finish();
  }
  await server_checks(result);
  for (const which of (process.env.SHIMMERPOOL_WEB_BROWSERS || 'chromium firefox').split(' ')) {
    const env = await open_page_server(web_dir, which);
    if (env.skip) {
      console.log('skip all web page tests in ' + which + ': ' + env.skip);
      skipped += browser_results;
      continue;
    }
    prefix = which + ': ';
    try {
      await browser_checks(env);
    } catch (e) {
      result('the page runs', e.stack || String(e));
    } finally {
      await env.close();
      prefix = '';
    }
  }
  finish();
}

main();
