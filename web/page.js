// The caustics page: fields made from the tool's option table, a preview that follows them, the matching
// command line, and exports of the files the tool writes. The computing runs in workers (worker.js).
/* global shipped_options, shipped_words, shipped_presets, pool_view */
'use strict';

// The tool's name and how its errors and warnings begin, as its option library gives them.
let { tool, error_start, warning_start } = shipped_words;
const preview_size = 256;
// While a value moves, drafts are made at one of these sizes, the largest whose drafts keep up with the
// hand: two workers at up to 110 ms a draft make 18 a second.
const moving_sizes = [128, 96, 64];
let moving_at = 0;
// Each export's option, its value (a folder or a file in the download), its download, and its name in the
// address.
const outputs = [
  { option: '--png', value: 'png', label: 'PNG frames', zip: 'caustics-png.zip', key: 'png' },
  { option: '--sheet', value: 'caustics-sheet.png', label: 'sprite sheet', zip: null, key: 'sheet' },
  { option: '--exr', value: 'exr', label: 'EXR light', zip: 'caustics-exr.zip', key: 'exr' },
  { option: '--height', value: 'height', label: 'height maps', zip: 'caustics-height.zip', key: 'height' },
  { option: '--normals', value: 'normals', label: 'normal maps', zip: 'caustics-normals.zip', key: 'normals' },
];
const default_exports = ['png', 'sheet'];
// The option library's presets (options/caustic_presets.cpp), shipped with the table.
const presets = shipped_presets;

const $ = (id) => document.getElementById(id);
let table = [];          // the tool's rows the page shows
let all_rows = [];       // every row of the table (the exports' help)
const fields = {};       // name -> {row, input, slider, message, box}
let problems = true;     // the tool refuses the set (or it is not checked yet)
let memory_refused = false;
let module_ready = false;
const mark = (name, value) => { document.body.dataset[name] = String(value); };

// Checks run in a worker of their own, so that they answer at once while the others compute.
const check_worker = new Worker('worker.js');
let export_worker = null;

// The arguments the fields give, as the tool takes them: only those that differ from the defaults.
function field_args() {
  const args = [];
  for (const row of table) {
    const f = fields[row.name];
    if (row.kind === 'flag') {
      if (f.input.checked) args.push(row.name);
      continue;
    }
    const text = f.input.value.trim();
    if (text === '' || text === row.default) continue;
    if ((row.kind === 'whole' || row.kind === 'real') && row.default !== '' && Number(text) === Number(row.default)) continue;
    args.push(row.name, text);
  }
  return args;
}

const chosen_exports = () => outputs.filter((o) => $('out' + o.option).checked);
const output_args = () => chosen_exports().flatMap((o) => [o.option, o.value]);

// The preview at no more than `most` texels: the same sea at fewer texels.
function sized(args, most) {
  args = args.slice();
  const at = args.indexOf('--size');
  const size = at >= 0 ? Number(args[at + 1]) : Number(fields['--size'].row.default);
  if (size > most) {
    if (at >= 0) args[at + 1] = String(most);
    else args.push('--size', String(most));
  }
  return args;
}

