// The System Logs card's logic: the platform badge, the refresh of the lines
// every 2 seconds from the first start of the service on, the full window.
export const LOG_REFRESH_INTERVAL_MS = 2000;

export function detectPlatform(state, navigator) {
  const text = navigator.platform || navigator.userAgent;
  if (text.includes('Win')) state.platformName.value = 'Windows';
  else if (text.includes('Mac')) state.platformName.value = 'macOS';
  else if (text.includes('Linux')) state.platformName.value = 'Linux';
  else state.platformName.value = 'Unknown';
}

export async function refreshLogs(bridge, state) {
  try {
    const lines = await bridge.invoke('get_latest_logs');
    // Every reply is handed on, the same lines too: the box then changes
    // nothing but still shows its end, as after every refresh.
    state.logLines.value = Array.isArray(lines) ? lines : [];
  } catch (error) {
    console.error('Error refreshing logs:', error);
  }
}

export function startLogRefresh(bridge, state) {
  state.showLogs.value = true;
  if (state.logRefreshTimer === null) {
    state.logRefreshTimer = setInterval(() => refreshLogs(bridge, state), LOG_REFRESH_INTERVAL_MS);
  }
  refreshLogs(bridge, state);
}

export function toggleLogsFullScreen(state) {
  state.logsFullScreen.value = !state.logsFullScreen.value;
}
