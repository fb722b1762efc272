// norvyn.exe itself, unchanged, under wine against fake miners: its window
// (Debian's Chromium behind browser_stand_in.exe), a scan, a batch upgrade
// with a miner that refuses (its row and the dialog's list of failures),
// then the window closed or the program asked to end the Windows way, and
// nothing of the browser left behind; a second start turned away.
//
//   NORVYN_WINDOWS_BUILD_DIR=build/windows-tests xvfb-run -a node --test tests/windows/

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  buildDir, startNorvyn, startFakeMiners, tempDir, startBatch, waitForDialogText, exitWithin, waitUntil,
} from '../browser/harness.mjs';
import {
  windowsBuild, wineEnv, program, standIn, wineLaunch, browserProcessesAfter, describe,
  killLeftovers, alphaMiner, windowsPath, wineCommand,
} from './wine.mjs';

const run = promisify(execFile);
const net = '127.170.0.';

// The temporary folder's name is Chinese, so the profile folder norvyn.exe
// makes, passes to the browser and removes is one too.
const launch = { launch: wineLaunch(), tmpPrefix: 'norvyn-wine-临时-' };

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
  for (const file of [program, standIn, path.join(windowsBuild, 'chromium-wrapper.sh')]) {
    assert.ok(fs.existsSync(file), `${file} is missing: build norvyn and browser_stand_in in ${windowsBuild}`);
  }
  // The third refuses every upload.
  miners = await startFakeMiners({
    miners: [miner(1), miner(2), alphaMiner(`${net}3`, { json: { stats: 'error', code: 'E001' } })],
  });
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
    const ips = [1, 2, 3].map((last) => `${net}${last}`);
    await startBatch(page, `${net}1~${net}4`, ips, firmwareName);
    const text = await waitForDialogText(page, (t) => t.startsWith('Upgrade completed'));
    assert.equal(text, 'Upgrade completed, Upgrade successful(2), Upgrade failed(1)');
    for (const last of [1, 2, 3]) {
      const uploads = miners.requests(`${net}${last}`).filter((r) => r.authorized && r.target === '/cgi-bin/upgrade.cgi');
      assert.equal(uploads.length, 1, `${net}${last} uploads`);
      assert.equal(uploads[0].form.filename, firmwareName);
      if (images[last]) assert.ok(miners.uploaded(uploads[0]).equals(images[last]), `${net}${last} got its model's image`);
    }
    // The failed miner's row says why, and the dialog lists it with the
    // run's log under the Windows local application data folder.
    const dialog = page.locator('.el-dialog__wrapper').filter({ has: page.locator('.dialog-text') });
    await dialog.locator('.select-failed').waitFor();
    const rows = await page.locator('.miner-table .el-table__body-wrapper tr.el-table__row').evaluateAll((trs) => trs.map(
      (tr) => [tr.querySelector('td').textContent.trim(), tr.querySelector('.upgrade-cell').innerText.trim()]));
    assert.deepEqual(rows, [[ips[0], 'upgraded'], [ips[1], 'upgraded'], [ips[2], 'failed: respond format error']]);
    const listed = await dialog.locator('.failed-line').evaluateAll((els) => els.map((el) => el.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(listed, [`${ips[2]} respond format error`]);
    const logs = path.join(norvyn.tmp, 'norvyn', 'logs');
    const [logName] = fs.readdirSync(logs);
    assert.equal((await dialog.locator('.run-log-path').innerText()).trim(), windowsPath(path.join(logs, logName)));
    assert.match(fs.readFileSync(path.join(logs, logName), 'utf8'), /upgrade: 127\.170\.0\.3 failed: respond format error/);
    await page.screenshot({ path: path.join(windowsBuild, 'screenshots', 'wine-failed-list.png') });
    await dialog.locator('.select-failed').click();
    assert.deepEqual(await page.evaluate(() => window.miner_app.$children[0].upgradeComponent.ips), [ips[2]]);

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

// The session's end (log-off, shut-down) during an upload: the browser is
// ended at once, and Windows ends the process a few seconds after
// WM_ENDSESSION, long before the upload would finish. wine's wineboot does
// the same here: it sends WM_ENDSESSION, then ends what still runs. The
// profile folder must be gone by then: it is removed before the upload is
// waited for.
test('norvyn.exe ended at the session\'s end during an upload leaves no profile folder', async () => {
  const slow = await startFakeMiners({ miners: [{ ...miner(1, 120000), address: `${net}11` }] });
  const norvyn = await startNorvyn(workDir, {}, launch);
  try {
    await startBatch(norvyn.page, `${net}11~${net}11`, [`${net}11`], firmwareName);
    await until(() => slow.requests(`${net}11`).some((r) => r.authorized && r.target === '/cgi-bin/upgrade.cgi'), 60000);
    await run('wine', ['wineboot', '--end-session', '--force'],
      { env: { ...process.env, ...wineEnv }, timeout: 60000 });
    assert.notEqual(await exitWithin(norvyn.proc, 90000), 'timeout', norvyn.stderr());
    assert.match(norvyn.stderr(), /asked to end: closing the window/);
    assert.equal(fs.existsSync(norvyn.profileDir), false, `the profile folder stayed: ${norvyn.stderr()}`);
    const left = await browserProcessesAfter(norvyn);
    assert.deepEqual(left, [], describe(left));
  } finally {
    killLeftovers(norvyn);
    await slow.stop();
  }
});

// Polls `condition` every 100 ms for up to `ms`.
async function until(condition, ms) {
  const end = Date.now() + ms;
  while (!condition() && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 100));
}

// A second norvyn.exe in the same session (a double-click while the first
// still runs): the mutex turns it away, the event reaches the first, which
// brings its window forward; the second ends at once with status 0 and
// starts no browser.
test('a second norvyn.exe asks the first to bring its window to the front and ends', async () => {
  const norvyn = await startNorvyn(workDir, {}, launch);
  const tmp = tempDir('norvyn-wine-second-');
  const second = spawn('wine', wineCommand(tmp), {
    cwd: workDir, env: { ...process.env, ...wineEnv, NORVYN_BROWSER: windowsPath(standIn) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  second.stderr.on('data', (c) => { stderr += c; });
  try {
    assert.equal(await exitWithin(second, 60000), 0, stderr);
    assert.match(stderr, /^norvyn is already running: its window is brought to the front\r$/m);
    assert.deepEqual(fs.readdirSync(tmp).filter((d) => /^norvyn-\d+$/.test(d)), []);
    await waitUntil('the first norvyn.exe hears of it', () => /norvyn was started again/.test(norvyn.stderr()), 20000);
    assert.match(norvyn.stderr(), /^norvyn was started again: the window is brought to the front\r$/m);

    const { code, leftovers } = await norvyn.close();
    assert.equal(code, 0, norvyn.stderr());
    assert.deepEqual(leftovers, []);
  } finally {
    if (second.exitCode === null) second.kill('SIGKILL');
    killLeftovers(norvyn);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
