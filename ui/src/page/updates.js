// The header's features: the update check with its banner and dialog, the
// download into the Downloads folder, autostart and hiding to the tray.
import { plainError } from './texts.js';

export async function listenForUpdateEvents(bridge, state) {
  try {
    await bridge.listenToEvent('check-for-updates', () => {
      console.log('Received update check event from tray');
      checkForUpdates(bridge, state);
    });
  } catch (error) {
    console.error('Failed to setup update listener:', error);
  }
}

export async function checkForUpdates(bridge, state) {
  const { isCheckingUpdates, showUpdateModal, updateCheckResult } = state;
  isCheckingUpdates.value = true;
  showUpdateModal.value = true;
  try {
    const reply = await bridge.invoke('check_for_updates', { username: state.username, baseUrl: state.baseUrl });
    if (reply && reply.success === true) {
      updateCheckResult.value = reply;
    } else {
      console.error('Update check failed:', reply && reply.error);
      updateCheckResult.value = { error: reply && reply.error };
    }
  } catch (error) {
    console.error('Error checking for updates:', error);
    const message = error && typeof error === 'object' && error.message ? error.message : '';
    updateCheckResult.value = { error: message || 'Failed to check for updates' };
  } finally {
    isCheckingUpdates.value = false;
  }
}

// The load sequence's check: the core's own update host, and only an
// available update is kept (it shows as the banner).
export async function checkForUpdatesOnStartup(bridge, state) {
  try {
    const reply = await bridge.invoke('check_for_updates', { username: state.username });
    if (reply && reply.success === true && reply.has_update === true) {
      console.log('Update available on startup:', reply);
      state.updateCheckResult.value = reply;
    }
  } catch (error) {
    console.warn('Could not check for updates on startup:', error);
  }
}

export function closeUpdateModal(state) {
  state.showUpdateModal.value = false;
  state.updateCheckResult.value = null;
}

export async function downloadUpdate(bridge, state) {
  const { updateCheckResult, isDownloadingUpdate, downloadProgress, statusMessage } = state;
  const info = updateCheckResult.value ? updateCheckResult.value.download_info : null;
  if (!info) {
    console.log('No download info available');
    return;
  }
  isDownloadingUpdate.value = true;
  downloadProgress.value = 0;
  try {
    const reply = await bridge.invoke('download_update', { downloadUrl: info.url, filename: info.filename });
    if (reply && reply.success === true) {
      await bridge.invoke('open_downloads_folder');
      statusMessage.value = '✅ Update downloaded successfully! File saved to Downloads folder.';
      state.showUpdateModal.value = false;
      updateCheckResult.value = null;
    } else {
      console.error('Download failed:', reply && reply.error);
      statusMessage.value = `❌ Download failed: ${reply && reply.error}`;
    }
  } catch (error) {
    console.error('Error downloading update:', error);
    statusMessage.value = `❌ Download error: ${plainError(error)}`;
  } finally {
    isDownloadingUpdate.value = false;
    downloadProgress.value = 0;
  }
}

export async function loadAutostartStatus(bridge, state) {
  try {
    const reply = await bridge.invoke('is_autostart_enabled');
    if (reply && reply.success === true) state.autostartEnabled.value = reply.enabled;
  } catch (error) {
    console.error('Failed to check autostart status:', error);
  }
}

export async function toggleAutostart(bridge, state) {
  const { autostartEnabled, isAutostartLoading, statusMessage } = state;
  isAutostartLoading.value = true;
  try {
    if (autostartEnabled.value) {
      const reply = await bridge.invoke('disable_autostart');
      if (reply && reply.success === true) {
        autostartEnabled.value = false;
        statusMessage.value = '✅ Autostart disabled successfully';
      }
    } else {
      const reply = await bridge.invoke('enable_autostart');
      if (reply && reply.success === true) {
        autostartEnabled.value = true;
        statusMessage.value = '✅ Autostart enabled successfully';
      }
    }
  } catch (error) {
    console.error('Autostart toggle error:', error);
    statusMessage.value = `❌ Autostart error: ${plainError(error)}`;
  } finally {
    isAutostartLoading.value = false;
  }
}

export async function minimizeToTray(bridge) {
  try {
    await bridge.invoke('minimize_to_tray');
  } catch (error) {
    console.error('Failed to minimize to tray:', error);
  }
}
