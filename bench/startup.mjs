// Start-up ratio: exec of norvyn to its upgrade view mounted, divided by
// bare Chromium started with the very same flags (read from the browser
// norvyn started) opening the same page files from a static loopback server.
// Both are attached to the same way (DevToolsActivePort polled every 50 ms,
// playwright-core over CDP) and judged by the same mounted-view test; the
// two alternate for ROUNDS rounds and the medians give the ratio.
//
//   NORVYN_BUILD_DIR=build/release xvfb-run -a node bench/startup.mjs [ROUNDS]

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from '../tests/browser/node_modules/playwright-core/index.mjs';
import { browserPids, buildDir, profileProcesses, startNorvyn, tempDir, waitForView } from '../tests/browser/harness.mjs';

const rounds = Number(process.argv[2] || 3);
const dist = path.join(buildDir, 'web-dist');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.ico': 'image/x-icon', '.woff': 'font/woff',
  '.woff2': 'font/woff2', '.ttf': 'font/ttf', '.json': 'application/json' };

function staticServer() {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = path.join(dist, path.normalize(rel));
    if (!file.startsWith(dist)) { res.writeHead(403); res.end(); return; }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The command line of the browser process norvyn started: the main process
// whose profile is the folder norvyn made.
function browserArgs(profileDir) {
  const [pid] = browserPids(profileDir, { main: true });
  if (pid === undefined) throw new Error('norvyn\'s browser process not found');
  return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
}

async function timeNorvyn() {
  const work = tempDir('norvyn-bench-work-');
  const start = performance.now();
  const app = await startNorvyn(work);
  const elapsed = performance.now() - start;
  const args = browserArgs(app.profileDir);
  const { code } = await app.close();
  fs.rmSync(work, { recursive: true, force: true });
  if (code !== 0) throw new Error(`norvyn exited ${code}`);
  return { elapsed, args };
}

async function timeBare(args, address) {
  const profile = tempDir('norvyn-bench-bare-');
  const flags = args.slice(1).map((a) => {
    if (a.startsWith('--user-data-dir=')) return `--user-data-dir=${profile}`;
    if (a.startsWith('--app=')) return `--app=${address}`;
    return a;
  });
  const start = performance.now();
  const proc = spawn(args[0], flags, { stdio: 'ignore' });
  const portFile = path.join(profile, 'DevToolsActivePort');
  let endpoint = null;
  for (let waited = 0; !endpoint; waited += 50) {
    if (waited > 30000) throw new Error('bare browser: no DevTools endpoint');
    if (fs.existsSync(portFile)) {
      const [port, wsPath] = fs.readFileSync(portFile, 'utf8').split('\n');
      if (port && wsPath) endpoint = `ws://127.0.0.1:${port}${wsPath}`;
    }
    if (!endpoint) await sleep(50);
  }
  const browser = await chromium.connectOverCDP(endpoint);
  let page = null;
  for (let waited = 0; !page; waited += 50) {
    if (waited > 30000) throw new Error('bare browser: no page');
    page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(address)) || null;
    if (!page) await sleep(50);
  }
  await waitForView(page);
  const elapsed = performance.now() - start;
  await browser.close().catch(() => {});
  const gone = new Promise((resolve) => proc.once('exit', resolve));
  proc.kill('SIGTERM');
  await Promise.race([gone, sleep(10000).then(() => proc.kill('SIGKILL'))]);
  await gone;
  // The browser's helpers may outlive its main process for a moment and
  // still write to the profile: wait for them before removing it.
  for (let waited = 0; waited < 10000 && profileProcesses(profile).length > 0; waited += 100) await sleep(100);
  fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  return elapsed;
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const server = await staticServer();
const address = `http://127.0.0.1:${server.address().port}/`;
const norvyn = [], bare = [];
try {
  // One unmeasured norvyn start warms the disk cache and yields the flags.
  const { args } = await timeNorvyn();
  for (let round = 1; round <= rounds; ++round) {
    norvyn.push((await timeNorvyn()).elapsed);
    bare.push(await timeBare(args, address));
    console.log(`  round ${round}: norvyn ${(norvyn.at(-1) / 1000).toFixed(3)} s, ` +
                `bare browser ${(bare.at(-1) / 1000).toFixed(3)} s`);
  }
} finally {
  server.close();
}
const n = median(norvyn) / 1000, b = median(bare) / 1000;
console.log(`startup: norvyn_s=${n.toFixed(3)} bare_s=${b.toFixed(3)} ratio=${(n / b).toFixed(3)}`);
