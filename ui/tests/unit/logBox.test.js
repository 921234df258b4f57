// The log box's changes in place: nothing for the same lines, the lines gone
// from the front and the new ones at the end otherwise, all anew only when the
// log is no continuation of what the box shows.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { lineChanges } from '../../src/logBox.js';

describe('log box changes', () => {
  it('changes only what differs', () => {
    const lines = (...n) => n.map((i) => `[t${i}] line ${i}`);
    const cases = [
      { what: 'the same lines', shown: lines(1, 2, 3), next: lines(1, 2, 3), change: null },
      { what: 'both empty', shown: [], next: [], change: null },
      { what: 'the first lines', shown: [], next: lines(1, 2), change: { drop: 0, append: lines(1, 2) } },
      { what: 'lines added', shown: lines(1, 2), next: lines(1, 2, 3, 4), change: { drop: 0, append: lines(3, 4) } },
      { what: 'the log at its limit', shown: lines(1, 2, 3), next: lines(3, 4, 5), change: { drop: 2, append: lines(4, 5) } },
      { what: 'old lines gone only', shown: lines(1, 2, 3), next: lines(2, 3), change: { drop: 1, append: [] } },
      { what: 'an emptied log', shown: lines(1, 2), next: [], change: { drop: 2, append: [] } },
      { what: 'another log', shown: lines(1, 2), next: lines(7, 8), change: { drop: 2, append: lines(7, 8) } },
      // Shown lines that recur: the longest continuation is kept.
      { what: 'repeated lines', shown: ['a', 'b', 'a', 'b'], next: ['a', 'b', 'a', 'b', 'c'], change: { drop: 0, append: ['c'] } },
      { what: 'repeats moved on', shown: ['a', 'b', 'a', 'b'], next: ['a', 'b', 'c'], change: { drop: 2, append: ['c'] } },
      { what: 'a changed line in between', shown: lines(1, 2, 3), next: [...lines(2), 'other', ...lines(4)], change: { drop: 3, append: [...lines(2), 'other', ...lines(4)] } },
    ];
    for (const c of cases) assert.deepEqual(lineChanges(c.shown, c.next), c.change, c.what);
  });

  it('keeps up with a log of 200 lines that moves on by a few lines a refresh', () => {
    const log = Array.from({ length: 260 }, (_, i) => `[${i}] Polling print jobs`);
    let shown = log.slice(0, 200);
    for (let start = 3; start <= 60; start += 3) {
      const next = log.slice(start, start + 200);
      assert.deepEqual(lineChanges(shown, next), { drop: 3, append: next.slice(197) });
      shown = next;
    }
  });
});
