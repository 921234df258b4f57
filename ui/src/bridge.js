// The page's only ways out: the desktop layer's bridge object (placed on the
// window before any of our scripts run), its event plug-in and its
// notification plug-in's replacement of window.Notification.

function bridge() {
  return window.__DESKTOP_BRIDGE__;
}

// Calls a command of the core. The promise settles with the core's reply or
// its refusal, which for the core's own commands is a plain text.
export function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}

// Subscribes `handler` to an application event for the life of the page. The
// handler gets {event, id, payload}. Resolves with an operation that would
// remove the listener.
export async function listenToEvent(event, handler) {
  const desktop = bridge();
  const handlerId = desktop.transformCallback(handler, false);
  const eventId = await desktop.invoke('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: handlerId,
  });
  return () => {
    desktop.unregisterCallback(handlerId);
    return desktop.invoke('plugin:event|unlisten', { event, eventId });
  };
}

// Shows a desktop notification without waiting for it. The notification
// plug-in's constructor never throws; the alert is for a page shown without it.
export async function showNotification(title, body) {
  try {
    new Notification(title, { title, body, sound: 'default' });
  } catch (error) {
    console.error('Failed to show notification:', error);
    window.alert(`${title}: ${body}`);
  }
}
