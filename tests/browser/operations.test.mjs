// The road of one upgrade in norvyn's own window, against fake miners: add a
// range, scan, tick miners, pick a firmware file, watch the counts, and check
// what every miner received.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  buildDir, startNorvyn, startFakeMiners, tempDir, screenshot, field, view, waitForDialogText,
} from './harness.mjs';

const net = '127.40.1.';
const built = 'Fri Nov 17 17:37:49 CST 2023';
const hostile = {
  minertype: '</script><img src=x onerror="window.pwned=1">',
  serinum: 'S"N\\1\u2028x',
};

function minerEntry(last, { info, conf, protect, model, upgrade }) {
  const replies = {
    '/cgi-bin/get_system_info.cgi': info,
    '/cgi-bin/get_miner_conf.cgi': { json: conf ?? { pools: [] } },
    '/cgi-bin/pool_protect.cgi': { json: { status: protect ?? 'success' } },
    '/cgi-bin/miner_type.cgi': { json: model ?? {} },
  };
  if (upgrade) replies['/cgi-bin/upgrade.cgi'] = upgrade;
  return { address: `${net}${last}`, replies };
}

const sysinfo = (type, last, fsVersion = built) => ({
  json: { minertype: type, macaddr: `02:00:00:00:00:0${last}`, serinum: `SN${last}`, system_filesystem_version: fsVersion },
});

let miners;
let norvyn;
let page;
let workDir;
const imageA = Buffer.alloc(300000, 'A');
const imageB = Buffer.alloc(5000, 'B');
let container;
let poolAuth;

before(async () => {
  miners = await startFakeMiners({
    miners: [
      minerEntry(1, {
        info: sysinfo('Alpha', 1),
        conf: { pools: [{ url: 'stratum+tcp://pool.a:3333', user: 'farm.1', pass: 'x' }] },
        model: { miner_type: 'Alpha', subtype: 'B1' },
        upgrade: { json: { stats: 'success', code: 'U000' }, delayMs: 1500 },
      }),
      minerEntry(2, {
        info: sysinfo('Beta', 2, 'Tue Nov  7 09:05:00 UTC 2023'),
        conf: { pools: [1, 2, 3].map((i) => ({ url: `stratum+tcp://p${i}:3333`, user: `w${i}`, pass: 'x' })) },
        protect: 'error',
        model: { miner_type: 'Beta', subtype: 'B2' },
        // Refuses a .qzv upload: counted as a failure.
        upgrade: { json: { stats: 'error', code: 'E001' } },
      }),
      minerEntry(3, { info: sysinfo('Gamma', 3), protect: '', model: { miner_type: 'Gamma', subtype: 'B9' } }),
      minerEntry(4, { info: sysinfo('Alpha', 4, '2023-11-17 17:37:49') }),
      minerEntry(5, { info: '<html><body>404 Not Found</body></html>' }),
      minerEntry(6, { info: { json: { ...hostile, macaddr: 'm', system_filesystem_version: built } } }),
    ],
  });
  workDir = tempDir('norvyn-ops-work-');
  const a = path.join(workDir, 'a.img');
  const b = path.join(workDir, 'b.img');
  fs.writeFileSync(a, imageA);
  fs.writeFileSync(b, imageB);
  execFileSync(path.join(buildDir, 'tests', 'container_writer', 'make_container'),
    [path.join(workDir, 'fw.qzv'), `B1:Alpha:${a}`, `B2:Beta:${b}`]);
  fs.rmSync(a);
  fs.rmSync(b);
  container = fs.readFileSync(path.join(workDir, 'fw.qzv'));
  poolAuth = Buffer.from('{type:pool}\n{"pools":[]}\n');
  fs.writeFileSync(path.join(workDir, 'pool.auth'), poolAuth);
  fs.writeFileSync(path.join(workDir, 'notes.txt'), 'not firmware');
  fs.writeFileSync(path.join(workDir, 'UPPER.QZV'), 'offered: the suffix counts in any letter case');
  fs.mkdirSync(path.join(workDir, 'x.qzv'));
  norvyn = await startNorvyn(workDir);
  page = norvyn.page;
  await page.evaluate(() => { window.miner_app.$children[0].radio_lang = 'English'; });
});

after(async () => {
  try {
    const { code, leftovers } = await norvyn.close();
    assert.equal(code, 0, norvyn.stderr());
    assert.deepEqual(leftovers, []);
  } finally {
    await miners?.stop();
    if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
  }
});

