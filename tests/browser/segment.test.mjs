// A scan through the window on an Ethernet segment of its own
// (tests/support/segment.sh): eight /24s of the link hold twice the addresses
// the machine's neighbour table has room for, with miners spread over them
// as a farm's are. The operator types the eight ranges, presses Scan, and
// the window lists every miner.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  buildDir, repo, startNorvyn, tempDir, screenshot, field, waitForDialogText,
} from './harness.mjs';

const networks = 8;
const miners = [];
for (let n = 0; n < networks; n += 1) {
  for (let host = 1; host <= 226; host += 15) miners.push(`127.77.${n}.${host}`);
}

if (!process.env.NORVYN_IN_SEGMENT) {
  // This file runs again inside the segment, where norvyn, its browser and
  // this test all sit on the scanner's side.
  test('a scan through the window finds every miner of a segment', (t) => {
    if (process.getuid() !== 0) {
      assert.ok(!process.env.NORVYN_REQUIRE_NAMESPACES, 'the segment needs root');
      t.skip('needs root and network namespaces');
      return;
    }
    const dir = tempDir('norvyn-segment-test-');
    const list = path.join(dir, 'miners.txt');
    fs.writeFileSync(list, `${miners.join('\n')}\n`);
    // Run as a file of its own: the runner's context would make it skip.
    // The machine's table at Linux's default limit, set and put back under
    // the segment's lock.
    const env = {
      ...process.env,
      NORVYN_IN_SEGMENT: '1',
      NORVYN_BUILD_DIR: buildDir,
      NORVYN_NEIGHBOUR_THRESH: '128 512 1024',
    };
    delete env.NODE_TEST_CONTEXT;
    const run = spawnSync(path.join(repo, 'tests', 'support', 'segment.sh'),
      [list, '--', process.execPath, fileURLToPath(import.meta.url)],
      { env, stdio: 'inherit', timeout: 300000 });
    fs.rmSync(dir, { recursive: true, force: true });
    assert.equal(run.status, 0, 'the scan inside the segment');
  });
} else {
  test('inside the segment: the window lists every miner', async () => {
    const workDir = tempDir('norvyn-segment-work-');
    const norvyn = await startNorvyn(workDir);
    try {
      const { page } = norvyn;
      await page.evaluate(() => { window.miner_app.$children[0].radio_lang = 'English'; });
      for (let n = 0; n < networks; n += 1) {
        await page.getByPlaceholder('Start IP address').fill(`127.77.${n}.1`);
        await page.getByPlaceholder('End IP address').fill(`127.77.${n}.254`);
        await page.locator('button', { hasText: 'Add' }).click();
      }
      await page.locator('button', { hasText: 'Scan miner' }).click();
      const text = await waitForDialogText(page, (t) => t.startsWith('Refresh completed'), 120000);
      assert.equal(text, `Refresh completed, please select the mining machine that needs to be upgraded(${miners.length})`);
      const rows = await field(page, 'tableData');
      assert.deepEqual(rows.map((r) => r.ip).sort(), [...miners].sort());
      await screenshot(page, 'segment-scan-finished');
      // The operator's log of the run says how the link was paced.
      assert.match(norvyn.stderr(), /scan: 2032 addresses on the local link, at most \d+ resolving at once/);
      assert.doesNotMatch(norvyn.stderr(), /not sure of/);
    } finally {
      const { code } = await norvyn.close();
      assert.equal(code, 0);
      fs.rmSync(workDir, { recursive: true, force: true });
    }
  });
}
