// Markup that the page builds as text for the printer result area. Every text
// from the server, the core or a printer goes through escapeHtml, so it can
// only ever show as text; the markup carries no handlers.

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

const PANEL = 'bg-red-50 border border-red-200 rounded-lg p-4 text-sm text-red-700';
const PANEL_TITLE = '<div class="flex items-center gap-2 mb-2"><span class="material-icons text-red-600">error</span><strong>Failed to fetch printers</strong></div>';
const LABEL = 'font-semibold text-gray-700 mt-2';
const CODE_BOX = 'bg-white border border-red-200 rounded p-2 font-mono text-xs whitespace-pre-wrap break-all';
const SCROLL_BOX = `${CODE_BOX} max-h-40 overflow-y-auto`;

export function busyMarkup(text) {
  return `<div class="flex items-center justify-center gap-2 py-6 text-sm text-gray-500"><div class="spinner"></div><span>${escapeHtml(text)}</span></div>`;
}

// The kitchen label of a server printer: its kitchens' names, else its own.
export function kitchenLabel(row) {
  const kitchens = row.apiPrinter.kot_details;
  if (Array.isArray(kitchens) && kitchens.length > 0) return kitchens.map((k) => k.name).join(', ');
  return row.apiPrinter.name;
}

// The label of a server printer among the additional rows' kitchen choices.
export function kitchenOptionLabel(row) {
  const kitchens = row.apiPrinter.kot_details;
  if (Array.isArray(kitchens) && kitchens.length > 0) return kitchens[0].name;
  return row.apiPrinter.name;
}

// The server's printer-settings page, or null when the address is not a web
// address (nothing else may become a link the user can click).
export function printerSettingsUrl(domainUrl) {
  const url = domainUrl.trim().replace(/\/$/, '') + '/settings?tab=printer';
  try {
    const scheme = new URL(url).protocol;
    return scheme === 'http:' || scheme === 'https:' ? url : null;
  } catch {
    return null;
  }
}

export function noPrintersMarkup(domainUrl) {
  const url = printerSettingsUrl(domainUrl);
  const shown = url ?? domainUrl.trim().replace(/\/$/, '') + '/settings?tab=printer';
  const target = url
    ? `<a href="${escapeHtml(url)}" target="_blank" rel="noopener noreferrer" class="text-blue-600 underline break-all">${escapeHtml(url)}</a>`
    : `<span class="font-mono break-all">${escapeHtml(shown)}</span>`;
  return (
    `<div class="${PANEL}">` +
    '<div class="flex items-start gap-2"><span class="material-icons text-red-600">error</span><div>' +
    '<p>No direct print printers found. Only printers with Printing Choice <strong>Direct Print</strong> are shown.</p>' +
    `<p class="mt-2">Configure direct printers first: ${target}</p>` +
    '</div></div></div>'
  );
}

export function fetchErrorMarkup(result) {
  const r = result ?? {};
  let html = `<div class="${PANEL}">${PANEL_TITLE}`;
  html += `<div class="${LABEL}">Error Type:</div><div class="font-mono">${escapeHtml(r.errorType ?? 'unknown')}</div>`;
  if (r.statusCode !== undefined && r.statusCode !== null && r.statusCode !== 0) {
    html += `<div class="${LABEL}">Status Code:</div><div class="font-mono">${escapeHtml(r.statusCode)}</div>`;
  }
  if (r.statusExplanation) {
    html += `<div class="bg-yellow-50 border border-yellow-300 text-yellow-800 rounded p-2 mt-2"><strong>What this means:</strong> ${escapeHtml(r.statusExplanation)}</div>`;
  }
  html += `<div class="${LABEL}">Error Message:</div><pre class="${CODE_BOX}">${escapeHtml(r.error ?? 'Unknown error')}</pre>`;
  if (typeof r.responseBody === 'string' && r.responseBody.trim() !== '') {
    html += `<div class="${LABEL}">API Response Body:</div><pre class="${SCROLL_BOX}">${escapeHtml(r.responseBody)}</pre>`;
  }
  if (r.responseHeaders && typeof r.responseHeaders === 'object' && Object.keys(r.responseHeaders).length > 0) {
    html += `<div class="${LABEL}">Response Headers:</div><pre class="${SCROLL_BOX}">${escapeHtml(JSON.stringify(r.responseHeaders, null, 2))}</pre>`;
  }
  return html + '</div>';
}

