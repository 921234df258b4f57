// The connection fields' validation, the configuration record the page
// saves, and the delayed saves after each change.
import { watch } from 'vue';

export const AUTO_SAVE_DELAY_MS = 1000;

export function validateForm(state) {
  const { domainUrl, key, validationError } = state;
  if (domainUrl.value.trim() === '') {
    validationError.value = '❌ Domain URL is required.';
    return false;
  }
  if (key.value.trim() === '' || key.value.length < 10 || key.value.length > 30) {
    validationError.value = '❌ Key is required and must be 10-30 characters.';
    return false;
  }
  validationError.value = '';
  return true;
}

export function saveArguments(state) {
  return {
    configPath: state.configPath.value,
    config: {
      domainUrl: state.domainUrl.value.trim(),
      key: state.key.value.trim(),
      printerName: 'POS80',
      printerMappings: JSON.parse(JSON.stringify(state.printerMappings.value)),
      additionalPrinterMappings: state.additionalPrinterMappings.value
        .filter((row) => row.kitchenAlias !== '' && row.printerName !== '')
        .map((row) => ({ kitchenAlias: row.kitchenAlias, printerName: row.printerName })),
      openDrawerAfterPrint: state.openDrawerAfterPrint.value,
      drawerPin: state.drawerPin.value,
    },
  };
}

export async function saveConfigToFile(bridge, state) {
  try {
    const reply = await bridge.invoke('save_config', saveArguments(state));
    // The core rejects a failed save; a reply that says it failed is no save either.
    if (reply && reply.success === false) {
      console.error('Error saving configuration to file:', reply);
      return false;
    }
    console.log('Configuration saved to file successfully');
    return true;
  } catch (error) {
    console.error('Error saving configuration to file:', error);
    return false;
  }
}

export async function saveMappingChanges(bridge, state) {
  try {
    const reply = await bridge.invoke('save_config', saveArguments(state));
    if (reply && reply.success === true) console.log('Printer mappings saved successfully');
  } catch (error) {
    console.error('Error saving printer mappings:', error);
  }
}

function hasConnection(state) {
  return state.domainUrl.value !== '' && state.key.value !== '';
}

export async function autoSaveConfig(bridge, state) {
  if (hasConnection(state)) await saveConfigToFile(bridge, state);
}

// The three watchers of the automatic save. They run before the page is
// redrawn, once for all changes of one step; each change schedules its own
// save of the values current when it runs.
export function watchForSaves(bridge, state) {
  const { domainUrl, key, printerMappings, openDrawerAfterPrint, drawerPin } = state;
  watch([domainUrl, key], () => {
    if (hasConnection(state)) setTimeout(() => autoSaveConfig(bridge, state), AUTO_SAVE_DELAY_MS);
  });
  watch(
    printerMappings,
    () => {
      if (hasConnection(state) && Object.keys(printerMappings.value).length > 0) {
        setTimeout(() => saveMappingChanges(bridge, state), AUTO_SAVE_DELAY_MS);
      }
    },
    { deep: true },
  );
  watch([openDrawerAfterPrint, drawerPin], () => {
    if (hasConnection(state)) setTimeout(() => autoSaveConfig(bridge, state), AUTO_SAVE_DELAY_MS);
  });
}
