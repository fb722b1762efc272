// The miner table with a farm's worth of rows: it draws only the rows in
// view, yet every row can be reached, ticked, sorted and expanded as when it
// drew them all. The rows are pushed as the scan's table push does; nothing
// is scanned, and no address in them is ever contacted.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startNorvyn, tempDir, screenshot, field, view, filterUpgrade } from './harness.mjs';

let norvyn;
let page;
let workDir;

const TYPES = ['Beta', 'Alpha', 'Gamma'];
const ipOf = (i) => `127.150.${Math.floor(i / 254)}.${(i % 254) + 1}`;

// `count` rows in the scan's written form. Models repeat every three rows,
// so sorting by model meets long runs of equal values.
function minerRows(count, tag = '') {
  return Array.from({ length: count }, (_, i) => ({
    ip: ipOf(i),
    miner_type: TYPES[i % 3],
    sn: `SN${tag}${i}`,
    mac: `02:00:00:00:${String(Math.floor(i / 256) % 100).padStart(2, '0')}:${String(i % 100).padStart(2, '0')}`,
    version: `20231117${String(1000 + (i % 7)).slice(1)}0`,
    pool: i % 2 ? [`stratum+tcp://pool${i}.farm:3333`, 'stratum+tcp://backup.farm:3333'] : null,
    user: i % 2 ? [`farm.${i}`, `farm.${i}b`] : null,
    support_protect: i % 4 ? 'Yes' : 'No',
    protect_switch: i % 5 ? 'No' : 'Yes',
  }));
}

const nextFrames = () => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(resolve));
}));

// Assigns the table exactly as the native side's push does.
async function pushTable(rows) {
  await page.evaluate((expr) => { eval(expr); }, `${view}.tableData=${JSON.stringify(rows)}`);
  await nextFrames();
}

const bodyRows = '.miner-table .el-table__body-wrapper tr.el-table__row';
const bodyWrapper = '.miner-table .el-table__body-wrapper';

// Addresses of the rows the table has drawn, top to bottom.
const drawnAddresses = () => page.locator(bodyRows).evaluateAll(
  (rows) => rows.map((row) => row.querySelectorAll('td')[0].textContent.trim()));

async function scrollTableTo(top) {
  await page.locator(bodyWrapper).evaluate((el, y) => { el.scrollTop = y; }, top);
  await nextFrames();
}

// The address of the drawn row at the top (or bottom) edge of the table's
// view, in the scrolling part or in the fixed address column's copy.
const edgeAddress = (wrapperSelector, bottom = false) => page.locator(wrapperSelector).evaluate((wrapper, atBottom) => {
  const frame = wrapper.getBoundingClientRect();
  const edge = atBottom ? frame.top + wrapper.clientHeight - 1 : frame.top + 1;
  for (const row of wrapper.querySelectorAll('tr.el-table__row')) {
    const box = row.getBoundingClientRect();
    if (box.top <= edge && box.bottom > edge) return row.querySelectorAll('td')[0].textContent.trim();
  }
  return null;
}, bottom);
const fixedWrapper = '.miner-table .el-table__fixed .el-table__fixed-body-wrapper';
const topAddress = () => edgeAddress(bodyWrapper);

const header = (text) => page.locator('.miner-table .el-table__header-wrapper th', { hasText: text });
const tickAllBox = () => page.locator('.miner-table .el-table__header-wrapper th .el-checkbox');
const rowOf = (ip) => page.locator(bodyRows).filter({
  has: page.locator('td:nth-child(1)', { hasText: new RegExp(`^${ip.replaceAll('.', '\\.')}$`) }),
});

async function setLanguage(label) {
  await page.evaluate((l) => { window.miner_app.$children[0].radio_lang = l; }, label);
  // The language switch fades its colours; screenshots come after that.
  await page.waitForTimeout(400);
}

before(async () => {
  workDir = tempDir('norvyn-table-work-');
  norvyn = await startNorvyn(workDir);
  page = norvyn.page;
});

after(async () => {
  try {
    const { code } = await norvyn.close();
    assert.equal(code, 0, norvyn.stderr());
  } finally {
    fs.rmSync(workDir, { recursive: true, force: true });
  }
});

