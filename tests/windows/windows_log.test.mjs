// What a Windows operator learns of failures from norvyn.exe, which has no
// console: the log of the run in %LOCALAPPDATA%\norvyn\logs, and the message
// box of a failed start. norvyn.exe under wine, as in windows_window.test.mjs.
//
//   NORVYN_WINDOWS_BUILD_DIR=build/windows-tests xvfb-run -a node --test tests/windows/

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  startNorvyn, startFakeMiners, tempDir, startBatch, waitForDialogText, exitWithin, field,
} from '../browser/harness.mjs';
import {
  windowsBuild, wineEnv, program, standIn, windowsPath, wineCommand, wineLaunch, alphaMiner,
  killLeftovers,
} from './wine.mjs';

const net = '127.178.0.';
const reader = path.join(windowsBuild, 'message_box_reader.exe');


let miners;
let workDir;
const firmwareName = 'fw.qzv';

before(async () => {
  for (const file of [program, standIn, reader]) {
    assert.ok(fs.existsSync(file), `${file} is missing: build norvyn, browser_stand_in and message_box_reader in ${windowsBuild}`);
  }
  miners = await startFakeMiners({
    miners: [alphaMiner(`${net}1`), alphaMiner(`${net}2`, { json: { stats: 'error', code: 'U003' } })],
  });
  workDir = tempDir('norvyn-wine-log-work-');
  const firmware = Buffer.alloc(4096, 0x5a);
  firmware[0] = 0xab;
  fs.writeFileSync(path.join(workDir, firmwareName), firmware);
});

