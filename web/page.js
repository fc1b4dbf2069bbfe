// The caustics page: fields made from the tool's option table, a preview that follows them, the matching
// command line, and exports of the files the tool writes. The computing runs in workers (worker.js).
'use strict';

// The tool's name and how its errors and warnings begin, as its option library gives them (on ready).
let tool = '', error_start = '', warning_start = '';
const preview_size = 256;
// Each export's option, its value (a folder or a file in the download) and its download.
const outputs = [
  { option: '--png', value: 'png', label: 'PNG frames', zip: 'caustics-png.zip' },
  { option: '--sheet', value: 'caustics-sheet.png', label: 'sprite sheet', zip: null },
  { option: '--exr', value: 'exr', label: 'EXR light', zip: 'caustics-exr.zip' },
  { option: '--height', value: 'height', label: 'height maps', zip: 'caustics-height.zip' },
  { option: '--normals', value: 'normals', label: 'normal maps', zip: 'caustics-normals.zip' },
];
const presets = {
  'calm pool': { '--wind-speed': '1.5', '--depth': '1.2' },
  'breezy pool': { '--wind-speed': '6', '--depth': '1.5', '--wind-dir': '30' },
  'shallow sea': { '--wind-speed': '8', '--patch': '4', '--depth': '2', '--sun-elevation': '60' },
  'low sun': { '--sun-elevation': '20', '--sun-azimuth': '30' },
  'reef at 5 m': { '--depth': '5', '--patch': '8', '--wind-speed': '6', '--rgb': true },
};

const $ = (id) => document.getElementById(id);
let table = [];          // the tool's rows the page shows
const fields = {};       // name -> {row, input, slider, message}
let problems = true;     // a field holds a value the tool refuses
let check_id = 0;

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

function output_args() {
  const args = [];
  for (const o of outputs) if ($('out' + o.option).checked) args.push(o.option, o.value);
  return args;
}

// The preview at no more than preview_size: the same sea at fewer texels.
function preview_args() {
  const args = field_args();
  const at = args.indexOf('--size');
  const size = at >= 0 ? Number(args[at + 1]) : Number(fields['--size'].row.default);
  if (size > preview_size) {
    if (at >= 0) args[at + 1] = String(preview_size);
    else args.push('--size', String(preview_size));
  }
  return args;
}

