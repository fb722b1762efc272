// norvyn.exe itself, unchanged, under wine against fake miners: its window
// (Debian's Chromium behind browser_stand_in.exe), a scan, a batch upgrade,
// then the window closed or the program asked to end the Windows way, and
// nothing of the browser left behind.
//
//   NORVYN_WINDOWS_BUILD_DIR=build/windows-tests xvfb-run -a node --test tests/windows/

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  buildDir, repo, startNorvyn, startFakeMiners, tempDir, startBatch, waitForDialogText,
  profileProcesses, exitWithin,
} from '../browser/harness.mjs';

const run = promisify(execFile);
const net = '127.170.0.';
const windowsBuild = path.resolve(process.env.NORVYN_WINDOWS_BUILD_DIR || path.join(repo, 'build', 'windows-tests'));
const prefix = process.env.WINEPREFIX || path.join(windowsBuild, 'wineprefix');
const wineEnv = { WINEPREFIX: prefix, WINEDEBUG: '-all' };
const program = path.join(windowsBuild, 'norvyn.exe');

// The Windows name wine gives a Linux path: through drive Z:, the root.
const windowsPath = (linuxPath) => `Z:${linuxPath.replaceAll('/', '\\')}`;

// norvyn.exe with `tmp` as the system temporary folder, and as the local
// application data folder where it keeps its saved range list. Wine sets
// these from the prefix's registry whatever the Linux environment says, so
// cmd sets them for norvyn.exe alone; cmd ends with norvyn.exe's exit code.
function wineLaunch(tmp) {
  const folder = windowsPath(tmp);
  return {
    command: 'wine',
    args: ['cmd', '/c',
      `set TMP=${folder}&& set TEMP=${folder}&& set LOCALAPPDATA=${folder}&& ${windowsPath(program)}`],
    env: { ...wineEnv, NORVYN_BROWSER: windowsPath(path.join(windowsBuild, 'browser_stand_in.exe')) },
  };
}

// The temporary folder's name is Chinese, so the profile folder norvyn.exe
// makes, passes to the browser and removes is one too.
const launch = { launch: wineLaunch, tmpPrefix: 'norvyn-wine-临时-' };

// Every process of that browser profile: Chromium and its helpers name its
// Linux path, the stand-in its Windows one.
function browserProcesses(norvyn) {
  return [...profileProcesses(norvyn.profileDir), ...profileProcesses(windowsPath(norvyn.profileDir))];
}

// Those processes once they have had `ms` to end. norvyn.exe waits for the
// browser through the stand-in, which ends once Chromium has ended; the
// wrapper script and Chromium's helpers are Linux processes outside
// norvyn.exe's reach and end a moment later.
async function browserProcessesAfter(norvyn, ms = 5000) {
  const until = Date.now() + ms;
  let left = browserProcesses(norvyn);
  while (left.length > 0 && Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    left = browserProcesses(norvyn);
  }
  return left;
}

// The command lines of those processes, for a failure's message.
function describe(pids) {
  return pids.map((pid) => {
    try { return `${pid}: ${fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').slice(0, 300)}`; }
    catch { return `${pid}: (ended)`; }
  }).join('\n');
}

// Ends what a failed test left: norvyn.exe and the browser's processes, by
// their Linux process ids.
function killLeftovers(norvyn) {
  const pids = [...browserProcesses(norvyn), ...profileProcesses(windowsPath(program))];
  for (const pid of pids) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
  }
  if (norvyn.proc.exitCode === null) norvyn.proc.kill('SIGKILL');
}

// The Windows process id of the one norvyn.exe running in the prefix.
async function windowsPid() {
  const { stdout } = await run('wine', ['wmic', 'process', 'get', 'name,processid'],
    { env: { ...process.env, ...wineEnv }, encoding: 'buffer', timeout: 60000 });
  const text = stdout.toString('utf16le');
  const ids = [...text.matchAll(/^\s*norvyn\.exe\s+(\d+)\s*$/gim)].map((m) => Number(m[1]));
  assert.equal(ids.length, 1, `norvyn.exe processes in the prefix: ${text}`);
  return ids[0];
}

