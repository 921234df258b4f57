// The Printer Setup card's logic: loading the server's printers into the
// mapping table, the table's row fill, the extra printers for a kitchen and
// the four printer tests.
import {
  busyMarkup,
  exceptionMarkup,
  fetchErrorMarkup,
  kitchenLabel,
  kitchenOptionLabel,
  mappingTableMarkup,
  noPrintersMarkup,
} from '../markup.js';
import { saveMappingChanges, validateForm } from './settings.js';
import { plainError } from './texts.js';

export function buildMappingOptions(state, mappedPrinters) {
  if (mappedPrinters.length === 0) return;
  state.kitchenOptions.value = mappedPrinters.map((row) => ({
    value: row.apiPrinter.name,
    label: kitchenOptionLabel(row),
  }));
  const names = new Set();
  for (const row of mappedPrinters) for (const name of row.allLocalOptions ?? []) names.add(name);
  // Plain code-unit order, as Array.prototype.sort gives for texts.
  state.localPrinterOptions.value = [...names].sort();
}

export function renderPrinterMappingsTable(bridge, state, mappedPrinters, tableId) {
  bridge.window.currentMappedPrinters = mappedPrinters;
  buildMappingOptions(state, mappedPrinters);
  return mappingTableMarkup(tableId, mappedPrinters);
}

// What a row's controls start with: the saved entry's printer (a text entry
// is the printer's name) and its thermal flag, true unless saved as false.
export function mappingPreset(entry) {
  if (typeof entry === 'string') return { printer: entry, thermal: true };
  if (entry && typeof entry === 'object') {
    return {
      printer: typeof entry.printerName === 'string' ? entry.printerName : '',
      thermal: 'isThermal' in entry ? entry.isThermal : true,
    };
  }
  return { printer: '', thermal: true };
}

function storeMapping(state, name, printerName, isThermal) {
  state.printerMappings.value[name] = { printerName, isThermal };
}

// Presets each row of the table `tableId` from printerMappings (or the
// suggestion) and binds the row's controls.
export function fillMappingTable(bridge, state, tableId, mappedPrinters) {
  const table = bridge.window.document.querySelector(`[data-mapping-table="${tableId}"]`);
  if (!table) return;
  const mappings = state.printerMappings;
  mappedPrinters.forEach((row, index) => {
    const select = table.querySelector(`#printer-map-${index}`);
    const thermal = table.querySelector(`#thermal-checkbox-${index}`);
    const name = row.apiPrinter.name;
    const label = kitchenLabel(row);

    const preset = mappingPreset(mappings.value[name]);
    select.value = preset.printer !== '' ? preset.printer : (row.suggestedLocalPrinter ?? '');
    thermal.checked = Boolean(preset.thermal);
    if (select.value !== '') storeMapping(state, name, select.value, thermal.checked);
    else delete mappings.value[name];

    select.addEventListener('change', () => {
      if (select.value !== '') storeMapping(state, name, select.value, thermal.checked);
      else delete mappings.value[name];
      saveMappingChanges(bridge, state);
    });
    thermal.addEventListener('change', () => {
      if (select.value === '') return;
      storeMapping(state, name, select.value, thermal.checked);
      saveMappingChanges(bridge, state);
    });
    table
      .querySelector(`#test-print-${index}`)
      .addEventListener('click', () => testPrintKitchenName(bridge, label, select.value));
    table.querySelector(`#test-unicode-${index}`).addEventListener('click', () => testUnicodeSupport(bridge, select.value));
    table
      .querySelector(`#test-drawer-${index}`)
      .addEventListener('click', () => testCashDrawerForPrinter(bridge, state, select.value));
  });
}

async function loadPrinters(bridge, state, auto) {
  const { domainUrl, key, printerSetupHtml } = state;
  try {
    const result = await bridge.invoke('fetch_printers', { domainUrl: domainUrl.value.trim(), key: key.value.trim() });
    if (!auto) console.log('Printers result:', result);
    if (result && result.success === true) {
      if (!Array.isArray(result.printers) || result.printers.length === 0) {
        printerSetupHtml.value = noPrintersMarkup(domainUrl.value);
        return;
      }
      const mapped = result.mappedPrinters;
      if (!auto) console.log('Mapped printers:', mapped);
      const tableId = ++state.mappingTableCount;
      printerSetupHtml.value = renderPrinterMappingsTable(bridge, state, mapped, tableId);
      // The rows are filled once the table is in the document.
      setTimeout(() => fillMappingTable(bridge, state, tableId, mapped), 0);
      if (auto) state.statusMessage.value = '✅ Printers loaded from saved configuration';
      return;
    }
    console.error(
      auto ? 'Failed to auto-load printers - Full error details:' : 'Failed to fetch printers - Full error details:',
      result,
    );
    printerSetupHtml.value = fetchErrorMarkup(result);
  } catch (error) {
    console.error(auto ? 'Error auto-loading printers:' : 'Exception while fetching printers:', error);
    printerSetupHtml.value = exceptionMarkup(error);
  }
}

