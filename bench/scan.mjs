// Scan figures through the real program and its window: norvyn is started
// as the operator starts it, the range entries are put in the page's list,
// and the page's own "Scan miner" button is clicked. Time runs in the page,
// from the click to the moment the final count appears in the dialog.
// Meanwhile norvyn's threads and resident memory are sampled from /proc
// every 10 ms, and its user + sys CPU and that of the browser's processes
// are read before and after.
//
//   NORVYN_BUILD_DIR=build/release xvfb-run -a node bench/scan.mjs ROUNDS
//
// Each round scans FULL (every address answers), then runs the shell
// baseline SCRIPT (timed here, so the two alternate), then scans DEAD (most
// addresses refuse); afterwards one scan over the SCALE entries. Entries and
// the script come from the environment: NORVYN_SCAN_FULL, NORVYN_SCAN_DEAD,
// NORVYN_SCAN_SCALE (entries separated by spaces), NORVYN_SCAN_SCRIPT (a
// bash command), and NORVYN_SCAN_PEERS lists the pids of the fake miners,
// whose CPU each scan reports too. One line per scan goes to stdout as
// key=value pairs.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { profileProcesses, view } from '../tests/browser/harness.mjs';
import { withNorvyn } from './norvyn_session.mjs';

const rounds = Number(process.argv[2] || 3);
const entries = (name) => (process.env[name] || '').split(' ').filter(Boolean);
const full = entries('NORVYN_SCAN_FULL');
const dead = entries('NORVYN_SCAN_DEAD');
const scale = entries('NORVYN_SCAN_SCALE');
const script = process.env.NORVYN_SCAN_SCRIPT;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ticksPerSecond = 100; // USER_HZ on Linux

function cpuSeconds(pid) {
  // Fields after the command name, which is in parentheses and may hold spaces.
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { user: Number(fields[11]) / ticksPerSecond, sys: Number(fields[12]) / ticksPerSecond };
}

function status(pid) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const value = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)[1]);
  return { threads: value('Threads'), rssKib: value('VmRSS') };
}

// User + sys CPU of every process that runs with the browser profile, by
// the kind of process (the browser's own, renderer, GPU, ...).
function browserCpu(profile) {
  const byKind = {};
  for (const pid of profileProcesses(profile)) {
    try {
      const { user, sys } = cpuSeconds(pid);
      const type = /--type=([a-z-]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
      const kind = type ? type[1] : 'browser';
      byKind[kind] = (byKind[kind] || 0) + user + sys;
    } catch { /* gone meanwhile */ }
  }
  return byKind;
}

const sum = (byKind) => Object.values(byKind).reduce((a, b) => a + b, 0);

// User + sys CPU of the processes named in NORVYN_SCAN_PEERS (the fake
// miners): with them, a scan's CPU budget is whole.
const peers = entries('NORVYN_SCAN_PEERS').map(Number);
function peersCpu() {
  let total = 0;
  for (const pid of peers) {
    try {
      const { user, sys } = cpuSeconds(pid);
      total += user + sys;
    } catch { /* gone */ }
  }
  return total;
}

async function scan(app, list) {
  const pid = app.proc.pid;
  await app.page.evaluate(({ v, list }) => {
    const upgrade = eval(v);
    upgrade.items = list;
    upgrade.dialogVisible = false;
    upgrade.dialog_text = '';
    window.norvynScanDone = null;
    if (!window.norvynScanWatch) {
      window.norvynScanWatch = upgrade.$watch('dialog_text', (text) => {
        if (text.startsWith('Refresh completed') && window.norvynScanDone === null) {
          window.norvynScanDone = performance.now();
        }
      });
    }
  }, { v: view, list });
  await sleep(200); // let the page settle before the clock starts

  const samples = [];
  const before = cpuSeconds(pid);
  const browserBefore = browserCpu(app.profileDir);
  const peersBefore = peersCpu();
  let sampling = true;
  const sampler = (async () => {
    const start = performance.now();
    while (sampling && app.proc.exitCode === null) {
      samples.push({ at: performance.now() - start, ...status(pid) });
      await sleep(10);
    }
  })();
  const clicked = await app.page.evaluate(() => {
    // The Scan miner button, whatever the language.
    const button = document.querySelector('.shadow-button.el-button--warning');
    const at = performance.now();
    button.click();
    return at;
  });
  await app.page.waitForFunction(() => window.norvynScanDone !== null, null,
    { timeout: 300000, polling: 50 });
  const done = await app.page.evaluate(() => window.norvynScanDone);
  sampling = false;
  await sampler;
  const after = cpuSeconds(pid);
  const browserAfter = browserCpu(app.profileDir);
  const peersAfter = peersCpu();
  const rows = await app.page.evaluate((v) => eval(v).tableData, view);
  // The page's heap once the rows are in, after a collection.
  const cdp = await app.page.context().newCDPSession(app.page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  const text = await app.page.evaluate((v) => eval(v).dialog_text, view);
  await app.page.evaluate((v) => { eval(v).dialogVisible = false; }, view);

  const addresses = list.reduce((n, entry) => {
    const [first, last] = entry.split('~');
    return n + Number(last.split('.')[3]) - Number(first.split('.')[3]) + 1;
  }, 0);
  const user = after.user - before.user;
  const sys = after.sys - before.sys;
  const at = (fraction) => {
    const end = samples.at(-1).at;
    return samples.find((s) => s.at >= fraction * end).rssKib;
  };
  return {
    addresses,
    found: (rows || []).length,
    final_text: JSON.stringify(text),
    elapsed_s: ((done - clicked) / 1000).toFixed(3),
    user_s: user.toFixed(2),
    sys_s: sys.toFixed(2),
    cpu_ms_per_address: ((user + sys) * 1000 / addresses).toFixed(3),
    browser_cpu_s: (sum(browserAfter) - sum(browserBefore)).toFixed(2),
    browser_cpu_by_kind: Object.keys(browserAfter).sort()
      .map((k) => `${k}:${(browserAfter[k] - (browserBefore[k] || 0)).toFixed(2)}`).join(','),
    peers_cpu_s: (peersAfter - peersBefore).toFixed(2),
    peak_threads: Math.max(...samples.map((s) => s.threads)),
    threads_before: samples[0].threads,
    peak_rss_kib: Math.max(...samples.map((s) => s.rssKib)),
    page_heap_mib: (usedSize / 1048576).toFixed(1),
    rss_kib_at_10_50_90: [0.1, 0.5, 0.9].map(at).join('/'),
  };
}

const print = (what, result) =>
  console.log(`${what} ${Object.entries(result).map(([k, v]) => `${k}=${v}`).join(' ')}`);

await withNorvyn('norvyn-bench-scan-', async (app) => {
  // In English, so that the final count is known by its words.
  await app.page.evaluate(() => { window.miner_app.$children[0].radio_lang = 'English'; });
  // One unmeasured scan warms the page, the connection set-up and the caches.
  await scan(app, full);
  for (let round = 1; round <= rounds; ++round) {
    print(`full round=${round}`, await scan(app, full));
    const start = performance.now();
    const ran = spawnSync('bash', ['-c', script], { stdio: 'ignore', timeout: 100000 });
    print(`script round=${round}`, {
      elapsed_s: ((performance.now() - start) / 1000).toFixed(3),
      cut_off: ran.status !== 0 ? 1 : 0,
    });
    print(`dead round=${round}`, await scan(app, dead));
  }
  if (scale.length) print('scale', await scan(app, scale));
});
