// After a batch the window says which miners failed and why, and upgrades
// just those again: each row's outcome in the Upgrade column, the failed
// ones listed in the final dialog with the run's log, and "Select the N
// failed" ticking exactly them for the next batch. Three fake miners, the
// second of which refuses every upload; once in each language.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startNorvyn, startFakeMiners, tempDir, screenshot, field, view, waitForDialogText, filterUpgrade,
} from './harness.mjs';

const net = '127.42.1.';
const ips = [1, 2, 3].map((last) => `${net}${last}`);
// What the device client says when a miner answers the upload with an error.
const reason = 'respond format error';

let miners;
let norvyn;
let page;
let workDir;

before(async () => {
  miners = await startFakeMiners({
    miners: [
      // Slow enough to see its row marked while it takes the firmware.
      { address: ips[0], replies: { '/cgi-bin/upgrade.cgi': { json: { stats: 'success', code: 'U000' }, delayMs: 1500 } } },
      { address: ips[1], replies: { '/cgi-bin/upgrade.cgi': { json: { stats: 'error', code: 'E001' } } } },
      { address: ips[2] },
    ],
  });
  workDir = tempDir('norvyn-outcomes-work-');
  const image = Buffer.alloc(4096, 0x11);
  image[0] = 0xab;
  fs.writeFileSync(path.join(workDir, 'fw.qzv'), image);
  norvyn = await startNorvyn(workDir);
  page = norvyn.page;
});

after(async () => {
  try {
    const { code } = await norvyn.close();
    assert.equal(code, 0, norvyn.stderr());
  } finally {
    await miners?.stop();
    if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
  }
});

const uploads = (ip) => miners.requests(ip).filter((r) => r.authorized && r.target === '/cgi-bin/upgrade.cgi').length;
const tipsDialog = () => page.locator('.el-dialog__wrapper').filter({ has: page.locator('.dialog-text') });

// Each drawn row's address and what its Upgrade cell shows, in displayed
// order; the cell only if it is in view, at the right edge of the table.
const shownOutcomes = () => page.evaluate(() => {
  const frame = document.querySelector('.miner-table .el-table__body-wrapper').getBoundingClientRect();
  const main = [...document.querySelectorAll('.miner-table .el-table__body-wrapper tr.el-table__row')];
  return main.map((tr) => {
    const cell = tr.querySelector('td.upgrade-column');
    const box = cell.getBoundingClientRect();
    const inView = box.left >= frame.left && box.right <= frame.right;
    return [tr.querySelector('td').textContent.trim(), inView ? cell.innerText.trim() : 'out of view'];
  });
});

// The background of each drawn row's cells, by address: the running row's
// mark, in the scrolling part and in the fixed address column alike.
const rowBackgrounds = () => page.evaluate(() => {
  const copies = ['.el-table__body-wrapper', '.el-table__fixed .el-table__fixed-body-wrapper'];
  const out = {};
  for (const copy of copies) {
    const rows = [...document.querySelectorAll(`.miner-table ${copy} tr.el-table__row`)];
    const main = [...document.querySelectorAll('.miner-table .el-table__body-wrapper tr.el-table__row')];
    rows.forEach((tr, i) => {
      const ip = main[i].querySelector('td').textContent.trim();
      (out[ip] ||= []).push(getComputedStyle(tr.querySelector('td')).backgroundColor);
    });
  }
  return out;
});

const tickedRows = () => page.evaluate(() => [...document.querySelectorAll(
  '.miner-table .el-table__body-wrapper tr.el-table__row')]
  .filter((tr) => tr.querySelector('.el-checkbox.is-checked'))
  .map((tr) => tr.querySelector('td').textContent.trim()));

async function pickFirmware() {
  await page.locator('.shadow-button.el-button--danger').click();
  await page.locator('.firmware-table .el-table__body tr', { hasText: 'fw.qzv' }).click();
}

async function setLanguage(label) {
  await page.evaluate((l) => { window.miner_app.$children[0].radio_lang = l; }, label);
  await page.waitForTimeout(400);
}

// The Upgrade column's heading: the one column with a filter.
const upgradeHeader = () => page.locator('.miner-table .el-table__header-wrapper th')
  .filter({ has: page.locator('.el-table__column-filter-trigger') });

