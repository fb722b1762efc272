// The page in norvyn's own window: its Chinese font, language, the address
// checks, the range list, the tips dialog and the bridge to the native handlers.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startNorvyn, tempDir, screenshot, field, view, waitForDialogText, waitForView,
} from './harness.mjs';

let norvyn;
let page;
let workDir;

before(async () => {
  workDir = tempDir('norvyn-page-work-');
  norvyn = await startNorvyn(workDir);
  page = norvyn.page;
});

after(async () => {
  try {
    const { code, leftovers } = await norvyn.close();
    assert.equal(code, 0, norvyn.stderr());
    assert.deepEqual(leftovers, [], 'the profile folder is removed when the window closes');
  } finally {
    fs.rmSync(workDir, { recursive: true, force: true });
  }
});

const dialog = () => page.locator('.el-dialog__wrapper').filter({ has: page.locator('.dialog-text') });

async function confirmDialog() {
  await dialog().locator('.el-dialog__footer button').last().click();
  await page.waitForFunction((v) => !eval(v), `${view}.dialogVisible`);
}

// The miner table's column headings, left to right (the scroll bar's
// gutter cell left out); the table puts its fixed IP column first.
const headers = () => page.locator('.miner-table .el-table__header-wrapper th:not(.gutter)')
  .evaluateAll((cells) => cells.map((cell) => cell.textContent.trim()));

async function setLanguage(label) {
  await page.evaluate((l) => { window.miner_app.$children[0].radio_lang = l; }, label);
}

// The page opens in Chinese, so the machine needs a font with Chinese glyphs.
// Without one the browser still reports a font for the Chinese text: the
// Latin fallback, whose missing-glyph boxes are what the operator then sees.
// This is the font scripts/setup.sh installs.
const cjkFamily = 'WenQuanYi Micro Hei';

test('the Chinese header title is drawn with the CJK font', async () => {
  const title = (await page.locator('.menu-link').innerText()).trim();
  assert.equal(title, '批量升级工具');
  // The fonts the renderer actually drew the title with, and how many glyphs
  // each drew: every character of the title comes from the CJK font.
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.menu-link' });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    assert.deepEqual(fonts.map((f) => ({ family: f.familyName, glyphs: f.glyphCount })),
      [{ family: cjkFamily, glyphs: [...title].length }]);
  } finally {
    await cdp.detach();
  }
});

test('opens in Chinese and switches language; a shown message keeps its language', async () => {
  await page.reload();
  await waitForView(page);
  assert.equal((await page.locator('.menu-link').innerText()).trim(), '批量升级工具');
  assert.match(await page.locator('.el-radio-button', { hasText: '中文' }).getAttribute('class'), /is-active/);
  assert.equal(await page.getByPlaceholder('开始IP地址').count(), 1);
  assert.equal((await page.locator('.miner-table .el-table__empty-text').first().innerText()).trim(), '暂无数据');
  assert.deepEqual(await headers(), ['IP', '', '', '型号', 'SN', 'MAC', '版本号', '支持保护', '保护开启', '升级结果']);
  await screenshot(page, 'idle-zh');

  await page.locator('.el-radio-button', { hasText: 'English' }).click();
  assert.equal((await page.locator('.menu-link').innerText()).trim(), 'Batch Upgrade Tool');
  assert.equal(await page.getByPlaceholder('Start IP address').count(), 1);
  assert.equal((await page.locator('.miner-table .el-table__empty-text').first().innerText()).trim(), 'No Data');
  assert.deepEqual(await headers(),
    ['IP', '', '', 'Miner Type', 'SN', 'MAC', 'Firmware Version', 'Support Protect', 'Protect Enable', 'Upgrade']);
  await screenshot(page, 'idle-en');

  // A refusal shown in English stays English when the language changes.
  await page.getByPlaceholder('Start IP address').fill('300.1.1.1');
  await page.locator('button', { hasText: 'Add' }).click();
  await waitForDialogText(page, (t) => t === 'IP address format error!');
  await screenshot(page, 'refusal-en');
  await setLanguage('中文');
  await page.waitForFunction(() => document.querySelector('.el-dialog__title')?.innerText === '提示');
  assert.equal((await dialog().locator('.dialog-text').innerText()).trim(), 'IP address format error!');
  await confirmDialog();
  await setLanguage('English');
});

test('the address checks accept and refuse as typed', async () => {
  const cases = [
    ['192.168.1.10', '192.168.1.9', 'IP address format error!'],
    ['192.168.1.2', '192.168.2.5', 'IP address format error!'],
    ['192.168.1.256', '192.168.1.256', 'IP address format error!'],
    ['192.168.1', '192.168.1', 'IP address format error!'],
    ['192.168.1.5 ', '192.168.1.5', 'IP address format error!'],
    ['192.168.1.5', '192.168.1.5 ', 'IP address format error!'],
    ['192.168.01.5', '192.168.1.9', 'IP address format error!'],
    ['192.168.001.010', '192.168.001.010', null],
    ['192.168.001.010', '192.168.001.010', 'IP address range already exists!'],
    ['192.168.001.009', '192.168.001.010', null],
  ];
  for (const [start, end, message] of cases) {
    const before = await field(page, 'items');
    await page.getByPlaceholder('Start IP address').fill(start);
    await page.getByPlaceholder('End IP address').fill(end);
    await page.locator('button', { hasText: 'Add' }).click();
    const entry = `${start}~${end}`;
    if (message) {
      await waitForDialogText(page, (t) => t === message);
      assert.deepEqual(await field(page, 'items'), before, entry);
      await confirmDialog();
      await page.evaluate((v) => eval(v), `${view}.dialog_text = ''`);
    } else {
      assert.deepEqual(await field(page, 'items'), [...before, entry], entry);
    }
    // The inputs keep their texts in every case.
    assert.equal(await page.getByPlaceholder('Start IP address').inputValue(), start);
  }
  const cards = await page.locator('.range-card .range-text').allInnerTexts();
  assert.deepEqual(cards.map((t) => t.trim()), ['192.168.001.010~192.168.001.010', '192.168.001.009~192.168.001.010']);
});