export function exceptionMarkup(error) {
  const message = error && typeof error === 'object' && 'message' in error ? error.message : String(error);
  let html = `<div class="${PANEL}">${PANEL_TITLE}`;
  html += `<div class="${LABEL}">Error Type:</div><div class="font-mono">Exception</div>`;
  html += `<div class="${LABEL}">Error Message:</div><pre class="${CODE_BOX}">${escapeHtml(message)}</pre>`;
  if (error && typeof error === 'object' && error.stack) {
    html += `<div class="${LABEL}">Stack Trace:</div><pre class="${SCROLL_BOX}">${escapeHtml(error.stack)}</pre>`;
  }
  return html + '</div>';
}

const TH = 'px-3 py-2 text-left text-xs font-medium text-gray-500 uppercase tracking-wider';
const TD = 'px-3 py-2 align-top text-sm';
const TEST_BUTTON = 'inline-flex items-center gap-1 px-2 py-1 rounded text-xs text-white';

// The mapping table; `tableId` marks it so that its fill binds only its own
// elements, even when a later load has already replaced it.
export function mappingTableMarkup(tableId, mappedPrinters) {
  const rows = mappedPrinters
    .map((row, i) => {
      const options = (row.allLocalOptions ?? [])
        .map((name) => `<option value="${escapeHtml(name)}">${escapeHtml(name)}</option>`)
        .join('');
      return (
        '<tr class="border-t border-gray-200">' +
        `<td class="${TD} font-medium text-gray-800">${escapeHtml(kitchenLabel(row))}</td>` +
        `<td class="${TD} text-gray-600">${escapeHtml(row.apiPrinter.name)}</td>` +
        `<td class="${TD}"><select id="printer-map-${i}" class="w-full border border-gray-300 rounded px-2 py-1 text-sm">` +
        `<option value="">-- Select Printer --</option>${options}</select></td>` +
        `<td class="${TD}"><label class="inline-flex items-center gap-1 text-xs text-gray-700">` +
        `<input type="checkbox" id="thermal-checkbox-${i}" checked /> Thermal</label></td>` +
        `<td class="${TD}"><div class="flex flex-col gap-1">` +
        `<button type="button" id="test-print-${i}" class="${TEST_BUTTON} bg-blue-600 hover:bg-blue-700"><span class="material-icons text-sm">print</span>Test Print</button>` +
        `<button type="button" id="test-unicode-${i}" class="${TEST_BUTTON} bg-purple-600 hover:bg-purple-700"><span class="material-icons text-sm">language</span>Test Unicode</button>` +
        `<button type="button" id="test-drawer-${i}" class="${TEST_BUTTON} bg-green-600 hover:bg-green-700"><span class="material-icons text-sm">point_of_sale</span>Test Drawer</button>` +
        '</div></td></tr>'
      );
    })
    .join('');
  return (
    `<div data-mapping-table="${tableId}">` +
    `<h3 class="text-sm font-semibold text-gray-700 mb-2">Printer Mappings (${mappedPrinters.length} found)</h3>` +
    '<div class="overflow-x-auto border border-gray-200 rounded-lg"><table class="min-w-full">' +
    `<thead class="bg-gray-50"><tr><th class="${TH}">KITCHEN NAME</th><th class="${TH}">PRINTER ALIAS</th>` +
    `<th class="${TH}">ASSIGNED LOCAL PRINTER</th><th class="${TH}">THERMAL</th><th class="${TH}">TEST</th></tr></thead>` +
    `<tbody class="bg-white">${rows}</tbody></table></div></div>`
  );
}