const languages = {
  English: {
    scanned: 'Refresh completed, please select the mining machine that needs to be upgraded(3)',
    waiting: 'waiting', uploading: 'uploading', upgraded: 'upgraded', failed: `failed: ${reason}`,
    completed: 'Upgrade completed, Upgrade successful(2), Upgrade failed(1)',
    retried: 'Upgrade completed, Upgrade successful(0), Upgrade failed(1)',
    select: 'Select the 1 failed', log: 'Log of this run:',
  },
  中文: {
    scanned: '矿机刷新完毕，请勾选需要升级的矿机(3)',
    waiting: '等待中', uploading: '上传中', upgraded: '已升级', failed: `失败: ${reason}`,
    completed: '批量升级完成, 升级成功(2), 升级失败(1)',
    retried: '批量升级完成, 升级成功(0), 升级失败(1)',
    select: '选中失败的 1 台', log: '本次运行的日志：',
  },
};

const tag = { English: 'en', 中文: 'zh' };

for (const [language, t] of Object.entries(languages)) {
  test(`rows say each outcome, the dialog lists the failed one, and only it is upgraded again (${language})`, async () => {
    await setLanguage(language);
    const before = Object.fromEntries(ips.map((ip) => [ip, uploads(ip)]));
    // A scan starts the rows afresh: no outcome in the Upgrade column.
    await page.evaluate((r) => { eval(r.view).items = [r.range]; }, { view, range: `${net}1~${net}3` });
    await page.locator('.shadow-button.el-button--warning').click();
    assert.equal(await waitForDialogText(page, (s) => s.endsWith('(3)')), t.scanned);
    await tipsDialog().locator('.el-dialog__footer button').last().click();
    assert.deepEqual(await shownOutcomes(), ips.map((ip) => [ip, '']));

    await page.locator('.miner-table .el-table__header-wrapper th .el-checkbox').click();
    await pickFirmware();
    // While the first miner takes the firmware its row is marked, the others wait,
    // and the dialog has neither buttons nor a list.
    await page.waitForFunction(() => document.querySelector('.miner-table .el-table__body-wrapper .upgrade-cell.is-uploading'));
    assert.deepEqual(await shownOutcomes(), [[ips[0], t.uploading], [ips[1], t.waiting], [ips[2], t.waiting]]);
    // The kit fades a cell's background in.
    await page.waitForFunction(() => document.getAnimations().every(
      (a) => a.effect.getComputedTiming().iterations === Infinity));
    const marked = await rowBackgrounds();
    assert.deepEqual(marked[ips[0]], Array(2).fill('rgb(253, 246, 236)'), JSON.stringify(marked));
    assert.ok(marked[ips[1]].every((c) => c !== 'rgb(253, 246, 236)'), JSON.stringify(marked));
    assert.equal(await tipsDialog().locator('.el-dialog__footer button').count(), 0);
    assert.equal(await tipsDialog().locator('.failed-miners').count(), 0);
    await screenshot(page, `outcomes-running-${tag[language]}`);

    // The dialog's text is the counts, as ever; below it the failed miner and its reason.
    assert.equal(await waitForDialogText(page, (s) => s === t.completed), t.completed);
    await tipsDialog().locator('.select-failed').waitFor();
    assert.deepEqual(await shownOutcomes(), [[ips[0], t.upgraded], [ips[1], t.failed], [ips[2], t.upgraded]]);
    const lines = await tipsDialog().locator('.failed-line').evaluateAll((els) => els.map(
      (el) => [el.querySelector('.failed-ip').textContent.trim(), el.querySelector('.failed-reason').textContent.trim()]));
    assert.deepEqual(lines, [[ips[1], reason]]);
    assert.equal((await tipsDialog().locator('.select-failed').innerText()).trim(), t.select);
    assert.equal(await tipsDialog().locator('.el-dialog__footer button').count(), 2);
    // The log it names is this run's, and it holds the failure.
    const logs = path.join(norvyn.tmp, 'state', 'norvyn', 'logs');
    const [logName] = fs.readdirSync(logs);
    const logPath = path.join(logs, logName);
    assert.equal((await tipsDialog().locator('.run-log span').first().innerText()).trim(), t.log);
    assert.equal((await tipsDialog().locator('.run-log-path').innerText()).trim(), logPath);
    assert.match(fs.readFileSync(logPath, 'utf8'), new RegExp(`upgrade: ${ips[1].replaceAll('.', '\\.')} failed: ${reason}`));
    // One click takes the whole path, to copy it.
    await tipsDialog().locator('.run-log-path').click();
    assert.equal(await page.evaluate(() => window.getSelection().toString()), logPath);
    await screenshot(page, `outcomes-failed-list-${tag[language]}`);

    await tipsDialog().locator('.select-failed').click();
    await page.waitForFunction((v) => !eval(v).dialogVisible, view);
    assert.deepEqual(await field(page, 'ips'), [ips[1]]);
    assert.deepEqual(await tickedRows(), [ips[1]]);
    await screenshot(page, `outcomes-failed-ticked-${tag[language]}`);

    // The next batch reaches the failed miner alone; the others keep their outcome.
    await pickFirmware();
    assert.equal(await waitForDialogText(page, (s) => s === t.retried), t.retried);
    const after = Object.fromEntries(ips.map((ip) => [ip, uploads(ip) - before[ip]]));
    assert.deepEqual(after, { [ips[0]]: 1, [ips[1]]: 2, [ips[2]]: 1 });
    assert.deepEqual(await shownOutcomes(), [[ips[0], t.upgraded], [ips[1], t.failed], [ips[2], t.upgraded]]);
    await tipsDialog().locator('.el-dialog__footer button').last().click();
    await page.waitForFunction((v) => !eval(v).dialogVisible, view);
    // Closed, the dialog forgets the list: the next message (the page's own
    // refusal of an empty address) shows without it.
    await page.evaluate((v) => { eval(v).ip_addr = ''; }, view);
    await page.locator('.el-aside .el-button--warning').first().click();
    await page.waitForFunction((v) => eval(v).dialogVisible, view);
    assert.equal(await tipsDialog().locator('.failed-miners').count(), 0);
    await tipsDialog().locator('.el-dialog__footer button').last().click();
    await page.waitForFunction((v) => !eval(v).dialogVisible, view);
  });
}

