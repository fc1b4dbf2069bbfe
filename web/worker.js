// Runs the caustic maker off the page's thread: checks, preview frames and exports.
/* global shimmerpool_module */
'use strict';

let api = null;
let failed = false;
// A module that cannot load says what failed, once, and the page says what to do.
function load_failed(what) {
  if (failed) return;
  failed = true;
  postMessage({ type: 'load_error', message: String(what && what.message || what) });
}
const ready = new Promise((resolve) => {
  try {
    importScripts('shimmerpool.js');
  } catch (e) {
    load_failed('shimmerpool.js did not load (' + (e && e.message || e) + ')');
    return;
  }
  shimmerpool_module({ onAbort: (what) => load_failed(what), printErr: () => {} }).then((m) => {
    api = m;
    postMessage({ type: 'ready', options: JSON.parse(m.UTF8ToString(m._web_options())), words: {
      tool: m.UTF8ToString(m._web_tool_name()), error_start: m.UTF8ToString(m._web_error_start()),
      warning_start: m.UTF8ToString(m._web_warning_start()) } });
    resolve();
  }, (e) => load_failed(e));
});

const call = (name, type, argTypes, args) => api.ccall(name, type, argTypes, args);
const lines = (args) => args.join('\n') + '\n';

function preview(msg) {
  const start = performance.now();
  const at = call('web_preview', 'number', ['string', 'number', 'number', 'number'],
    [lines(msg.args), msg.frame, msg.draft ? 1 : 0, msg.surface ? 1 : 0]);
  if (!at) {
    postMessage({ type: 'preview_error', id: msg.id, worker: msg.worker, draft: msg.draft,
      message: api.UTF8ToString(api._web_error()) });
    return;
  }
  const size = api._web_preview_size();
  const pixels = api.HEAPU8.slice(at, at + size * size * 4);
  const answer = { type: 'frame', id: msg.id, seq: msg.seq, worker: msg.worker, frame: msg.frame, size, pixels,
    exact: api._web_preview_exact() === 1, draft: msg.draft, ms: performance.now() - start };
  const moved = [pixels.buffer];
  // The water's surface for the 3-D view: heights (metres) and slopes, each size x size floats.
  const surface = api._web_preview_surface();
  if (surface) {
    answer.surface = new Float32Array(api.HEAPF32.buffer.slice(surface, surface + 3 * size * size * 4));
    moved.push(answer.surface.buffer);
  }
  postMessage(answer, moved);
}

function exported(msg) {
  const start = performance.now();
  const count = call('web_export', 'number', ['string'], [lines(msg.args)]);
  if (!count) {
    postMessage({ type: 'export_error', id: msg.id, message: api.UTF8ToString(api._web_error()) });
    return;
  }
  const files = [];
  for (let k = 0; k < count; k++) {
    const at = api._web_file_data(k);
    files.push({ name: api.UTF8ToString(api._web_file_name(k)), bytes: api.HEAPU8.slice(at, at + api._web_file_size(k)) });
  }
  api._web_files_free();
  postMessage({ type: 'files', id: msg.id, files, ms: performance.now() - start }, files.map((f) => f.bytes.buffer));
}

onmessage = async (e) => {
  await ready;
  const msg = e.data;
  if (msg.type === 'check') {
    // The whole command line, as the tool takes it: the page refuses exactly what the tool refuses.
    const said = JSON.parse(call('web_check_set', 'string', ['string'], [lines(msg.args)]));
    postMessage(Object.assign({ type: 'checked', id: msg.id }, said));
  } else if (msg.type === 'preview') {
    preview(msg);
  } else if (msg.type === 'export') {
    exported(msg);
  }
};
