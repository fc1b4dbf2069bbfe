// The page's build compiles web/ and the libraries the page links, each from its own folder: no source
// of another folder compiled into the page or into a library, and no library built that the page does
// not link. Read from CMake's file API reply in the WebAssembly tree (scripts/web asks for it).
// Usage: node build_test.js WASM_TREE   (scripts/web's build/wasm)
'use strict';
const fs = require('fs');
const path = require('path');

const page_target = 'shimmerpool_web';

function problems_of(tree) {
  const reply = path.join(tree, '.cmake', 'api', 'v1', 'reply');
  const indexes = fs.existsSync(reply) ? fs.readdirSync(reply).filter((f) => /^index-.*\.json$/.test(f)).sort() : [];
  if (!indexes.length) return ['no CMake file API reply in ' + reply + ' (build the page with scripts/web)'];
  const read = (file) => JSON.parse(fs.readFileSync(path.join(reply, file), 'utf8'));
  const index = read(indexes[indexes.length - 1]);
  const codemodel = read(index.reply['codemodel-v2'].jsonFile);
  const targets = codemodel.configurations[0].targets.map((t) => read(t.jsonFile));
  const page = targets.find((t) => t.name === page_target);
  if (!page) return ['no target ' + page_target + ' in ' + tree];
  const linked = new Set([page.id, ...(page.dependencies || []).map((d) => d.id)]);
  const problems = [];
  for (const t of targets) {
    const compiled = (t.sources || []).filter((s) => s.compileGroupIndex !== undefined);
    if (!compiled.length) continue;
    if (!linked.has(t.id)) problems.push(t.name + ' is compiled, and the page does not link it');
    for (const s of compiled) {
      const folder = path.dirname(s.path);
      if (folder !== t.paths.source) problems.push(t.name + ' (' + t.paths.source + '/) compiles ' + s.path);
    }
  }
  return problems;
}

const tree = process.argv[2];
if (!tree) {
  console.log('usage: node build_test.js WASM_TREE');
  process.exit(2);
}
const problems = problems_of(tree);
const name = "the page's build compiles only web/ and the libraries it links";
if (problems.length) console.log('FAIL ' + name + ': ' + problems.join('; '));
else console.log('ok   ' + name);
process.exit(problems.length ? 1 : 0);