// Miner 1 is an Alpha on board B1, miner 2 a Beta on board B2.
const models = { 1: ['Alpha', 'B1'], 2: ['Beta', 'B2'] };
const miner = (last, upgradeDelayMs = 0) => ({
  address: `${net}${last}`,
  replies: {
    '/cgi-bin/get_system_info.cgi': {
      json: { minertype: models[last][0], macaddr: `02:00:00:00:00:0${last}`, serinum: `SN${last}`,
        system_filesystem_version: 'Fri Nov 17 17:37:49 CST 2023' },
    },
    '/cgi-bin/get_miner_conf.cgi': { json: { pools: [{ url: 'stratum+tcp://pool:3333', user: `w${last}`, pass: 'x' }] } },
    '/cgi-bin/miner_type.cgi': { json: { miner_type: models[last][0], subtype: models[last][1] } },
    '/cgi-bin/upgrade.cgi': { json: { stats: 'success', code: 'U000' }, delayMs: upgradeDelayMs },
  },
});

let miners;
let workDir;
const firmwareName = '固件 A.qzv';
// A container with one image per model, read through the Windows file code:
// each miner must get its own image.
const images = { 1: Buffer.alloc(8192, 0x5a), 2: Buffer.alloc(5000, 0x42) };

before(async () => {
  for (const file of [program, path.join(windowsBuild, 'browser_stand_in.exe'), path.join(windowsBuild, 'chromium-wrapper.sh')]) {
    assert.ok(fs.existsSync(file), `${file} is missing: build norvyn and browser_stand_in in ${windowsBuild}`);
  }
  miners = await startFakeMiners({ miners: [miner(1), miner(2)] });
  workDir = tempDir('norvyn-wine-work-');
  const parts = [];
  for (const last of [1, 2]) {
    const image = path.join(workDir, `${last}.img`);
    fs.writeFileSync(image, images[last]);
    parts.push(`${models[last][1]}:${models[last][0]}:${image}`);
  }
  await run(path.join(buildDir, 'tests', 'container_writer', 'make_container'),
    [path.join(workDir, firmwareName), ...parts]);
  for (const last of [1, 2]) fs.rmSync(path.join(workDir, `${last}.img`));
});

after(async () => {
  await miners?.stop();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('norvyn.exe scans, upgrades, and ends with its window leaving no browser behind', async () => {
  const norvyn = await startNorvyn(workDir, {}, launch);
  const { page } = norvyn;
  try {
    assert.match(norvyn.profileDir, /\/norvyn-wine-临时-[^/]+\/norvyn-\d+$/);
    fs.mkdirSync(path.join(windowsBuild, 'screenshots'), { recursive: true });
    await page.screenshot({ path: path.join(windowsBuild, 'screenshots', 'wine-window.png') });

    await page.evaluate(() => { window.miner_app.$children[0].radio_lang = 'English'; });
    await startBatch(page, `${net}1~${net}4`, [`${net}1`, `${net}2`], firmwareName);
    const text = await waitForDialogText(page, (t) => t.startsWith('Upgrade completed'));
    assert.equal(text, 'Upgrade completed, Upgrade successful(2), Upgrade failed(0)');
    for (const last of [1, 2]) {
      const uploads = miners.requests(`${net}${last}`).filter((r) => r.authorized && r.target === '/cgi-bin/upgrade.cgi');
      assert.equal(uploads.length, 1, `${net}${last} uploads`);
      assert.equal(uploads[0].form.filename, firmwareName);
      assert.ok(miners.uploaded(uploads[0]).equals(images[last]), `${net}${last} got its model's image`);
    }

    const { code, leftovers } = await norvyn.close();
    assert.equal(code, 0, norvyn.stderr());
    assert.deepEqual(leftovers, []);
    const left = await browserProcessesAfter(norvyn);
    assert.deepEqual(left, [], describe(left));
  } finally {
    killLeftovers(norvyn);
  }
});

test('norvyn.exe told to close (taskkill without /f) closes its window and removes the profile', async () => {
  const norvyn = await startNorvyn(workDir, {}, launch);
  try {
    await run('wine', ['taskkill', '/pid', String(await windowsPid())],
      { env: { ...process.env, ...wineEnv }, timeout: 60000 });
    assert.equal(await exitWithin(norvyn.proc, 30000), 0, norvyn.stderr());
    assert.match(norvyn.stderr(), /asked to end/);
    const { leftovers } = await norvyn.close();
    assert.deepEqual(leftovers, []);
    const left = await browserProcessesAfter(norvyn);
    assert.deepEqual(left, [], describe(left));
  } finally {
    killLeftovers(norvyn);
  }
});
