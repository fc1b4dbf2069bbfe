// Writes the option table the page shows before its module has loaded (options_table.js), from the built
// module itself, so that the two are the same table. Usage: node write_options_table.js MODULE.js OUT.js
'use strict';
const fs = require('fs');
const path = require('path');

const [module_js, out] = process.argv.slice(2);
// The module's bytes handed over: its loader would fetch them, which Node's fetch cannot do from a file.
const wasmBinary = fs.readFileSync(module_js.replace(/\.js$/, '.wasm'));
require(path.resolve(module_js))({ wasmBinary }).then((m) => {
  const options = JSON.parse(m.UTF8ToString(m._web_options()));
  const words = { tool: m.UTF8ToString(m._web_tool_name()), error_start: m.UTF8ToString(m._web_error_start()),
    warning_start: m.UTF8ToString(m._web_warning_start()) };
  fs.writeFileSync(out, '// Made by write_options_table.js from the module beside it: the table the page shows while that loads.\n' +
    'const shipped_options = ' + JSON.stringify(options) + ';\nconst shipped_words = ' + JSON.stringify(words) + ';\n' +
    'const shipped_presets = ' + m.UTF8ToString(m._web_presets()) + ';\n');
}, (e) => {
  console.error('write_options_table.js: ' + (e && e.message || e));
  process.exit(1);
});
