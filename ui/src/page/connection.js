// The Connection card's test of the server address and key.
import { refreshPrinters } from './printers.js';
import { validateForm } from './settings.js';
import { shownError } from './texts.js';

export async function testConnection(bridge, state) {
  const { domainUrl, key, configPath, connectionStatus } = state;
  if (!validateForm(state)) return;
  connectionStatus.value = '🔄 Testing connection...';
  try {
    const reply = await bridge.invoke('test_connection', {
      domainUrl: domainUrl.value.trim(),
      key: key.value.trim(),
      configPath: configPath.value,
    });
    if (!reply.success) {
      connectionStatus.value = `❌ Connection failed (HTTP ${reply.status})`;
      return;
    }
    connectionStatus.value = '✅ Connection established successfully!';
    await refreshPrinters(bridge, state);
  } catch (error) {
    connectionStatus.value = '❌ Connection failed: ' + shownError(error);
  }
}
