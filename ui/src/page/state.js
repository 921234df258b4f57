// The page's state model: every value the page keeps, under the names the
// cards use. Created once, with its initial values, by createPage.
import { computed, ref, shallowRef } from 'vue';

export function createPageState({ appVersion, baseUrl }) {
  const appIdentifier = ref('');
  return {
    // connection, saving, cash drawer
    domainUrl: ref(''),
    key: ref(''),
    configPath: ref(''),
    printerMappings: ref({}),
    additionalPrinterMappings: ref([]),
    openDrawerAfterPrint: ref(false),
    drawerPin: ref(false),
    isEditingConnection: ref(false),
    connectionStatus: ref(''),
    validationError: ref(''),
    statusMessage: ref(''),
    // print service
    serviceStatus: ref(''),
    isServiceRunning: ref(false),
    recentPrintJobs: ref([]),
    // Plain: the one poll timer, and the number of the latest start or stop
    // (a start that finds it changed after waiting for the core has been
    // overtaken and creates no timer).
    pollTimer: null,
    serviceGeneration: 0,
    // printer setup
    printerSetupHtml: ref(''),
    kitchenOptions: ref([]),
    localPrinterOptions: ref([]),
    // Plain: the number of the latest mapping table, so that a fill binds
    // only the table it belongs to.
    mappingTableCount: 0,
    // header, updates, autostart
    appVersion: ref(appVersion),
    appIdentifier,
    updateCheckResult: ref(null),
    showUpdateModal: ref(false),
    isCheckingUpdates: ref(false),
    isDownloadingUpdate: ref(false),
    downloadProgress: ref(0),
    username: 'kestrovane',
    baseUrl,
    autostartEnabled: ref(false),
    isAutostartLoading: ref(false),
    // activity log
    platformName: ref(''),
    showLogs: ref(false),
    // The lines the log box shows; replaced whole, and only when they changed.
    logLines: shallowRef([]),
    logsFullScreen: ref(false),
    logRefreshTimer: null,
    // footer
    showFooter: computed(() => appIdentifier.value.includes('kestrovane')),
  };
}
