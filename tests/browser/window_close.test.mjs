// Closing the window while a batch upgrade runs: the miner in progress
// finishes, no further miner is started, and norvyn ends cleanly.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startNorvyn, startFakeMiners, tempDir, startBatch } from './harness.mjs';

const net = '127.40.2.';

test('closing the window during a batch lets the upload in progress finish and starts no other', async () => {
  const miner = (last, upgradeDelayMs) => ({
    address: `${net}${last}`,
    replies: {
      '/cgi-bin/get_system_info.cgi': { json: { minertype: 'M', serinum: `SN${last}`, system_filesystem_version: 'Fri Nov 17 17:37:49 CST 2023' } },
      '/cgi-bin/get_miner_conf.cgi': { json: { pools: [] } },
      '/cgi-bin/upgrade.cgi': { json: { stats: 'success', code: 'U000' }, delayMs: upgradeDelayMs },
    },
  });
  const miners = await startFakeMiners({ miners: [miner(1, 3000), miner(2, 0)] });
  const workDir = tempDir('norvyn-close-work-');
  const image = Buffer.alloc(4096, 7);
  image[0] = 0xab;
  fs.writeFileSync(path.join(workDir, 'fw.qzv'), image);
  const norvyn = await startNorvyn(workDir);
  const { page } = norvyn;
  try {
    await startBatch(page, `${net}1~${net}2`, [`${net}1`, `${net}2`], 'fw.qzv');
    // Wait until the first miner holds the upload, then close the window.
    const deadline = Date.now() + 20000;
    while (!miners.requests(`${net}1`).some((r) => r.authorized && r.target === '/cgi-bin/upgrade.cgi')) {
      assert.ok(Date.now() < deadline, 'the first miner never got its upload');
      await new Promise((r) => setTimeout(r, 50));
    }
    const { code, leftovers } = await norvyn.close();
    const endedAt = Date.now();
    assert.equal(code, 0, norvyn.stderr());
    assert.deepEqual(leftovers, []);
    // norvyn waited for the first miner's answer, which leaves the miner 3 s
    // after the upload arrived, before it ended.
    const upload = miners.requests(`${net}1`).find((r) => r.authorized && r.target === '/cgi-bin/upgrade.cgi');
    assert.ok(endedAt - upload.receivedAtMs >= 3000, 'norvyn ended before the upload in progress finished');
    assert.deepEqual(miners.requests(`${net}2`).filter((r) => r.target !== '/cgi-bin/get_system_info.cgi'
      && r.target !== '/cgi-bin/get_miner_conf.cgi' && r.target !== '/cgi-bin/pool_protect.cgi'), []);
    assert.match(norvyn.stdout(), /get checkbox:%d true/);
  } finally {
    if (norvyn.proc.exitCode === null) norvyn.proc.kill('SIGKILL');
    await miners.stop();
    fs.rmSync(workDir, { recursive: true, force: true });
  }
});

test('asked to end from outside, norvyn closes its window and removes the profile', async () => {
  const workDir = tempDir('norvyn-term-work-');
  const norvyn = await startNorvyn(workDir);
  try {
    norvyn.proc.kill('SIGTERM');
    const code = await new Promise((resolve) => norvyn.proc.once('exit', (c) => resolve(c)));
    assert.equal(code, 0, norvyn.stderr());
    assert.match(norvyn.stderr(), /asked to end/);
    const { leftovers } = await norvyn.close();
    assert.deepEqual(leftovers, []);
  } finally {
    if (norvyn.proc.exitCode === null) norvyn.proc.kill('SIGKILL');
    fs.rmSync(workDir, { recursive: true, force: true });
  }
});
