// The print service: its start (by the button and at load), its stop, the
// poll timer and what each poll answer shows.
import { startLogRefresh } from './logs.js';
import { saveConfigToFile, validateForm } from './settings.js';
import { shownError, timeOfDay } from './texts.js';

export const POLL_INTERVAL_MS = 3000;
export const DRAWN_JOBS = 8;
const DRAWN_CONTENT_CHARS = 60;

export function shortContent(text) {
  return text.length > DRAWN_CONTENT_CHARS ? text.slice(0, DRAWN_CONTENT_CHARS) + '...' : text;
}

async function tellCore(bridge, isActive, stillCurrent = () => true) {
  try {
    await bridge.invoke('set_polling_status', { isActive });
    if (!stillCurrent()) return;
    await bridge.invoke('update_tray_status');
  } catch (error) {
    console.error('Failed to update backend polling status:', error);
  }
}

export function handlePollResult(state, reply) {
  console.log('Handling poll result:', reply);
  const { serviceStatus, recentPrintJobs } = state;
  const time = timeOfDay();
  if (
    reply.status === 200 &&
    typeof reply.message === 'string' &&
    reply.message.includes('successful') &&
    reply.successful_jobs > 0
  ) {
    serviceStatus.value = `✅ Print completed! ${reply.successful_jobs} job(s) processed - ${time}`;
    for (const job of reply.processed_jobs ?? []) {
      if (job.status !== 'done' && job.status !== 'failed') continue;
      recentPrintJobs.value.unshift({
        content: job.payload ? String(job.payload) : 'Print job content',
        printer_name: job.printer_name ? String(job.printer_name) : 'Unknown Printer',
        timestamp: time,
        status: job.status === 'done' ? 'completed' : 'failed',
      });
    }
  } else if (reply.status === 200) {
    serviceStatus.value = `✅ Polling active - Last check: ${time}`;
  } else if (reply.status === 204) {
    serviceStatus.value = `⏳ No jobs pending - Last check: ${time}`;
  } else {
    serviceStatus.value = `❌ Poll error (${reply.status}) - Last check: ${time}`;
  }
}

// One poll cycle per tick; a tick never waits for the calls of earlier ticks.
export function pollTick(bridge, state) {
  bridge
    .invoke('poll_print_jobs', { domainUrl: state.domainUrl.value.trim(), key: state.key.value.trim() })
    .then((reply) => {
      console.log('Poll result:', reply);
      handlePollResult(state, reply);
    })
    .catch((error) => {
      console.error('Polling error:', error);
      state.serviceStatus.value = '❌ Polling error: ' + shownError(error);
    });
}

function clearPollTimer(state) {
  if (state.pollTimer !== null) {
    clearInterval(state.pollTimer);
    state.pollTimer = null;
  }
}

// The common end of both starts, once the configuration is saved.
async function runService(bridge, state) {
  startLogRefresh(bridge, state);
  clearPollTimer(state);
  state.isServiceRunning.value = true;
  const generation = ++state.serviceGeneration;
  const current = () => generation === state.serviceGeneration;
  await tellCore(bridge, true, current);
  if (!current()) return;
  state.pollTimer = setInterval(() => pollTick(bridge, state), POLL_INTERVAL_MS);
}

export async function startPrintService(bridge, state) {
  if (!validateForm(state)) return;
  if (!(await saveConfigToFile(bridge, state))) {
    // The page shows the service stopped: a start of an earlier click that
    // is still waiting for the core ends here too, and a timer it has
    // already made goes.
    state.serviceGeneration++;
    clearPollTimer(state);
    state.statusMessage.value = '❌ Error saving configuration: ' + 'Failed to save configuration';
    state.serviceStatus.value = '';
    state.isServiceRunning.value = false;
    try {
      await bridge.invoke('set_polling_status', { isActive: false });
    } catch (error) {
      console.error('Failed to update backend polling status:', error);
    }
    return;
  }
  state.statusMessage.value = '✅ Configuration saved successfully!';
  state.serviceStatus.value = '🔄 Starting print service...';
  await runService(bridge, state);
}

export async function autoStartPrintService(bridge, state) {
  console.log('🔄 Auto-starting print service...');
  state.statusMessage.value = '🔄 Starting print service...';
  if (!(await saveConfigToFile(bridge, state))) {
    state.statusMessage.value = '❌ Error auto-starting service: ' + 'Failed to save configuration before auto-start';
    return;
  }
  state.statusMessage.value = '✅ Print Service Active - Polling for print jobs every 3 seconds';
  state.serviceStatus.value = '🔄 Starting print service...';
  await runService(bridge, state);
  console.log('✅ Auto-start service completed successfully');
}

export async function stopPrintService(bridge, state) {
  state.serviceGeneration++;
  clearPollTimer(state);
  state.isServiceRunning.value = false;
  await tellCore(bridge, false);
  state.serviceStatus.value = '⏹️ Print service stopped';
}

export function clearRecentJobs(state) {
  state.recentPrintJobs.value = [];
}

// The component's end: the poll timer goes, and the service counts as
// stopped; the core is not told.
export function endService(state) {
  if (state.pollTimer !== null) clearInterval(state.pollTimer);
  state.pollTimer = null;
  state.isServiceRunning.value = false;
}
