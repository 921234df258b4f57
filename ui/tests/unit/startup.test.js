// The load sequence without a browser: the saved mappings as the page keeps
// them, and the order of the calls.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it, mock } from 'node:test';
import { loadMappings, loadSequence } from '../../src/page/startup.js';
import { FakeBridge, pageState } from './fake_bridge.js';

describe('start-up', () => {
  it('keeps text mappings, rewrites objects and drops everything else', () => {
    const cases = [
      [{ A: 'Kitchen' }, { A: 'Kitchen' }],
      [{ A: '' }, { A: '' }],
      [{ A: { printerName: 'K' } }, { A: { printerName: 'K', isThermal: true } }],
      [{ A: { printerName: 'K', isThermal: false } }, { A: { printerName: 'K', isThermal: false } }],
      // only exactly false is false
      [{ A: { printerName: 'K', isThermal: 0 } }, { A: { printerName: 'K', isThermal: true } }],
      [{ A: { printerName: 'K', isThermal: true, extra: 1 } }, { A: { printerName: 'K', isThermal: true } }],
      // an object without a printer still counts as an entry
      [{ A: { isThermal: true } }, { A: '' }],
      [{ A: { printerName: '' } }, { A: '' }],
      [{ A: { printerName: 7 } }, { A: '' }],
      [{ A: null, B: 3, C: true, D: ['K'] }, {}],
      [{}, {}],
    ];
    for (const [stored, kept] of cases) assert.deepEqual(loadMappings(stored), kept, JSON.stringify(stored));
  });

  describe('the load sequence', () => {
    beforeEach(() => mock.timers.enable({ apis: ['setInterval', 'setTimeout'] }));
    afterEach(() => mock.timers.reset());

    // Answers each call of the sequence in turn, as the core would.
    async function run(bridge, answers) {
      const state = pageState();
      const done = loadSequence(bridge, state);
      for (const [cmd, value, refused] of answers) {
        if (refused) await bridge.refuse(cmd, value);
        else await bridge.answer(cmd, value);
      }
      await done;
      return state;
    }

    it('restores a complete configuration and starts the service', async () => {
      const bridge = new FakeBridge();
      const config = {
        domainUrl: 'http://pos.example',
        key: 'abc',
        printerMappings: { Kitchen: { printerName: 'K', isThermal: false }, Lost: null },
        additionalPrinterMappings: [{ kitchenAlias: 'Kitchen' }],
        openDrawerAfterPrint: null,
      };
      const state = await run(bridge, [
        ['get_config_path_command', '/c/config.json'],
        ['get_app_identifier', 'com.kestrovane.printer'],
        ['get_config', config],
        ['fetch_printers', { success: true, printers: [], mappedPrinters: [] }],
        ['save_config', { success: true }],
        ['set_polling_status'],
        ['update_tray_status'],
        ['get_app_version', '3.0.3'],
        ['check_for_updates', { success: true, has_update: false }],
        ['is_autostart_enabled', { success: true, enabled: true }],
      ]);
      assert.deepEqual(bridge.names().filter((n) => n !== 'get_latest_logs'), [
        'get_config_path_command',
        'get_app_identifier',
        'get_config',
        'fetch_printers',
        'save_config',
        'set_polling_status',
        'update_tray_status',
        'get_app_version',
        'check_for_updates',
        'is_autostart_enabled',
      ]);
      assert.deepEqual(bridge.of('get_config')[0].args, { configPath: '/c/config.json' });
      // The load-time check leaves the update host to the core.
      assert.deepEqual(bridge.of('check_for_updates')[0].args, { username: 'kestrovane' });
      // A key of 3 characters: the load does not validate.
      assert.equal(state.isServiceRunning.value, true);
      assert.equal(state.statusMessage.value, '✅ Print Service Active - Polling for print jobs every 3 seconds');
      assert.deepEqual(state.printerMappings.value, { Kitchen: { printerName: 'K', isThermal: false } });
      assert.deepEqual(state.additionalPrinterMappings.value, [{ kitchenAlias: 'Kitchen', printerName: '' }]);
      assert.equal(state.openDrawerAfterPrint.value, null);
      assert.equal(state.drawerPin.value, false);
      assert.equal(state.appVersion.value, '3.0.3');
      assert.equal(state.updateCheckResult.value, null);
      assert.equal(state.autostartEnabled.value, true);
      assert.equal(state.showFooter.value, true);
    });

    it('takes the address from the environment and starts nothing without mappings', async () => {
      const bridge = new FakeBridge();
      const state = await run(bridge, [
        ['get_config_path_command', '/c/config.json'],
        ['get_app_identifier', 'other', true],
        ['get_config', { domainUrl: '', key: '', printerMappings: {} }],
        ['get_environment_domain_url', 'http://env.example'],
        ['get_app_version', 'no such command', true],
        ['check_for_updates', { success: true, has_update: true, latest_version: '4.0.0' }],
        ['is_autostart_enabled', 'refused', true],
      ]);
      assert.equal(state.domainUrl.value, 'http://env.example');
      assert.equal(bridge.of('fetch_printers').length, 0);
      assert.equal(state.appVersion.value, '3.0.2');
      assert.equal(state.updateCheckResult.value.latest_version, '4.0.0');
      assert.equal(state.autostartEnabled.value, false);
      assert.equal(state.showFooter.value, false);
    });

    it('stops at a configuration that does not load', async () => {
      const bridge = new FakeBridge();
      const state = await run(bridge, [
        ['get_config_path_command', '/c/config.json'],
        ['get_app_identifier', 'com.kestrovane.printer'],
        ['get_config', 'Failed to parse config: expected value', true],
      ]);
      assert.equal(bridge.names().at(-1), 'get_config');
      assert.equal(state.statusMessage.value, '❌ Error loading configuration: Failed to parse config: expected value');
    });
  });
});
