// The Printer Setup card: the server's printers mapped to the private cupsd's
// queues, the no-printers panel and its link, the error panels, hostile names,
// the four printer tests and the additional printers for a kitchen.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { DEFAULT_KEY, TestHost, launchBrowser, openPage, pluginScriptsPresent, savedConfig, waitFor } from './support/harness.js';

const HOSTILE = '<img src=x onerror=alert(1)>';

describe('printer setup', () => {
  let host;
  let browser;
  before(async () => {
    [host, browser] = await Promise.all([TestHost.start(), launchBrowser()]);
    await host.addPrinter('Kitchen');
    await host.addPrinter('Receipt');
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });
  beforeEach(() => host.removeConfig());

  async function openWithForm() {
    const app = await openPage(browser, host);
    await app.page.fill('#domainUrl', host.info.server_url);
    await app.page.fill('#key', DEFAULT_KEY);
    return app;
  }

  async function refresh(app) {
    const mark = app.calls.mark();
    await app.page.click('text=Refresh Printers');
    await waitFor(async () => !(await app.page.locator('#printer-setup-result .spinner').count()), { what: 'the printer list' });
    // The fill runs in a task of its own, behind the table.
    await app.advance(0);
    return mark;
  }

  async function notifications() {
    return (await host.state()).notifications;
  }

  it('maps the server printers to local printers and saves the choices', async () => {
    await host.serverAnswer('/api/printer-details', {
      status: 200,
      json: [{ name: 'Kitchen', kot_details: [{ name: 'Hot' }, { name: 'Cold' }] }, { name: 'Bar' }],
    });
    const app = await openWithForm();
    try {
      await app.advance(1000);
      const mark = await refresh(app);
      const table = app.page.locator('[data-mapping-table]');
      assert.match(await table.innerText(), /Printer Mappings \(2 found\)/);
      const rows = table.locator('tbody tr');
      assert.equal(await rows.count(), 2);
      assert.match(await rows.nth(0).innerText(), /^Hot, Cold\s+Kitchen/);
      assert.match(await rows.nth(1).innerText(), /^Bar\s+Bar/);
      // Local choices: the empty one, then every queue of the private cupsd.
      const choices = await app.page.locator('#printer-map-0 option').allInnerTexts();
      assert.equal(choices[0], '-- Select Printer --');
      assert.ok(choices.includes('Kitchen') && choices.includes('Receipt'), choices.join());
      // The exact match is proposed and mapped at once; "Bar" has no proposal.
      assert.equal(await app.page.inputValue('#printer-map-0'), 'Kitchen');
      assert.equal(await app.page.inputValue('#printer-map-1'), '');
      assert.equal(await app.page.isChecked('#thermal-checkbox-0'), true);
      await app.advance(1000);
      const delayed = await waitFor(() => app.calls.since(mark, 'save_config').at(-1), { what: 'the mapping save' });
      assert.deepEqual(delayed.payload.config.printerMappings, { Kitchen: { printerName: 'Kitchen', isThermal: true } });

      // A choice in the table is saved at once.
      const before = app.calls.mark();
      await app.page.selectOption('#printer-map-1', 'Receipt');
      const immediate = await waitFor(() => app.calls.since(before, 'save_config')[0], { what: 'the immediate save' });
      assert.deepEqual(immediate.payload.config.printerMappings, {
        Kitchen: { printerName: 'Kitchen', isThermal: true },
        Bar: { printerName: 'Receipt', isThermal: true },
      });
      const unchecked = app.calls.mark();
      await app.page.uncheck('#thermal-checkbox-1');
      const thermal = await waitFor(() => app.calls.since(unchecked, 'save_config')[0], { what: 'the thermal save' });
      assert.deepEqual(thermal.payload.config.printerMappings.Bar, { printerName: 'Receipt', isThermal: false });
      // The empty choice removes the entry.
      const cleared = app.calls.mark();
      await app.page.selectOption('#printer-map-0', '');
      const removal = await waitFor(() => app.calls.since(cleared, 'save_config')[0], { what: 'the removal save' });
      assert.deepEqual(Object.keys(removal.payload.config.printerMappings), ['Bar']);

      // The additional rows offer the kitchens and the sorted local printers.
      const section = app.page.locator('#additional-printers');
      assert.match(await section.innerText(), /No extra printers added\. Click "Add printer for kitchen" to send the same KOT to another printer\./);
      assert.deepEqual(await app.page.evaluate(() => window.currentMappedPrinters.map((r) => r.apiPrinter.name)), ['Kitchen', 'Bar']);
    } finally {
      await app.close();
    }
  });

  it('restores saved mappings: a text value, an unchecked box, and a printer no longer offered', async () => {
    await host.serverAnswer('/api/printer-details', {
      status: 200,
      json: [{ name: 'Kitchen' }, { name: 'Bar' }, { name: 'Gone' }],
    });
    host.writeConfig(
      savedConfig({
        domainUrl: host.info.server_url,
        printerMappings: {
          Kitchen: 'Receipt',
          Bar: { printerName: 'Kitchen', isThermal: false },
          Gone: { printerName: 'no-such-queue', isThermal: true },
          Elsewhere: 'Kitchen',
        },
      }),
    );
    const app = await openPage(browser, host);
    try {
      await app.advance(0);
      assert.equal(await app.page.inputValue('#printer-map-0'), 'Receipt');
      assert.equal(await app.page.isChecked('#thermal-checkbox-0'), true);
      assert.equal(await app.page.inputValue('#printer-map-1'), 'Kitchen');
      assert.equal(await app.page.isChecked('#thermal-checkbox-1'), false);
      assert.equal(await app.page.inputValue('#printer-map-2'), '');
      await app.advance(1000);
      await waitFor(() => app.calls.of('save_config').length >= 4, { what: 'the write-back' });
      assert.deepEqual(app.calls.of('save_config').at(-1).payload.config.printerMappings, {
        Kitchen: { printerName: 'Receipt', isThermal: true },
        Bar: { printerName: 'Kitchen', isThermal: false },
        Elsewhere: 'Kitchen',
      });
    } finally {
      await app.close();
    }
  });

  it('shows the no-printers panel with a link that opens in the system browser', async (t) => {
    await host.serverAnswer('/api/printer-details', { status: 200, json: [] });
    const app = await openPage(browser, host);
    try {
      if (!(await pluginScriptsPresent(app.page))) return t.skip('the host adds no plug-in page scripts');
      await app.page.fill('#domainUrl', `${host.info.server_url}/`);
      await app.page.fill('#key', DEFAULT_KEY);
      await refresh(app);
      const panel = app.page.locator('#printer-setup-result');
      assert.match(await panel.innerText(), /No direct print printers found\. Only printers with Printing Choice Direct Print are shown\./);
      const link = panel.locator('a');
      // The trailing "/" is removed (a second one would stay: see markup.test.js).
      const expected = `${host.info.server_url}/settings?tab=printer`;
      assert.equal(await link.innerText(), expected);
      assert.equal(await link.getAttribute('href'), expected);
      assert.equal(await link.getAttribute('target'), '_blank');
      const pageUrl = app.page.url();
      await link.click();
      await waitFor(async () => (await host.state()).opened_urls.includes(expected), { what: 'the opened link' });
      assert.equal(app.page.url(), pageUrl);
    } finally {
      await app.close();
    }
  });

  it('shows the server\'s failure in the error panel, as text', async () => {
    await host.serverAnswer('/api/printer-details', { status: 500, body: `${HOSTILE} & broken` });
    const app = await openWithForm();
    try {
      await refresh(app);
      const panel = app.page.locator('#printer-setup-result');
      const text = await panel.innerText();
      assert.match(text, /Failed to fetch printers/);
      assert.match(text, /Error Type:\s+api_error/);
      assert.match(text, /Status Code:\s+500/);
      assert.match(text, /What this means: Internal Server Error - The API server encountered an error/);
      assert.ok(text.includes(`API Response Body:\n${HOSTILE} & broken`), text);
      assert.match(text, /Response Headers:/);
      assert.equal(await panel.locator('img').count(), 0);
      assert.deepEqual(app.dialogs, []);
      // An unreachable server is a network error without status or body.
      await app.page.fill('#domainUrl', 'http://127.0.0.1:9');
      await refresh(app);
      const network = await panel.innerText();
      assert.match(network, /Error Type:\s+network_error/);
      assert.doesNotMatch(network, /Status Code:|API Response Body:|Response Headers:/);
    } finally {
      await app.close();
    }
  });

  it('shows hostile printer and kitchen names as text and runs nothing', async () => {
    await host.serverAnswer('/api/printer-details', {
      status: 200,
      json: [{ name: HOSTILE, kot_details: [{ name: `"><script>window.__ran=1</script>` }] }],
    });
    const app = await openWithForm();
    try {
      await refresh(app);
      const table = app.page.locator('[data-mapping-table]');
      const text = await table.innerText();
      assert.ok(text.includes(HOSTILE), text);
      assert.ok(text.includes('"><script>window.__ran=1</script>'), text);
      assert.equal(await app.page.locator('#printer-setup-result img, #printer-setup-result script').count(), 0);
      // The kitchen choice of the additional rows shows the name as text too.
      await app.page.click('text=Add printer for kitchen');
      const options = await app.page.locator('#additional-printers select.additional-kitchen option').allInnerTexts();
      assert.ok(options.includes('"><script>window.__ran=1</script>'), options.join());
      assert.equal(await app.page.evaluate(() => window.__ran), undefined);
      assert.deepEqual(app.dialogs, []);
    } finally {
      await app.close();
    }
  });

  it('runs the four printer tests on the private cupsd and reports each in a notification', async (t) => {
    await host.serverAnswer('/api/printer-details', {
      status: 200,
      json: [{ name: 'Kitchen', kot_details: [{ name: 'Hot' }, { name: 'Cold' }] }, { name: 'Bar' }],
    });
    const app = await openPage(browser, host, { dialogs: ['dismiss'] });
    try {
      if (!(await pluginScriptsPresent(app.page))) return t.skip('the host adds no plug-in page scripts');
      await app.page.fill('#domainUrl', host.info.server_url);
      await app.page.fill('#key', DEFAULT_KEY);
      await refresh(app);
      const seen = (await notifications()).length;
      const next = async (count) => {
        const all = await waitFor(async () => {
          const list = await notifications();
          return list.length >= seen + count && list;
        }, { what: `${count} notification(s)` });
        return all.slice(seen);
      };

      // No printer chosen in the second row.
      await app.page.click('#test-print-1');
      assert.deepEqual((await next(1))[0], { title: 'Printer Selection Required', body: 'Please select a printer first' });

      await app.page.click('#test-print-0');
      assert.deepEqual((await next(2))[1], { title: 'Test Print Successful', body: 'Kitchen: Hot, Cold\nPrinter: Kitchen' });
      await waitFor(async () => (await host.printerJobs('Kitchen')).some((b) => b.includes('=== TEST PRINT ===')), {
        what: 'the test print at the printer',
      });

      await app.page.click('#test-unicode-0');
      const unicode = (await next(4)).slice(2);
      assert.deepEqual(unicode[0], {
        title: 'Testing Unicode Support',
        body: 'Testing printer: Kitchen\n\nThis will print test characters from multiple languages.',
      });
      assert.equal(unicode[1].title, 'Unicode Test Printed');
      const lines = unicode[1].body.split('\n');
      assert.deepEqual(lines.slice(0, 3), ['Printer: Kitchen', '', 'Test characters printed:']);
      assert.equal(lines.length, 3 + 8 + 2);
      assert.match(lines[3], /^Hindi: /);
      assert.equal(lines.at(-1), 'Please check the printed output to verify if characters printed correctly.');

      // The drawer test needs the running service.
      await app.page.click('#test-drawer-0');
      assert.deepEqual((await next(5))[4], { title: 'Service Required', body: 'Service must be running to test drawer' });
      assert.deepEqual(app.dialogs, []);
      await app.page.click('#start-service');
      await waitFor(() => app.calls.of('update_tray_status').length > 0, { what: 'the service start' });
      const before = (await host.printerJobs('Kitchen')).length;
      await app.page.click('#test-drawer-0');
      // Cancel chooses pin 2.
      assert.deepEqual((await next(6))[5], { title: 'Cash Drawer Opened', body: 'Printer: Kitchen\nPin: 2' });
      assert.deepEqual(app.dialogs, [
        { type: 'confirm', message: 'Test Cash Drawer on Kitchen\n\nClick OK for Pin 1\nClick Cancel for Pin 2' },
      ]);
      const pulse = Buffer.from([0x1b, 0x70, 0x00, 25, 250]);
      await waitFor(async () => (await host.printerJobs('Kitchen')).slice(before).some((b) => b.includes(pulse)), {
        what: 'the pin 2 pulse at the printer',
      });
      assert.deepEqual(app.calls.of('open_drawer')[0].payload, { printerName: 'Kitchen', pinValue: false });

      // The KOT test has no button; the page publishes it.
      await app.page.evaluate(() => window.testKOTPrint('Kitchen'));
      assert.deepEqual((await next(7))[6], { title: 'KOT Test Print Successful', body: 'Printed to: Kitchen' });
      await app.page.evaluate(() => window.testKOTPrint('   '));
      assert.deepEqual((await next(8))[7], { title: 'Printer Selection Required', body: 'Please select a printer first' });

      // A printer that does not exist fails with the core's text.
      await app.page.evaluate(() => window.testPrintKitchenName('Hot', 'missing'));
      const failed = (await next(9))[8];
      assert.equal(failed.title, 'Test Print Failed');
      assert.match(failed.body, /^Printer: missing\nError: \S/);
    } finally {
      await app.close();
    }
  });

  it('saves additional printers for a kitchen and restores them', async () => {
    await host.serverAnswer('/api/printer-details', { status: 200, json: [{ name: 'Kitchen', kot_details: [{ name: 'Hot' }] }] });
    const app = await openWithForm();
    try {
      await refresh(app);
      await app.advance(2000);
      const mark = app.calls.mark();
      await app.page.click('text=Add printer for kitchen');
      // Adding a row saves nothing.
      await app.advance(2000);
      assert.equal(app.calls.since(mark, 'save_config').length, 0);
      await app.page.selectOption('select.additional-kitchen', 'Kitchen');
      await app.page.selectOption('select.additional-printer', 'Receipt');
      const saved = await waitFor(() => app.calls.since(mark, 'save_config').length === 2 && app.calls.since(mark, 'save_config'), {
        what: 'two row saves',
      });
      // An incomplete row is never sent.
      assert.deepEqual(saved[0].payload.config.additionalPrinterMappings, []);
      assert.deepEqual(saved[1].payload.config.additionalPrinterMappings, [{ kitchenAlias: 'Kitchen', printerName: 'Receipt' }]);
      // The file is written once the core has handled the call.
      await waitFor(() => {
        try {
          return host.readConfig().additionalPrinterMappings?.[0]?.printerName === 'Receipt';
        } catch {
          return false;
        }
      }, { what: 'the saved rows' });
      assert.deepEqual(host.readConfig().additionalPrinterMappings, [{ kitchenAlias: 'Kitchen', printerName: 'Receipt' }]);
    } finally {
      await app.close();
    }

    // The next start brings the row back, with its choices.
    const again = await openPage(browser, host);
    try {
      await again.advance(0);
      assert.equal(await again.page.inputValue('select.additional-kitchen'), 'Kitchen');
      assert.equal(await again.page.inputValue('select.additional-printer'), 'Receipt');
      const mark = again.calls.mark();
      await again.page.click('button[title="Remove row"]');
      const removal = await waitFor(() => again.calls.since(mark, 'save_config')[0], { what: 'the removal save' });
      assert.deepEqual(removal.payload.config.additionalPrinterMappings, []);
    } finally {
      await again.close();
    }
  });
  it('offers each server printer once among the extra rows\' kitchens, also two of the same name, load after load', async () => {
    const kitchen = (name) => ({ name: 'Kitchen', kot_details: [{ name }] });
    const loads = [
      { printers: [{ name: 'A' }, kitchen('Hot'), kitchen('Cold'), { name: 'Z' }], shown: ['A', 'Hot', 'Cold', 'Z'] },
      { printers: [{ name: 'Z' }, kitchen('Cold'), { name: 'A' }], shown: ['Z', 'Cold', 'A'] },
      { printers: [kitchen('Cold'), { name: 'Z' }, kitchen('Hot'), { name: 'A' }], shown: ['Cold', 'Z', 'Hot', 'A'] },
    ];
    const app = await openWithForm();
    try {
      for (const load of loads) {
        await host.serverAnswer('/api/printer-details', { status: 200, json: load.printers });
        await refresh(app);
        if ((await app.page.locator('select.additional-kitchen').count()) === 0) await app.page.click('text=Add printer for kitchen');
        const options = app.page.locator('select.additional-kitchen option');
        assert.deepEqual(await options.allInnerTexts(), ['-- Select kitchen --', ...load.shown]);
        assert.deepEqual(await options.evaluateAll((list) => list.map((o) => o.value)), ['', ...load.printers.map((p) => p.name)]);
      }
    } finally {
      await app.close();
    }
  });
});
