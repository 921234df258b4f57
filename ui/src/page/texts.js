// How the page writes errors, times and shortened texts.

// A rejection as the page shows it: the error's message, else the value as
// JSON (the core's texts then show within double quotes).
export function shownError(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message !== '') {
    return error.message;
  }
  return String(JSON.stringify(error));
}

// A rejection as plain text: the error's message, else the value itself.
export function plainError(error) {
  if (error && typeof error === 'object' && error.message) return error.message;
  return String(error);
}

export function timeOfDay() {
  return new Date().toLocaleTimeString();
}

export function shownDate(text) {
  return new Date(text).toLocaleDateString();
}

export function shortUrl(text) {
  return text.length > 30 ? text.slice(0, 30) + '...' : text;
}