async function closeDialog() {
  await page.locator('.el-dialog__wrapper .el-dialog__footer button').last().click();
  await page.waitForFunction((v) => !eval(v), `${view}.dialogVisible`);
}

const rowOf = (ip) => page.locator('.miner-table .el-table__body-wrapper tr.el-table__row', { hasText: ip });

test('a scan lists the miners that answer, sorted, with their values verbatim', async () => {
  await page.getByPlaceholder('Start IP address').fill(`${net}1`);
  await page.getByPlaceholder('End IP address').fill(`${net}8`);
  await page.locator('button', { hasText: 'Add' }).click();
  await page.locator('button', { hasText: 'Scan miner' }).click();
  const text = await waitForDialogText(page, (t) => t.startsWith('Refresh completed'));
  assert.equal(text, 'Refresh completed, please select the mining machine that needs to be upgraded(4)');
  assert.equal(await field(page, 'dialogButtonVisible'), true);
  await screenshot(page, 'scan-finished');
  await closeDialog();

  const rows = await field(page, 'tableData');
  assert.deepEqual(rows, [
    { ip: `${net}1`, miner_type: 'Alpha', sn: 'SN1', mac: '02:00:00:00:00:01', version: '202311171737',
      pool: ['stratum+tcp://pool.a:3333'], user: ['farm.1'], support_protect: 'Yes', protect_switch: 'Yes' },
    { ip: `${net}2`, miner_type: 'Beta', sn: 'SN2', mac: '02:00:00:00:00:02', version: '202311070905',
      pool: ['stratum+tcp://p1:3333', 'stratum+tcp://p2:3333', 'stratum+tcp://p3:3333'],
      user: ['w1', 'w2', 'w3'], support_protect: 'No', protect_switch: 'No' },
    { ip: `${net}3`, miner_type: 'Gamma', sn: 'SN3', mac: '02:00:00:00:00:03', version: '202311171737',
      pool: null, user: null, support_protect: 'Yes', protect_switch: 'No' },
    { ip: `${net}6`, miner_type: hostile.minertype, sn: hostile.serinum, mac: 'm', version: '202311171737',
      pool: null, user: null, support_protect: 'Yes', protect_switch: 'Yes' },
  ]);
  // The hostile miner's values are shown as text and none of its markup runs.
  const hostileRow = rowOf(`${net}6`);
  assert.equal((await hostileRow.locator('td').nth(3).innerText()).trim(), hostile.minertype);
  assert.equal(await page.evaluate(() => window.pwned), undefined);

  // An expanded row shows its pools, and empty lines for the pools it lacks.
  await rowOf(`${net}1`).locator('.el-table__expand-icon').click();
  const form = page.locator('.miner-table .el-table__body-wrapper .pool-form').first();
  const labels = await form.locator('.el-form-item__label').evaluateAll((els) => els.map((e) => e.textContent));
  const values = await form.locator('.el-form-item__content').evaluateAll((els) => els.map((e) => e.textContent.trim()));
  assert.deepEqual(labels, ['POOL0: ', 'USER0: ', 'POOL1: ', 'USER1: ', 'POOL2: ', 'USER2: ']);
  assert.deepEqual(values, ['stratum+tcp://pool.a:3333', 'farm.1', '', '', '', '']);
  await screenshot(page, 'scan-expanded-row');
  await rowOf(`${net}1`).locator('.el-table__expand-icon').click();
});

test('a container upgrade sends each miner its own image, counting successes and failures', async () => {
  for (const last of [3, 1, 2]) await rowOf(`${net}${last}`).locator('.el-checkbox').click();
  assert.deepEqual(await field(page, 'ips'), [`${net}3`, `${net}1`, `${net}2`]);

  await page.locator('button', { hasText: 'Batch upgrade' }).click();
  await page.locator('.firmware-table').waitFor();
  const names = await page.locator('.firmware-table .el-table__body tr td:nth-child(2) .cell').allInnerTexts();
  assert.deepEqual(names, ['UPPER.QZV', 'fw.qzv', 'pool.auth']);
  await page.locator('.firmware-table .el-table__body tr', { hasText: 'fw.qzv' }).click();

  await waitForDialogText(page, (t) => t.includes('(1), '));
  assert.equal(await field(page, 'dialogButtonVisible'), false);
  await screenshot(page, 'upgrade-in-progress');
  const final = await waitForDialogText(page, (t) => t.startsWith('Upgrade completed'));
  assert.equal(final, 'Upgrade completed, Upgrade successful(2), Upgrade failed(1)', norvyn.stderr());
  await screenshot(page, 'upgrade-finished');
  await closeDialog();

  const upload = (last) => miners.requests(`${net}${last}`).filter((r) => r.authorized && r.target === '/cgi-bin/upgrade.cgi');
  const expected = { 1: imageA, 2: imageB, 3: container };
  for (const last of [1, 2, 3]) {
    const [sent] = upload(last);
    assert.ok(sent, `miner ${last} got an upload`);
    assert.equal(sent.form.filename, 'fw.qzv');
    assert.ok(miners.uploaded(sent).equals(expected[last]), `miner ${last} got the right image`);
    const suffix = miners.requests(`${net}${last}`).filter((r) => r.authorized && r.target === '/cgi-bin/set_miner_conf.cgi');
    assert.equal(suffix.length, 1, `miner ${last} had its IP suffix switched on`);
    assert.equal(miners.body(suffix[0]).toString(), '{"veltrane-user-ip-cat":"1"}');
  }
  assert.match(norvyn.stdout(), /get checkbox:%d true\n/);
});

