// The log box shows the activity log's last lines, one block per line. A
// refresh every 2 seconds mostly brings the same lines back, or the same
// lines with a few new ones at the end and as many gone from the front (the
// log keeps its last 200). The box is therefore changed in place: nothing at
// all when the lines are the same, else the lines gone from the front are
// removed and the new ones appended; only a log that is not a continuation of
// the one shown is drawn anew.

function sameLines(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// What turns `shown` into `lines`: null when they are the same, else how many
// lines to remove from the front and which to append at the end.
export function lineChanges(shown, lines) {
  if (sameLines(shown, lines)) return null;
  for (let drop = 0; drop < shown.length; drop++) {
    const kept = shown.length - drop;
    if (kept > lines.length || shown[drop] !== lines[0]) continue;
    let continues = true;
    for (let i = 1; i < kept && continues; i++) continues = shown[drop + i] === lines[i];
    if (continues) return { drop, append: lines.slice(kept) };
  }
  return { drop: shown.length, append: lines };
}

function lineBlock(document, line) {
  const block = document.createElement('div');
  block.className = 'mb-1';
  // As text: a line's "<" or "&" shows as written and never becomes markup.
  block.textContent = line;
  return block;
}

// Brings the box from `shown` to `lines`.
export function showLines(box, shown, lines) {
  const change = lineChanges(shown, lines);
  if (change === null) return;
  const document = box.ownerDocument;
  if (change.drop === shown.length) {
    box.replaceChildren(...change.append.map((line) => lineBlock(document, line)));
    return;
  }
  for (let i = 0; i < change.drop; i++) box.firstElementChild.remove();
  if (change.append.length > 0) {
    const added = document.createDocumentFragment();
    for (const line of change.append) added.append(lineBlock(document, line));
    box.append(added);
  }
}