after(async () => {
  await miners?.stop();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

// The run logs norvyn.exe left with `localAppData` as %LOCALAPPDATA%.
function runLogs(localAppData) {
  const folder = path.join(localAppData, 'norvyn', 'logs');
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder).map((name) => path.join(folder, name));
}

const dated = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;

test('a batch with a failing miner leaves a log that names the miner and the reason', async () => {
  const localAppData = tempDir('norvyn-wine-用户-');
  const norvyn = await startNorvyn(workDir, {},
    { launch: wineLaunch({ LOCALAPPDATA: windowsPath(localAppData) }), tmpPrefix: 'norvyn-wine-log-' });
  try {
    await norvyn.page.evaluate(() => { window.miner_app.$children[0].radio_lang = 'English'; });
    await startBatch(norvyn.page, `${net}1~${net}3`, [`${net}1`, `${net}2`], firmwareName);
    const text = await waitForDialogText(norvyn.page, (t) => t.startsWith('Upgrade completed'));
    assert.equal(text, 'Upgrade completed, Upgrade successful(1), Upgrade failed(1)');
    const { code } = await norvyn.close();
    assert.equal(code, 0, norvyn.stderr());

    const logs = runLogs(localAppData);
    assert.equal(logs.length, 1, `logs: ${logs}`);
    assert.match(path.basename(logs[0]), /^norvyn-\d{8}-\d{6}-\d+\.log$/);
    const lines = fs.readFileSync(logs[0], 'utf8').split('\n').filter(Boolean);
    for (const line of lines) assert.match(line, dated);
    const texts = lines.map((line) => line.replace(dated, ''));
    assert.ok(texts.includes(`upgrade: ${net}2 failed: respond format error`), texts.join('\n'));
    assert.ok(texts.includes('respond format error'), texts.join('\n'));
    assert.ok(!texts.some((t) => t.includes(`${net}1 failed`)), texts.join('\n'));
    // The same lines as the program wrote to its standard streams.
    for (const t of texts) {
      assert.ok(norvyn.stderr().includes(t) || norvyn.stdout().includes(t), `${t} was not written`);
    }
  } finally {
    killLeftovers(norvyn);
    fs.rmSync(localAppData, { recursive: true, force: true });
  }
});

// A start without a browser fails on that, and the box says so: with no
// NORVYN_BROWSER (and no browser installed in the prefix), and with one
// that names a missing file, which is said in the log and the box too.
const noBrowserCases = (tmp) => [
  {
    name: 'no browser at all',
    browser: undefined,
    error: 'exec: no command',
    advice: ['no Chromium-family browser was found. Install Microsoft Edge or Google Chrome, or set NORVYN_BROWSER to the browser\'s path.',
      '没有找到 Chromium 类浏览器'],
  },
  {
    name: 'NORVYN_BROWSER naming a missing file',
    browser: windowsPath(path.join(tmp, 'gone', 'chrome.exe')),
    error: `NORVYN_BROWSER names a file that does not exist: ${windowsPath(path.join(tmp, 'gone', 'chrome.exe'))}`,
    advice: ['the environment variable NORVYN_BROWSER names a file that does not exist',
      '环境变量 NORVYN_BROWSER 指向的文件不存在'],
  },
];

for (const which of [0, 1]) {
  test(`a start without any browser leaves a log and shows a box that says what to do: ${noBrowserCases('')[which].name}`, async () => {
    const localAppData = tempDir('norvyn-wine-用户-');
    const tmp = tempDir('norvyn-wine-nobrowser-');
    const c = noBrowserCases(tmp)[which];
    const env = { ...process.env, ...wineEnv };
    delete env.NORVYN_BROWSER;
    if (c.browser) env.NORVYN_BROWSER = c.browser;
    const proc = spawn('wine', wineCommand(tmp, { LOCALAPPDATA: windowsPath(localAppData) }),
      { cwd: workDir, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (chunk) => { stderr += chunk; });
    try {
      const box = spawn('wine', [reader, 'norvyn'], { env: { ...process.env, ...wineEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
      let text = '';
      box.stdout.on('data', (chunk) => { text += chunk; });
      assert.equal(await exitWithin(box, 120000), 0, `no box; norvyn.exe wrote: ${stderr}`);
      assert.equal(await exitWithin(proc, 60000), 1, stderr);

      const logs = runLogs(localAppData);
      assert.equal(logs.length, 1, `logs: ${logs}`);
      const logged = fs.readFileSync(logs[0], 'utf8').split('\n').filter(Boolean);
      for (const line of logged) assert.match(line, dated);
      const texts = logged.map((line) => line.replace(dated, ''));
      // The failure itself is the run's last line, on standard error as in
      // the log, and in the box with its advice.
      assert.equal(texts.at(-1), c.error, texts.join('\n'));
      assert.ok(stderr.includes(`${c.error}\r\n`), `${c.error} is not on standard error: ${stderr}`);
      assert.ok(text.includes(`\n\n${c.error}\n\n`), text);
      for (const advice of c.advice) assert.ok(text.includes(advice), `${advice} is not in: ${text}`);
      assert.ok(text.endsWith(`Log: ${windowsPath(logs[0])}`), text);
      // Said as soon as it is seen, before the failure.
      if (c.browser) assert.ok(texts.slice(0, -1).includes(c.error), texts.join('\n'));
      else assert.ok(!stderr.includes('NORVYN_BROWSER names'), stderr);
    } finally {
      if (proc.exitCode === null) proc.kill('SIGKILL');
      for (const dir of [localAppData, tmp]) fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

test('a log folder that cannot be written costs one line and nothing else', async () => {
  const localAppData = tempDir('norvyn-wine-用户-');
  // A file where the folder would go.
  fs.writeFileSync(path.join(localAppData, 'norvyn'), 'not a folder');
  const norvyn = await startNorvyn(workDir, {},
    { launch: wineLaunch({ LOCALAPPDATA: windowsPath(localAppData) }), tmpPrefix: 'norvyn-wine-log-' });
  try {
    await norvyn.page.evaluate((range) => window.refresh_click_func([range]), `${net}1~${net}3`);
    assert.equal((await field(norvyn.page, 'tableData')).length, 2);
    const { code, leftovers } = await norvyn.close();
    assert.equal(code, 0, norvyn.stderr());
    assert.deepEqual(leftovers, []);
    const complaints = norvyn.stderr().split('\n').filter((l) => l.includes('log'));
    assert.equal(complaints.length, 1, norvyn.stderr());
    assert.match(complaints[0], /^norvyn: this run has no log file: cannot make .*norvyn.logs: /);
    assert.equal(fs.readFileSync(path.join(localAppData, 'norvyn'), 'utf8'), 'not a folder');
  } finally {
    killLeftovers(norvyn);
    fs.rmSync(localAppData, { recursive: true, force: true });
  }
});
