// Serves a folder of static files on 127.0.0.1 only; prints the link. Usage: node serve.js DIR [PORT]
// Any page in the user's browser can send this server a request, so no request may end it: every path is
// answered (400 for one that cannot name a file, 404 for one outside the folder), and a file is served only
// when its real path, links followed, lies inside the folder.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm', '.png': 'image/png', '.json': 'application/json', '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml' };

function answer_plain(res, status, text, headers) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  res.writeHead(status, Object.assign({ 'Content-Type': 'text/plain; charset=utf-8', 'X-Content-Type-Options': 'nosniff' },
    headers || {}));
  res.end(text + '\n');
}

// The file a request names inside base, or a status and its reason.
async function file_for(base, req) {
  if (req.method !== 'GET' && req.method !== 'HEAD') return { status: 405, text: 'only GET and HEAD' };
  let name;
  try {
    name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
  } catch (e) {
    return { status: 400, text: 'a malformed path' };
  }
  // A NUL cannot be in a file's name; the file system calls would throw on it.
  if (name.includes('\0')) return { status: 400, text: 'a malformed path' };
  if (name.endsWith('/')) name += 'index.html';
  const file = path.join(base, path.normalize(name));
  if (!file.startsWith(base + path.sep)) return { status: 404, text: 'not found' };
  let real;
  try {
    real = await fs.promises.realpath(file);
  } catch (e) {
    return { status: 404, text: 'not found' };
  }
  if (!real.startsWith(base + path.sep)) return { status: 404, text: 'not found' };
  return { file: real };
}

async function answer(base, req, res) {
  const found = await file_for(base, req);
  if (!found.file) {
    answer_plain(res, found.status, found.text, found.status === 405 ? { Allow: 'GET, HEAD' } : null);
    return;
  }
  let data;
  try {
    data = await fs.promises.readFile(found.file);
  } catch (e) {
    // A folder, or a file that went away or cannot be read.
    answer_plain(res, 404, 'not found');
    return;
  }
  res.writeHead(200, { 'Content-Type': types[path.extname(found.file)] || 'application/octet-stream', 'Cache-Control': 'no-cache',
    'X-Content-Type-Options': 'nosniff' });
  res.end(req.method === 'HEAD' ? undefined : data);
}

// on_error(error) gets a failure to listen (the port in use, say); on_listening(server, link) the link.
function serve(root, port, on_listening, on_error) {
  const base = fs.realpathSync(root);
  const server = http.createServer((req, res) => {
    req.on('error', () => res.destroy());
    res.on('error', () => {});
    answer(base, req, res).catch(() => answer_plain(res, 500, 'the server could not read the file'));
  });
  // A request Node cannot parse gets its 400 here rather than an unhandled error.
  server.on('clientError', (err, socket) => {
    if (socket.writable && !socket.destroyed) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    else socket.destroy();
  });
  server.on('error', on_error || ((e) => { throw e; }));
  server.listen(port, '127.0.0.1', () => on_listening(server, 'http://127.0.0.1:' + server.address().port + '/'));
  return server;
}

// One line for a failure to listen, with what to do about it.
function listen_words(e, port) {
  if (e.code === 'EADDRINUSE')
    return `port ${port} on 127.0.0.1 is in use: end what holds it, or give another port (scripts/web ${port + 1}, or scripts/web 0 for any free one)`;
  if (e.code === 'EACCES')
    return `port ${port} needs privileges to listen on: give a port above 1023 (scripts/web 8080, or scripts/web 0 for any free one)`;
  return `cannot listen on 127.0.0.1 port ${port}: ${e.message}`;
}

module.exports = { serve, listen_words };

if (require.main === module) {
  const [root, port_text] = process.argv.slice(2);
  const port = Number(port_text || 0);
  if (!root || !Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: node serve.js DIR [PORT]   (PORT from 0, any free one, to 65535)');
    process.exit(2);
  }
  try {
    serve(root, port, (s, link) => console.log('The caustics page: ' + link + '  (Ctrl-C ends it)'), (e) => {
      console.error('web: ' + listen_words(e, port));
      process.exit(1);
    });
  } catch (e) {
    console.error('web: cannot serve ' + root + ': ' + (e.code === 'ENOENT' ? 'no such folder (scripts/web builds it)' : e.message));
    process.exit(1);
  }
}
