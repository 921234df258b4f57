// The header's update check (banner and dialog), the download into the
// Downloads folder, autostart, hiding to the tray and the tray's update event.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { TestHost, launchBrowser, openPage, savedConfig, waitFor } from './support/harness.js';

const MANIFEST_PATH = '/kestrovane/version.json';

function manifest(version, { windows = true, releaseDate = '2025-02-20T09:30:00Z' } = {}) {
  const download = (platform) => ({
    filename: `Kestrovane-Printer-${version}-setup.exe`,
    size: '12.4 MB',
    sizeBytes: 7,
    url: `${globalThis.updateUrl}/downloads/Kestrovane-Printer-${version}-setup.exe`,
    platform,
    architecture: 'x64',
    version,
    app: 'kestrovane-printer',
  });
  return {
    app: 'kestrovane-printer',
    version,
    releaseDate,
    downloads: { macos: null, windows: windows ? download('windows') : null },
    checksums: { macos: null, windows: null },
  };
}

// The page asks the update host it was built with; the test host's update
// host stands in for it.
async function redirectUpdateChecks(page, host) {
  await page.route('**/*', (route) => {
    const request = route.request();
    const body = request.postData();
    if (request.method() !== 'POST' || !body || !body.includes('"check_for_updates"')) return route.continue();
    const message = JSON.parse(body);
    if (message.cmd === 'check_for_updates') {
      // The load-time check names no address (the core's own default); the
      // update host stands in for that one too.
      message.payload.baseUrl = host.info.update_url;
      return route.continue({ postData: JSON.stringify(message) });
    }
    return route.continue();
  });
}

