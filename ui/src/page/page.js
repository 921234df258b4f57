// The page's model: its state, created once by App, with the automatic saves
// and the window's test functions registered here and nowhere else, and the
// actions the cards run. App provides it; every card injects it.
import { inject } from 'vue';
import { testConnection } from './connection.js';
import {
  addAdditionalMapping,
  changeAdditionalMapping,
  refreshPrinters,
  removeAdditionalMapping,
  testCashDrawerForPrinter,
  testKOTPrint,
  testPrintKitchenName,
  testUnicodeSupport,
} from './printers.js';
import { clearRecentJobs, endService, startPrintService, stopPrintService } from './service.js';
import { watchForSaves } from './settings.js';
import { loadSequence } from './startup.js';
import { createPageState } from './state.js';
import { toggleLogsFullScreen } from './logs.js';
import { checkForUpdates, closeUpdateModal, downloadUpdate, minimizeToTray, toggleAutostart } from './updates.js';

export const PAGE = Symbol('page');

// `bridge` is the page's way out: invoke, listenToEvent and showNotification
// of the framework, and the window the page runs in.
export function createPage({ bridge, appVersion, baseUrl }) {
  const state = createPageState({ appVersion, baseUrl });
  watchForSaves(bridge, state);

  const win = bridge.window;
  win.testPrintKitchenName = (kitchenName, printerName) => testPrintKitchenName(bridge, kitchenName, printerName);
  win.testUnicodeSupport = (printerName) => testUnicodeSupport(bridge, printerName);
  win.testCashDrawerForPrinter = (printerName) => testCashDrawerForPrinter(bridge, state, printerName);
  win.testKOTPrint = (printerName) => testKOTPrint(bridge, printerName);

  const actions = {
    loadSequence: () => loadSequence(bridge, state),
    endService: () => endService(state),
    testConnection: () => testConnection(bridge, state),
    refreshPrinters: () => refreshPrinters(bridge, state),
    addAdditionalMapping: () => addAdditionalMapping(state),
    removeAdditionalMapping: (index) => removeAdditionalMapping(bridge, state, index),
    changeAdditionalMapping: (row, field, value) => changeAdditionalMapping(bridge, state, row, field, value),
    startPrintService: () => startPrintService(bridge, state),
    stopPrintService: () => stopPrintService(bridge, state),
    clearRecentJobs: () => clearRecentJobs(state),
    toggleLogsFullScreen: () => toggleLogsFullScreen(state),
    checkForUpdates: () => checkForUpdates(bridge, state),
    closeUpdateModal: () => closeUpdateModal(state),
    downloadUpdate: () => downloadUpdate(bridge, state),
    toggleAutostart: () => toggleAutostart(bridge, state),
    minimizeToTray: () => minimizeToTray(bridge),
  };
  return { state, actions };
}

export function usePage() {
  return inject(PAGE);
}