const quoted = (a) => (/^[A-Za-z0-9_.,\/+=:-]+$/.test(a) ? a : "'" + a.replace(/'/g, "'\\''") + "'");

// The address holds the set: every option that differs from its default, the exports when they are not the
// page's first choice, and the preset.
function address_for(args) {
  const query = new URLSearchParams();
  if ($('preset').value) query.append('preset', $('preset').value);
  for (let k = 0; k < args.length; k++) {
    const name = args[k].slice(2);
    if (fields[args[k]].row.kind === 'flag') query.append(name, '');
    else query.append(name, args[++k]);
  }
  const exports = chosen_exports().map((o) => o.key);
  if (exports.join(',') !== default_exports.join(',')) query.append('export', exports.join(','));
  const text = query.toString().replace(/=(&|$)/g, '$1').replace(/%2C/g, ',');
  return text ? '?' + text : location.pathname;
}

function on_change() {
  const args = field_args();
  // Each argument unbroken, so that the line wraps only between them.
  const command = $('command');
  command.textContent = '';
  [tool].concat(args, output_args()).map(quoted).forEach((a, k) => {
    if (k) command.appendChild(document.createTextNode(' '));
    const span = document.createElement('span');
    span.textContent = a;
    command.appendChild(span);
  });
  problems = true;
  update_export_button();
  mark('asked', ++change_id);
  schedule_check();
}

// One check an animation frame at most, and never more than one waiting in the worker: a check answered
// late is followed at once by one for the newest values.
let check_id = 0, check_scheduled = false, check_in_flight = false, check_dirty = false;
let change_id = 0;  // every change counts, so that a check answered is known to be of the newest values
function schedule_check() {
  if (check_scheduled) return;
  check_scheduled = true;
  requestAnimationFrame(send_check);
}
function send_check() {
  check_scheduled = false;
  if (check_in_flight) {
    check_dirty = true;
    return;
  }
  check_in_flight = true;
  const args = field_args();
  check_id = change_id;
  check_worker.postMessage({ type: 'check', id: check_id, args: args.concat(output_args()) });
  pending_args[check_id] = args;
}
const pending_args = {};

function on_checked(msg) {
  check_in_flight = false;
  const args = pending_args[msg.id];
  delete pending_args[msg.id];
  const newest = msg.id === change_id;
  if (check_dirty) {
    check_dirty = false;
    schedule_check();
  }
  // The fields the message names get it beside them; a message that names none is the set's.
  const named = new Set((msg.message.match(/--[a-z0-9-]+/g) || []).filter((n) => fields[n]));
  for (const row of table) {
    const f = fields[row.name];
    const bad = named.has(row.name);
    f.message.textContent = bad ? msg.message : '';
    f.box.classList.toggle('bad', bad);
  }
  check_said = msg.message && !named.size ? error_start + msg.message : '';
  show_set_message();
  $('warnings').textContent = msg.warnings.map((w) => warning_start + w).join('\n');
  show_memory(msg.memory);
  problems = msg.message !== '';
  document.body.classList.toggle('problems', problems);
  update_export_button();
  // The address follows the values once they are checked, not at every move of a drag (browsers throttle
  // a page that rewrites its address too often).
  if (newest) {
    history.replaceState(null, '', address_for(args));
    mark('checked', msg.id);
  }
  if (!problems) {
    checked_frames = msg.frames;
    wanted_for(args);
  } else {
    $('preview_state').textContent = 'nothing computed until the marked values are fixed';
  }
}

// What an export of the set needs, and a refusal up front where the page cannot hold it.
function show_memory(m) {
  memory_refused = !!(m && m.refused);
  $('export_memory').textContent = !m ? '' : m.refused ? error_start + m.refused :
    'An export of these files needs about ' + m.needs_mb + ' MB of the ' + m.limit_mb + ' MB the page can hold.';
  $('export_memory').classList.toggle('message', memory_refused);
}

function update_export_button() {
  $('export').disabled = !module_ready || problems || memory_refused || export_worker !== null;
}

// The preview: frames for the newest arguments the tool takes, the loop played as they come back. While
// values move, each frame is a small draft, made by whichever of two workers is free; once they rest, the
// first worker makes the whole loop while the second draws full-size drafts until it is done.
let wanted = null, wanted_key = '', frame = 0, frames_in_loop = 1, checked_frames = 1, paused = false;
let shown_times = [], new_times = [], last_args = '', changed_at = 0;
const settle_ms = 300;
const frame_canvas = document.createElement('canvas');
const preview_workers = [null, null];
const busy = [false, false];
let loop_key = null;   // the arguments the first worker is making the whole loop for
let loop_made = null;  // the arguments whose whole loop the first worker holds
let sent = 0, drawn = 0, pool = null, last_frame = null;

function start_preview_worker(w) {
  preview_workers[w] = new Worker('worker.js');
  preview_workers[w].onmessage = on_preview_message;
  preview_workers[w].onerror = (e) => load_failed('worker.js: ' + (e.message || 'it did not start'));
  busy[w] = false;
  if (!busy[0] && !busy[1]) mark('previewIdle', 'yes');
  if (w === 0) loop_key = loop_made = null;
}

// The 3-D view needs each frame's surface too.
const in_3d = () => $('view').value === 'pool' && pool !== null;
let checked_args = null;
function wanted_for(args) {
  checked_args = args;
  const full = sized(args, preview_size);
  const key = full.join('\n') + (in_3d() ? '\n(with its surface)' : '');
  // The first set is not a change: it is made at its size at once.
  if (key !== wanted_key && wanted_key !== '') changed_at = performance.now();
  if (key !== wanted_key && busy[0] && loop_key !== null && loop_key !== key) {
    // A loop for values that are gone: end it rather than wait for it.
    preview_workers[0].terminate();
    start_preview_worker(0);
  }
  wanted = full;
  wanted_key = key;
  mark('previewArgsWanted', key);
  show_set_message();
  request_frame();
}

let preview_refused = null;  // the arguments the caustic maker refused, and its words
let check_said = '', preview_said = {};
// The set's message: the parser's, else the caustic maker's for the values wanted now.
function show_set_message() {
  $('set_message').textContent = check_said || (problems ? '' : preview_said[wanted_key] || '');
}
function request_frame() {
  if (problems || !wanted || !module_ready || preview_refused === wanted_key) return;
  frames_in_loop = checked_frames;
  frame %= frames_in_loop;
  const moving = performance.now() - changed_at < settle_ms;
  for (const w of [0, 1]) {
    if (busy[w]) continue;
    // The second worker only drafts: while values move, or until the first has the loop.
    if (w === 1 && !moving && (paused || loop_made === wanted_key)) continue;
    const draft = moving || w === 1;
    const args = moving ? sized(wanted, moving_sizes[moving_at]) : wanted;
    busy[w] = true;
    if (paused) delete document.body.dataset.pausedFrame;
    preview_workers[w].postMessage({ type: 'preview', args, surface: in_3d(), frame,
      draft, id: wanted_key, seq: ++sent, worker: w });
    mark('previewSent', sent);
    mark('previewIdle', 'no');
    if (!draft) loop_key = wanted_key;
    if (!paused) frame = (frame + 1) % frames_in_loop;
  }
  if (moving) setTimeout(request_frame, settle_ms);
}

// The canvas's pixels as many as it shows, up to 2048 a side; its shown size comes from a ResizeObserver,
// so that drawing a frame never makes the browser lay the page out (as reading clientWidth would).
let preview_side = 512;
function fit_canvas(canvas) {
  const side = Math.min(2048, Math.max(64, Math.round(preview_side * (window.devicePixelRatio || 1))));
  if (canvas.width !== side) canvas.width = canvas.height = side;
}

function draw(msg) {
  last_frame = msg;
  const size = msg.size;
  if (in_3d()) {
    pool.show(msg, { patch: Number(value_of('--patch')), depth: Number(value_of('--depth')),
      elevation: Number(value_of('--sun-elevation')), azimuth: Number(value_of('--sun-azimuth')) });
  } else {
    const canvas = $('preview');
    fit_canvas(canvas);
    frame_canvas.width = size;
    frame_canvas.height = size;
    frame_canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(msg.pixels.buffer), size, size), 0, 0);
    const g = canvas.getContext('2d');
    const half = canvas.width / 2;
    g.imageSmoothingEnabled = size < half / 2;
    for (let y = 0; y < 2; y++) for (let x = 0; x < 2; x++) g.drawImage(frame_canvas, x * half, y * half, half, half);
    // On a pool floor: the tiles lit by a little sky and the caustics' light on top of it.
    if ($('view').value === 'floor') {
      const shown = g.getImageData(0, 0, canvas.width, canvas.height), d = shown.data, floor = floor_pixels(canvas.width);
      for (let k = 0; k < d.length; k += 4)
        for (let c = 0; c < 3; c++) d[k + c] = Math.min(255, floor[k + c] * (0.35 + 1.3 * d[k + c] / 255));
      g.putImageData(shown, 0, 0);
    }
  }
  const now = performance.now();
  shown_times.push(now);
  $('preview_size').textContent = size + ' x ' + size;
  if (msg.id !== last_args || msg.ms > 5) {
    if (msg.id !== last_args) {
      mark('previewUpdates', Number(document.body.dataset.previewUpdates || 0) + 1);
      new_times.push(now);
    }
    last_args = msg.id;
    $('preview_time').textContent = msg.ms.toFixed(0) + ' ms at ' + new Date().toLocaleTimeString();
  }
  show_fps();
  $('preview_state').textContent = 'frame ' + (msg.frame + 1) + ' of ' + frames_in_loop +
    (msg.exact ? '' : ' (a draft: its tone from this frame alone)');
  mark('previewExact', msg.exact ? 'yes' : 'no');
  mark('previewArgs', msg.id);
  mark('previewShownFrame', msg.frame);
  mark('previewFrames', Number(document.body.dataset.previewFrames || 0) + 1);
}

