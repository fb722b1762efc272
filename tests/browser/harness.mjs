// Starts the real norvyn (and fake miners) the way an operator's machine
// would run them, and attaches to norvyn's own browser window over CDP.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
export const buildDir = process.env.NORVYN_BUILD_DIR || path.join(repo, 'build', 'debug');
export const shotsDir = path.join(buildDir, 'screenshots');
export const view = 'window.miner_app.$children[0].upgradeComponent';

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A time limit raced against something that keeps the process alive (a
// child's exit): it must not keep the test runner waiting once that came.
const limit = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

async function waitFor(what, check, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function collect(stream) {
  const chunks = [];
  stream.on('data', (c) => chunks.push(c));
  return () => Buffer.concat(chunks).toString('utf8');
}

function exited(proc) {
  return new Promise((resolve) => {
    if (proc.exitCode !== null || proc.signalCode !== null) resolve(proc.exitCode);
    else proc.once('exit', (code) => resolve(code));
  });
}

// Pids of the processes started with `profileDir` as their browser profile;
// with `main`, only the browser's main process (its helpers carry --type=).
export function browserPids(profileDir, { main = false } = {}) {
  const flag = `--user-data-dir=${profileDir}`;
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let args;
    try {
      args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;  // ended meanwhile
    }
    if (!args.includes(flag)) continue;
    if (main && args.some((a) => a.startsWith('--type='))) continue;
    pids.push(Number(entry));
  }
  return pids;
}

// Pids of every process whose command line names `profileDir` anywhere: the
// browser's helpers too (renderer, GPU), which carry it in other flags.
export function profileProcesses(profileDir) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(profileDir)) pids.push(Number(entry));
    } catch { /* ended meanwhile */ }
  }
  return pids;
}