const quoted = (a) => (/^[A-Za-z0-9_.,\/+=:-]+$/.test(a) ? a : "'" + a.replace(/'/g, "'\\''") + "'");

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
  const query = new URLSearchParams();
  for (let k = 0; k < args.length; k++) {
    const name = args[k].slice(2);
    if (fields[args[k]].row.kind === 'flag') query.append(name, '');
    else query.append(name, args[++k]);
  }
  const text = query.toString().replace(/=(&|$)/g, '$1');
  history.replaceState(null, '', text ? '?' + text : location.pathname);
  // Each field checked alone by the tool's parser, then all of them together.
  const per_field = table.map((row) => {
    const f = fields[row.name];
    if (row.kind === 'flag') return f.input.checked ? [row.name] : [];
    const text = f.input.value.trim();
    return text === '' ? [] : [row.name, text];
  });
  document.body.dataset.asked = String(check_id + 1);
  check_worker.postMessage({ type: 'check', id: ++check_id, fields: per_field, args, outputs: output_args() });
}

function on_checked(msg) {
  if (msg.id !== check_id) return;
  document.body.dataset.checked = String(msg.id);
  let bad = false;
  table.forEach((row, k) => {
    const f = fields[row.name];
    f.message.textContent = msg.fields[k];
    f.box.classList.toggle('bad', msg.fields[k] !== '');
    bad = bad || msg.fields[k] !== '';
  });
  $('set_message').textContent = bad || !msg.all ? '' : error_start + msg.all;
  $('warnings').textContent = bad || msg.all ? '' : msg.warnings.map((w) => warning_start + w).join('\n');
  problems = bad || msg.all !== '';
  $('export').disabled = problems;
  document.body.classList.toggle('problems', problems);
  if (!problems) {
    wanted = preview_args();
    frames_in_loop = msg.frames;
    const key = wanted.join('\n');
    if (key !== wanted_key) changed_at = performance.now();
    if (key !== wanted_key && busy[0] && loop_key !== null && loop_key !== key) {
      // A loop for values that are gone: end it rather than wait for it.
      preview_workers[0].terminate();
      preview_workers[0] = new Worker('worker.js');
      preview_workers[0].onmessage = on_preview_message;
      busy[0] = false;
      loop_key = null;
    }
    wanted_key = key;
    request_frame();
  } else {
    $('preview_state').textContent = 'nothing computed until the marked values are fixed';
  }
}

// The preview: frames for the newest arguments, the loop played as they come back. Drafts go to either of
// two workers, whichever is free, so that two processors draw while a value is dragged; the whole loop
// goes to the first, which is ended and started afresh when the values change under it.
let wanted = null, wanted_key = '', frame = 0, frames_in_loop = 1, paused = false;
let shown_times = [], last_args = '', changed_at = 0;
const settle_ms = 300;
const frame_canvas = document.createElement('canvas');
const preview_workers = [new Worker('worker.js'), new Worker('worker.js')];
const busy = [false, false];
let loop_key = null;  // the arguments the first worker is making the whole loop for
let sent = 0, drawn = 0;

function request_frame() {
  if (problems || !wanted) return;
  frame %= frames_in_loop;
  // While the values keep changing each frame is a draft of its own; once they rest, the loop itself.
  const draft = performance.now() - changed_at < settle_ms;
  for (const w of draft && !paused ? [0, 1] : [0]) {
    if (busy[w]) continue;
    busy[w] = true;
    preview_workers[w].postMessage({ type: 'preview', args: wanted, frame, draft, id: wanted_key,
      seq: ++sent, worker: w });
    if (!draft) loop_key = wanted_key;
    if (!paused) frame = (frame + 1) % frames_in_loop;
  }
}

function draw(msg) {
  const size = msg.size;
  frame_canvas.width = size;
  frame_canvas.height = size;
  frame_canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(msg.pixels.buffer), size, size), 0, 0);
  const canvas = $('preview');
  const g = canvas.getContext('2d');
  const half = canvas.width / 2;
  g.imageSmoothingEnabled = false;
  for (let y = 0; y < 2; y++) for (let x = 0; x < 2; x++) g.drawImage(frame_canvas, x * half, y * half, half, half);
  // On a pool floor: the tiles lit by a little sky and the caustics' light on top of it.
  if ($('view').value === 'floor') {
    const shown = g.getImageData(0, 0, canvas.width, canvas.height), d = shown.data, floor = floor_pixels(canvas.width);
    for (let k = 0; k < d.length; k += 4)
      for (let c = 0; c < 3; c++) d[k + c] = Math.min(255, floor[k + c] * (0.35 + 1.3 * d[k + c] / 255));
    g.putImageData(shown, 0, 0);
  }
  const now = performance.now();
  shown_times.push(now);
  while (shown_times.length && shown_times[0] < now - 1000) shown_times.shift();
  $('preview_size').textContent = size + ' x ' + size;
  $('preview_fps').textContent = shown_times.length.toFixed(0);
  if (msg.id !== last_args || msg.ms > 5) {
    if (msg.id !== last_args) document.body.dataset.previewUpdates = String(Number(document.body.dataset.previewUpdates || 0) + 1);
    last_args = msg.id;
    $('preview_time').textContent = msg.ms.toFixed(0) + ' ms at ' + new Date().toLocaleTimeString();
  }
  $('preview_state').textContent = 'frame ' + (msg.frame + 1) + ' of ' + frames_in_loop +
    (msg.exact ? '' : ' (a draft: its tone from this frame alone)');
  document.body.dataset.previewExact = msg.exact ? 'yes' : 'no';
  document.body.dataset.previewArgs = msg.id;
  document.body.dataset.previewFrames = String(Number(document.body.dataset.previewFrames || 0) + 1);
}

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
  if (msg.type === 'frame') {
    busy[msg.worker] = false;
    if (msg.worker === 0) loop_key = null;
    // A draft that comes back after a newer one is not shown, nor one that comes back after a refused value.
    if (msg.seq > drawn && !problems) {
      drawn = msg.seq;
      draw(msg);
    }
    // Paused, the frame stays, and is made again only for new arguments.
    if (paused) {
      if (msg.id !== wanted_key || !msg.exact) setTimeout(request_frame, msg.exact ? 0 : settle_ms);
      return;
    }
    // The loop plays at no more than 30 frames a second; a new request is made as soon as that allows.
    const wait = Math.max(0, next_at - performance.now());
    next_at = performance.now() + wait + 1000 / 30;
    setTimeout(request_frame, wait);
  } else if (msg.type === 'preview_error') {
    busy[msg.worker] = false;
    if (msg.worker === 0) loop_key = null;
    $('set_message').textContent = error_start + msg.message;
    $('preview_state').textContent = 'no preview';
  }
}
preview_workers.forEach((w) => { w.onmessage = on_preview_message; });
check_worker.onmessage = (e) => {
  if (e.data.type === 'ready') build_page(e.data);
  else if (e.data.type === 'checked') on_checked(e.data);
};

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
      slider.value = row.default === '' ? row.lo : row.default;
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
    if (f.slider && value !== '' && isFinite(Number(value))) f.slider.value = value;
  }
}

