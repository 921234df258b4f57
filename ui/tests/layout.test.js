// The printer tables stay readable with long kitchen names, printer aliases
// and local printer names, in a large and in a small window: each printer
// choice shows "-- Select Printer --" whole, the test buttons keep to one
// line, and the extra printers' two choices share their row. Screenshots of
// both sizes are left in build/page-shots/ to be looked at.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { DEFAULT_KEY, TestHost, launchBrowser, openPage, repoRoot, waitFor } from './support/harness.js';

const SHOTS = join(repoRoot, 'build', 'page-shots');
const LONG_QUEUE = 'Receipt-Printer-Front-Counter-Epson-TM-T88VI-Second-Floor';

describe('printer tables in a large and a small window', () => {
  let host;
  let browser;
  before(async () => {
    [host, browser] = await Promise.all([TestHost.start(), launchBrowser()]);
    for (const name of ['Kitchen', 'Bar', LONG_QUEUE]) await host.addPrinter(name);
    await host.serverAnswer('/api/printer-details', {
      status: 200,
      json: [
        {
          name: 'Main-Kitchen-Thermal-Printer-Station-One-Ground-Floor',
          kot_details: [{ name: 'Hot Kitchen and Grill Station with Tandoor' }, { name: 'Cold Kitchen, Salads and Desserts' }],
        },
        { name: 'Bar' },
        { name: 'Pastry and Bakery Department Printer Alias', kot_details: [{ name: 'PastryAndBakeryDepartmentUpstairsKitchen' }] },
      ],
    });
    mkdirSync(SHOTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });
  beforeEach(() => host.removeConfig());

  for (const viewport of [
    { width: 1200, height: 900 },
    { width: 800, height: 600 },
  ]) {
    it(`reads well at ${viewport.width} x ${viewport.height}`, async () => {
      const app = await openPage(browser, host, { viewport });
      try {
        await app.page.fill('#domainUrl', host.info.server_url);
        await app.page.fill('#key', DEFAULT_KEY);
        await app.page.click('text=Refresh Printers');
        await waitFor(async () => (await app.page.locator('[data-mapping-table]').count()) === 1, { what: 'the table' });
        await app.advance(0);
        await app.page.click('text=Add printer for kitchen');
        await app.page.click('text=Add printer for kitchen');
        await app.page.selectOption('select.additional-kitchen >> nth=0', 'Pastry and Bakery Department Printer Alias');
        await app.page.selectOption('select.additional-printer >> nth=0', LONG_QUEUE);
        await app.page.locator('#printer-setup-card').screenshot({ path: join(SHOTS, `printer-setup-${viewport.width}x${viewport.height}.png`) });

        const measured = await app.page.evaluate(() => {
          const context = document.createElement('canvas').getContext('2d');
          // What the text of a choice needs: its own width, the padding and the arrow.
          const needs = (select, text) => {
            const style = getComputedStyle(select);
            context.font = style.font;
            return context.measureText(text).width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + 16;
          };
          const overflows = (el) => el.scrollWidth > el.clientWidth + 1;
          const mapping = document.querySelector('[data-mapping-table]');
          const extra = document.querySelector('#additional-printers');
          return {
            choices: [...mapping.querySelectorAll('select')].map((s) => ({ width: s.offsetWidth, needs: needs(s, '-- Select Printer --') })),
            buttons: [...mapping.querySelectorAll('td button')].map((b) => ({
              text: b.innerText,
              height: b.offsetHeight,
              line: parseFloat(getComputedStyle(b).lineHeight),
            })),
            tableOverflows: overflows(mapping.querySelector('.overflow-x-auto')),
            kitchens: [...extra.querySelectorAll('select.additional-kitchen')].map((s) => ({ width: s.offsetWidth, needs: needs(s, '-- Select kitchen --') })),
            printers: [...extra.querySelectorAll('select.additional-printer')].map((s) => s.offsetWidth),
            extraOverflows: overflows(extra.querySelector('.overflow-x-auto')),
          };
        });
        for (const choice of measured.choices) assert.ok(choice.width >= choice.needs, JSON.stringify(choice));
        for (const button of measured.buttons) assert.ok(button.height < 2 * button.line, JSON.stringify(button));
        assert.equal(measured.tableOverflows, false);
        measured.kitchens.forEach((kitchen, i) => {
          assert.ok(kitchen.width >= kitchen.needs, JSON.stringify(kitchen));
          assert.ok(Math.abs(kitchen.width - measured.printers[i]) <= 2, JSON.stringify(measured));
        });
        assert.equal(measured.extraOverflows, false);
      } finally {
        await app.close();
      }
    });
  }
});
