// The page's own markup builders: nothing from outside becomes markup, and the
// printer-settings link is made only from a web address.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { escapeHtml, fetchErrorMarkup, noPrintersMarkup, printerSettingsUrl } from '../../src/markup.js';

describe('page markup', () => {
  it('escapes every markup character', () => {
    assert.equal(escapeHtml(`<img src=x onerror="alert('1')"> & co`), '&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt; &amp; co');
    assert.ok(!fetchErrorMarkup({ error: '<script>', responseBody: '<img>' }).match(/<script>|<img>/));
  });

  it('links the printer settings only for http and https addresses', () => {
    const cases = [
      ['http://pos.example/', 'http://pos.example/settings?tab=printer'],
      [' https://pos.example// ', 'https://pos.example//settings?tab=printer'],
      ['javascript:alert(1)//', null],
      ['data:text/html,<script>alert(1)</script>', null],
      ['file:///etc/passwd', null],
      ['pos.example', null],
    ];
    for (const [address, link] of cases) {
      assert.equal(printerSettingsUrl(address), link, address);
      const html = noPrintersMarkup(address);
      assert.equal(html.includes('<a '), link !== null, address);
      assert.ok(!html.includes('<script>'), address);
    }
  });
});
