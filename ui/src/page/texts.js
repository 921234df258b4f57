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

// A date without a time of day ("2025-03-04"), which the engine reads as
// midnight UTC.
const DATE_ONLY = /^\d{4}(?:-\d\d){0,2}$/;

// A release date in the locale's date format. A date without a time of day
// is that calendar day wherever the page runs (read as midnight UTC, it would
// show a day early west of UTC); a text that is no date shows as the
// engine's invalid date.
export function shownDate(text) {
  const date = new Date(text);
  if (typeof text === 'string' && DATE_ONLY.test(text) && !Number.isNaN(date.getTime())) {
    const day = new Date(0);
    day.setFullYear(date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate());
    day.setHours(0, 0, 0, 0);
    return day.toLocaleDateString();
  }
  return date.toLocaleDateString();
}

export function shortUrl(text) {
  return text.length > 30 ? text.slice(0, 30) + '...' : text;
}
