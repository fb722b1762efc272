// The browser killed outright (SIGKILL) while norvyn works: norvyn lets the
// work in progress end, starts nothing new, removes its profile folder and
// leaves with code 0, and no browser process of its profile survives.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  browserPids, cleanUp, exitWithin, leftovers, startBatch, startFakeMiners, startNorvyn, tempDir, waitUntil,
} from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function killBrowser(profileDir) {
  const pids = browserPids(profileDir, { main: true });
  assert.equal(pids.length, 1, `one browser main process expected, found ${pids}`);
  process.kill(pids[0], 'SIGKILL');
  return pids[0];
}

test('browser killed during a scan: the probes in flight end, no other starts, norvyn exits cleanly', async (t) => {
  // 60 miners answering every request after 1.5 s: the first 50 probes take
  // about 9 s (six exchanges); the last 10 must wait for a slot.
  const net = '127.40.7.';
  const miners = await startFakeMiners({ miners: [{ first: `${net}1`, last: `${net}60`, delayMs: 1500 }] });
  const workDir = tempDir('norvyn-gone-work-');
  const norvyn = await startNorvyn(workDir);
  try {
    const range = `${net}1~${net}60`;
    await norvyn.page.evaluate((r) => { window.refresh_click_func([r]); }, range);
    await waitUntil('the first probes', () => miners.requests(`${net}1`).length > 0);
    killBrowser(norvyn.profileDir);
    const killedAt = Date.now();
    // Probes in flight may need their six delayed exchanges (9 s) to end.
    const code = await exitWithin(norvyn.proc, 45000);
    const took = Date.now() - killedAt;
    t.diagnostic(`exit ${code} after ${took} ms; stderr: ${JSON.stringify(norvyn.stderr())}`);
    assert.equal(code, 0, norvyn.stderr());
    assert.deepEqual(leftovers(norvyn), { folders: [], processes: [] });
    // No probe starts once the browser is gone, and norvyn says why it ends.
    const probed = [];
    for (let last = 51; last <= 60; ++last) if (miners.requests(`${net}${last}`).length > 0) probed.push(last);
    assert.deepEqual(probed, [], 'probed after the browser died');
    assert.match(norvyn.stderr(), /browser window is gone/);
  } finally {
    await cleanUp(norvyn, miners, workDir);
  }
});

test('browser killed during a batch upgrade: the upload in progress finishes, norvyn then exits cleanly', async (t) => {
  const net = '127.40.8.';
  const upgradeDelayMs = 4000;
  const miner = (last, delayMs) => ({
    address: `${net}${last}`,
    replies: { '/cgi-bin/upgrade.cgi': { json: { stats: 'success', code: 'U000' }, delayMs } },
  });
  const miners = await startFakeMiners({ miners: [miner(1, upgradeDelayMs), miner(2, 0)] });
  const workDir = tempDir('norvyn-gone-work-');
  const image = Buffer.alloc(4096, 7);
  image[0] = 0xab;
  fs.writeFileSync(path.join(workDir, 'fw.qzv'), image);
  const norvyn = await startNorvyn(workDir);
  const { page } = norvyn;
  try {
    await startBatch(page, `${net}1~${net}2`, [`${net}1`, `${net}2`], 'fw.qzv');
    const upload = (last) => miners.requests(`${net}${last}`)
      .filter((r) => r.authorized && r.target === '/cgi-bin/upgrade.cgi');
    await waitUntil('the first upload', () => upload(1).length > 0);
    killBrowser(norvyn.profileDir);
    const killedAt = Date.now();
    const code = await exitWithin(norvyn.proc, upgradeDelayMs + 20000);
    const took = Date.now() - killedAt;
    t.diagnostic(`exit ${code} after ${took} ms; stdout: ${JSON.stringify(norvyn.stdout())}; `
      + `stderr: ${JSON.stringify(norvyn.stderr())}`);
    assert.equal(code, 0, norvyn.stderr());
    // It waited for the answer to the upload in progress (sent upgradeDelayMs
    // after the upload arrived), then started no other.
    const waited = Date.now() - upload(1)[0].receivedAtMs;
    assert.ok(waited >= upgradeDelayMs, `norvyn ended ${waited} ms after the upload arrived`);
    assert.deepEqual(upload(2), []);
    assert.equal(upload(1).length, 1);
    assert.deepEqual(leftovers(norvyn), { folders: [], processes: [] });
    assert.match(norvyn.stderr(), /browser window is gone/);
  } finally {
    await cleanUp(norvyn, miners, workDir);
  }
});