// Frames drawn in the last second, counted down to 0 when nothing is drawn.
function show_fps() {
  const now = performance.now();
  while (shown_times.length && shown_times[0] < now - 1000) shown_times.shift();
  while (new_times.length && new_times[0] < now - 1000) new_times.shift();
  $('preview_fps').textContent = String(shown_times.length);
}
setInterval(show_fps, 250);

// A floor of 8 x 8 blue tiles with light grout per texture period.
let floor = null;
function floor_pixels(width) {
  if (floor && floor.width === width) return floor.data;
  const c = document.createElement('canvas');
  c.width = c.height = width;
  const g = c.getContext('2d');
  const tile = width / 16;
  g.fillStyle = '#c8d8dc';
  g.fillRect(0, 0, width, width);
  for (let y = 0; y < 16; y++)
    for (let x = 0; x < 16; x++) {
      g.fillStyle = (x + y) % 2 ? '#3f8fb8' : '#4a9ac2';
      g.fillRect(x * tile + 1, y * tile + 1, tile - 2, tile - 2);
    }
  floor = g.getImageData(0, 0, width, width);
  return floor.data;
}

let next_at = 0;
function on_preview_message(e) {
  const msg = e.data;
  if (msg.type === 'load_error') {
    load_failed(msg.message);
  } else if (msg.type === 'frame') {
    busy[msg.worker] = false;
    // A small draft's cost picks the next one's size (a loaded machine gets smaller ones).
    if (msg.draft && msg.size <= moving_sizes[0]) {
      if (msg.ms > 110 && moving_at + 1 < moving_sizes.length) moving_at++;
      else if (msg.ms < 45 && moving_at > 0) moving_at--;
    }
    if (!busy[0] && !busy[1]) mark('previewIdle', 'yes');
    if (msg.worker === 0 && loop_key !== null) {
      loop_key = null;
      if (msg.exact) loop_made = msg.id;
    }
    // A draft that comes back after a newer one is not shown, nor one that comes back after a refused value;
    // paused, only the paused frame is, and the loop's own in place of a draft.
    const better = msg.exact && msg.id === wanted_key && document.body.dataset.previewExact !== 'yes';
    const shown = (msg.seq > drawn || better) && !problems && (!paused || msg.frame === frame);
    if (shown) {
      drawn = Math.max(drawn, msg.seq);
      draw(msg);
    }
    // Paused, the frame stays, and is made again only for new arguments (or until the loop's own is shown).
    if (paused) {
      if (shown && msg.exact && msg.id === wanted_key) mark('pausedFrame', msg.frame);
      else setTimeout(request_frame, msg.exact ? 0 : settle_ms);
      return;
    }
    // The loop plays at no more than 30 frames a second; while values move, a free worker starts at once.
    if (msg.draft && performance.now() - changed_at < settle_ms) {
      request_frame();
      return;
    }
    const wait = Math.max(0, next_at - performance.now());
    next_at = performance.now() + wait + 1000 / 30;
    setTimeout(request_frame, wait);
  } else if (msg.type === 'preview_error') {
    busy[msg.worker] = false;
    if (!busy[0] && !busy[1]) mark('previewIdle', 'yes');
    if (msg.worker === 0) loop_key = null;
    preview_said = { [msg.id]: error_start + msg.message };
    show_set_message();
    $('preview_state').textContent = 'no preview';
    // A draft's refusal (a floor above the troughs) is its frame's; the loop's, once the values rest, says
    // it as the tool does, of the deepest trough of all frames, and nothing more is asked for these values.
    if (msg.draft) {
      setTimeout(request_frame, settle_ms);
    } else {
      preview_refused = msg.id;
      mark('previewRefused', msg.id);
    }
  }
}
start_preview_worker(0);
start_preview_worker(1);

