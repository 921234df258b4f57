// The print service's logic without a browser: what each poll answer shows,
// and starts and stops whose calls to the core overlap.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it, mock } from 'node:test';
import { handlePollResult, startPrintService, stopPrintService } from '../../src/page/service.js';
import { FakeBridge, pageState, settle } from './fake_bridge.js';

process.env.TZ = 'UTC';

describe('poll answers', () => {
  beforeEach(() => mock.timers.enable({ apis: ['Date'], now: Date.UTC(2025, 2, 4, 10, 1, 3) }));
  afterEach(() => mock.timers.reset());

  it('shows each form of answer in the service line, and lists printed and failed jobs', () => {
    const done = (payload, printer_name) => ({ status: 'done', payload, printer_name });
    const cases = [
      {
        what: 'a cycle that printed',
        reply: {
          status: 200,
          message: 'Processed 3 jobs: 1 successful, 1 failed, 1 skipped',
          successful_jobs: 1,
          processed_jobs: [done('A', 'Kitchen'), { status: 'failed' }, { status: 'skipped', payload: 'S' }],
        },
        shown: '✅ Print completed! 1 job(s) processed - 10:01:03 AM',
        // the reply's last job first; a failure without payload or printer
        listed: [
          { content: 'Print job content', printer_name: 'Unknown Printer', timestamp: '10:01:03 AM', status: 'failed' },
          { content: 'A', printer_name: 'Kitchen', timestamp: '10:01:03 AM', status: 'completed' },
        ],
      },
      {
        what: 'a cycle without a successful print',
        reply: { status: 200, message: 'Processed 1 jobs: 0 successful, 1 failed, 0 skipped', successful_jobs: 0, processed_jobs: [{ status: 'failed' }] },
        shown: '✅ Polling active - Last check: 10:01:03 AM',
      },
      { what: 'nothing to process', reply: { status: 200, message: 'No jobs to process' }, shown: '✅ Polling active - Last check: 10:01:03 AM' },
      { what: 'no message', reply: { status: 200, successful_jobs: 2 }, shown: '✅ Polling active - Last check: 10:01:03 AM' },
      { what: 'nothing pending', reply: { status: 204, message: 'No jobs pending' }, shown: '⏳ No jobs pending - Last check: 10:01:03 AM' },
      { what: 'the server refused', reply: { status: 401, message: 'x successful' }, shown: '❌ Poll error (401) - Last check: 10:01:03 AM' },
    ];
    for (const c of cases) {
      const state = pageState();
      const earlier = { content: 'old', printer_name: 'P', timestamp: 't', status: 'completed' };
      state.recentPrintJobs.value = [earlier];
      handlePollResult(state, c.reply);
      assert.equal(state.serviceStatus.value, c.shown, c.what);
      assert.deepEqual(state.recentPrintJobs.value, [...(c.listed ?? []), earlier], c.what);
    }
  });
});

