// The Printer Setup card's logic without a browser: what a row starts with,
// the choices of the extra rows, and the printer tests' refusals and reports.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  buildMappingOptions,
  mappingPreset,
  testCashDrawerForPrinter,
  testKOTPrint,
  testPrintKitchenName,
  testUnicodeSupport,
} from '../../src/page/printers.js';
import { FakeBridge, pageState } from './fake_bridge.js';

describe('printer setup', () => {
  it('presets a row from its saved entry', () => {
    const cases = [
      [undefined, { printer: '', thermal: true }],
      ['Kitchen', { printer: 'Kitchen', thermal: true }],
      ['', { printer: '', thermal: true }],
      [{ printerName: 'K', isThermal: false }, { printer: 'K', thermal: false }],
      [{ printerName: 'K' }, { printer: 'K', thermal: true }],
      [{ isThermal: false }, { printer: '', thermal: false }],
    ];
    for (const [entry, preset] of cases) assert.deepEqual(mappingPreset(entry), preset, JSON.stringify(entry));
  });

  it('offers every kitchen in row order and the local printers once each, in code-unit order', () => {
    const state = pageState();
    const row = (name, kitchens, locals) => ({ apiPrinter: { name, kot_details: kitchens }, allLocalOptions: locals });
    buildMappingOptions(state, [
      row('P1', [{ name: 'Hot' }, { name: 'Cold' }], ['b', 'B', 'a']),
      row('P2', undefined, ['a', 'Z']),
    ]);
    assert.deepEqual(state.kitchenOptions.value, [
      { value: 'P1', label: 'Hot' },
      { value: 'P2', label: 'P2' },
    ]);
    assert.deepEqual(state.localPrinterOptions.value, ['B', 'Z', 'a', 'b']);
    // An empty list keeps the choices of the last table.
    buildMappingOptions(state, []);
    assert.equal(state.kitchenOptions.value.length, 2);
  });

  it('refuses a test without a printer, and the drawer test while the service is stopped', async () => {
    const required = { title: 'Printer Selection Required', body: 'Please select a printer first' };
    const cases = [
      // a blank name passes the test print and the drawer test on to the core
      { test: (b) => testPrintKitchenName(b, 'Hot', ''), shown: required },
      { test: (b) => testPrintKitchenName(b, 'Hot', ' '), call: 'test_print' },
      { test: (b) => testUnicodeSupport(b, ' '), shown: required },
      { test: (b) => testKOTPrint(b, ' '), shown: required },
      { test: (b, s) => testCashDrawerForPrinter(b, s, ''), shown: required },
      { test: (b, s) => testCashDrawerForPrinter(b, s, ' '), shown: { title: 'Service Required', body: 'Service must be running to test drawer' } },
    ];
    for (const [i, c] of cases.entries()) {
      const bridge = new FakeBridge();
      const running = c.test(bridge, pageState());
      if (c.call) {
        await bridge.answer(c.call, { success: true });
        assert.equal(bridge.of(c.call).length, 1, `case ${i}`);
      } else {
        assert.deepEqual(bridge.names(), [], `case ${i}`);
        assert.deepEqual(bridge.notifications, [c.shown], `case ${i}`);
      }
      await running;
    }
  });

  it('reports each outcome of a test in one notification', async () => {
    const bridge = new FakeBridge({ confirm: () => false });
    const state = pageState();
    state.isServiceRunning.value = true;
    const drawer = testCashDrawerForPrinter(bridge, state, 'K');
    await bridge.answer('open_drawer', { success: true });
    await drawer;
    assert.deepEqual(bridge.of('open_drawer')[0].args, { printerName: 'K', pinValue: false });

    const unicode = testUnicodeSupport(bridge, 'K');
    await bridge.answer('test_printer_unicode_support', { success: false });
    await unicode;
    const kot = testKOTPrint(bridge, 'K');
    await bridge.refuse('test_print_kot', 'Printer K is not available');
    await kot;
    const print = testPrintKitchenName(bridge, 'Hot, Cold', 'K');
    await bridge.answer('test_print', { success: false, error: 'offline' });
    await print;
    assert.deepEqual(bridge.notifications, [
      { title: 'Cash Drawer Opened', body: 'Printer: K\nPin: 2' },
      { title: 'Testing Unicode Support', body: 'Testing printer: K\n\nThis will print test characters from multiple languages.' },
      { title: 'Unicode Test Failed', body: 'Printer: K\nError: Unknown error' },
      { title: 'KOT Print Error', body: 'Error: Printer K is not available' },
      { title: 'Test Print Failed', body: 'Printer: K\nError: offline' },
    ]);
  });
});