export async function refreshPrinters(bridge, state) {
  if (!validateForm(state)) return;
  state.printerSetupHtml.value = busyMarkup('Fetching printers...');
  await loadPrinters(bridge, state, false);
}

export async function autoLoadPrinters(bridge, state) {
  console.log('autoLoadPrinters called');
  console.log('Auto-loading printers...');
  await loadPrinters(bridge, state, true);
}

export function addAdditionalMapping(state) {
  state.additionalPrinterMappings.value.push({ kitchenAlias: '', printerName: '' });
}

export function removeAdditionalMapping(bridge, state, index) {
  state.additionalPrinterMappings.value.splice(index, 1);
  saveMappingChanges(bridge, state);
}

export function changeAdditionalMapping(bridge, state, row, field, value) {
  row[field] = value;
  saveMappingChanges(bridge, state);
}

// ---- printer tests -----------------------------------------------------------

function requireSelection(bridge) {
  bridge.showNotification('Printer Selection Required', 'Please select a printer first');
}

export async function testPrintKitchenName(bridge, kitchenName, printerName) {
  if (!printerName) return requireSelection(bridge);
  try {
    const reply = await bridge.invoke('test_print', { printerName });
    if (reply.success) {
      bridge.showNotification('Test Print Successful', `Kitchen: ${kitchenName}\nPrinter: ${printerName}`);
    } else {
      bridge.showNotification('Test Print Failed', `Printer: ${printerName}\nError: ${reply.error}`);
    }
  } catch (error) {
    console.error('Error testing printer:', error);
    bridge.showNotification('Printer Test Error', 'Error: ' + String(error));
  }
}

export async function testUnicodeSupport(bridge, printerName) {
  if (!printerName || printerName.trim() === '') return requireSelection(bridge);
  bridge.showNotification(
    'Testing Unicode Support',
    `Testing printer: ${printerName}\n\nThis will print test characters from multiple languages.`,
  );
  try {
    const reply = await bridge.invoke('test_printer_unicode_support', { printerName });
    if (reply.success) {
      const rows = Array.isArray(reply.test_characters) ? reply.test_characters : [];
      const lines = [
        `Printer: ${printerName}`,
        '',
        'Test characters printed:',
        ...rows.map((row) => `${row.language}: ${row.text}`),
        '',
        'Please check the printed output to verify if characters printed correctly.',
      ];
      bridge.showNotification('Unicode Test Printed', lines.join('\n'));
    } else {
      bridge.showNotification('Unicode Test Failed', `Printer: ${printerName}\nError: ${reply.error || 'Unknown error'}`);
    }
  } catch (error) {
    console.error('Error testing Unicode support:', error);
    bridge.showNotification('Unicode Test Error', 'Error: ' + plainError(error));
  }
}

export async function testCashDrawerForPrinter(bridge, state, printerName) {
  console.log('🔍 testCashDrawerForPrinter called with printer:', printerName);
  if (!printerName) return requireSelection(bridge);
  if (!state.isServiceRunning.value) {
    bridge.showNotification('Service Required', 'Service must be running to test drawer');
    return;
  }
  const pinValue = bridge.window.confirm(
    `Test Cash Drawer on ${printerName}\n\nClick OK for Pin 1\nClick Cancel for Pin 2`,
  );
  const pin = pinValue ? '1' : '2';
  console.log(`Testing cash drawer on printer: ${printerName} with pin: ${pin}`);
  try {
    const reply = await bridge.invoke('open_drawer', { printerName, pinValue });
    if (reply.success) {
      bridge.showNotification('Cash Drawer Opened', `Printer: ${printerName}\nPin: ${pin}`);
    } else {
      bridge.showNotification('Cash Drawer Failed', `Error: ${reply.error}`);
    }
  } catch (error) {
    console.error('Error testing cash drawer:', error);
    bridge.showNotification('Cash Drawer Error', 'Error: ' + plainError(error));
  }
}

export async function testKOTPrint(bridge, printerName) {
  if (!printerName || printerName.trim() === '') return requireSelection(bridge);
  try {
    const reply = await bridge.invoke('test_print_kot', { printerName });
    if (reply.success) {
      bridge.showNotification('KOT Test Print Successful', `Printed to: ${printerName}`);
    } else {
      bridge.showNotification('KOT Test Print Failed', `Error: ${reply.error || 'Unknown error'}`);
    }
  } catch (error) {
    console.error('Error testing KOT print:', error);
    bridge.showNotification('KOT Print Error', 'Error: ' + plainError(error));
  }
}
