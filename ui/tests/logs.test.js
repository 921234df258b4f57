// The System Logs card: shown from the first start of the service, refreshed
// every 2 seconds for the page's life, lines shown as text, the full-window view.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_KEY, TestHost, launchBrowser, openPage, waitFor } from './support/harness.js';

describe('system logs', () => {
  let host;
  let browser;
  before(async () => {
    [host, browser] = await Promise.all([TestHost.start(), launchBrowser()]);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('refreshes the log every 2 seconds, shows markup as text and fills the window on demand', async () => {
    const app = await openPage(browser, host);
    try {
      assert.equal(await app.page.locator('#logs-card').count(), 0);
      await app.advance(4000);
      assert.equal(app.calls.of('get_latest_logs').length, 0);

      const hostile = '<img src=x onerror=alert(1)> & <b>bold</b>';
      await host.appendLog(hostile);
      await app.page.fill('#domainUrl', host.info.server_url);
      await app.page.fill('#key', DEFAULT_KEY);
      await app.page.click('#start-service');
      await waitFor(() => app.calls.of('update_tray_status').length === 1, { what: 'the start' });
      const box = app.page.locator('#log-box');
      await waitFor(async () => (await box.innerText()).includes(hostile), { what: 'the hostile line' });
      assert.equal(await box.locator('img, b').count(), 0);
      assert.deepEqual(app.dialogs, []);
      assert.equal(await app.text('#platform-badge'), 'Linux');
      const lines = await box.locator(':scope > div').allInnerTexts();
      assert.ok(lines.every((line) => /^\[\d{4}-\d\d-\d\dT[^\]]+\] /.test(line)), lines.join('\n'));

      // One refresh every 2 seconds.
      const mark = app.calls.mark();
      await host.appendLog('newest line');
      await app.advance(1999);
      assert.equal(app.calls.since(mark, 'get_latest_logs').length, 0);
      await app.advance(1);
      await waitFor(async () => (await box.innerText()).trimEnd().endsWith('newest line'), { what: 'the new line' });
      // Scrolled to its end.
      for (let i = 0; i < 40; i++) await host.appendLog(`filler ${i}`);
      await app.advance(2000);
      await waitFor(async () => (await box.innerText()).includes('filler 39'), { what: 'the filler' });
      await waitFor(() => box.evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 1), {
        what: 'the scroll to the end',
      });

      // Full window and back.
      await app.page.click('#logs-full-screen');
      const box1 = await box.boundingBox();
      assert.equal(box1.width, 1200);
      assert.equal(box1.height, 900);
      assert.equal(await app.page.getAttribute('#logs-exit-full-screen', 'title'), 'Exit Full Screen Logs');
      await app.page.click('#logs-exit-full-screen');
      assert.equal(await app.page.locator('#logs-exit-full-screen').count(), 0);
      assert.ok((await box.boundingBox()).height <= 192);

      // Stopping leaves the card and its refresh; starting again adds no timer.
      await app.page.click('#stop-service');
      await waitFor(() => app.calls.of('update_tray_status').length === 2, { what: 'the stop' });
      let since = app.calls.mark();
      await app.advance(6000);
      await waitFor(() => app.calls.since(since, 'get_latest_logs').length === 3, { what: 'three refreshes' });
      await app.page.click('#start-service');
      await waitFor(() => app.calls.of('update_tray_status').length === 3, { what: 'the second start' });
      since = app.calls.mark();
      await app.advance(6000);
      await waitFor(() => app.calls.since(since, 'get_latest_logs').length >= 3, { what: 'three refreshes' });
      assert.equal(app.calls.since(since, 'get_latest_logs').length, 3);
      assert.equal(await app.page.locator('#logs-card').count(), 1);
    } finally {
      await app.close();
    }
  });
  it('changes the log box only where the log changed, and not while the page is hidden', async () => {
    const app = await openPage(browser, host);
    try {
      await app.page.fill('#domainUrl', host.info.server_url);
      await app.page.fill('#key', DEFAULT_KEY);
      await app.page.click('#start-service');
      await waitFor(() => app.calls.of('update_tray_status').length === 1, { what: 'the start' });
      // Stopped, the service writes nothing more to the log.
      await app.page.click('#stop-service');
      await waitFor(() => app.calls.of('update_tray_status').length === 2, { what: 'the stop' });
      const box = app.page.locator('#log-box');
      // Every change to the box from now on, and a mark on each line block
      // that was there before.
      const watch = () =>
        box.evaluate((el) => {
          window.__boxChanges = { added: 0, removed: 0, other: 0 };
          for (const block of el.children) block.__before = true;
          window.__boxObserver?.disconnect();
          window.__boxObserver = new MutationObserver((records) => {
            for (const r of records) {
              if (r.type !== 'childList') window.__boxChanges.other++;
              window.__boxChanges.added += r.addedNodes.length;
              window.__boxChanges.removed += r.removedNodes.length;
            }
          });
          window.__boxObserver.observe(el, { childList: true, subtree: true, attributes: true, characterData: true });
        });
      const changes = () => app.page.evaluate(() => window.__boxChanges);
      const lastLine = async () => (await box.innerText()).trimEnd().split('\n').at(-1);
      // One refresh: the marker line shows once its reply has been handled,
      // and with it every reply before it.
      const refreshUntil = async (line) => {
        await app.advance(2000);
        await waitFor(async () => (await lastLine()).endsWith(` ${line}`), { what: line });
      };

      await host.appendLog('marker 0');
      await refreshUntil('marker 0');
      await watch();
      await app.advance(2000);
      await host.appendLog('marker 1');
      await refreshUntil('marker 1');
      // The refresh without a new line changed nothing; the next appended one block.
      assert.deepEqual(await changes(), { added: 1, removed: 0, other: 0 });

      // The log at its limit of 200 lines: the oldest go as the newest come.
      for (let i = 0; i < 210; i++) await host.appendLog(`filler ${i}`);
      await refreshUntil('filler 209');
      assert.equal(await box.locator(':scope > div').count(), 200);
      await watch();
      for (let i = 0; i < 3; i++) await host.appendLog(`late ${i}`);
      await refreshUntil('late 2');
      assert.deepEqual(await changes(), { added: 3, removed: 3, other: 0 });
      const blocks = await box.evaluate((el) => [...el.children].map((b) => [b.className, b.__before === true]));
      assert.equal(blocks.length, 200);
      assert.deepEqual(blocks.slice(0, 197).filter(([, before]) => !before), []);
      assert.deepEqual(blocks.slice(197), [['mb-1', false], ['mb-1', false], ['mb-1', false]]);
      assert.ok(blocks.every(([cls]) => cls === 'mb-1'));
      await waitFor(() => box.evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1), {
        what: 'the scroll to the end',
      });

      // Hidden in the tray: the refresh goes on, the box waits; seen again, it
      // shows the newest lines at once, at its end.
      const setHidden = (hidden) =>
        app.page.evaluate((value) => {
          Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
          Object.defineProperty(document, 'visibilityState', {
            configurable: true,
            get: () => (value ? 'hidden' : 'visible'),
          });
          document.dispatchEvent(new Event('visibilitychange'));
        }, hidden);
      await setHidden(true);
      await watch();
      const hiddenMark = app.calls.mark();
      for (let i = 0; i < 3; i++) await host.appendLog(`unseen ${i}`);
      await app.advance(4000);
      await waitFor(() => app.calls.since(hiddenMark, 'get_latest_logs').length === 2, { what: 'two hidden refreshes' });
      // Time for their replies to be handled (the page's own clock is paused).
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.deepEqual(await changes(), { added: 0, removed: 0, other: 0 });
      await setHidden(false);
      assert.ok((await lastLine()).endsWith(' unseen 2'));
      assert.deepEqual(await changes(), { added: 3, removed: 3, other: 0 });
      await waitFor(() => box.evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1), {
        what: 'the scroll to the end once seen',
      });
    } finally {
      await app.close();
    }
  });
});