test('a few thousand rows: few drawn, the page stays one window tall, the last row expands', async () => {
  const rows = minerRows(3000);
  await pushTable(rows);
  const drawn = await page.locator(bodyRows).count();
  assert.ok(drawn > 5 && drawn <= 60, `${drawn} rows drawn`);
  // The table scrolls inside itself instead of stretching the page.
  const page_ = await page.evaluate(() => ({
    height: document.documentElement.scrollHeight, window: window.innerHeight,
  }));
  assert.ok(page_.height <= page_.window + 1, JSON.stringify(page_));

  // Every row can be reached: the scroll range spans all of them.
  const wrapper = await page.locator(bodyWrapper).evaluate((el) => ({
    scrollHeight: el.scrollHeight, rowHeight: el.querySelector('tr.el-table__row').getBoundingClientRect().height,
  }));
  assert.ok(Math.abs(wrapper.scrollHeight - 3000 * wrapper.rowHeight) < wrapper.rowHeight,
    JSON.stringify(wrapper));

  // The middle: the row at the top edge is the one its offset names, in the
  // scrolling part and in the fixed address column alike.
  await scrollTableTo(1500 * wrapper.rowHeight);
  assert.equal(await topAddress(), ipOf(1500));
  assert.ok((await page.locator(bodyRows).count()) <= 60);
  const fixedTop = await edgeAddress(fixedWrapper);
  assert.equal(fixedTop, ipOf(1500), 'the fixed address column scrolls with the rows');
  // Each address stands level with its own row, all the way down.
  const offsets = await page.evaluate(() => {
    const rows = (wrapper) => [...document.querySelectorAll(`.miner-table ${wrapper} tr.el-table__row`)]
      .map((tr) => tr.getBoundingClientRect());
    const main = rows('.el-table__body-wrapper');
    const fixed = rows('.el-table__fixed .el-table__fixed-body-wrapper');
    return main.map((box, i) => Math.abs(box.top - fixed[i].top) + Math.abs(box.height - fixed[i].height));
  });
  assert.ok(offsets.length > 5 && offsets.every((d) => d < 0.5), JSON.stringify(offsets));
  await setLanguage('中文');
  await screenshot(page, 'table-middle-zh');
  await setLanguage('English');
  await screenshot(page, 'table-middle-en');

  // The end, and the last row expanded there.
  await scrollTableTo(1e9);
  const addresses = await drawnAddresses();
  assert.equal(addresses.at(-1), ipOf(2999));
  assert.equal(await edgeAddress(bodyWrapper, true), ipOf(2999));
  assert.equal(await edgeAddress(fixedWrapper, true), ipOf(2999), 'the fixed column reaches the end too');
  await rowOf(ipOf(2999)).locator('.el-table__expand-icon').click();
  await nextFrames();
  await scrollTableTo(1e9);
  const form = page.locator('.miner-table .el-table__body-wrapper .pool-form');
  assert.equal(await form.count(), 1);
  const values = await form.locator('.el-form-item__content').evaluateAll((els) => els.map((e) => e.textContent.trim()));
  assert.deepEqual(values, [rows[2999].pool[0], rows[2999].user[0], rows[2999].pool[1], rows[2999].user[1], '', '']);
  // The expanded part is wholly in view at the end of the scroll range.
  const inView = await page.locator(bodyWrapper).evaluate((el) => {
    const form = el.querySelector('.pool-form').getBoundingClientRect();
    return form.bottom <= el.getBoundingClientRect().bottom + 1;
  });
  assert.ok(inView, 'the expanded part of the last row can be scrolled into view');
  await screenshot(page, 'table-expanded-end-en');
  await setLanguage('中文');
  await screenshot(page, 'table-expanded-end-zh');
  await setLanguage('English');

  // Expanding a row shifts the rows below it, and scrolling far away and back
  // keeps it expanded.
  await scrollTableTo(0);
  await rowOf(ipOf(3)).locator('.el-table__expand-icon').click();
  await nextFrames();
  await scrollTableTo(2000 * wrapper.rowHeight);
  await scrollTableTo(0);
  assert.equal(await page.locator('.miner-table .el-table__body-wrapper .pool-form').count(), 1);
  const expandedHeight = await page.locator('.miner-table .el-table__body-wrapper .el-table__expanded-cell')
    .evaluate((td) => td.parentElement.getBoundingClientRect().height);
  await scrollTableTo(1000 * wrapper.rowHeight + expandedHeight);
  assert.equal(await topAddress(), ipOf(1000));
});