// A module that did not load: what failed, and what to do.
function load_failed(what) {
  if (document.body.dataset.loadFailed) return;
  mark('loadFailed', 'yes');
  $('preview_state').textContent = 'the caustic maker did not load';
  $('load_message').textContent = 'The caustic maker (shimmerpool.wasm) did not load: ' + what + '. Reload the page; if that ' +
    'fails again, rebuild and serve it (scripts/web), or use a browser with WebAssembly. The fields and the command line ' +
    'still work.';
  update_export_button();
}
check_worker.onerror = (e) => load_failed('worker.js: ' + (e.message || 'it did not start'));
check_worker.onmessage = (e) => {
  if (e.data.type === 'ready') module_loaded(e.data.options, e.data.words);
  else if (e.data.type === 'load_error') load_failed(e.data.message);
  else if (e.data.type === 'checked') on_checked(e.data);
};

// The module's table replaces the one shipped with the page if they differ (a page built from other sources).
function module_loaded(options, words) {
  const same = JSON.stringify(options) === JSON.stringify(shipped_options) && JSON.stringify(words) === JSON.stringify(shipped_words);
  ({ tool, error_start, warning_start } = words);
  mark('tableSame', same ? 'yes' : 'no');
  if (!same) {
    const query = location.search;
    build_fields(options);
    read_address(query);
  }
  module_ready = true;
  mark('moduleReady', 'yes');
  $('preview_state').textContent = 'making the first frame…';
  on_change();
}

