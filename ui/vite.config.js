import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import tailwindcss from '@tailwindcss/vite';

const require = createRequire(import.meta.url);

// The agent embeds exactly these names; the document refers to them by path.
const ENTRY_SCRIPT = 'assets/index-CMRgXim7.js';
const STYLE_SHEET = 'assets/index-BQQwKygr.css';

// The update host the core falls back to; both sides must agree, so the build
// takes it from the same setting as the core (see ui/page.cmake).
const UPDATE_BASE_URL = process.env.KV_UPDATE_BASE_URL || 'https://updates.kestrovane.example';

// The agent's version, which the page shows until the core has told it its
// own: CMake passes the project's version; a build of the page alone takes
// this package's.
const APP_VERSION =
  process.env.KV_APP_VERSION || JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).version;

const INTER_WEIGHTS = [400, 500, 600, 700];

// Many restaurants have no internet access, so both fonts are served with the
// page's own files: /fonts/inter.css and /fonts/material-icons.css, each with
// its woff2 files beside it.
function localFonts() {
  const interDir = dirname(require.resolve('@fontsource/inter/package.json'));
  const iconsDir = join(dirname(require.resolve('material-icons/package.json')), 'iconfont');
  const files = new Map();

  // Keep only the woff2 source of each face and point it at the copied file.
  const rewrite = (css, folder, prefix) =>
    css.replace(/src:\s*url\(["']?\.\/([^"')]+\.woff2)["']?\)\s*format\(["']woff2["']\)[^;]*;/g, (_, file) => {
      const name = file.split('/').pop();
      files.set(`fonts/${prefix}${name}`, join(folder, file));
      return `src: url("./${prefix}${name}") format("woff2");`;
    });

  return {
    name: 'kestrovane-local-fonts',
    generateBundle() {
      files.clear();
      const inter = INTER_WEIGHTS.map((w) => readFileSync(join(interDir, `${w}.css`), 'utf8')).join('\n');
      const icons = readFileSync(join(iconsDir, 'filled.css'), 'utf8');
      const sheets = {
        'fonts/inter.css': rewrite(inter, interDir, 'inter/'),
        'fonts/material-icons.css': rewrite(icons, iconsDir, ''),
      };
      for (const [fileName, source] of Object.entries(sheets)) this.emitFile({ type: 'asset', fileName, source });
      for (const [fileName, path] of files) this.emitFile({ type: 'asset', fileName, source: readFileSync(path) });
    },
    // The two font sheets stand before the page's script and style sheet.
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const links =
          '<link rel="stylesheet" href="/fonts/inter.css" />\n    ' +
          '<link rel="stylesheet" href="/fonts/material-icons.css" />\n    ';
        return html.replace(/<script type="module"/, links + '<script type="module"');
      },
    },
  };
}

export default defineConfig({
  plugins: [vue(), tailwindcss(), localFonts()],
  define: {
    __UPDATE_BASE_URL__: JSON.stringify(UPDATE_BASE_URL),
    __APP_VERSION__: JSON.stringify(APP_VERSION),
  },
  build: {
    outDir: process.env.KV_PAGE_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: ENTRY_SCRIPT,
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (asset) => {
          const names = asset.names ?? [asset.name];
          return names.some((n) => n && n.endsWith('.css')) ? STYLE_SHEET : 'assets/[name][extname]';
        },
      },
    },
  },
});