test('ticks: in the order ticked, then all the rest in displayed order, then none', async () => {
  const rows = minerRows(2000);
  await pushTable(rows);
  for (const i of [2, 0]) await rowOf(ipOf(i)).locator('.el-checkbox').click();
  assert.deepEqual(await field(page, 'ips'), [ipOf(2), ipOf(0)]);
  assert.match(await tickAllBox().locator('.el-checkbox__input').getAttribute('class'), /is-indeterminate/);

  // The header box ticks every row, also those never drawn.
  await tickAllBox().click();
  const all = await field(page, 'ips');
  assert.deepEqual(all, [ipOf(2), ipOf(0), ...rows.map((r) => r.ip).filter((ip) => ip !== ipOf(2) && ip !== ipOf(0))]);
  assert.match(await tickAllBox().locator('.el-checkbox__input').getAttribute('class'), /is-checked/);

  // A row far down, unticked after scrolling to it.
  await scrollTableTo(1e9);
  await rowOf(ipOf(1998)).locator('.el-checkbox').click();
  assert.deepEqual(await field(page, 'ips'), all.filter((ip) => ip !== ipOf(1998)));
  // Scrolled away and back, its box is still clear and the others ticked.
  await scrollTableTo(0);
  await scrollTableTo(1e9);
  assert.equal(await rowOf(ipOf(1998)).locator('.el-checkbox.is-checked').count(), 0);
  assert.equal(await rowOf(ipOf(1999)).locator('.el-checkbox.is-checked').count(), 1);

  // Partly ticked, the header box adds the one missing row at the end.
  await tickAllBox().click();
  assert.deepEqual(await field(page, 'ips'), [...all.filter((ip) => ip !== ipOf(1998)), ipOf(1998)]);
  // All ticked, it clears them all.
  await tickAllBox().click();
  assert.deepEqual(await field(page, 'ips'), []);
  await scrollTableTo(0);
});

test('sorting cycles ascending, descending, unsorted; equal values keep or reverse their order', async () => {
  const rows = minerRows(1500);
  await pushTable(rows);
  const incoming = rows.map((r) => r.ip);
  // The whole displayed order, read through the header tick box, which adds
  // the rows in displayed order.
  async function displayedOrder() {
    await tickAllBox().click();
    const order = await field(page, 'ips');
    await tickAllBox().click();
    return order;
  }
  const byType = (type) => rows.filter((r) => r.miner_type === type).map((r) => r.ip);
  const ascending = [...byType('Alpha'), ...byType('Beta'), ...byType('Gamma')];

  const cases = [
    ['ascending', ascending],
    ['descending', [...ascending].reverse()],
    [null, incoming],
  ];
  for (const [order, expected] of cases) {
    await header('Miner Type').click();
    await nextFrames();
    const cls = await header('Miner Type').getAttribute('class');
    assert.equal(/ascending/.test(cls) ? 'ascending' : /descending/.test(cls) ? 'descending' : null, order);
    assert.deepEqual(await displayedOrder(), expected, `order ${order}`);
    // What is drawn at the top is the head of that order.
    assert.deepEqual((await drawnAddresses()).slice(0, 5), expected.slice(0, 5), `drawn, order ${order}`);
  }

  // Another column takes over from the first; its ties keep incoming order.
  await header('Support Protect').click();
  const no = rows.filter((r) => r.support_protect === 'No').map((r) => r.ip);
  const yes = rows.filter((r) => r.support_protect === 'Yes').map((r) => r.ip);
  assert.deepEqual(await displayedOrder(), [...no, ...yes]);
  assert.doesNotMatch(await header('Miner Type').getAttribute('class'), /ascending|descending/);
  await header('Support Protect').click();
  await header('Support Protect').click();

  // A column of mostly distinct values (1000 among 1500 rows, a third of
  // them shared) sorts the same way.
  const varied = rows.map((r, i) => ({ ...r, version: `2023${String((i * 37) % 1000).padStart(3, '0')}` }));
  await pushTable(varied);
  const byVersion = [...varied].sort((a, b) => (a.version < b.version ? -1 : a.version > b.version ? 1 : 0))
    .map((r) => r.ip);
  for (const expected of [byVersion, [...byVersion].reverse()]) {
    await header('Firmware Version').click();
    assert.deepEqual(await displayedOrder(), expected);
  }
  await header('Firmware Version').click();
});

