// Debian's Chromium and Firefox ESR, headless, through puppeteer-core (no browser of its own), and the page
// served on 127.0.0.1. Shared by the page's tests and its speed measures.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawn } = require('child_process');
const { serve } = require('../../web/serve.js');

// The browsers, each from its variable, else the first of its names on the search path.
const browsers = {
  chromium: { variable: 'SHIMMERPOOL_CHROMIUM', names: ['chromium', 'chromium-browser'] },
  firefox: { variable: 'SHIMMERPOOL_FIREFOX', names: ['firefox-esr', 'firefox'] },
};
function find_browser(which) {
  const b = browsers[which];
  if (process.env[b.variable]) return process.env[b.variable];
  for (const name of b.names) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch (e) { /* not this one */ }
  }
  return null;
}

// An X server of its own ({display, stop}), or null without Xvfb: headless Firefox has no WebGL, and on X
// it has Mesa's (llvmpipe on a machine without a GPU).
function start_xvfb() {
  return new Promise((resolve) => {
    let child;
    try {
      // -terminate: it ends with its last client, so that a test ended by a signal leaves no server behind.
      child = spawn('Xvfb', ['-displayfd', '3', '-terminate', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
        { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    } catch (e) {
      resolve(null);
      return;
    }
    let text = '';
    child.on('error', () => resolve(null));
    child.on('exit', () => resolve(null));
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ display: ':' + text.trim(), stop: () => child.kill() });
    });
  });
}

async function launch(which, puppeteer, profile) {
  const executablePath = find_browser(which);
  if (!executablePath) return { skip: 'no ' + browsers[which].names.join(' or ') + ' on the search path (set ' + browsers[which].variable + ')' };
  if (which === 'firefox') {
    const x = await start_xvfb();
    const options = { browser: 'firefox', executablePath, headless: !x, userDataDir: profile, timeout: 60000,
      extraPrefsFirefox: { 'webgl.force-enabled': true } };
    if (x) options.env = Object.assign({}, process.env, { DISPLAY: x.display });
    try {
      return { browser: await puppeteer.launch(options), stop: x ? x.stop : null };
    } catch (e) {
      if (x) x.stop();
      throw e;
    }
  }
  // WebGL on the processor (SwiftShader), as on a machine without a GPU.
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-default-browser-check', '--enable-unsafe-swiftshader'];
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return { browser: await puppeteer.launch({ executablePath, headless: true, userDataDir: profile, args, timeout: 60000 }) };
}

// {browser, link, name, close} or {skip: reason}; which is 'chromium' (the default) or 'firefox'.
async function open_page_server(web_dir, which) {
  which = which || 'chromium';
  let puppeteer;
  try {
    puppeteer = require('puppeteer-core');
  } catch (e) {
    return { skip: 'puppeteer-core is not installed (npm ci in tests/web)' };
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'shimmerpool-' + which + '-'));
  let launched;
  try {
    launched = await launch(which, puppeteer, profile);
  } catch (e) {
    launched = { skip: which + ' cannot start: ' + String(e.message).split('\n')[0] };
  }
  if (launched.skip) {
    fs.rmSync(profile, { recursive: true, force: true });
    return launched;
  }
  const browser = launched.browser;
  const server = await new Promise((resolve) => serve(web_dir, 0, (s, link) => resolve({ s, link })));
  return {
    browser,
    name: which,
    link: server.link,
    close: async () => {
      await browser.close();
      if (launched.stop) launched.stop();
      server.s.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new tab on the page (with an address query, at a link other than the server's when given), its console
// errors collected; resolves once the fields are made.
async function open_page(env, query, errors, options) {
  options = options || {};
  const page = await env.browser.newPage();
  await page.setViewport(options.viewport || { width: 1280, height: 1000 });
  page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
  page.on('pageerror', (e) => errors.push('page error: ' + e.message));
  // A request the page itself ends (a worker ended with its module half fetched) is no failure.
  if (!options.failures_expected) {
    page.on('requestfailed', (r) => {
      const why = (r.failure() && r.failure().errorText) || '';
      if (!/ABORTED/i.test(why)) errors.push('request failed: ' + r.url() + (why ? ' (' + why + ')' : ''));
    });
  }
  if (options.before) await options.before(page);
  await page.goto((options.link || env.link) + (query || ''));
  await page.waitForFunction(() => document.body.dataset.ready === 'yes', { timeout: 60000 });
  return page;
}

module.exports = { open_page_server, open_page };
