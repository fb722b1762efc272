// Miner table figures at farm scale, measured inside norvyn's own window by a
// second DevTools client (this script, beside norvyn's own connection).
// norvyn is started as the operator starts it; the table is filled with ROWS
// rows exactly as the scan's table push assigns them (nothing is scanned),
// and the side panel with the range entries that found them, one per /24
// block (20 for 5,080 rows, 256 for 65,024), as the saved list brings them.
// Each timed action runs in the page and is timed from just before it starts
// to the end of the next frame drawn after it (a message posted from that
// frame's animation callback runs once the frame is painted), and to the end
// of its own work (handler, re-render, layout). Heap and DOM
// figures come after a forced garbage collection.
//
//   NORVYN_BUILD_DIR=build/release xvfb-run -a node bench/table.mjs ROUNDS ROWS...
//
// Prints one line per row count as key=value pairs; times are medians over
// ROUNDS, in ms.

import { view } from '../tests/browser/harness.mjs';
import { withNorvyn } from './norvyn_session.mjs';

const rounds = Number(process.argv[2] || 3);
const counts = process.argv.slice(3).map(Number);
if (counts.length === 0) counts.push(5080, 65024);

// Rows as a scan of whole /24 blocks writes them (254 miners a block); the
// addresses are text only and are never contacted.
function minerRows(count) {
  const types = ['Beta', 'Alpha', 'Gamma', 'Delta'];
  return Array.from({ length: count }, (_, i) => ({
    ip: `127.150.${Math.floor(i / 254)}.${(i % 254) + 1}`,
    miner_type: types[i % types.length],
    sn: `SN${String(i).padStart(8, '0')}`,
    mac: `02:00:00:${String(Math.floor(i / 10000)).padStart(2, '0')}:${String(Math.floor(i / 100) % 100).padStart(2, '0')}:${String(i % 100).padStart(2, '0')}`,
    version: `2023111717${String(i % 60).padStart(2, '0')}`,
    pool: [`stratum+tcp://pool${i % 3}.farm:3333`, 'stratum+tcp://backup.farm:3333'],
    user: [`farm.${i}`, `farm.${i}b`],
    support_protect: i % 7 ? 'Yes' : 'No',
    protect_switch: i % 5 ? 'No' : 'Yes',
  }));
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Installs the page-side timer once: run(action) performs the named action
// and resolves with the ms until the next frame after it was painted.
async function installTimer(page) {
  await page.evaluate(() => {
    const afterNextFrame = () => new Promise((resolve) => {
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(null);
      });
    });
    const wrapper = () => document.querySelector('.miner-table .el-table__body-wrapper');
    const actions = {
      sort: () => [...document.querySelectorAll('.miner-table .el-table__header-wrapper th')]
        .find((th) => th.classList.contains('is-sortable')).click(),
      none: () => {},
      tickAll: () => document.querySelector('.miner-table .el-table__header-wrapper th .el-checkbox').click(),
      type: () => {
        const input = document.querySelector('.el-aside input');
        input.value += '1';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      },
      scroll1000: () => {
        const el = wrapper();
        const row = el.querySelector('tr.el-table__row').getBoundingClientRect().height;
        el.scrollTop += 1000 * row;
      },
    };
    window.norvynBench = {
      // Two times for one action: `work`, the page's own work for it (the
      // handler, the view's re-render and a forced layout), and `frame`, until
      // the next frame after it is painted, which also waits for that
      // frame's turn (about 16.7 ms apart).
      async run(name) {
        await afterNextFrame();
        const start = performance.now();
        actions[name]();
        // A scroll reaches its listeners only with the next frame; send it
        // at once, so that its work is counted here too.
        if (name === 'scroll1000') wrapper().dispatchEvent(new Event('scroll'));
        await window.miner_app.$nextTick();
        void document.body.getBoundingClientRect();
        const work = performance.now() - start;
        const frame = (await afterNextFrame()) - start;
        return { work, frame };
      },
    };
  });
}