test('without save conf the clearing endpoint gets the whole file and no suffix is set', async () => {
  const suffixCount = (last) => miners.requests(`${net}${last}`).filter((r) => r.authorized && r.target === '/cgi-bin/set_miner_conf.cgi').length;
  await page.locator('.el-checkbox', { hasText: 'save conf' }).click();
  assert.equal(await field(page, 'checked'), false);
  await page.locator('button', { hasText: 'Batch upgrade' }).click();
  await page.locator('.firmware-table').waitFor();
  await page.locator('.firmware-table .el-table__body tr', { hasText: 'pool.auth' }).click();
  const final = await waitForDialogText(page, (t) => t.startsWith('Upgrade completed'));
  assert.equal(final, 'Upgrade completed, Upgrade successful(3), Upgrade failed(0)', norvyn.stderr());
  for (const last of [1, 2, 3]) {
    const cleared = miners.requests(`${net}${last}`).filter((r) => r.authorized && r.target === '/cgi-bin/upgrade_clear.cgi');
    assert.equal(cleared.length, 1);
    assert.equal(cleared[0].form.filename, 'pool.auth');
    assert.ok(miners.uploaded(cleared[0]).equals(poolAuth));
    assert.equal(suffixCount(last), 1, 'no further suffix call');
  }
  await closeDialog();
});

// Every text the tips dialog shows while `run` works, in order, each once.
async function shownTexts(run) {
  await page.evaluate(() => {
    const shown = () => document.querySelector('.el-dialog .dialog-text')?.textContent.trim();
    let last = shown();
    window.shownTexts = [];
    const observer = new MutationObserver(() => {
      const text = shown();
      if (text && text !== last) window.shownTexts.push(text);
      last = text;
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    window.stopShownTexts = () => observer.disconnect();
  });
  await page.evaluate(run);
  return page.evaluate(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.stopShownTexts();
    return window.shownTexts;
  });
}

test('the waiting texts and the running counts, in both languages', async () => {
  const texts = {
    English: {
      waitScan: 'Please wait for the scanning results', found: 'Detected number of mining machines: ',
      scanOver: 'Refresh completed, please select the mining machine that needs to be upgraded',
      waitUpgrade: 'Please wait for the upgrade of the mining machine to be completed',
      counts: 'Upgrade successful(1), Upgrade failed(0)', completed: 'Upgrade completed',
    },
    中文: {
      waitScan: '请等待扫描结果', found: '检测到矿机数量: ', scanOver: '矿机刷新完毕，请勾选需要升级的矿机',
      waitUpgrade: '请等待矿机升级完成', counts: '升级成功(1), 升级失败(0)', completed: '批量升级完成',
    },
  };
  for (const [language, t] of Object.entries(texts)) {
    await page.evaluate((l) => { window.miner_app.$children[0].radio_lang = l; }, language);
    const scan = await shownTexts(`window.refresh_click_func(['${net}1~${net}8'])`);
    assert.deepEqual(scan, [t.waitScan, ...[1, 2, 3, 4].map((n) => `${t.found}${n}`), `${t.scanOver}(4)`], language);
    await closeDialog();
    const upgrade = await shownTexts(`window.upgrade_firmware_func(['${net}3'], 'pool.auth', false, false)`);
    assert.deepEqual(upgrade, [t.waitUpgrade, `${t.waitUpgrade}, ${t.counts}`, `${t.completed}, ${t.counts}`], language);
    await closeDialog();
  }
  await page.evaluate(() => { window.miner_app.$children[0].radio_lang = 'English'; });
});
