// Runs the caustic maker off the page's thread: checks, preview frames and exports.
/* global shimmerpool_module */
importScripts('shimmerpool.js');

let api = null;
const ready = shimmerpool_module().then((m) => {
  api = m;
  postMessage({ type: 'ready', options: JSON.parse(m.UTF8ToString(m._web_options())), tool: m.UTF8ToString(m._web_tool_name()),
    error_start: m.UTF8ToString(m._web_error_start()), warning_start: m.UTF8ToString(m._web_warning_start()) });
});

const call = (name, type, argTypes, args) => api.ccall(name, type, argTypes, args);
const lines = (args) => args.join('\n') + '\n';

// The tool's message for these arguments, or ''.
const check = (args) => call('web_check', 'string', ['string'], [lines(args)]);

function preview(msg) {
  const start = performance.now();
  const at = call('web_preview', 'number', ['string', 'number', 'number'], [lines(msg.args), msg.frame, msg.draft ? 1 : 0]);
  if (!at) {
    postMessage({ type: 'preview_error', id: msg.id, worker: msg.worker, message: api.UTF8ToString(api._web_error()) });
    return;
  }
  const size = api._web_preview_size();
  const pixels = api.HEAPU8.slice(at, at + size * size * 4);
  postMessage({ type: 'frame', id: msg.id, seq: msg.seq, worker: msg.worker, frame: msg.frame, size, pixels, exact: api._web_preview_exact() === 1,
    ms: performance.now() - start },
    [pixels.buffer]);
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
    // Each field alone, then all together: a field's own message goes beside it.
    const fields = msg.fields.map((args) => check(args.concat(msg.outputs)));
    const all = msg.args.concat(msg.outputs);
    const warnings = call('web_warnings', 'string', ['string'], [lines(all)]).split('\n').filter((w) => w);
    postMessage({ type: 'checked', id: msg.id, fields, all: check(all), warnings,
      frames: call('web_frames', 'number', ['string'], [lines(msg.args)]) });
  } else if (msg.type === 'preview') {
    preview(msg);
  } else if (msg.type === 'export') {
    exported(msg);
  }
};
