// The page's server (web/serve.js) against what any page in the user's browser could send it: malformed
// paths, paths out of the folder, links out of it, and a port already in use. No browser needed.
'use strict';
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { serve } = require('../../web/serve.js');

const serve_js = path.join(__dirname, '../../web/serve.js');

// The status a request's raw bytes get ('' when the connection ends unanswered).
function status_of(port, text) {
  return new Promise((resolve) => {
    let got = '';
    const s = net.connect(port, '127.0.0.1', () => s.write(text));
    s.on('data', (d) => { got += d; });
    s.on('error', () => {});
    s.on('close', () => resolve((/^HTTP\/1\.1 (\d+)/.exec(got) || [])[1] || ''));
  });
}
const get = (port, raw_path) => status_of(port, 'GET ' + raw_path + ' HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');

// {status, stderr, stdout} of a command run to its end. Whatever it writes on standard output means it went on
// to build or serve (a port in use missed), so it is ended then rather than waited for.
function run(command, args) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '', stdout = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdout.on('data', (d) => {
      stdout += d;
      child.kill();
    });
    child.on('close', (status) => resolve({ status, stderr, stdout }));
  });
}

async function server_checks(result) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'shimmerpool-serve-'));
  const root = path.join(scratch, 'page'), outside = path.join(scratch, 'outside');
  fs.mkdirSync(root);
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(root, 'index.html'), 'page\n');
  fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret\n');
  fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(root, 'secret-link'));
  fs.symlinkSync(outside, path.join(root, 'outside-link'));
  fs.symlinkSync('index.html', path.join(root, 'inside-link'));
  const server = await new Promise((resolve) => serve(root, 0, (s) => resolve(s)));
  const port = server.address().port;
  try {
    const cases = [['/%00', '400'], ['/index.html%00.png', '400'], ['/%', '400'], ['/%E0%A4%A', '400'],
      ['/../../etc/passwd', '404'], ['/..%2f..%2f..%2fetc%2fpasswd', '404'], ['/' + 'a'.repeat(5000), '404'],
      ['//etc/passwd', '404'], ['/nothing.js', '404']];
    const wrong = [];
    for (const [raw, want] of cases) {
      const got = await get(port, raw);
      const after = await get(port, '/');
      if (got !== want) wrong.push(raw.slice(0, 40) + ' got "' + got + '", not ' + want);
      if (after !== '200') wrong.push('after ' + raw.slice(0, 40) + ' the page got "' + after + '"');
    }
    for (const [what, raw, want] of [['a header with a space in its name', 'GET / HTTP/1.1\r\nHo st: x\r\n\r\n', '400'],
      ['POST', 'POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n', '405']]) {
      const got = await status_of(port, raw);
      if (got !== want) wrong.push(what + ' got "' + got + '", not ' + want);
    }
    if ((await get(port, '/')) !== '200') wrong.push('the page is not served at the end');
    result('the server answers malformed paths and goes on', wrong.join('; '));

    const links = [];
    for (const [raw, want] of [['/secret-link', '404'], ['/outside-link/secret.txt', '404'], ['/inside-link', '200']]) {
      const got = await get(port, raw);
      if (got !== want) links.push(raw + ' got "' + got + '", not ' + want);
    }
    result('the server follows no link out of its folder', links.join('; '));

    // Both the server and scripts/web, which says so before it builds.
    const in_use = [];
    for (const [name, command, args] of [['serve.js', process.execPath, [serve_js, root, String(port)]],
      ['scripts/web', 'bash', [path.join(__dirname, '../../scripts/web'), String(port)]]]) {
      const r = await run(command, args);
      const lines = r.stderr.split('\n').filter((l) => l);
      if (r.stdout) in_use.push(name + ' went on: ' + JSON.stringify(r.stdout.slice(0, 120)));
      else if (r.status !== 1) in_use.push(name + ': exit status ' + r.status);
      else if (lines.length !== 1 || !/port \d+ on 127\.0\.0\.1 is in use: .*scripts\/web 0/.test(lines[0]))
        in_use.push(name + ' said ' + JSON.stringify(r.stderr));
    }
    result('a port in use is one line saying what to do', in_use.join('; '));
  } finally {
    server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

module.exports = { server_checks };
