// The load sequence: first start without a configuration, with a complete
// saved one, and with one the core cannot read.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { DEFAULT_KEY, TestHost, launchBrowser, openPage, savedConfig, waitFor } from './support/harness.js';

// The load sequence's own calls; the plug-ins' page scripts may add theirs.
const pageCalls = (calls) => calls.names().filter((n) => !n.startsWith('plugin:') || n === 'plugin:event|listen');

describe('start-up', () => {
  let host;
  let browser;
  before(async () => {
    [host, browser] = await Promise.all([TestHost.start(), launchBrowser()]);
    await host.addPrinter('Kitchen');
    await host.serverAnswer('/api/printer-details', { status: 200, json: [{ name: 'Kitchen' }] });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });
  beforeEach(() => host.removeConfig());

  it('first start without a configuration loads everything and saves nothing', async () => {
    const app = await openPage(browser, host);
    try {
      assert.deepEqual(pageCalls(app.calls), [
        'plugin:event|listen',
        'get_config_path_command',
        'get_app_identifier',
        'get_config',
        'get_environment_domain_url',
        'get_app_version',
        'check_for_updates',
        'is_autostart_enabled',
      ]);
      assert.deepEqual(app.calls.of('plugin:event|listen')[0].payload.event, 'check-for-updates');
      assert.deepEqual(app.calls.of('plugin:event|listen')[0].payload.target, { kind: 'Any' });
      // The load-time check leaves the address to the core.
      assert.deepEqual(app.calls.of('check_for_updates')[0].payload, { username: 'kestrovane' });
      assert.equal(await app.page.inputValue('#domainUrl'), '');
      assert.equal(await app.page.inputValue('#key'), '');
      await app.advance(5000);
      assert.equal(app.calls.of('save_config').length, 0);
      assert.equal(await app.text('#service-pill'), 'Disconnected');
      assert.match(await app.text('#printer-setup-result'), /Click "Refresh Printers" to fetch and configure printer mappings/);
      assert.equal(await app.page.title(), 'Thermal Desktop Printer');
      assert.equal(await app.text('#footer'), 'Kestrovane');
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });

  it('a complete saved configuration restores the printers, starts the service and is written back', async () => {
    host.writeConfig(
      savedConfig({
        domainUrl: host.info.server_url,
        printerMappings: { Kitchen: { printerName: 'Kitchen', isThermal: false } },
        openDrawerAfterPrint: null,
        drawerPin: null,
      }),
    );
    const app = await openPage(browser, host);
    try {
      assert.deepEqual(pageCalls(app.calls), [
        'plugin:event|listen',
        'get_config_path_command',
        'get_app_identifier',
        'get_config',
        'fetch_printers',
        'save_config',
        'get_latest_logs',
        'set_polling_status',
        'update_tray_status',
        'get_app_version',
        'check_for_updates',
        'is_autostart_enabled',
      ]);
      assert.equal(
        await app.text('#status-message'),
        '✅ Print Service Active - Polling for print jobs every 3 seconds',
      );
      assert.equal(await app.text('#service-status'), '🔄 Starting print service...');
      assert.equal(await app.text('#service-pill'), 'Print Service Active');
      assert.match(await app.text('#connection-summary'), /Connected & Polling/);
      assert.match(await app.text('#connection-summary'), /Key: \*\*\*/);
      assert.equal(await app.page.locator('#connection-card').count(), 0);
      // Stored null drawer values: off, no pin chosen, sent back as null.
      assert.equal(await app.page.isChecked('#open-drawer-switch'), false);
      assert.equal(await app.text('#drawer-note'), 'Cash drawer will not open automatically after printing');

      // The fill keeps the saved mapping (Thermal unchecked); the values the
      // load filled in are written back one second later.
      const mark = app.calls.mark();
      await app.advance(1000);
      assert.equal(await app.page.isChecked('#thermal-checkbox-0'), false);
      assert.equal(await app.page.inputValue('#printer-map-0'), 'Kitchen');
      const saves = await waitFor(() => app.calls.since(mark, 'save_config').length >= 1 && app.calls.since(mark, 'save_config'), {
        what: 'the write-back',
      });
      assert.deepEqual(saves.at(-1).payload.config, {
        domainUrl: host.info.server_url,
        key: DEFAULT_KEY,
        printerName: 'POS80',
        printerMappings: { Kitchen: { printerName: 'Kitchen', isThermal: false } },
        additionalPrinterMappings: [],
        openDrawerAfterPrint: null,
        drawerPin: null,
      });
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });

  it('an empty mapping table starts nothing, even with an address and a key', async () => {
    host.writeConfig(savedConfig({ domainUrl: host.info.server_url }));
    const app = await openPage(browser, host);
    try {
      assert.equal(app.calls.of('fetch_printers').length, 0);
      assert.equal(app.calls.of('set_polling_status').length, 0);
      assert.equal(await app.page.inputValue('#domainUrl'), host.info.server_url);
      assert.equal(await app.page.inputValue('#key'), DEFAULT_KEY);
    } finally {
      await app.close();
    }
  });

  it('an unreadable configuration shows the core\'s text and loads no version, update or autostart', async () => {
    host.writeConfig('{"domainUrl": ');
    const app = await openPage(browser, host, { until: 'get_config' });
    try {
      await waitFor(async () => (await app.page.locator('#status-message').count()) > 0, { what: 'the status line' });
      assert.match(await app.text('#status-message'), /^❌ Error loading configuration: \S/);
      await app.advance(3000);
      for (const cmd of ['get_app_version', 'check_for_updates', 'is_autostart_enabled']) {
        assert.equal(app.calls.of(cmd).length, 0, cmd);
      }
      assert.equal(await app.text('#version-badge'), 'v3.0.2');
      assert.equal(await app.page.locator('#update-banner').count(), 0);
    } finally {
      await app.close();
    }
  });
});
