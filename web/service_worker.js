// Keeps the page usable offline once it has been seen: every file it loads is cached on install, and each
// request goes to the network first (a rebuilt page is seen at once) and to the cache when that fails.
'use strict';
const cache_name = 'shimmerpool-caustics';
const files = ['./', 'index.html', 'page.js', 'page.css', 'pool.js', 'options_table.js', 'worker.js', 'shimmerpool.js',
  'shimmerpool.wasm', 'manifest.webmanifest', 'icon.svg', 'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(cache_name).then((c) => c.addAll(files)).then(() => self.skipWaiting()));
});
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (e) => {
  const request = e.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  e.respondWith(fetch(request).then((answer) => {
    // Kept without its query: the page's address holds a set, and each set is the same page.
    if (answer.ok) {
      const copy = answer.clone(), key = new URL(request.url);
      key.search = '';
      caches.open(cache_name).then((c) => c.put(key.href, copy));
    }
    return answer;
  }, () => caches.open(cache_name).then((c) => c.match(request, { ignoreSearch: true })).then((hit) => hit ||
    new Response('offline, and not in the cache: load the page once while it is served\n', { status: 503,
      headers: { 'Content-Type': 'text/plain; charset=utf-8' } }))));
});
