// The print service: the poll timer, overlapping cycles, stopping, each poll
// outcome in the status line and the job list, and the tray's status item.
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { DEFAULT_KEY, TestHost, launchBrowser, openPage, savedConfig, waitFor } from './support/harness.js';

const job = (id, printer, text) => ({
  id,
  payload_type: 'thermal_report',
  payload_data: text,
  printer: { name: printer, print_format: 'thermal80mm' },
});

describe('print service', () => {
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
  beforeEach(() =>
    host.writeConfig(
      savedConfig({
        domainUrl: host.info.server_url,
        printerMappings: {
          Kitchen: { printerName: 'Kitchen', isThermal: true },
          Ghost: { printerName: 'no-such-queue', isThermal: true },
        },
      }),
    ),
  );

  // A page whose saved configuration started the service on load.
  async function running() {
    const app = await openPage(browser, host);
    assert.equal(await app.text('#service-pill'), 'Print Service Active');
    return app;
  }

  async function trayStatus() {
    const { tray, polling_active: active } = await host.state();
    return { active, item: tray.menu.map((m) => m.text).find((t) => t.startsWith('Status: ')) };
  }

  it('polls one period after the start and every period after, until stopped', async () => {
    const app = await running();
    try {
      assert.deepEqual(app.calls.of('set_polling_status').map((c) => c.payload), [{ isActive: true }]);
      assert.deepEqual(await trayStatus(), { active: true, item: 'Status: Polling Active' });
      await app.advance(2999);
      assert.equal(app.calls.of('poll_print_jobs').length, 0);
      await app.advance(1);
      assert.equal(app.calls.of('poll_print_jobs').length, 1);
      assert.deepEqual(app.calls.of('poll_print_jobs')[0].payload, { domainUrl: host.info.server_url, key: DEFAULT_KEY });
      await waitFor(async () => (await app.text('#service-status')).startsWith('⏳'), { what: 'the first reply' });
      assert.match(await app.text('#service-status'), /^⏳ No jobs pending - Last check: \d{1,2}:\d\d:\d\d/);
      await app.advance(6000);
      assert.equal(app.calls.of('poll_print_jobs').length, 3);

      // Edits made after "Configure" reach the next tick, trimmed.
      await app.page.click('text=Configure');
      await app.page.fill('#domainUrl', `  ${host.info.server_url}  `);
      await app.advance(3000);
      assert.equal(app.calls.of('poll_print_jobs').at(-1).payload.domainUrl, host.info.server_url);
      await app.page.click('text=Done');

      await app.page.click('#stop-service');
      await waitFor(async () => (await app.page.locator('#service-status').innerText()) === '⏹️ Print service stopped', {
        what: 'the stop',
      });
      assert.deepEqual(app.calls.of('set_polling_status').map((c) => c.payload), [{ isActive: true }, { isActive: false }]);
      assert.equal(app.calls.of('update_tray_status').length, 2);
      assert.deepEqual(await trayStatus(), { active: false, item: 'Status: Polling Inactive' });
      assert.equal(await app.text('#service-pill'), 'Disconnected');
      assert.equal(await app.page.locator('#minimize-to-tray').count(), 0);
      const polls = app.calls.of('poll_print_jobs').length;
      await app.advance(9000);
      assert.equal(app.calls.of('poll_print_jobs').length, polls);

      // Start, stop, start: one poll timer.
      await app.page.click('#start-service');
      await waitFor(() => app.calls.of('update_tray_status').length === 3, { what: 'the restart' });
      assert.equal(await app.text('#status-message'), '✅ Configuration saved successfully!');
      await app.advance(6000);
      assert.equal(app.calls.of('poll_print_jobs').length, polls + 2);
    } finally {
      await app.close();
    }
  });

  it('does not wait for a slow cycle before the next tick', async () => {
    const app = await running();
    try {
      await host.queuePull({ status: 204, body: '', delay_ms: 1500 });
      await app.advance(3000);
      await app.advance(3000);
      // Both calls are out before the first answer came back.
      assert.equal(app.calls.of('poll_print_jobs').length, 2);
      assert.match(await app.text('#service-status'), /^🔄 Starting print service\.\.\.$|^⏳/);
      await waitFor(async () => (await host.serverRequests()).filter((r) => r.path.startsWith('/api/print-jobs/pull-multiple')).length >= 2, {
        what: 'two pulls at the server',
      });
      // Both replies handled, so that the page ends the same way every time.
      await waitFor(() => app.console.filter((line) => line.includes('Poll result:')).length === 2, { what: 'both replies' });
    } finally {
      await app.close();
    }
  });

  it('shows every outcome of a poll in the status line', async () => {
    const app = await running();
    try {
      const cases = [
        { answer: { status: 204, body: '' }, shown: /^⏳ No jobs pending - Last check: / },
        { answer: { status: 200, json: [] }, shown: /^✅ Polling active - Last check: / },
        { answer: { status: 401, body: 'bad key' }, shown: /^❌ Poll error \(401\) - Last check: / },
        { answer: { status: 200, body: 'not json', content_type: 'text/plain' }, shown: /^❌ Polling error: "Failed to parse response: .*"$/ },
        // Only skipped or failed jobs: no print completed.
        { answer: { status: 200, json: [job(7, 'Ghost', 'lost')] }, shown: /^✅ Polling active - Last check: / },
      ];
      for (const c of cases) {
        await host.queuePull(c.answer);
        const polls = app.calls.of('poll_print_jobs').length;
        await app.advance(3000);
        assert.equal(app.calls.of('poll_print_jobs').length, polls + 1);
        await waitFor(async () => c.shown.test(await app.text('#service-status')), {
          what: `${JSON.stringify(c.answer)} → ${c.shown}`,
        });
      }
      assert.equal(await app.page.locator('#recent-jobs').count(), 0);
    } finally {
      await app.close();
    }
  });

  it('lists the printed and failed jobs of a cycle, newest first, and truncates', async () => {
    const app = await running();
    try {
      const long = 'x'.repeat(61);
      const exact = 'y'.repeat(60);
      await host.queuePull({ status: 200, json: [job(1, 'Kitchen', long), job(2, 'Ghost', 'never printed')] });
      await app.advance(3000);
      await waitFor(async () => (await app.text('#service-status')).startsWith('✅ Print completed!'), { what: 'the print' });
      assert.match(await app.text('#service-status'), /^✅ Print completed! 1 job\(s\) processed - \d/);
      // Every printed or failed entry of the reply is listed, the reply's last
      // one first; a failure before printing carries no payload.
      const entries = app.page.locator('.recent-job');
      const statuses = await entries.evaluateAll((list) => list.map((e) => e.dataset.status));
      assert.ok(statuses.length >= 2, statuses.join());
      assert.equal(statuses.filter((s) => s === 'completed').length, 1, statuses.join());
      const done = entries.filter({ has: app.page.locator('text=✓') });
      assert.equal(await done.locator('.job-content').innerText(), 'x'.repeat(60) + '...');
      assert.equal(await done.locator('.job-printer').innerText(), 'Kitchen');
      const failed = entries.and(app.page.locator('[data-status="failed"]'));
      for (const content of await failed.locator('.job-content').allInnerTexts()) assert.equal(content, 'Print job content');
      assert.equal(await app.text('#recent-jobs-count'), String(statuses.length));

      // The bytes reached the test printer and the server got the report.
      // (CUPS delivers after it has accepted the job; a report is wrapped at
      // the paper's width, so look for a part of the text)
      await waitFor(async () => (await host.printerJobs('Kitchen')).some((b) => b.includes(Buffer.from('x'.repeat(30)))), {
        what: 'the bytes at the test printer',
      });
      const reports = (await host.serverRequests()).filter((r) => r.method === 'PATCH');
      assert.ok(reports.some((r) => r.path === '/api/print-jobs/1'), JSON.stringify(reports));

      const batch = Array.from({ length: 7 }, (_, i) => job(10 + i, 'Kitchen', i === 6 ? exact : `job ${i}`));
      await host.queuePull({ status: 200, json: batch });
      await app.advance(3000);
      const total = statuses.length + 7;
      await waitFor(async () => (await app.text('#recent-jobs-count')) === String(total), { what: `${total} entries` });
      assert.equal(await entries.count(), 8);
      // The later reply stands above the earlier one, its last job first.
      assert.equal(await entries.nth(0).locator('.job-content').innerText(), exact);
      assert.match(await entries.nth(0).innerText(), /^✓\s*#1\b/);
      assert.equal(await entries.nth(6).locator('.job-content').innerText(), 'job 0');
      assert.match(await entries.nth(7).innerText(), /#8\b/);
      assert.equal(await app.text('#recent-jobs-more'), `Showing latest 8 jobs of ${total} total`);
      await app.page.click('text=Clear All');
      assert.equal(await app.page.locator('#recent-jobs').count(), 0);
    } finally {
      await app.close();
    }
  });

  it('refuses to start with an invalid form', async () => {
    host.removeConfig();
    const app = await openPage(browser, host);
    try {
      await app.page.click('#start-service');
      assert.equal(await app.text('#validation-error'), '❌ Domain URL is required.');
      assert.equal(app.calls.of('save_config').length, 0);
      assert.equal(app.calls.of('set_polling_status').length, 0);
    } finally {
      await app.close();
    }
  });

  it('stays stopped when the configuration cannot be saved, and tells the core', async () => {
    // A file where the configuration folder belongs: the folder cannot be
    // made, so the page has no configuration path and every save fails.
    const folder = dirname(host.configFile);
    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, 'not a folder');
    const app = await openPage(browser, host, { until: 'get_config_path_command' });
    try {
      await app.page.fill('#domainUrl', host.info.server_url);
      await app.page.fill('#key', DEFAULT_KEY);
      await app.page.click('#start-service');
      await waitFor(() => app.calls.of('set_polling_status').length === 1, { what: 'the polling flag' });
      assert.deepEqual(app.calls.of('set_polling_status')[0].payload, { isActive: false });
      assert.equal(await app.text('#status-message'), '❌ Error saving configuration: Failed to save configuration');
      assert.equal(await app.page.locator('#service-status').count(), 0);
      assert.equal(await app.text('#service-pill'), 'Disconnected');
      await app.advance(6000);
      assert.equal(app.calls.of('update_tray_status').length, 0);
      assert.equal(app.calls.of('poll_print_jobs').length, 0);
    } finally {
      await app.close();
      rmSync(folder, { force: true });
    }
  });

  it('a failed save of a second click ends the first start, so nothing polls while the page shows Stopped', async () => {
    host.removeConfig();
    let saves = 0;
    const app = await openPage(browser, host, {
      prepare: (page) =>
        page.route('**/__bridge/invoke*', async (route) => {
          const message = JSON.parse(route.request().postData() ?? '{}');
          if (message.cmd !== 'save_config') return route.continue();
          saves++;
          // The first save is answered late, so that the button is pressed
          // again meanwhile; the second cannot be written.
          if (saves === 1) await new Promise((r) => setTimeout(r, 300));
          if (saves === 2) message.payload.configPath = '/proc/kestrovane-no-such-folder/config.json';
          return route.continue({ postData: JSON.stringify(message) });
        }),
    });
    try {
      await app.page.fill('#domainUrl', host.info.server_url);
      await app.page.fill('#key', DEFAULT_KEY);
      await app.page.click('#start-service');
      await app.page.click('#start-service');
      await waitFor(() => app.calls.of('set_polling_status').length === 2, { what: 'both starts told the core' });
      await waitFor(async () => (await app.text('#status-message')).startsWith('❌'), { what: 'the failed save' });
      assert.equal(await app.text('#status-message'), '❌ Error saving configuration: Failed to save configuration');
      assert.deepEqual(app.calls.of('set_polling_status').map((c) => c.payload.isActive), [true, false]);
      await app.advance(9000);
      assert.equal(app.calls.of('poll_print_jobs').length, 0);
      assert.equal(await app.text('#service-pill'), 'Disconnected');
      assert.equal(await app.page.locator('#start-service').count(), 1);
      assert.equal((await host.state()).polling_active, false);
    } finally {
      await app.close();
    }
  });
});
