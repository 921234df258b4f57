// The connection fields' validation, the record a save sends, and the delayed
// saves after each change.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it, mock } from 'node:test';
import { saveArguments, validateForm, watchForSaves } from '../../src/page/settings.js';
import { FakeBridge, pageState, settle } from './fake_bridge.js';

describe('validation', () => {
  it('needs an address and a key of 10 to 30 characters as typed', () => {
    const domainRequired = '❌ Domain URL is required.';
    const keyRule = '❌ Key is required and must be 10-30 characters.';
    const cases = [
      ['', '0123456789', domainRequired],
      ['   ', '0123456789', domainRequired],
      ['x', '', keyRule],
      ['x', ' '.repeat(12), keyRule],
      ['x', '012345678', keyRule],
      ['x', '0'.repeat(31), keyRule],
      ['x', '0123456789', ''],
      ['x', '0'.repeat(30), ''],
      // blanks count towards the length
      ['not even an address', '01234567  ', ''],
    ];
    for (const [url, key, error] of cases) {
      const state = pageState();
      state.validationError.value = 'earlier';
      state.domainUrl.value = url;
      state.key.value = key;
      assert.equal(validateForm(state), error === '', JSON.stringify([url, key]));
      assert.equal(state.validationError.value, error, JSON.stringify([url, key]));
    }
  });
});

describe('saving', () => {
  it('sends the trimmed fields, both mapping forms, and only complete extra rows', () => {
    const state = pageState();
    state.configPath.value = '/home/u/.config/kestrovane-printer/config.json';
    state.domainUrl.value = '  https://pos.example/  ';
    state.key.value = ' 01234567  ';
    state.printerMappings.value = { Kitchen: { printerName: 'K1', isThermal: false }, Bar: 'B1', Empty: '' };
    state.additionalPrinterMappings.value = [
      { kitchenAlias: 'Kitchen', printerName: 'K2' },
      { kitchenAlias: '', printerName: 'K3' },
      { kitchenAlias: 'Bar', printerName: '' },
    ];
    state.openDrawerAfterPrint.value = null;
    state.drawerPin.value = true;
    const args = saveArguments(state);
    assert.deepEqual(args, {
      configPath: '/home/u/.config/kestrovane-printer/config.json',
      config: {
        domainUrl: 'https://pos.example/',
        key: '01234567',
        printerName: 'POS80',
        printerMappings: { Kitchen: { printerName: 'K1', isThermal: false }, Bar: 'B1', Empty: '' },
        additionalPrinterMappings: [{ kitchenAlias: 'Kitchen', printerName: 'K2' }],
        openDrawerAfterPrint: null,
        drawerPin: true,
      },
    });
    assert.deepEqual(Object.keys(args.config), [
      'domainUrl',
      'key',
      'printerName',
      'printerMappings',
      'additionalPrinterMappings',
      'openDrawerAfterPrint',
      'drawerPin',
    ]);
    // A copy: later edits do not reach a save already sent.
    state.printerMappings.value.Kitchen.printerName = 'changed';
    assert.equal(args.config.printerMappings.Kitchen.printerName, 'K1');
  });

  describe('automatic saves', () => {
    let bridge;
    let state;
    beforeEach(() => {
      mock.timers.enable({ apis: ['setTimeout'] });
      bridge = new FakeBridge();
      state = pageState();
      watchForSaves(bridge, state);
    });
    afterEach(() => mock.timers.reset());

    const saves = () => bridge.of('save_config').map((c) => c.args.config);

    it('saves one second after each change, once both fields are filled', async () => {
      state.domainUrl.value = 'http://pos.example';
      await settle();
      mock.timers.tick(2000);
      assert.equal(saves().length, 0);
      // Several changes in one step run the watcher once.
      state.key.value = '0123456789';
      state.key.value = '0123456789a';
      await settle();
      mock.timers.tick(999);
      assert.equal(saves().length, 0);
      mock.timers.tick(1);
      assert.equal(saves().length, 1);
      // Two keystrokes, two saves, each with the values of when it runs.
      state.key.value += 'b';
      await settle();
      state.key.value += 'c';
      await settle();
      // The same value again is no change.
      state.key.value = '0123456789abc';
      await settle();
      mock.timers.tick(1000);
      assert.deepEqual(saves().slice(1).map((c) => c.key), ['0123456789abc', '0123456789abc']);
    });

    it('saves the mappings after a change inside them, and the drawer settings', async () => {
      state.domainUrl.value = 'http://pos.example';
      state.key.value = '0123456789';
      await settle();
      mock.timers.tick(1000);
      assert.equal(saves().length, 1);
      // Every stored entry counts, even one like before; none while empty.
      state.printerMappings.value.Kitchen = { printerName: 'K', isThermal: true };
      await settle();
      state.printerMappings.value.Kitchen = { printerName: 'K', isThermal: true };
      await settle();
      mock.timers.tick(1000);
      assert.equal(saves().length, 3);
      delete state.printerMappings.value.Kitchen;
      await settle();
      mock.timers.tick(1000);
      assert.equal(saves().length, 3);
      state.openDrawerAfterPrint.value = true;
      await settle();
      mock.timers.tick(1000);
      assert.equal(saves().length, 4);
      assert.equal(saves().at(-1).openDrawerAfterPrint, true);
      // The extra rows are not watched.
      state.additionalPrinterMappings.value.push({ kitchenAlias: '', printerName: '' });
      await settle();
      mock.timers.tick(1000);
      assert.equal(saves().length, 4);
    });
  });
});
