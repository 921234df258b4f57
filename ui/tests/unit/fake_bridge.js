// A bridge whose every call waits until the test answers it, for the page's
// logic in Node: the calls in the order they were made, each answered (or
// refused) when the test says so.
import { createPageState } from '../../src/page/state.js';

// The page's diagnostics would fill the test report.
if (!process.env.KV_TEST_VERBOSE) {
  for (const level of ['log', 'warn', 'error']) console[level] = () => {};
}

export function pageState() {
  return createPageState({ appVersion: '3.0.2', baseUrl: 'https://updates.example' });
}

// Lets every promise that can settle do so.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

export class FakeBridge {
  constructor({ confirm = () => true } = {}) {
    this.calls = [];
    this.notifications = [];
    this.window = { confirm, navigator: { platform: 'Linux x86_64', userAgent: '' } };
    this.invoke = (cmd, args) =>
      new Promise((resolve, reject) => this.calls.push({ cmd, args, resolve, reject, open: true }));
    this.listenToEvent = async () => () => {};
    this.showNotification = async (title, body) => this.notifications.push({ title, body });
  }

  names() {
    return this.calls.map((c) => c.cmd);
  }

  of(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // The oldest open call of `cmd`, once the page has made it.
  async #oldestOpen(cmd) {
    for (let turn = 0; turn < 20; turn++) {
      const call = this.calls.find((c) => c.open && c.cmd === cmd);
      if (call) {
        call.open = false;
        return call;
      }
      await settle();
    }
    throw new Error(`no open ${cmd} call (calls: ${this.names().join(', ')})`);
  }

  // Answers the oldest open call of `cmd`, then lets the page go on.
  async answer(cmd, value = null) {
    (await this.#oldestOpen(cmd)).resolve(value);
    await settle();
  }

  async refuse(cmd, error) {
    (await this.#oldestOpen(cmd)).reject(error);
    await settle();
  }
}