describe('updates, autostart and the window', () => {
  let host;
  let browser;
  before(async () => {
    [host, browser] = await Promise.all([TestHost.start(), launchBrowser()]);
    globalThis.updateUrl = host.info.update_url;
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });
  beforeEach(() => host.removeConfig());

  async function open(options = {}) {
    return openPage(browser, host, { prepare: (page) => redirectUpdateChecks(page, host), ...options });
  }

  it('shows no banner without an update, and the dialog says so', async () => {
    await host.updateAnswer(MANIFEST_PATH, { status: 200, json: manifest('3.0.2') });
    const app = await open();
    try {
      assert.equal(await app.page.locator('#update-banner').count(), 0);
      await app.page.click('#update-button');
      const dialog = app.page.locator('#update-dialog');
      await waitFor(async () => (await dialog.innerText()).includes("You're up to date!"), { what: 'the answer' });
      assert.match(await dialog.innerText(), /Current version: 3\.0\.2/);
      assert.equal(app.calls.of('check_for_updates').at(-1).payload.username, 'kestrovane');
      assert.match(app.calls.of('check_for_updates').at(-1).payload.baseUrl, /^https:\/\/[^/]+$/);
      await app.page.click('#update-dialog button[aria-label="Close"]');
      assert.equal(await dialog.count(), 0);
    } finally {
      await app.close();
    }
  });

  it('offers an update found at start, downloads it into Downloads and opens the folder', async () => {
    await host.updateAnswer(MANIFEST_PATH, { status: 200, json: manifest('3.1.0') });
    await host.updateAnswer('/downloads/Kestrovane-Printer-3.1.0-setup.exe', {
      status: 200,
      body_base64: Buffer.from('MZ-setup').toString('base64'),
    });
    const app = await open();
    try {
      const banner = app.page.locator('#update-banner');
      await waitFor(async () => (await banner.count()) === 1, { what: 'the banner' });
      const bannerText = await banner.innerText();
      assert.match(bannerText, /Update Available! Version 3\.1\.0 is ready to download\./);
      const date = await app.page.evaluate(() => new Date('2025-02-20T09:30:00Z').toLocaleDateString());
      assert.ok(bannerText.includes(`Current: 3.0.2 | Release: ${date}`), bannerText);

      const checks = app.calls.of('check_for_updates').length;
      await app.page.click('text=View Details');
      assert.equal(app.calls.of('check_for_updates').length, checks);
      assert.equal(await banner.count(), 0);
      const dialog = app.page.locator('#update-dialog');
      const text = await dialog.innerText();
      for (const part of [/Latest Version:\s+3\.1\.0/, /Download Information/, /File:\s+Kestrovane-Printer-3\.1\.0-setup\.exe/, /Size:\s+12\.4 MB/, /Platform:\s+windows/]) {
        assert.match(text, part);
      }
      // A new account: no Downloads folder yet; the download makes it.
      rmSync(host.dirs.XDG_DOWNLOAD_DIR, { recursive: true, force: true });
      await app.page.click('text=Download Update');
      await waitFor(() => app.calls.of('open_downloads_folder').length === 1, { what: 'the folder' });
      await waitFor(async () => (await dialog.count()) === 0, { what: 'the dialog to close' });
      assert.equal(await app.text('#status-message'), '✅ Update downloaded successfully! File saved to Downloads folder.');
      assert.equal(await banner.count(), 0);
      const saved = join(host.dirs.XDG_DOWNLOAD_DIR, 'Kestrovane-Printer-3.1.0-setup.exe');
      assert.ok(existsSync(saved));
      assert.equal(readFileSync(saved, 'utf8'), 'MZ-setup');
    } finally {
      await app.close();
    }
  });

  it('shows a release date without a time as that day, also west of UTC', async () => {
    await host.updateAnswer(MANIFEST_PATH, { status: 200, json: manifest('3.1.0', { releaseDate: '2025-03-04' }) });
    const app = await open({ timezoneId: 'America/Los_Angeles' });
    try {
      const banner = app.page.locator('#update-banner');
      await waitFor(async () => (await banner.count()) === 1, { what: 'the banner' });
      assert.match(await banner.innerText(), /Current: 3\.0\.2 \| Release: 3\/4\/2025$/m);
      await app.page.click('text=View Details');
      assert.match(await app.text('#update-dialog'), /Release Date:\s+3\/4\/2025\n/);
    } finally {
      await app.close();
    }
  });

  it('shows failed checks and downloads, and dismissing forgets the result', async () => {
    await host.updateAnswer(MANIFEST_PATH, { status: 404, body_base64: '' });
    const app = await open();
    try {
      assert.equal(await app.page.locator('#update-banner').count(), 0);
      await app.page.click('#update-button');
      const dialog = app.page.locator('#update-dialog');
      await waitFor(async () => (await dialog.innerText()).includes('Try Again'), { what: 'the failure' });
      assert.match(await dialog.innerText(), /Failed to check for updates\s+HTTP 404\b.*Not Found/);

      // A manifest that is no manifest: the core rejects, the page says so.
      await host.updateAnswer(MANIFEST_PATH, { status: 200, body_base64: Buffer.from('nope').toString('base64') });
      await app.page.click('text=Try Again');
      await waitFor(async () => /Failed to check for updates\s+Failed to check for updates/.test(await dialog.innerText()), {
        what: 'the rejection',
      });

      // An update whose installer cannot be had.
      await host.updateAnswer(MANIFEST_PATH, { status: 200, json: manifest('3.1.0') });
      await host.updateAnswer('/downloads/Kestrovane-Printer-3.1.0-setup.exe', { status: 500, body_base64: '' });
      await app.page.click('text=Try Again');
      await waitFor(async () => (await dialog.innerText()).includes('Download Update'), { what: 'the update' });
      await app.page.click('text=Download Update');
      await waitFor(async () => (await app.page.locator('#status-message').count()) === 1, { what: 'the failure line' });
      assert.match(await app.text('#status-message'), /^❌ Download failed: HTTP 500\b.*Internal Server Error$/);
      assert.match(await dialog.innerText(), /Download Update\s+Later/);
      assert.equal(app.calls.of('open_downloads_folder').length, 0);
      await app.page.click('text=Later');
      assert.equal(await dialog.count(), 0);
      assert.equal(await app.page.locator('#update-banner').count(), 0);
    } finally {
      await app.close();
    }
  });

  it('a manifest without a Windows installer offers a download that does nothing', async () => {
    await host.updateAnswer(MANIFEST_PATH, { status: 200, json: manifest('4.0.0', { windows: false }) });
    const app = await open();
    try {
      await waitFor(async () => (await app.page.locator('#update-banner').count()) === 1, { what: 'the banner' });
      await app.page.click('text=View Details');
      const dialog = app.page.locator('#update-dialog');
      assert.doesNotMatch(await dialog.innerText(), /Download Information/);
      await app.page.click('text=Download Update');
      await app.advance(0);
      assert.equal(app.calls.of('download_update').length, 0);
      assert.equal(await dialog.count(), 1);
    } finally {
      await app.close();
    }
  });

  it('switches autostart on and off in the temporary HOME', async () => {
    const entry = join(host.dirs.XDG_CONFIG_HOME, 'autostart', 'com.kestrovane.printer.desktop');
    const app = await open();
    try {
      const button = app.page.locator('#autostart-button');
      assert.match(await button.innerText(), /Enable Autostart$/);
      assert.match(await app.text('#autostart-line'), /Autostart: Disabled$/);
      await button.click();
      await waitFor(async () => /Disable Autostart$/.test(await button.innerText()), { what: 'autostart on' });
      assert.equal(await app.text('#status-message'), '✅ Autostart enabled successfully');
      assert.match(await app.text('#autostart-line'), /Autostart: Enabled$/);
      assert.ok(existsSync(entry), entry);
      assert.match(readFileSync(entry, 'utf8'), /--hidden/);
      await button.click();
      await waitFor(async () => /Enable Autostart$/.test(await button.innerText()), { what: 'autostart off' });
      assert.equal(await app.text('#status-message'), '✅ Autostart disabled successfully');
      assert.ok(!existsSync(entry));
    } finally {
      await app.close();
    }
    // The state is read back at the next start.
    const again = await open();
    try {
      assert.match(await again.page.locator('#autostart-button').innerText(), /Enable Autostart$/);
    } finally {
      await again.close();
    }
  });

  it('hides the window to the tray while the service goes on, and answers the tray\'s update item', async () => {
    await host.updateAnswer(MANIFEST_PATH, { status: 200, json: manifest('3.0.2') });
    host.writeConfig(savedConfig({ domainUrl: host.info.server_url, printerMappings: { Kitchen: 'Kitchen' } }));
    await host.serverAnswer('/api/printer-details', { status: 200, json: [{ name: 'Kitchen' }] });
    const app = await open();
    try {
      const mainWindow = async () => (await host.state()).windows.find((w) => w.label === 'main');
      assert.equal((await mainWindow()).visible, true);
      await app.page.click('#minimize-to-tray');
      await waitFor(async () => (await mainWindow()).visible === false, { what: 'the hidden window' });
      const polls = app.calls.of('poll_print_jobs').length;
      await app.advance(3000);
      assert.equal(app.calls.of('poll_print_jobs').length, polls + 1);

      // The tray's "Check for Updates" shows the window and opens the dialog.
      const { tray } = await host.state();
      const item = tray.menu.find((m) => m.text === 'Check for Updates');
      const checks = app.calls.of('check_for_updates').length;
      await host.clickTrayItem(item.id);
      await waitFor(() => app.calls.of('check_for_updates').length === checks + 1, { what: 'the tray check' });
      assert.equal(await app.page.locator('#update-dialog').count(), 1);
      await waitFor(async () => (await mainWindow()).visible === true, { what: 'the shown window' });
      await waitFor(async () => (await app.page.locator('#update-dialog').innerText()).includes("You're up to date!"), {
        what: 'the answer',
      });
    } finally {
      await app.close();
    }
  });
});
