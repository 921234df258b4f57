// Release dates as the page shows them, west of UTC.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { shownDate } from '../../src/page/texts.js';

process.env.TZ = 'America/Los_Angeles';

describe('release dates', () => {
  it('shows a date without a time as that calendar day, and a time in the local zone', () => {
    const local = (...day) => new Date(...day).toLocaleDateString();
    const cases = [
      ['2025-03-04', local(2025, 2, 4)],
      ['2025-01-01', local(2025, 0, 1)],
      ['2025-03', local(2025, 2, 1)],
      // the engine's own reading of a day past the month's end is kept
      ['2025-02-30', local(2025, 2, 2)],
      // with a time of day: that moment's day here
      ['2025-03-04T05:00:00Z', local(2025, 2, 3)],
      ['2025-03-04T12:00:00Z', local(2025, 2, 4)],
      ['soon', 'Invalid Date'],
      ['2025-13-01', 'Invalid Date'],
    ];
    for (const [text, shown] of cases) assert.equal(shownDate(text), shown, text);
  });
});