test('a new table clears every tick and collapses every row; null shows the empty text', async () => {
  await pushTable(minerRows(1200));
  await rowOf(ipOf(1)).locator('.el-checkbox').click();
  await rowOf(ipOf(1)).locator('.el-table__expand-icon').click();
  assert.deepEqual(await field(page, 'ips'), [ipOf(1)]);
  assert.equal(await page.locator('.miner-table .el-table__body-wrapper .pool-form').count(), 1);

  await pushTable(minerRows(1200, 'n'));
  assert.deepEqual(await field(page, 'ips'), []);
  assert.equal(await page.locator('.miner-table .el-table__body-wrapper .pool-form').count(), 0);
  assert.equal(await page.locator(`${bodyRows} .el-checkbox.is-checked`).count(), 0);
  assert.equal((await rowOf(ipOf(1)).locator('td').nth(4).innerText()).trim(), 'SNn1');

  await pushTable(null);
  assert.equal(await page.locator(bodyRows).count(), 0);
  assert.equal((await page.locator('.miner-table .el-table__empty-text').first().innerText()).trim(), 'No Data');
  await setLanguage('中文');
  assert.equal((await page.locator('.miner-table .el-table__empty-text').first().innerText()).trim(), '暂无数据');
  assert.equal(await tickAllBox().locator('.el-checkbox__input.is-disabled').count(), 1);
  await setLanguage('English');
});