// The range entries that cover `count` rows of minerRows, one per block.
function rangeEntries(count) {
  return Array.from({ length: Math.ceil(count / 254) }, (_, b) => `127.150.${b}.1~127.150.${b}.254`);
}

async function measure(app, count) {
  const { page } = app;
  const cdp = await page.context().newCDPSession(page);
  await page.evaluate((expr) => { eval(expr); }, `${view}.items = ${JSON.stringify(rangeEntries(count))}`);
  const json = JSON.stringify(minerRows(count));
  const fillMs = await page.evaluate(async (expr) => {
    const start = performance.now();
    eval(expr);
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    return performance.now() - start;
  }, `${view}.tableData=${json}`);
  await installTimer(page);

  const times = { none: [], sort: [], tickAll: [], type: [], scroll1000: [] };
  for (let round = 0; round < rounds; round += 1) {
    // Sorting cycles ascending, descending, unsorted; time every click.
    for (let click = 0; click < 3; click += 1) times.sort.push(await page.evaluate(() => window.norvynBench.run('sort')));
    // Ticks all rows, then clears them: both are one click on the header box.
    for (let click = 0; click < 2; click += 1) times.tickAll.push(await page.evaluate(() => window.norvynBench.run('tickAll')));
    times.none.push(await page.evaluate(() => window.norvynBench.run('none')));
    times.type.push(await page.evaluate(() => window.norvynBench.run('type')));
    await page.evaluate(() => { document.querySelector('.miner-table .el-table__body-wrapper').scrollTop = 0; });
    times.scroll1000.push(await page.evaluate(() => window.norvynBench.run('scroll1000')));
  }

  // Every row reachable: at the end of the scroll range the last row is drawn.
  const reach = await page.evaluate(async () => {
    const el = document.querySelector('.miner-table .el-table__body-wrapper');
    el.scrollTop = el.scrollHeight;
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
    const rows = el.querySelectorAll('tr.el-table__row');
    return rows[rows.length - 1].querySelector('td').textContent.trim();
  });
  const lastIp = `127.150.${Math.floor((count - 1) / 254)}.${((count - 1) % 254) + 1}`;
  await page.evaluate(() => { document.querySelector('.miner-table .el-table__body-wrapper').scrollTop = 0; });

  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const { nodes } = await cdp.send('Memory.getDOMCounters');
  const drawnRows = await page.evaluate(() => document.querySelectorAll('.miner-table tr.el-table__row').length);
  const elements = await page.evaluate(() => document.getElementsByTagName('*').length);
  await cdp.detach();
  const ms = (values, kind) => median(values.map((t) => t[kind])).toFixed(1);
  const max = (values, kind) => Math.max(...values.map((t) => t[kind])).toFixed(1);
  return {
    rows: count,
    range_cards: await page.evaluate(() => document.querySelectorAll('.range-card').length),
    fill_ms: fillMs.toFixed(1),
    idle_frame_ms: ms(times.none, 'frame'),
    sort_frame_ms: ms(times.sort, 'frame'),
    sort_frame_max_ms: max(times.sort, 'frame'),
    sort_work_ms: ms(times.sort, 'work'),
    tick_all_frame_ms: ms(times.tickAll, 'frame'),
    tick_all_frame_max_ms: max(times.tickAll, 'frame'),
    tick_all_work_ms: ms(times.tickAll, 'work'),
    type_frame_ms: ms(times.type, 'frame'),
    type_work_ms: ms(times.type, 'work'),
    scroll_1000_frame_ms: ms(times.scroll1000, 'frame'),
    scroll_1000_work_ms: ms(times.scroll1000, 'work'),
    last_row_reached: reach === lastIp ? 1 : 0,
    heap_mib: (usedSize / 1048576).toFixed(1),
    dom_nodes: nodes,
    elements,
    drawn_rows: drawnRows,
  };
}

await withNorvyn('norvyn-bench-table-', async (app) => {
  for (const count of counts) {
    const result = await measure(app, count);
    console.log(`table ${Object.entries(result).map(([k, v]) => `${k}=${v}`).join(' ')}`);
  }
});