function value_of(name) {
  const f = fields[name];
  const text = f.input.value.trim();
  return text === '' ? f.row.default : text;
}

function make_field(row) {
  const box = document.createElement('div');
  box.className = 'field';
  box.dataset.option = row.name;
  const label = document.createElement('label');
  label.textContent = row.name + (row.value_name ? ' ' + row.value_name : '');
  const id = 'opt' + row.name;
  label.htmlFor = id;
  box.appendChild(label);
  let input, slider = null;
  if (row.kind === 'flag') {
    input = document.createElement('input');
    input.type = 'checkbox';
  } else if (row.kind === 'choice') {
    input = document.createElement('select');
    for (const c of row.choices) {
      const o = document.createElement('option');
      o.value = o.textContent = c;
      input.appendChild(o);
    }
    input.value = row.default;
  } else {
    input = document.createElement('input');
    input.type = 'text';
    input.inputMode = 'decimal';
    input.value = row.default;
    input.placeholder = row.default === '' ? 'default' : row.default;
    if (row.hi - row.lo <= 100000) {
      slider = document.createElement('input');
      slider.type = 'range';
      slider.min = row.lo;
      slider.max = row.hi;
      slider.step = row.kind === 'whole' ? 1 : Math.pow(10, Math.floor(Math.log10((row.hi - row.lo) / 500)));
      // A default that depends on the rest of the command line sits where the page's set puts it.
      slider.value = row.default !== '' ? row.default : row.page_default !== undefined ? row.page_default : row.lo;
      slider.setAttribute('aria-label', row.name);
      slider.addEventListener('input', () => {
        input.value = slider.value;
        on_change();
      });
      input.addEventListener('input', () => {
        if (input.value.trim() !== '' && isFinite(Number(input.value))) slider.value = input.value;
      });
    }
  }
  input.id = id;
  input.addEventListener(row.kind === 'flag' || row.kind === 'choice' ? 'change' : 'input', on_change);
  box.appendChild(input);
  if (slider) box.appendChild(slider);
  const help = document.createElement('div');
  help.className = 'help';
  help.textContent = row.help.replace(/\n/g, ' ');
  box.appendChild(help);
  const message = document.createElement('div');
  message.className = 'message';
  message.setAttribute('role', 'alert');
  box.appendChild(message);
  fields[row.name] = { row, input, slider, message, box };
  return box;
}

function set_field(name, value) {
  const f = fields[name];
  if (!f) return;
  if (f.row.kind === 'flag') f.input.checked = value !== false && value !== null;
  else {
    f.input.value = value;
    if (f.slider) f.slider.value = value !== '' && isFinite(Number(value)) ? value :
      f.row.default !== '' ? f.row.default : f.row.page_default !== undefined ? f.row.page_default : f.row.lo;
  }
}

function reset_fields() {
  for (const row of table) set_field(row.name, row.kind === 'flag' ? false : row.default);
}

function set_exports(keys) {
  for (const o of outputs) $('out' + o.option).checked = keys.includes(o.key);
}

// What the page cannot take, named (cut to fit) and kept out of the command line.
function say_not_taken(where, items) {
  const cut = (t) => (t.length > 60 ? t.slice(0, 57) + '…' : t);
  const shown = items.slice(0, 8).map(cut);
  if (items.length > 8) shown.push('and ' + (items.length - 8) + ' more');
  $('address_message').textContent = items.length ? where + ' holds what the page does not take (left out of its command line): ' +
    shown.join(', ') : '';
  mark('notTaken', items.length);
}

// One option's value from the address, a pasted line or a JSON file; what is not taken is named in `not_taken`.
function take_option(name, value, not_taken, shown_as) {
  const f = fields[name];
  if (!f) {
    not_taken.push(shown_as);
    return;
  }
  if (f.row.kind === 'flag') {
    if (value === '' || value === true || value === 'true') set_field(name, true);
    else if (value === false || value === 'false') set_field(name, false);
    else not_taken.push(shown_as + ' (' + name + ' takes no value)');
  } else if (f.row.kind === 'choice' && !f.row.choices.includes(String(value))) {
    not_taken.push(shown_as + ' (' + name + ' takes ' + f.row.choices.join(' or ') + ')');
  } else {
    set_field(name, String(value));
  }
}