test('the found-miner count redraws the dialog text alone; a typed address redraws its inputs alone', async () => {
  await pushTable(minerRows(2000));
  // A /16 farm's side panel: 256 range cards, as the saved list brings them.
  const entries = Array.from({ length: 256 }, (_, b) => `127.150.${b}.1~127.150.${b}.254`);
  await page.evaluate((expr) => { eval(expr); }, `${view}.items = ${JSON.stringify(entries)}`);
  await nextFrames();
  // Counts the redraws of the view, the table (its own and the kit
  // table's), the kit's dialog, the side panel and its cards while native
  // code opens the dialog, counts up and shows the buttons; then while an
  // address is typed; then while a range is added.
  const result = await page.evaluate(async (v) => {
    const upgrade = eval(v);
    const all = (vm, name) => [
      ...(vm.$options.name === name ? [vm] : []), ...vm.$children.flatMap((c) => all(c, name))];
    const find = (vm, name) => all(vm, name)[0];
    const table = find(upgrade, 'MinerTable');
    const watched = {
      view: upgrade,
      table,
      kitTable: table.$refs.table,
      dialog: find(upgrade, 'ElDialog'),
      rangeList: find(upgrade, 'RangeList'),
      rangeCards: find(upgrade, 'RangeCards'),
    };
    const cards = all(upgrade, 'ElCard');
    const counts = {};
    const hooks = [...Object.entries(watched), ...cards.map((card, i) => [`card${i}`, card])]
      .map(([name, vm]) => {
        counts[name] = 0;
        const hook = () => { counts[name] += 1; };
        vm.$on('hook:updated', hook);
        return () => vm.$off('hook:updated', hook);
      });
    const step = async (change) => { change(); await upgrade.$nextTick(); };
    await step(() => { upgrade.dialogButtonVisible = false; });
    await step(() => { upgrade.dialogVisible = true; });
    const opened = { ...counts };
    for (let i = 1; i <= 20; i += 1) {
      await step(() => { upgrade.dialog_text = upgrade.$t('message.scan_miner_num') + i; });
    }
    const counted = { ...counts };
    const shown = document.querySelector('.el-dialog .dialog-text').textContent;
    await step(() => { upgrade.dialogButtonVisible = true; });
    const buttons = document.querySelectorAll('.el-dialog__footer button').length;
    await step(() => { upgrade.dialogVisible = false; });
    const beforeTyping = { ...counts };
    // Typed as the operator types: an input event on the start address.
    const input = document.querySelector('.el-aside input');
    await step(() => {
      input.value = '127.150.300';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const typed = Object.fromEntries(Object.entries(counts).map(([k, n]) => [k, n - beforeTyping[k]]));
    const endShows = document.querySelectorAll('.el-aside input')[1].value;
    const typedCards = Object.entries(typed).filter(([k]) => k.startsWith('card'))
      .reduce((sum, [, n]) => sum + n, 0);
    await step(() => { upgrade.items.push('127.150.300.1~127.150.300.2'); });
    const added = counts.rangeCards - beforeTyping.rangeCards;
    hooks.forEach((off) => off());
    return { opened, counted, typed, typedCards, endShows, added, cardCount: cards.length, shown, buttons };
  }, view);
  // Opening redraws the kit's dialog; counting redraws nothing but the text.
  assert.ok(result.opened.dialog > 0, 'the hooks see the kit dialog redraw');
  assert.deepEqual(result.counted, result.opened);
  assert.equal(result.opened.view, 0);
  assert.match(result.shown, /20$/);
  assert.equal(result.buttons, 2);
  // Typing redraws the two inputs' panel and nothing else: not the view,
  // the table or any of the 256 cards; the end address still follows.
  assert.equal(result.cardCount, 256);
  assert.equal(result.endShows, '127.150.300');
  assert.ok(result.typed.rangeList > 0);
  assert.deepEqual(
    { view: result.typed.view, table: result.typed.table, kitTable: result.typed.kitTable, rangeCards: result.typed.rangeCards, cards: result.typedCards },
    { view: 0, table: 0, kitTable: 0, rangeCards: 0, cards: 0 },
  );
  // A change of the list itself redraws the cards.
  assert.ok(result.added > 0);
  await page.evaluate((v) => { eval(v).items = []; eval(v).ip_addr = ''; }, view);
});

test('a batch outcome redraws the cells of its own row alone, drawn or not', async () => {
  await setLanguage('English');
  const rows = minerRows(3000);
  await pushTable(rows);
  await scrollTableTo(0);
  // A batch of 1000 ticked miners starts: their rows wait.
  const batch = rows.slice(0, 1000).map((r) => r.ip);
  await page.evaluate((expr) => { eval(expr); }, `${view}.upgrade_waiting(${JSON.stringify(batch)})`);
  await nextFrames();
  // Counts the redraws of the view, the table, the kit's table and its
  // rows, and of the Upgrade cells, while native code reports the outcome
  // of a drawn row, then of a row far below the drawn ones.
  const counted = await page.evaluate(async ({ v, drawn, far }) => {
    const upgrade = eval(v);
    const all = (vm, name) => [
      ...(vm.$options.name === name ? [vm] : []), ...vm.$children.flatMap((c) => all(c, name))];
    const table = all(upgrade, 'MinerTable')[0];
    const watched = [['view', [upgrade]], ['table', [table]], ['kitTable', [table.$refs.table]],
      ['kitRows', all(upgrade, 'ElTableRow')], ['cells', all(upgrade, 'UpgradeCell')]];
    const counts = {};
    for (const [name, vms] of watched) {
      counts[name] = 0;
      for (const vm of vms) vm.$on('hook:updated', () => { counts[name] += 1; });
    }
    const step = async (expr) => {
      const before = { ...counts };
      eval(expr);
      await upgrade.$nextTick();
      return Object.fromEntries(Object.entries(counts).map(([k, n]) => [k, n - before[k]]));
    };
    return {
      drawn: await step(`${v}.upgrade_outcome(${JSON.stringify(drawn)},"uploading","")`),
      failed: await step(`${v}.upgrade_outcome(${JSON.stringify(drawn)},"failed","respond format error")`),
      far: await step(`${v}.upgrade_outcome(${JSON.stringify(far)},"upgraded","")`),
      cellCount: all(upgrade, 'UpgradeCell').length,
    };
  }, { v: view, drawn: ipOf(2), far: ipOf(900) });
  // Each drawn row has two copies (the scrolling part and the fixed address
  // column): its two cells are redrawn, nothing else is.
  assert.ok(counted.cellCount > 20, `${counted.cellCount} cells drawn`);
  assert.deepEqual(counted.drawn, { view: 0, table: 0, kitTable: 0, kitRows: 0, cells: 2 });
  assert.deepEqual(counted.failed, { view: 0, table: 0, kitTable: 0, kitRows: 0, cells: 2 });
  assert.deepEqual(counted.far, { view: 0, table: 0, kitTable: 0, kitRows: 0, cells: 0 });

  // Scrolled into view, the far row shows its outcome; the rows of the
  // batch not reached yet wait, and those outside it show nothing.
  const cellOf = (i) => page.evaluate((ip) => {
    const main = [...document.querySelectorAll('.miner-table .el-table__body-wrapper tr.el-table__row')];
    const row = main.find((tr) => tr.querySelector('td').textContent.trim() === ip);
    return row ? row.querySelector('.upgrade-cell').innerText.trim() : null;
  }, ipOf(i));
  assert.equal(await cellOf(2), 'failed: respond format error');
  assert.equal(await cellOf(3), 'waiting');
  // A reason longer than the column shows whole on hover.
  const long = 'POST "http://127.150.0.4/cgi-bin/upgrade.cgi": Operation timed out after 180000 milliseconds with 0 bytes received';
  await page.evaluate((expr) => { eval(expr); }, `${view}.upgrade_outcome(${JSON.stringify(ipOf(3))},"failed",${JSON.stringify(long)})`);
  await rowOf(ipOf(3)).locator('td.upgrade-column .cell').hover();
  const tip = page.locator('.el-tooltip__popper', { hasText: long });
  await tip.waitFor();
  assert.equal((await tip.innerText()).trim(), `failed: ${long}`);
  await page.mouse.move(5, 590);
  const rowHeight = await page.locator(bodyRows).first().evaluate((tr) => tr.getBoundingClientRect().height);
  await scrollTableTo(899 * rowHeight);
  assert.equal(await cellOf(900), 'upgraded');
  await screenshot(page, 'table-outcomes-en');
  await scrollTableTo(1000 * rowHeight);
  assert.equal(await cellOf(999), 'waiting');
  assert.equal(await cellOf(1000), '');

  // A new table starts without outcomes.
  await pushTable(rows);
  assert.equal(await cellOf(2), '');
});

// Addresses of every row the table shows (drawn or not), in displayed order.
const shownAddresses = () => page.evaluate((v) => {
  const all = (vm) => [vm, ...vm.$children.flatMap(all)];
  const table = all(eval(v)).find((vm) => vm.$options.name === 'MinerTable');
  return Array.from(table.order, (key) => table.list[key].ip);
}, view);

// The drawn rows whose box is ticked, top to bottom.
const tickedDrawn = () => page.locator(bodyRows).evaluateAll((rows) => rows
  .filter((row) => row.querySelector('.el-checkbox.is-checked'))
  .map((row) => row.querySelector('td').textContent.trim()));

const filterLanguages = {
  English: { waiting: 'waiting', failed: 'failed', select: 'Select the 12 failed', tag: 'en' },
  中文: { waiting: '等待中', failed: '失败', select: '选中失败的 12 台', tag: 'zh' },
};

// A row the Upgrade column's filter hides is never ticked: not when the
// outcomes of a batch take ticked rows out of the filter, nor when "Select
// the N failed" ticks miners the filter hides, which then clears the filter
// so that the operator sees every miner the next batch takes. Twelve failed
// miners: the dialog lists them in a box of its own that scrolls.
for (const [language, words] of Object.entries(filterLanguages)) {
  test(`the Upgrade filter never hides a ticked row; the failed list scrolls past ten (${language})`, async () => {
    await setLanguage(language);
    const rows = minerRows(40);
    await pushTable(rows);
    const batch = rows.slice(0, 15).map((r) => r.ip);
    const push = (expr) => page.evaluate((e) => { eval(e); }, expr);
    // The kit marks the heading of a column it filters.
    const filtered = async () => /highlight/.test(await page.locator('.miner-table .el-table__header-wrapper th')
      .filter({ has: page.locator('.el-table__column-filter-trigger') }).locator('.cell').getAttribute('class'));
    await push(`${view}.upgrade_waiting(${JSON.stringify(batch)})`);
    await filterUpgrade(page, [words.waiting]);
    assert.deepEqual(await shownAddresses(), batch);
    assert.equal(await filtered(), true);
    await tickAllBox().click();
    assert.deepEqual(await field(page, 'ips'), batch);

    // Three are upgraded: they leave the filtered rows, and their ticks go with them.
    const outcome = (ip, state, reason) => push(
      `${view}.upgrade_outcome(${JSON.stringify(ip)},${JSON.stringify(state)},${JSON.stringify(reason)})`);
    for (const ip of batch.slice(0, 3)) await outcome(ip, 'upgraded', '');
    await page.waitForTimeout(400);
    await nextFrames();
    const failed = batch.slice(3);
    assert.deepEqual(await shownAddresses(), failed);
    assert.deepEqual(await field(page, 'ips'), failed);
    // The other twelve fail: none is shown, so none stays ticked.
    for (const ip of failed) await outcome(ip, 'failed', 'respond format error');
    await page.waitForTimeout(400);
    await nextFrames();
    assert.deepEqual(await shownAddresses(), []);
    assert.deepEqual(await field(page, 'ips'), []);

    // The batch ends as native code ends it: the list and the log, the
    // buttons, the final counts.
    const list = failed.map((ip) => ({ ip, reason: 'respond format error' }));
    // A log where Windows keeps it: the path takes two lines.
    const log = 'C:\\Users\\operator\\AppData\\Local\\norvyn\\logs\\norvyn-20260114-140301-4242.log';
    await push(`${view}.failed_miners=${JSON.stringify(list)};${view}.log_path=${JSON.stringify(log)};`
      + `${view}.dialogButtonVisible = true;${view}.dialog_text = ${view}.$t('message.upgrade_completed')`
      + `+", "+${view}.$t('message.upgrade_success')+"(3), "+${view}.$t('message.upgrade_fail')+"(12)";`
      + `${view}.dialogVisible = true`);
    const select = page.locator('.select-failed');
    await select.waitFor();
    // The twelve lines scroll inside the list's box: the dialog stays in the window.
    const box = await page.locator('.failed-list').evaluate((el) => ({
      lines: el.querySelectorAll('.failed-line').length,
      client: el.clientHeight,
      scroll: el.scrollHeight,
      line: el.querySelector('.failed-line').getBoundingClientRect().height,
      dialogBottom: el.closest('.el-dialog').getBoundingClientRect().bottom,
      window: window.innerHeight,
    }));
    assert.equal(box.lines, 12);
    assert.ok(box.client <= 10 * box.line + 2, JSON.stringify(box));
    assert.ok(box.scroll >= 12 * box.line, JSON.stringify(box));
    assert.ok(box.dialogBottom <= box.window, JSON.stringify(box));
    assert.equal((await select.innerText()).trim(), words.select);
    await screenshot(page, `table-failed-list-${words.tag}`);

    // Exactly the failed miners are ticked, and all of them are shown.
    await select.click();
    await page.waitForFunction((v) => !eval(v).dialogVisible, view);
    await nextFrames();
    assert.deepEqual(await field(page, 'ips'), failed);
    assert.deepEqual(await shownAddresses(), rows.map((r) => r.ip));
    const drawn = await drawnAddresses();
    assert.ok(drawn.includes(failed[0]), JSON.stringify(drawn));
    assert.deepEqual(await tickedDrawn(), failed.filter((ip) => drawn.includes(ip)));
    assert.equal(await filtered(), false, 'the filter is cleared');
    await screenshot(page, `table-failed-ticked-${words.tag}`);

    // Under a filter that shows the failed rows, the filter stays.
    await filterUpgrade(page, [words.failed]);
    assert.deepEqual(await field(page, 'ips'), failed);
    await push(`${view}.failed_miners=${JSON.stringify(list)};${view}.dialogVisible = true`);
    await select.click();
    await page.waitForFunction((v) => !eval(v).dialogVisible, view);
    await nextFrames();
    assert.deepEqual(await shownAddresses(), failed);
    assert.deepEqual(await field(page, 'ips'), failed);
    assert.equal(await filtered(), true);
    await pushTable(null);
  });
}