test('the start address is copied to the end; the middle of three entries is deleted', async () => {
  await page.evaluate((v) => { eval(v).items = []; }, view);
  const start = page.getByPlaceholder('Start IP address');
  const end = page.getByPlaceholder('End IP address');
  await start.fill('');
  await start.pressSequentially('10.0.0');
  assert.equal(await end.inputValue(), '10.0.0');
  await start.pressSequentially('.1');
  assert.equal(await end.inputValue(), '10.0.0.1');
  await page.locator('button', { hasText: 'Add' }).click();
  await end.fill('10.0.0.9');
  assert.equal(await start.inputValue(), '10.0.0.1');
  await page.locator('button', { hasText: 'Add' }).click();
  await start.fill('');
  assert.equal(await end.inputValue(), '');
  await start.fill('10.0.0.5');
  await page.locator('button', { hasText: 'Add' }).click();
  assert.deepEqual(await field(page, 'items'), ['10.0.0.1~10.0.0.1', '10.0.0.1~10.0.0.9', '10.0.0.5~10.0.0.5']);
  await page.locator('.range-card').nth(1).locator('button').click();
  assert.deepEqual(await field(page, 'items'), ['10.0.0.1~10.0.0.1', '10.0.0.5~10.0.0.5']);
});

test('Batch upgrade with nothing ticked asks for a miner; Scan with no range asks for one', async () => {
  await page.locator('button', { hasText: 'Batch upgrade' }).click();
  await waitForDialogText(page, (t) => t === 'Please select the mining machine that needs to be upgraded');
  await confirmDialog();

  // Buttons hidden beforehand, so that only the handler can bring them back.
  await page.evaluate((v) => { const u = eval(v); u.items = []; u.dialogButtonVisible = false; }, view);
  await page.locator('button', { hasText: 'Scan miner' }).click();
  await waitForDialogText(page, (t) => t === 'Please add an IP address range');
  assert.equal(await field(page, 'dialogButtonVisible'), true);
  await confirmDialog();
});

test('the tips dialog cannot be dismissed while its buttons are hidden', async () => {
  await page.evaluate((v) => {
    const u = eval(v);
    u.dialogButtonVisible = false;
    u.dialog_text = u.$t('message.wait_scan');
    u.dialogVisible = true;
  }, view);
  await dialog().locator('.el-dialog').waitFor();
  await screenshot(page, 'working-dialog');
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 300);
  assert.equal(await field(page, 'dialogVisible'), true);
  assert.equal(await dialog().locator('.el-dialog__footer button').count(), 0);
  assert.equal(await dialog().locator('.el-dialog__headerbtn').count(), 0);
  await page.evaluate((v) => { eval(v).dialogButtonVisible = true; }, view);
  await confirmDialog();
});

test('page calls are checked and decoded before a handler runs', async () => {
  const outcome = (expr) => page.evaluate((e) => eval(e).then(() => 'resolved', (err) => `rejected: ${err}`), expr);
  assert.equal(await outcome('window.refresh_firmware_list_func(1)'), 'rejected: function arguments mismatch');
  await page.evaluate((v) => { eval(v).dialog_text = 'untouched'; }, view);
  const wrongType = await outcome("window.upgrade_firmware_func(['127.0.0.1'], 5, true, true)");
  assert.match(wrongType, /^rejected: .+/);
  assert.equal(await field(page, 'dialog_text'), 'untouched');
  // A null file name reaches the handler as an empty name, which no file has.
  assert.equal(await outcome('window.upgrade_firmware_func([], null, true, true)'), 'resolved');
  assert.equal(await field(page, 'dialog_text'), 'There is an issue with the firmware, please check');
  await confirmDialog();
});

test('the firmware list: none in the folder, then names shown exactly as on disk', async () => {
  await page.evaluate((v) => { eval(v).overlay = true; }, view);
  await page.evaluate(() => window.refresh_firmware_list_func());
  assert.equal(await field(page, 'overlay'), false);
  assert.equal(await field(page, 'dialog_text'),
    'Please place the firmware that needs to be upgraded in the same level folder of the program');
  await confirmDialog();

  const odd = 'we"ird\\name 固件.qzv';
  fs.writeFileSync(path.join(workDir, odd), 'x');
  fs.writeFileSync(path.join(workDir, 'a.auth'), 'x');
  await page.evaluate(() => window.refresh_firmware_list_func());
  await page.locator('.firmware-table').waitFor();
  const names = await page.locator('.firmware-table .el-table__body tr td:nth-child(2) .cell').allInnerTexts();
  assert.deepEqual(names, ['a.auth', odd]);
  await screenshot(page, 'firmware-picker');
  await page.locator('.el-dialog__wrapper').filter({ has: page.locator('.firmware-table') })
    .locator('.el-dialog__headerbtn').click();
  assert.equal(await field(page, 'firmware_file_select'), false);
});
