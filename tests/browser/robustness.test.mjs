// norvyn keeps going when the things around it fail: the page's renderer
// crashing mid-operation, the reader of its output going away, the window
// closed while miners stay silent.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  cleanUp, connectWindow, crashRenderer, exitWithin, field, leftovers, startBatch, startFakeMiners,
  startNorvyn, tempDir, view, waitInNewPage, waitUntil,
} from './harness.mjs';

test('the renderer crashing mid-scan: the page comes back and gets the scan\'s table', async (t) => {
  const net = '127.75.10.';
  // Six exchanges per miner, each answered after 1.5 s: the scan runs for 9 s,
  // long enough to crash the renderer while it is under way (checked below).
  const miners = await startFakeMiners({ miners: [{ first: `${net}1`, last: `${net}20`, delayMs: 1500 }] });
  const received = () => Array.from({ length: 20 }, (_, i) => miners.requests(`${net}${i + 1}`).length)
    .reduce((a, b) => a + b, 0);
  const workDir = tempDir('norvyn-crash-work-');
  const norvyn = await startNorvyn(workDir);
  try {
    const { page } = norvyn;
    await page.evaluate((r) => { window.refresh_click_func([r]); }, `${net}1~${net}20`);
    await waitUntil('the first probes', () => miners.requests(`${net}1`).length > 0);
    await crashRenderer(page);
    assert.ok(received() < 20 * 6, 'the crash came after the scan');
    const rows = await waitInNewPage(norvyn, 'the table in the page brought back',
      (v) => { const d = eval(v).tableData; return d && d.length ? d.map((r) => r.ip) : null; });
    assert.equal(rows.length, 20);
    const text = await waitInNewPage(norvyn, 'the final count',
      (v) => { const c = eval(v); return c.dialogButtonVisible && /\(20\)$/.test(c.dialog_text) && c.dialog_text; });
    t.diagnostic(`after the crash: ${text}`);
    assert.match(norvyn.stderr(), /the page crashed: bringing the page back/);
    await norvyn.browser.close().catch(() => {});
    // The page brought back still reaches its handlers.
    const again = await connectWindow(norvyn.profileDir);
    await again.page.evaluate(() => window.refresh_click_func([]));
    assert.equal(await field(again.page, 'dialogButtonVisible'), true);
    assert.equal(await field(again.page, 'dialogVisible'), true);
    await again.page.close();
    const code = await exitWithin(norvyn.proc, 30000);
    assert.equal(code, 0, norvyn.stderr());
    assert.deepEqual(leftovers(norvyn), { folders: [], processes: [] });
  } finally {
    await cleanUp(norvyn, miners, workDir);
  }
});

test('the renderer crashing mid-batch: the upload finishes and the page gets the final counts', async () => {
  const net = '127.75.11.';
  const miner = (last, delayMs) => ({
    address: `${net}${last}`,
    replies: { '/cgi-bin/upgrade.cgi': { json: { stats: 'success', code: 'U000' }, delayMs } },
  });
  const miners = await startFakeMiners({ miners: [miner(1, 6000), miner(2, 0)] });
  const workDir = tempDir('norvyn-crash-work-');
  const image = Buffer.alloc(4096, 7);
  image[0] = 0xab;
  fs.writeFileSync(path.join(workDir, 'fw.qzv'), image);
  const norvyn = await startNorvyn(workDir);
  try {
    const { page } = norvyn;
    await startBatch(page, `${net}1~${net}2`, [`${net}1`, `${net}2`], 'fw.qzv');
    const upload = (last) => miners.requests(`${net}${last}`)
      .filter((r) => r.authorized && r.target === '/cgi-bin/upgrade.cgi');
    await waitUntil('the first upload', () => upload(1).length > 0);
    await crashRenderer(page);
    assert.equal(upload(2).length, 0, 'the crash came after the first upload');
    const text = await waitInNewPage(norvyn, 'the final counts',
      (v) => { const c = eval(v); return c.dialogButtonVisible && c.dialog_text.includes('(2)') && c.dialog_text; });
    assert.match(text, /\(2\).*\(0\)$/);
    assert.equal(upload(1).length, 1);
    assert.equal(upload(2).length, 1);
    const again = await connectWindow(norvyn.profileDir);
    await again.page.close();
    assert.equal(await exitWithin(norvyn.proc, 30000), 0, norvyn.stderr());
  } finally {
    await cleanUp(norvyn, miners, workDir);
  }
});

test('output piped to a reader that went away: norvyn still ends cleanly', async () => {
  const workDir = tempDir('norvyn-pipe-work-');
  const norvyn = await startNorvyn(workDir);
  try {
    // The launcher reading norvyn's output is gone; what norvyn writes next
    // (the window-gone line) goes to a pipe without a reader.
    norvyn.proc.stdout.destroy();
    norvyn.proc.stderr.destroy();
    await norvyn.page.close();
    const code = await exitWithin(norvyn.proc, 30000);
    assert.equal(norvyn.proc.signalCode, null, `ended by ${norvyn.proc.signalCode}`);
    assert.equal(code, 0);
    assert.deepEqual(leftovers(norvyn), { folders: [], processes: [] });
  } finally {
    if (norvyn.proc.exitCode === null) norvyn.proc.kill('SIGKILL');
    await norvyn.browser.close().catch(() => {});
    fs.rmSync(workDir, { recursive: true, force: true });
    fs.rmSync(norvyn.tmp, { recursive: true, force: true });
  }
});

test('the window closed while miners stay silent: norvyn ends within seconds', async (t) => {
  const net = '127.75.12.';
  const miners = await startFakeMiners({ miners: [{ first: `${net}1`, last: `${net}10`, delayMs: 120000 }] });
  const workDir = tempDir('norvyn-silent-work-');
  const norvyn = await startNorvyn(workDir);
  try {
    await norvyn.page.evaluate((r) => { window.refresh_click_func([r]); }, `${net}1~${net}10`);
    await waitUntil('the probes', () => miners.requests(`${net}10`).length > 0);
    const closedAt = Date.now();
    await norvyn.page.close();
    const code = await exitWithin(norvyn.proc, 60000);
    const took = Date.now() - closedAt;
    t.diagnostic(`exit ${code} after ${took} ms`);
    assert.equal(code, 0, norvyn.stderr());
    // About a second for the probes to notice, and the browser's own exit;
    // a loaded machine may add seconds, while waiting for the miners would
    // take their 120 s.
    assert.ok(took < 30000, `norvyn ended ${took} ms after the window closed`);
    assert.deepEqual(leftovers(norvyn), { folders: [], processes: [] });
  } finally {
    await cleanUp(norvyn, miners, workDir);
  }
});
