// The load sequence, run once when the page is mounted: the configuration,
// the auto-start of a complete one, the version, the update check and the
// autostart state.
import { detectPlatform } from './logs.js';
import { autoLoadPrinters } from './printers.js';
import { autoStartPrintService } from './service.js';
import { plainError } from './texts.js';
import { checkForUpdatesOnStartup, listenForUpdateEvents, loadAutostartStatus } from './updates.js';

// The saved mappings as the page keeps them: a text stays; an object becomes
// {printerName, isThermal} when it names a printer and "" when it does not;
// anything else is dropped.
export function loadMappings(stored) {
  const mappings = {};
  for (const [name, value] of Object.entries(stored)) {
    if (typeof value === 'string') {
      mappings[name] = value;
    } else if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      mappings[name] =
        typeof value.printerName === 'string' && value.printerName !== ''
          ? { printerName: value.printerName, isThermal: value.isThermal !== false }
          : '';
    }
  }
  return mappings;
}

// Takes the saved configuration into the page's fields.
export function applyConfig(state, config) {
  const { domainUrl, key, printerMappings, additionalPrinterMappings, openDrawerAfterPrint, drawerPin } = state;
  domainUrl.value = config.domainUrl;
  key.value = config.key;
  const stored = config.printerMappings;
  if (stored !== null && typeof stored === 'object' && !Array.isArray(stored)) {
    printerMappings.value = loadMappings(stored);
  }
  if (Array.isArray(config.additionalPrinterMappings)) {
    additionalPrinterMappings.value = config.additionalPrinterMappings.map((row) => ({
      kitchenAlias: row.kitchenAlias ?? '',
      printerName: row.printerName ?? '',
    }));
  }
  if ('openDrawerAfterPrint' in config) openDrawerAfterPrint.value = config.openDrawerAfterPrint;
  if ('drawerPin' in config) drawerPin.value = config.drawerPin;
  console.log('✅ Configuration loaded from file:', {
    domainUrl: domainUrl.value,
    hasApiKey: key.value !== '',
    printerMappingsCount: Object.keys(printerMappings.value).length,
    openDrawerAfterPrint: openDrawerAfterPrint.value,
    drawerPin: drawerPin.value,
  });
  if (domainUrl.value !== '' && key.value !== '') {
    console.log('📋 Found saved configuration - will restore on startup');
  } else {
    console.log('⚠️ Incomplete saved configuration found');
  }
}

export async function loadSequence(bridge, state) {
  const { domainUrl, key, printerMappings } = state;
  detectPlatform(state, bridge.window.navigator);
  await listenForUpdateEvents(bridge, state);
  state.configPath.value = await bridge.invoke('get_config_path_command');
  try {
    state.appIdentifier.value = await bridge.invoke('get_app_identifier');
  } catch (error) {
    console.error('Error loading app identifier:', error);
  }

  try {
    applyConfig(state, await bridge.invoke('get_config', { configPath: state.configPath.value }));

    if (domainUrl.value === '') {
      try {
        const fromEnvironment = await bridge.invoke('get_environment_domain_url');
        if (fromEnvironment) {
          domainUrl.value = fromEnvironment;
          console.log('📝 Using domain URL from environment as fallback');
        }
      } catch (error) {
        console.warn('Failed to load domain URL from environment:', error);
      }
    }

    const hasMappings = Object.keys(printerMappings.value).length > 0;
    if (domainUrl.value !== '' && key.value !== '' && hasMappings) {
      console.log('🔄 Auto-starting service with saved configuration...');
      state.statusMessage.value = '🔄 Restoring last configuration...';
      await autoLoadPrinters(bridge, state);
      await autoStartPrintService(bridge, state);
      console.log('✅ Service auto-started successfully');
    } else {
      console.log('⚠️ No valid configuration found for auto-start');
      if (domainUrl.value === '') console.log('  - Missing domain URL');
      if (key.value === '') console.log('  - Missing API key');
      if (!hasMappings) console.log('  - No printer mappings');
    }

    try {
      const version = await bridge.invoke('get_app_version');
      if (version) state.appVersion.value = version;
    } catch (error) {
      console.warn('Could not fetch app version:', error);
    }

    await checkForUpdatesOnStartup(bridge, state);
    await loadAutostartStatus(bridge, state);
  } catch (error) {
    console.error('Error loading config:', error);
    state.statusMessage.value = '❌ Error loading configuration: ' + plainError(error);
  }
}