function read_address(query) {
  const not_taken = [];
  const params = Array.from(new URLSearchParams(query));
  reset_fields();
  set_exports(default_exports);
  $('preset').value = '';
  for (const [name, value] of params) {
    const shown = value === '' ? name : name + '=' + value;
    if (name === 'preset') {
      if (presets[value]) $('preset').value = value;
      else not_taken.push(shown + ' (no such preset)');
    } else if (name === 'export') {
      const keys = value === '' ? [] : value.split(',');
      const unknown = keys.filter((k) => !outputs.some((o) => o.key === k));
      if (unknown.length) not_taken.push(shown + ' (exports are ' + outputs.map((o) => o.key).join(', ') + ')');
      set_exports(keys);
    } else if (outputs.some((o) => o.option === '--' + name)) {
      not_taken.push(shown + ' (exports go in export=…)');
    } else {
      take_option('--' + name, value, not_taken, shown);
    }
  }
  say_not_taken('The address', not_taken);
}

// A command line as a shell splits it: quotes and backslashes.
function shell_words(line) {
  const words = [];
  let word = null, quote = null;
  for (let k = 0; k < line.length; k++) {
    const c = line[k];
    if (quote === "'") {
      if (c === "'") quote = null; else word += c;
    } else if (quote === '"') {
      if (c === '"') quote = null;
      else if (c === '\\' && k + 1 < line.length && '"\\$`'.includes(line[k + 1])) word += line[++k];
      else word += c;
    } else if (/\s/.test(c)) {
      if (word !== null) words.push(word);
      word = null;
    } else {
      word = word === null ? '' : word;
      if (c === "'" || c === '"') quote = c;
      else if (c === '\\' && k + 1 < line.length) word += line[++k];
      else word += c;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

// A pasted command line restores its set: its options and its exports (the page names their files itself).
function restore_command_line(line) {
  const words = shell_words(line);
  if (words.length && /(^|\/)shimmerpool-assets$/.test(words[0])) words.shift();
  const not_taken = [], exports = [];
  reset_fields();
  $('preset').value = '';
  for (let k = 0; k < words.length; k++) {
    let name = words[k], value = null;
    const eq = name.startsWith('--') ? name.indexOf('=') : -1;
    if (eq > 0) {
      value = name.slice(eq + 1);
      name = name.slice(0, eq);
    }
    const out = outputs.find((o) => o.option === name);
    const row = fields[name] ? fields[name].row : out ? { kind: 'text' } : null;
    if (!row) {
      not_taken.push(words[k]);
      continue;
    }
    if (row.kind !== 'flag' && value === null) {
      if (k + 1 >= words.length) {
        not_taken.push(name + ' (no value)');
        continue;
      }
      value = words[++k];
    }
    if (out) exports.push(out.key);
    else take_option(name, row.kind === 'flag' ? (value === null ? '' : value) : value, not_taken, name + (value === null ? '' : ' ' + value));
  }
  set_exports(exports);
  say_not_taken('The command line', not_taken);
  on_change();
}

// A dropped caustics.json (or a sheet's JSON) restores the options it states.
function restore_json(text, name) {
  let data;
  try {
    data = JSON.parse(text);
  } catch (e) {
    say_not_taken(name, ['its text (not JSON: ' + e.message + ')']);
    return;
  }
  if (!data || typeof data.options !== 'object' || !data.options) {
    say_not_taken(name, ['its text (no "options" as shimmerpool-assets writes them)']);
    return;
  }
  const not_taken = [];
  reset_fields();
  $('preset').value = '';
  for (const [key, value] of Object.entries(data.options)) {
    const option = '--' + key.replace(/_/g, '-');
    if (outputs.some((o) => o.option === option)) continue;
    take_option(option, typeof value === 'boolean' ? value : String(value), not_taken, key + ': ' + JSON.stringify(value));
  }
  say_not_taken(name, not_taken);
  on_change();
}

function build_fields(options) {
  all_rows = options;
  table = options.filter((row) => row.on_page);
  const groups = $('groups');
  groups.textContent = '';
  let group = null, box = null;
  for (const row of table) {
    if (row.group !== group) {
      group = row.group;
      box = document.createElement('fieldset');
      const legend = document.createElement('legend');
      legend.textContent = group;
      box.appendChild(legend);
      groups.appendChild(box);
    }
    box.appendChild(make_field(row));
  }
  // The exports, with the table's help for each.
  $('outputs').textContent = '';
  for (const o of outputs) {
    const row = options.find((r) => r.name === o.option);
    const line = document.createElement('label');
    line.className = 'output';
    line.title = row ? row.help.replace(/\n/g, ' ') : '';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'out' + o.option;
    box.checked = default_exports.includes(o.key);
    box.addEventListener('change', on_change);
    line.appendChild(box);
    line.appendChild(document.createTextNode(' ' + o.label + ' (' + o.option + ')'));
    $('outputs').appendChild(line);
  }
}

function say_copied(what, copied) {
  copied.then(() => { $('copy_state').textContent = what + ' copied'; },
    () => { $('copy_state').textContent = what + ' not copied: the browser refused (select it and copy by hand)'; });
}

function build_page(options) {
  build_fields(options);
  const choose = $('preset');
  for (const name of Object.keys(presets)) {
    const o = document.createElement('option');
    o.value = o.textContent = name;
    choose.appendChild(o);
  }
  choose.addEventListener('change', () => {
    const name = choose.value;
    reset_fields();
    for (const [option, value] of Object.entries(presets[name] || {})) set_field(option, value);
    on_change();
  });
  read_address(location.search);
  pool = pool_view($('pool'));
  if (!pool) {
    const o = $('view').querySelector('option[value=pool]');
    o.disabled = true;
    o.textContent += ' (needs WebGL)';
  }
  $('view').addEventListener('change', () => {
    $('pool').hidden = !in_3d();
    $('preview').hidden = in_3d();
    if (pool) in_3d() ? pool.start() : pool.stop();
    mark('view', $('view').value);
    if (last_frame) draw(last_frame);
    // The frames from now on hold the surface (or no longer do).
    if (checked_args && !problems) wanted_for(checked_args);
  });
  $('pause').addEventListener('click', () => {
    paused = !paused;
    // The frame shown stays: the one asked for from now on.
    if (paused && last_frame) frame = last_frame.frame;
    $('pause').textContent = paused ? 'play' : 'pause';
    mark('paused', paused ? 'yes' : 'no');
    if (!paused) request_frame();
  });
  $('copy').addEventListener('click', () => say_copied('command line', navigator.clipboard.writeText($('command').textContent)));
  $('copy_link').addEventListener('click', () => say_copied('link', navigator.clipboard.writeText(location.href)));
  $('restore').addEventListener('click', () => restore_command_line($('pasted').value));
  $('pasted').addEventListener('keydown', (e) => { if (e.key === 'Enter') restore_command_line($('pasted').value); });
  // A file dropped anywhere: a sidecar JSON, or a text file holding a command line.
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    const file = e.dataTransfer.files[0];
    if (file) file.text().then((text) => (/^\s*\{/.test(text) ? restore_json(text, file.name) : restore_command_line(text.trim())));
    else if (e.dataTransfer.getData('text/plain')) restore_command_line(e.dataTransfer.getData('text/plain'));
  });
  $('export').addEventListener('click', start_export);
  $('cancel').addEventListener('click', cancel_export);
  new ResizeObserver((entries) => {
    for (const e of entries) if (e.contentRect.width > 0) preview_side = e.contentRect.width;
    if (pool) pool.shown_side = preview_side;
    if (last_frame) draw(last_frame);
  }).observe($('view_box'));
  mark('ready', 'yes');
  on_change();
}

// Exports run in a worker of their own, so that the preview goes on and cancel can end it at once.
function start_export() {
  if (problems || memory_refused || export_worker) return;
  export_worker = new Worker('worker.js');
  update_export_button();
  const args = field_args().concat(output_args());
  $('progress').removeAttribute('value');
  $('progress').hidden = false;
  $('cancel').hidden = false;
  $('downloads').textContent = '';
  $('export_state').textContent = 'making the frames…';
  mark('exporting', 'yes');
  export_worker.onerror = (e) => {
    $('export_state').textContent = 'the export\'s worker did not start: ' + (e.message || 'reload the page');
    end_export();
  };
  export_worker.onmessage = (e) => {
    const msg = e.data;
    if (msg.type === 'ready') export_worker.postMessage({ type: 'export', args, id: 1 });
    else if (msg.type === 'load_error') {
      $('export_state').textContent = 'the caustic maker did not load: ' + msg.message;
      end_export();
    } else if (msg.progress !== undefined) {
      $('progress').max = msg.total;
      $('progress').value = msg.progress;
      $('export_state').textContent = msg.progress + ' of ' + msg.total + ' frames';
    } else if (msg.type === 'files') {
      finish_export(msg.files, msg.ms);
    } else if (msg.type === 'export_error') {
      $('export_state').textContent = error_start + msg.message;
      end_export();
    }
  };
}

function end_export() {
  if (export_worker) export_worker.terminate();
  export_worker = null;
  $('progress').hidden = true;
  $('cancel').hidden = true;
  mark('exporting', 'no');
  update_export_button();
}

function cancel_export() {
  if (!export_worker) return;
  end_export();
  $('export_state').textContent = 'cancelled';
}

function finish_export(files, ms) {
  end_export();
  const list = $('downloads');
  const link = (name, blob) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    a.textContent = name + ' (' + (blob.size / 1e6).toFixed(2) + ' MB)';
    const li = document.createElement('li');
    li.appendChild(a);
    list.appendChild(li);
  };
  // Each folder as a zip, each file beside them (the sheet and what describes it) as itself, and all in one.
  const zipped = new Set();
  for (const o of outputs) {
    const mine = files.filter((f) => o.zip && f.name.startsWith(o.value + '/'));
    if (!mine.length) continue;
    link(o.zip, zip_files(mine));
    mine.forEach((f) => zipped.add(f));
  }
  for (const f of files.filter((f) => !zipped.has(f)))
    link(f.name, new Blob([f.bytes], { type: f.name.endsWith('.png') ? 'image/png' : f.name.endsWith('.json') ? 'application/json' : 'application/octet-stream' }));
  if (files.length > 1) link('caustics.zip', zip_files(files));
  $('export_state').textContent = files.length + ' files in ' + (ms / 1000).toFixed(1) + ' s';
  mark('exported', files.length);
  window.exported_files = files;
}

// A zip archive of files, stored (PNG and EXR are compressed already), dated 1980-01-01 so that the
// same files make the same archive.
const crc_table = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (let k = 0; k < bytes.length; k++) c = crc_table[(c ^ bytes[k]) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}
function zip_files(files) {
  const parts = [], central = [];
  let offset = 0;
  const enc = new TextEncoder();
  for (const f of files) {
    const name = enc.encode(f.name), crc = crc32(f.bytes), size = f.bytes.length;
    const head = new DataView(new ArrayBuffer(30));
    [[0, 0x04034b50, 4], [4, 20, 2], [6, 0, 2], [8, 0, 2], [10, 0, 2], [12, 33, 2], [14, crc, 4], [18, size, 4],
      [22, size, 4], [26, name.length, 2], [28, 0, 2]].forEach(([at, v, n]) => (n === 4 ? head.setUint32(at, v, true) : head.setUint16(at, v, true)));
    const entry = new DataView(new ArrayBuffer(46));
    [[0, 0x02014b50, 4], [4, 20, 2], [6, 20, 2], [8, 0, 2], [10, 0, 2], [12, 0, 2], [14, 33, 2], [16, crc, 4],
      [20, size, 4], [24, size, 4], [28, name.length, 2], [30, 0, 2], [32, 0, 2], [34, 0, 2], [36, 0, 2], [38, 0, 4],
      [42, offset, 4]].forEach(([at, v, n]) => (n === 4 ? entry.setUint32(at, v, true) : entry.setUint16(at, v, true)));
    parts.push(head, name, f.bytes);
    central.push(entry, name);
    offset += 30 + name.length + size;
  }
  const central_size = central.reduce((n, p) => n + p.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  [[0, 0x06054b50, 4], [4, 0, 2], [6, 0, 2], [8, files.length, 2], [10, files.length, 2], [12, central_size, 4],
    [16, offset, 4], [20, 0, 2]].forEach(([at, v, n]) => (n === 4 ? end.setUint32(at, v, true) : end.setUint16(at, v, true)));
  return new Blob(parts.concat(central, [end]), { type: 'application/zip' });
}

// The page works offline once seen: its files and the module cached by a service worker.
if ('serviceWorker' in navigator && window.isSecureContext)
  navigator.serviceWorker.register('service_worker.js').then(() => mark('offlineReady', 'registered'), () => mark('offlineReady', 'no'));

// The fields at once from the table shipped with the page; the module's own replaces it when it differs.
mark('tableShipped', 'yes');
build_page(shipped_options);
$('preview_state').textContent = 'loading the caustic maker…';