function reset_fields() {
  for (const row of table) set_field(row.name, row.kind === 'flag' ? false : row.default);
}

function build_page(ready) {
  const options = ready.options;
  tool = ready.tool;
  error_start = ready.error_start;
  warning_start = ready.warning_start;
  table = options.filter((row) => row.on_page);
  const groups = $('groups');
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
  for (const o of outputs) {
    const row = options.find((r) => r.name === o.option);
    const line = document.createElement('label');
    line.className = 'output';
    line.title = row ? row.help.replace(/\n/g, ' ') : '';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'out' + o.option;
    box.checked = o.option === '--png' || o.option === '--sheet';
    box.addEventListener('change', on_change);
    line.appendChild(box);
    line.appendChild(document.createTextNode(' ' + o.label + ' (' + o.option + ')'));
    $('outputs').appendChild(line);
  }
  const choose = $('preset');
  for (const name of Object.keys(presets)) {
    const o = document.createElement('option');
    o.value = o.textContent = name;
    choose.appendChild(o);
  }
  choose.addEventListener('change', () => {
    reset_fields();
    for (const [name, value] of Object.entries(presets[choose.value] || {})) set_field(name, value);
    on_change();
  });
  // The address holds the options: a link gives the same set.
  for (const [name, value] of new URLSearchParams(location.search)) set_field('--' + name, fields['--' + name] && fields['--' + name].row.kind === 'flag' ? true : value);
  $('view').addEventListener('change', () => { if (paused) request_frame(); });
  $('pause').addEventListener('click', () => {
    paused = !paused;
    $('pause').textContent = paused ? 'play' : 'pause';
    if (!paused) request_frame();
  });
  $('copy').addEventListener('click', () => navigator.clipboard.writeText($('command').textContent).then(
    () => { $('copy').textContent = 'copied'; setTimeout(() => { $('copy').textContent = 'copy'; }, 1500); }, () => {}));
  $('export').addEventListener('click', start_export);
  $('cancel').addEventListener('click', cancel_export);
  document.body.dataset.ready = 'yes';
  on_change();
}

// Exports run in a worker of their own, so that the preview goes on and cancel can end it at once.
function start_export() {
  if (problems) return;
  cancel_export();
  export_worker = new Worker('worker.js');
  const args = field_args().concat(output_args());
  $('progress').value = 0;
  $('progress').hidden = false;
  $('cancel').hidden = false;
  $('downloads').textContent = '';
  $('export_state').textContent = 'making the frames…';
  export_worker.onmessage = (e) => {
    const msg = e.data;
    if (msg.type === 'ready') export_worker.postMessage({ type: 'export', args, id: 1 });
    else if (msg.progress !== undefined) {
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
  document.body.dataset.exported = String(files.length);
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
