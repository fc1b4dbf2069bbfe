// docs/web-page.png: the caustics page in headless Chromium, a preset chosen and the loop playing.
// Usage: node docs/make-web-picture.js build/web   (after scripts/web --build-only)
'use strict';
const path = require('path');
const { open_page_server, open_page } = require('../tests/web/browser.js');

(async () => {
  const env = await open_page_server(process.argv[2] || 'build/web');
  if (env.skip) {
    console.error('make-web-picture: ' + env.skip);
    process.exit(1);
  }
  const errors = [];
  const page = await open_page(env, '?wind-speed=5&wind-dir=30&sun-elevation=60&sun-azimuth=20', errors);
  await page.setViewport({ width: 1280, height: 860 });
  await page.$eval('#out--exr', (e) => e.click());
  await page.waitForFunction(() => Number(document.body.dataset.previewFrames || 0) > 40, { timeout: 60000 });
  await page.screenshot({ path: path.join(__dirname, 'web-page.png') });
  await env.close();
  if (errors.length) {
    console.error(errors.join('\n'));
    process.exit(1);
  }
})();