describe('starts and stops', () => {
  let bridge;
  let state;
  beforeEach(() => {
    mock.timers.enable({ apis: ['setInterval', 'setTimeout'] });
    bridge = new FakeBridge();
    state = pageState();
    state.domainUrl.value = ' http://pos.example ';
    state.key.value = '0123456789';
  });
  afterEach(() => mock.timers.reset());

  // Runs the page's timers for `ms`, letting each tick's promises settle.
  async function advance(ms) {
    for (let t = 0; t < ms; t += 500) {
      mock.timers.tick(500);
      await settle();
    }
  }

  it('starts: save, the core told, then a poll every 3 seconds', async () => {
    const start = startPrintService(bridge, state);
    await bridge.answer('save_config', { success: true });
    assert.equal(state.isServiceRunning.value, true);
    assert.equal(state.statusMessage.value, '✅ Configuration saved successfully!');
    assert.equal(state.serviceStatus.value, '🔄 Starting print service...');
    assert.equal(state.showLogs.value, true);
    await bridge.answer('set_polling_status');
    await bridge.answer('update_tray_status');
    await start;
    assert.deepEqual(bridge.names(), ['save_config', 'get_latest_logs', 'set_polling_status', 'update_tray_status']);
    assert.deepEqual(bridge.of('set_polling_status')[0].args, { isActive: true });
    await advance(2500);
    assert.equal(bridge.of('poll_print_jobs').length, 0);
    await advance(500);
    assert.deepEqual(bridge.of('poll_print_jobs').map((c) => c.args), [{ domainUrl: 'http://pos.example', key: '0123456789' }]);
  });

  it('a stop while a start waits for the core leaves no poll timer', async () => {
    const start = startPrintService(bridge, state);
    await bridge.answer('save_config', { success: true });
    const stop = stopPrintService(bridge, state);
    assert.equal(state.isServiceRunning.value, false);
    await bridge.answer('set_polling_status');
    await bridge.answer('set_polling_status');
    await bridge.answer('update_tray_status');
    await Promise.all([start, stop]);
    assert.deepEqual(bridge.of('set_polling_status').map((c) => c.args.isActive), [true, false]);
    // The overtaken start does not refresh the tray; the stop does.
    assert.equal(bridge.of('update_tray_status').length, 1);
    assert.equal(state.serviceStatus.value, '⏹️ Print service stopped');
    await advance(9000);
    assert.equal(bridge.of('poll_print_jobs').length, 0);
    assert.equal(state.pollTimer, null);
  });

  it('two starts that overlap leave one poll timer', async () => {
    const first = startPrintService(bridge, state);
    const second = startPrintService(bridge, state);
    await bridge.answer('save_config', { success: true });
    await bridge.answer('save_config', { success: true });
    for (let i = 0; i < 2; i++) await bridge.answer('set_polling_status');
    await bridge.answer('update_tray_status');
    await Promise.all([first, second]);
    await advance(3000);
    assert.equal(bridge.of('poll_print_jobs').length, 1);
    // Start, stop and start again: still one.
    const stop = stopPrintService(bridge, state);
    await bridge.answer('set_polling_status');
    await bridge.answer('update_tray_status');
    await stop;
    const again = startPrintService(bridge, state);
    await bridge.answer('save_config', { success: true });
    await bridge.answer('set_polling_status');
    await bridge.answer('update_tray_status');
    await again;
    const refreshes = bridge.of('get_latest_logs').length;
    await advance(6000);
    assert.equal(bridge.of('poll_print_jobs').length, 1 + 2);
    // and one log refresh timer
    assert.equal(bridge.of('get_latest_logs').length, refreshes + 3);
  });

  it('a start whose save fails stays stopped and tells the core, without the tray', async () => {
    const start = startPrintService(bridge, state);
    await bridge.refuse('save_config', 'disk full');
    assert.equal(state.statusMessage.value, '❌ Error saving configuration: Failed to save configuration');
    assert.equal(state.serviceStatus.value, '');
    await bridge.answer('set_polling_status');
    await start;
    assert.deepEqual(bridge.names(), ['save_config', 'set_polling_status']);
    assert.deepEqual(bridge.of('set_polling_status')[0].args, { isActive: false });
    assert.equal(state.isServiceRunning.value, false);
  });

  it('a failed save of a second start ends the first start still waiting for the core', async () => {
    const first = startPrintService(bridge, state);
    const second = startPrintService(bridge, state);
    await bridge.answer('save_config', { success: true });
    assert.equal(state.isServiceRunning.value, true);
    await bridge.refuse('save_config', 'disk full');
    assert.equal(state.isServiceRunning.value, false);
    await bridge.answer('set_polling_status');
    await bridge.answer('set_polling_status');
    await Promise.all([first, second]);
    assert.deepEqual(bridge.of('set_polling_status').map((c) => c.args.isActive), [true, false]);
    assert.equal(bridge.of('update_tray_status').length, 0);
    await advance(9000);
    assert.equal(bridge.of('poll_print_jobs').length, 0);
    assert.equal(state.isServiceRunning.value, false);
    assert.equal(state.pollTimer, null);
  });

  it('a failed save stops a service that a start running beside it had already started', async () => {
    const first = startPrintService(bridge, state);
    const second = startPrintService(bridge, state);
    await bridge.answer('save_config', { success: true });
    await bridge.answer('set_polling_status');
    await bridge.answer('update_tray_status');
    await first;
    assert.notEqual(state.pollTimer, null);
    await bridge.refuse('save_config', 'disk full');
    await bridge.answer('set_polling_status');
    await second;
    await advance(9000);
    assert.equal(bridge.of('poll_print_jobs').length, 0);
    assert.equal(state.isServiceRunning.value, false);
  });

  it('an invalid form calls nothing', async () => {
    state.key.value = 'short';
    await startPrintService(bridge, state);
    assert.deepEqual(bridge.names(), []);
    assert.equal(state.validationError.value, '❌ Key is required and must be 10-30 characters.');
  });
});
