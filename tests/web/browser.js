// Debian's Chromium, headless, through puppeteer-core (no browser of its own), and the page served on
// 127.0.0.1. Shared by the page's tests and its speed measures.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { serve } = require('../../web/serve.js');

// The browser: $SHIMMERPOOL_CHROMIUM, else chromium or chromium-browser on the search path.
function find_chromium() {
  if (process.env.SHIMMERPOOL_CHROMIUM) return process.env.SHIMMERPOOL_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch (e) { /* not this one */ }
  }
  return null;
}

// {browser, link, close} or {skip: reason}.
async function open_page_server(web_dir) {
  let puppeteer;
  try {
    puppeteer = require('puppeteer-core');
  } catch (e) {
    return { skip: 'puppeteer-core is not installed (npm ci in tests/web)' };
  }
  const chromium = find_chromium();
  if (!chromium) return { skip: 'no chromium on the search path (set SHIMMERPOOL_CHROMIUM)' };
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'shimmerpool-chromium-'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-default-browser-check'];
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: chromium, headless: true, userDataDir: profile, args,
      timeout: 60000 });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    return { skip: 'chromium cannot start: ' + String(e.message).split('\n')[0] };
  }
  const server = await new Promise((resolve) => serve(web_dir, 0, (s, link) => resolve({ s, link })));
  return {
    browser,
    link: server.link,
    close: async () => {
      await browser.close();
      server.s.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new tab on the page (with an address query), its console errors collected; resolves once the
// fields are made.
async function open_page(env, query, errors) {
  const page = await env.browser.newPage();
  await page.setViewport({ width: 1280, height: 1000 });
  page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
  page.on('pageerror', (e) => errors.push('page error: ' + e.message));
  page.on('requestfailed', (r) => errors.push('request failed: ' + r.url()));
  await page.goto(env.link + (query || ''));
  await page.waitForFunction(() => document.body.dataset.ready === 'yes', { timeout: 60000 });
  return page;
}

module.exports = { open_page_server, open_page };