test('the Upgrade column sorts failed first and filters by its word', async () => {
  await setLanguage('English');
  // The rows of the last batch: upgraded, failed, upgraded.
  const order = async () => (await shownOutcomes()).map(([ip]) => ip);
  const cases = [
    ['ascending', [ips[1], ips[0], ips[2]]],
    ['descending', [ips[2], ips[0], ips[1]]],
    [null, ips],
  ];
  for (const [sorted, expected] of cases) {
    // On its word, as an operator clicks a heading (its middle holds the
    // filter's arrow, which opens the filter instead).
    const word = await upgradeHeader().locator('.cell').evaluate((cell) => {
      const range = document.createRange();
      range.selectNodeContents(cell.firstChild);
      const box = range.getBoundingClientRect();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    });
    await page.mouse.click(word.x, word.y);
    const cls = await upgradeHeader().getAttribute('class');
    assert.equal(/ascending/.test(cls) ? 'ascending' : /descending/.test(cls) ? 'descending' : null, sorted);
    assert.deepEqual(await order(), expected, `sorted ${sorted}`);
  }

  // The kit's filter on the column: "failed" shows the failed row alone, and
  // a ticked row it hides is unticked, as the kit's own filter does.
  const tickAll = page.locator('.miner-table .el-table__header-wrapper th .el-checkbox');
  await tickAll.click();
  if ((await field(page, 'ips')).length < ips.length) await tickAll.click();
  assert.deepEqual([...await field(page, 'ips')].sort(), ips);
  await filterUpgrade(page, ['failed']);
  assert.deepEqual(await shownOutcomes(), [[ips[1], `failed: ${reason}`]]);
  assert.deepEqual(await field(page, 'ips'), [ips[1]]);
  await screenshot(page, 'outcomes-filtered-en');
  await filterUpgrade(page, ['upgraded', 'failed']);
  assert.deepEqual(await order(), ips);
  await filterUpgrade(page, []);
  assert.deepEqual(await order(), ips);
});