// Fake miners from a config object (see tests/fake_miner/README.md); every
// request they receive is recorded in `recordDir`.
export async function startFakeMiners(config) {
  const dir = tempDir('norvyn-miners-');
  const configPath = path.join(dir, 'miners.json');
  const recordDir = path.join(dir, 'records');
  fs.mkdirSync(recordDir);
  fs.writeFileSync(configPath, JSON.stringify(config));
  const proc = spawn(path.join(buildDir, 'tests', 'fake_miner', 'fake_miner'),
    ['--config', configPath, '--record-dir', recordDir], { stdio: ['pipe', 'pipe', 'pipe'] });
  const stdout = collect(proc.stdout);
  const stderr = collect(proc.stderr);
  await waitFor('fake miners ready', () => {
    if (proc.exitCode !== null) throw new Error(`fake_miner exited: ${stderr()}`);
    return stdout().includes('ready');
  });
  return {
    // Requests one miner received, oldest first.
    requests(address) {
      const file = path.join(recordDir, `${address}.jsonl`);
      if (!fs.existsSync(file)) return [];
      return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    // The whole body of a recorded request, as bytes.
    body(request) {
      return fs.readFileSync(path.join(recordDir, request.bodyFile));
    },
    // The file part of a recorded upload, as bytes.
    uploaded(request) {
      const body = fs.readFileSync(path.join(recordDir, request.bodyFile));
      return body.subarray(request.form.offset, request.form.offset + request.form.size);
    },
    async stop() {
      proc.stdin.end();
      proc.kill('SIGTERM');
      await exited(proc);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// How norvyn is started with `tmp` as its system temporary folder: the
// program, its arguments and the environment that names that folder. The
// Linux build reads TMPDIR; other launches (norvyn.exe under wine) bring
// their own. The saved range list and the run's log go to a state folder
// inside `tmp`, so that no run reads another's list (or the operator's own)
// and no log lands among the user's own; a test that starts norvyn twice on
// one list names its own folder in startNorvyn's env.
export function linuxLaunch(tmp) {
  return {
    command: path.join(buildDir, 'norvyn'),
    args: [],
    env: { TMPDIR: tmp, XDG_STATE_HOME: path.join(tmp, 'state') },
  };
}

// Starts norvyn in `workDir` with its own temporary folder, waits until the
// upgrade view is mounted in its window, and attaches to that window.
// `launch` gives the command (see linuxLaunch) and `tmpPrefix` names the
// temporary folder; the profile folder is looked for in the Linux view of
// that folder either way.
export async function startNorvyn(workDir, env = {}, { launch = linuxLaunch, tmpPrefix = 'norvyn-run-' } = {}) {
  const tmp = tempDir(tmpPrefix);
  const how = launch(tmp);
  const proc = spawn(how.command, how.args, {
    cwd: workDir,
    env: { ...process.env, ...how.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  try {
    return await attach(proc, tmp, collect(proc.stdout), collect(proc.stderr));
  } catch (error) {
    // A start that fails half-way must not leave norvyn and its browser running.
    proc.kill('SIGTERM');
    await Promise.race([exited(proc), limit(10000)]);
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    throw error;
  }
}

async function attach(proc, tmp, stdout, stderr) {
  const profile = await waitFor('the browser profile', () => {
    if (proc.exitCode !== null) throw new Error(`norvyn exited ${proc.exitCode}: ${stderr()}`);
    const dirs = fs.readdirSync(tmp).filter((d) => /^norvyn-\d+$/.test(d));
    if (dirs.length === 0) return null;
    const file = path.join(tmp, dirs[0], 'DevToolsActivePort');
    if (!fs.existsSync(file)) return null;
    const [port, wsPath] = fs.readFileSync(file, 'utf8').split('\n');
    return port && wsPath ? { dir: path.join(tmp, dirs[0]), port, wsPath } : null;
  });
  const { browser, page } = await connectWindow(profile.dir);
  return {
    proc, browser, page, tmp, profileDir: profile.dir, stdout, stderr,
    // Closes the window as the operator would, and waits for norvyn to end.
    async close() {
      // Closing the app window's only page ends the browser, as the
      // window's close button does.
      await page.close().catch(() => {});
      await browser.close().catch(() => {});
      const code = await Promise.race([exited(proc), limit(30000).then(() => 'timeout')]);
      if (code === 'timeout') {
        proc.kill('SIGKILL');
        await exited(proc);
      }
      // The browser's own scratch files may stay; norvyn's profile folder may not.
      const leftovers = fs.readdirSync(tmp).filter((d) => d.startsWith('norvyn-'));
      fs.rmSync(tmp, { recursive: true, force: true });
      return { code, leftovers };
    },
  };
}

// A new DevTools client on the window of the browser that uses `profileDir`,
// once its page shows the mounted upgrade view.
export async function connectWindow(profileDir, timeoutMs = 30000) {
  const [port, wsPath] = fs.readFileSync(path.join(profileDir, 'DevToolsActivePort'), 'utf8').split('\n');
  const browser = await chromium.connectOverCDP(`ws://127.0.0.1:${port}${wsPath}`);
  const page = await waitFor('the page', () => {
    for (const context of browser.contexts()) {
      for (const p of context.pages()) if (p.url().startsWith('http://127.0.0.1:')) return p;
    }
    return null;
  }, timeoutMs);
  await waitForView(page, timeoutMs);
  return { browser, page };
}

// Waits until the page has mounted its upgrade view.
export async function waitForView(page, timeoutMs = 30000) {
  await page.waitForFunction(() => {
    const app = window.miner_app;
    return Boolean(app && app.$children[0] && app.$children[0].upgradeComponent);
  }, null, { timeout: timeoutMs });
}

// A picture of what the operator sees once the dialogs have faded in (a
// spinner's endless animation is not waited for).
export async function screenshot(page, name) {
  fs.mkdirSync(shotsDir, { recursive: true });
  await page.waitForFunction(() => document.getAnimations().every(
    (a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity),
  null, { timeout: 5000 });
  await page.screenshot({ path: path.join(shotsDir, `${name}.png`) });
}

// The upgrade view's field, read in the page.
export function field(page, name) {
  return page.evaluate((expr) => eval(expr), `${view}.${name}`);
}

export async function waitForDialogText(page, predicate, timeoutMs = 60000) {
  return waitFor('the dialog text', async () => {
    const text = await field(page, 'dialog_text');
    return predicate(text) ? text : null;
  }, timeoutMs);
}

// Scans `range` through the page function, ticks every listed miner in the
// table, presses Batch upgrade and picks `firmware` in the picker, as an
// operator would; returns once the batch has started.
export async function startBatch(page, range, addresses, firmware) {
  await page.evaluate((r) => window.refresh_click_func([r]), range);
  const rows = await field(page, 'tableData');
  if (!rows || rows.length !== addresses.length) {
    throw new Error(`scan of ${range} listed ${JSON.stringify(rows)}`);
  }
  await page.evaluate((v) => { eval(v).dialogVisible = false; }, view);
  for (const address of addresses) {
    await page.locator('.miner-table .el-table__body-wrapper tr.el-table__row', { hasText: address })
      .locator('.el-checkbox').click();
  }
  // The Batch upgrade button, whatever the language.
  await page.locator('.shadow-button.el-button--danger').click();
  await page.locator('.firmware-table .el-table__body tr', { hasText: firmware }).click();
  await waitForDialogText(page, (t) => t.length > 0);
}

// Waits up to `ms` for the process to end; its exit code, or 'timeout'.
export function exitWithin(proc, ms) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve(proc.exitCode);
  return Promise.race([
    new Promise((resolve) => proc.once('exit', (code) => resolve(code))),
    limit(ms).then(() => 'timeout'),
  ]);
}

export async function waitUntil(what, check, ms = 20000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Ends whatever a test left running, whether it passed or not, and removes
// its folders.
export async function cleanUp(norvyn, miners, workDir) {
  if (norvyn.proc.exitCode === null) norvyn.proc.kill('SIGKILL');
  for (const pid of browserPids(norvyn.profileDir)) process.kill(pid, 'SIGKILL');
  await miners.stop();
  fs.rmSync(workDir, { recursive: true, force: true });
  fs.rmSync(norvyn.tmp, { recursive: true, force: true });
}

// What is left once norvyn has ended: its profile folders in its TMPDIR and
// live processes of its browser profile.
export function leftovers(norvyn) {
  return {
    folders: fs.readdirSync(norvyn.tmp).filter((d) => d.startsWith('norvyn-')),
    processes: browserPids(norvyn.profileDir),
  };
}

// Crashes the window's renderer from a DevTools client of our own; the
// command gets no answer, since the renderer that would answer is gone.
export async function crashRenderer(page) {
  let crashed = false;
  page.on('crash', () => { crashed = true; });
  const session = await page.context().newCDPSession(page);
  session.send('Page.crash').catch(() => {});
  await waitUntil('the crash', () => crashed, 10000);
}

// Waits until the page is back and `check` holds in it; each try on a fresh
// DevTools connection, since the old one's page died with the renderer.
export async function waitInNewPage(norvyn, what, check, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    let client;
    try {
      client = await connectWindow(norvyn.profileDir, 2000);
      const value = await client.page.evaluate(check, view);
      if (value) return value;
    } catch { /* not back yet */ } finally {
      if (client) await client.browser.close().catch(() => {});
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// Filters the miner table's Upgrade column to the outcome words `words` (as
// shown in the page's language) through the heading's filter panel, as an
// operator does: Confirm for a choice, Reset for none (the panel's two
// buttons, in that order whatever the language).
export async function filterUpgrade(page, words) {
  const heading = page.locator('.miner-table .el-table__header-wrapper th')
    .filter({ has: page.locator('.el-table__column-filter-trigger') });
  await heading.locator('.el-table__column-filter-trigger').click();
  const panel = page.locator('.el-table-filter:visible');
  await panel.locator('.el-checkbox').first().waitFor();
  for (const box of await panel.locator('.el-checkbox').all()) {
    const word = (await box.innerText()).trim();
    const on = /is-checked/.test(await box.getAttribute('class'));
    if (words.includes(word) !== on) await box.click();
  }
  await panel.locator('.el-table-filter__bottom button').nth(words.length ? 0 : 1).click();
  await page.waitForTimeout(300);
}
