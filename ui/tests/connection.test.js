// The Connection card: validation, the delayed save and the record it sends,
// the connection test's outcomes, and the Cash Drawer Settings card.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { TestHost, launchBrowser, openPage, waitFor } from './support/harness.js';

describe('connection settings', () => {
  let host;
  let browser;
  before(async () => {
    [host, browser] = await Promise.all([TestHost.start(), launchBrowser()]);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });
  beforeEach(() => host.removeConfig());

  it('validates the address and the key before testing the connection', async () => {
    await host.serverAnswer('/api/test-connection', { status: 401, json: { error: 'nope' } });
    const domainRequired = '❌ Domain URL is required.';
    const keyRule = '❌ Key is required and must be 10-30 characters.';
    const cases = [
      { url: '', key: '0123456789', error: domainRequired },
      { url: '   ', key: '0123456789', error: domainRequired },
      { url: 'SERVER', key: '', error: keyRule },
      { url: 'SERVER', key: '          ', error: keyRule },
      { url: 'SERVER', key: '012345678', error: keyRule },
      { url: 'SERVER', key: '0123456789012345678901234567890', error: keyRule },
      { url: 'SERVER', key: '0123456789', sent: '0123456789' },
      { url: 'SERVER', key: '012345678901234567890123456789', sent: '012345678901234567890123456789' },
      // Blanks count towards the length but are not sent.
      { url: ' SERVER ', key: '01234567  ', sent: '01234567' },
    ];
    const app = await openPage(browser, host);
    try {
      for (const c of cases) {
        const url = c.url.replace('SERVER', host.info.server_url);
        await app.page.fill('#domainUrl', url);
        await app.page.fill('#key', c.key);
        const mark = app.calls.mark();
        await app.page.click('text=Test Connection');
        const label = JSON.stringify(c);
        if (c.error) {
          assert.equal(await app.text('#validation-error'), c.error, label);
          assert.equal(app.calls.since(mark, 'test_connection').length, 0, label);
          continue;
        }
        await waitFor(async () => (await app.text('#connection-status')).includes('HTTP'), { what: label });
        assert.equal(await app.page.locator('#validation-error').count(), 0, label);
        assert.equal(await app.text('#connection-status'), '❌ Connection failed (HTTP 401)', label);
        assert.deepEqual(app.calls.since(mark, 'test_connection')[0].payload, {
          domainUrl: host.info.server_url,
          key: c.sent,
          configPath: host.configFile,
        });
      }
      // A failing validation leaves the earlier connection status in place.
      await app.page.fill('#key', 'short');
      await app.page.click('text=Test Connection');
      assert.equal(await app.text('#connection-status'), '❌ Connection failed (HTTP 401)');
    } finally {
      await app.close();
    }
  });

  it('saves one second after an edit, not before, with the whole record', async () => {
    const app = await openPage(browser, host);
    try {
      await app.page.fill('#domainUrl', `  ${host.info.server_url}/  `);
      await app.advance(2000);
      // Nothing is saved while the key is empty.
      assert.equal(app.calls.of('save_config').length, 0);
      await app.page.fill('#key', ' key-0123456789 ');
      await app.advance(999);
      assert.equal(app.calls.of('save_config').length, 0);
      await app.advance(1);
      const [save] = await waitFor(() => app.calls.of('save_config').length && app.calls.of('save_config'), {
        what: 'the delayed save',
      });
      assert.deepEqual(save.payload, {
        configPath: host.configFile,
        config: {
          domainUrl: `${host.info.server_url}/`,
          key: 'key-0123456789',
          printerName: 'POS80',
          printerMappings: {},
          additionalPrinterMappings: [],
          openDrawerAfterPrint: false,
          drawerPin: false,
        },
      });
      const stored = await waitFor(() => {
        try {
          return host.readConfig();
        } catch {
          return null;
        }
      }, { what: 'the file' });
      assert.equal(stored.domainUrl, `${host.info.server_url}/`);
      assert.deepEqual(stored.printerMappings, {});
      // Every change schedules its own save: two keystrokes, two saves, each
      // with the values current when it runs.
      await app.page.type('#key', 'ab');
      await app.advance(1000);
      await waitFor(() => app.calls.of('save_config').length === 3, { what: 'one save per keystroke' });
      assert.equal(app.calls.of('save_config')[1].payload.config.key, 'key-0123456789 ab');
      assert.equal(app.calls.of('save_config')[2].payload.config.key, 'key-0123456789 ab');
    } finally {
      await app.close();
    }
  });

  it('shows each outcome of the connection test', async () => {
    const app = await openPage(browser, host);
    try {
      await host.serverAnswer('/api/printer-details', { status: 200, json: [] });
      const cases = [
        { answer: { status: 200, json: { ok: true } }, url: host.info.server_url, shown: /^✅ Connection established successfully!$/ },
        { answer: { status: 503, body: 'down' }, url: host.info.server_url, shown: /^❌ Connection failed \(HTTP 503\)$/ },
        // Nothing listens on port 9: the core's text shows within double quotes.
        { url: 'http://127.0.0.1:9', shown: /^❌ Connection failed: ".+"$/ },
      ];
      for (const c of cases) {
        if (c.answer) await host.serverAnswer('/api/test-connection', c.answer);
        await app.page.fill('#domainUrl', c.url);
        await app.page.fill('#key', '0123456789');
        const mark = app.calls.mark();
        await app.page.click('text=Test Connection');
        await waitFor(async () => !(await app.text('#connection-status')).startsWith('🔄'), { what: c.url });
        assert.match(await app.text('#connection-status'), c.shown);
        // Only a working connection loads the printers.
        assert.equal(app.calls.since(mark, 'fetch_printers').length, c.answer?.status === 200 ? 1 : 0);
      }
    } finally {
      await app.close();
    }
  });

  it('keeps the cash drawer settings and saves each change', async () => {
    const app = await openPage(browser, host);
    try {
      await app.page.fill('#domainUrl', host.info.server_url);
      await app.page.fill('#key', '0123456789');
      await app.advance(1000);
      const mark = app.calls.mark();
      assert.equal(await app.page.locator('#drawer-pin-1').count(), 0);
      await app.page.click('text=Open Drawer After Print');
      assert.match(await app.text('#drawer-note'), /using Pin 2$/);
      await app.page.check('#drawer-pin-1');
      assert.match(await app.text('#drawer-note'), /^Cash drawer will automatically open after each successful print using Pin 1$/);
      await app.advance(1000);
      const saves = await waitFor(() => app.calls.since(mark, 'save_config').length >= 2 && app.calls.since(mark, 'save_config'), {
        what: 'the drawer saves',
      });
      const last = saves.at(-1).payload.config;
      assert.equal(last.openDrawerAfterPrint, true);
      assert.equal(last.drawerPin, true);
    } finally {
      await app.close();
    }
  });
});
