// Shared by the side panel and 3-D view tests: bundles a small page around the
// modules under test, serves it on 127.0.0.1 with the page's production
// security policy, and drives it in headless Chromium with software WebGL.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, '..');

export const POLICY = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "img-src 'self' data:",
  "connect-src 'self' ipc:",
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.glb': 'model/gltf-binary', '.png': 'image/png', '.woff2': 'font/woff2', '.woff': 'font/woff',
};

// Bundles `entrySource` (module code resolved from web/src) with code splitting,
// so that dynamic imports become chunks of their own as in the real build.
export async function bundlePage(entrySource, { css = '' } = {}) {
  const outDir = await mkdtemp(path.join(tmpdir(), 'korvi-page-test-'));
  await esbuild.build({
    stdin: { contents: entrySource, resolveDir: path.join(webDir, 'src'), sourcefile: 'harness.js', loader: 'js' },
    bundle: true, format: 'esm', splitting: true, outdir: path.join(outDir, 'assets'),
    entryNames: 'harness', chunkNames: '[name]-[hash]', logLevel: 'silent', loader: { '.css': 'css' },
  });
  const sideCss = await readFile(path.join(webDir, 'src', 'side', 'side.css'), 'utf8').catch(() => '');
  await writeFile(path.join(outDir, 'assets', 'page.css'), `${sideCss}\n${css}`);
  await writeFile(path.join(outDir, 'index.html'), [
    '<!doctype html><html lang="en"><head><meta charset="utf-8">',
    '<link rel="stylesheet" href="/assets/page.css">',
    '<script type="module" src="/assets/harness.js"></script></head>',
    '<body><main class="shell"><aside class="side" id="side"></aside><div id="stage"></div></main></body></html>',
  ].join(''));
  return outDir;
}

// Serves the bundle and the committed models; `models` may replace a model's
// bytes or answer a status instead (for failure tests).
export async function servePage(outDir, { models = {} } = {}) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file;
    if (url.pathname.startsWith('/models/')) {
      const name = path.basename(url.pathname);
      const override = models[name];
      if (typeof override === 'number') { res.writeHead(override, { 'Content-Security-Policy': POLICY }); res.end(); return; }
      if (override) { res.writeHead(200, { 'Content-Type': TYPES['.glb'], 'Content-Security-Policy': POLICY }); res.end(override); return; }
      file = path.join(webDir, 'models', name);
    } else {
      const rel = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
      file = path.join(outDir, path.normalize(rel));
      if (!file.startsWith(outDir)) file = path.join(outDir, 'index.html');
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': POLICY });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Security-Policy': POLICY });
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

export async function launchBrowser({ webgl = true } = {}) {
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (webgl) args.push('--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist');
  else args.push('--disable-gpu', '--disable-webgl', '--disable-3d-apis');
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: '/usr/bin/chromium', args, timeout: 30_000 });
}

// One browser, one server and one page for a test file; `close` frees all of them.
export async function openHarness(entrySource, { models, webgl, viewport = { width: 1280, height: 800 } } = {}) {
  const outDir = await bundlePage(entrySource);
  const server = await servePage(outDir, { models });
  const browser = await launchBrowser({ webgl });
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.setDefaultTimeout(20_000);
  await page.goto(server.url);
  return {
    page, errors, url: server.url,
    async close() {
      await browser.close().catch(() => {});
      await server.close();
      await rm(outDir, { recursive: true, force: true });
    },
  };
}

// Screenshots are kept beside the build, which git ignores.
export const artifactsDir = process.env.KORVI_TEST_ARTIFACTS ?? path.join(webDir, '..', 'build', 'test-artifacts');
