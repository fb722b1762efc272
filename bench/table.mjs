// Miner table figures at farm scale, measured as the operator meets them:
// norvyn is started as the operator starts it, with its saved range list of
// one entry per /24 block (20 for 5,080 rows, 256 for 65,024), whose cards
// stand in the side panel; its own Scan button is clicked, and the scan
// probes fake miners that answer on every one of those addresses (the
// standalone fake miner, a process per 64 blocks). The table the scan fills
// is then clicked with real input events (the browser's own mouse and
// keyboard, sent over a second DevTools client beside norvyn's own).
//
// Each click is timed in the page from the input event's time stamp to the
// next animation frame after it and a task after that (the frame that shows
// the click has then been painted), and to the end of its own work (the
// handlers, the re-render, a forced layout). Heap and DOM figures come after
// a forced garbage collection. Last, a batch of 1,000 miners reports its
// outcomes into the table as the batch handler's expressions do (their rows
// waiting, then each one uploading and then upgraded or failed); each push
// is timed in the page, from the expression to the end of its re-render and
// layout.
//
//   NORVYN_BUILD_DIR=build/release unshare -n bash -c 'ip link set lo up; xvfb-run -a \
//     -s "-screen 0 1280x720x24" node bench/table.mjs ROUNDS ROWS...'
//
// Needs root (the fake miners listen on port 80 of 127.150.0.0/16). Prints
// one line per row count as key=value pairs; times are medians over ROUNDS
// (maximum where the key says so), in ms.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, startNorvyn, tempDir, view } from '../tests/browser/harness.mjs';

const rounds = Number(process.argv[2] || 3);
const counts = process.argv.slice(3).map(Number);
if (counts.length === 0) counts.push(5080, 65024);

const PER_BLOCK = 254;
// A process may hold about 20,000 sockets here: one fake miner process
// serves at most 64 blocks.
const BLOCKS_PER_PROCESS = 64;
const BATCH = 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const ipOf = (i) => `127.150.${Math.floor(i / PER_BLOCK)}.${(i % PER_BLOCK) + 1}`;
const blocksFor = (count) => Math.ceil(count / PER_BLOCK);
const rangeEntries = (count) => Array.from({ length: blocksFor(count) },
  (_, b) => `127.150.${b}.1~127.150.${b}.254`);

// Fake miners on the first `count` addresses, without records (a farm's
// worth of files would only measure the disk).
async function startFarm(count, work) {
  const procs = [];
  for (let first = 0; first < count; first += BLOCKS_PER_PROCESS * PER_BLOCK) {
    const last = Math.min(count, first + BLOCKS_PER_PROCESS * PER_BLOCK) - 1;
    const config = path.join(work, `farm-${first}.json`);
    fs.writeFileSync(config, JSON.stringify({ miners: [{ first: ipOf(first), last: ipOf(last) }] }));
    const proc = spawn(path.join(buildDir, 'tests', 'fake_miner', 'fake_miner'),
      ['--config', config, '--ignore-stdin'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.stdout.on('data', (chunk) => { out += chunk; });
    procs.push(proc);
    for (let waited = 0; !out.includes('ready'); waited += 100) {
      if (proc.exitCode !== null || waited > 60000) throw new Error(`fake miners did not start: ${out}`);
      await sleep(100);
    }
  }
  return {
    async stop() {
      for (const proc of procs) proc.kill('SIGTERM');
      await Promise.all(procs.map((proc) => (proc.exitCode !== null ? null
        : new Promise((resolve) => proc.once('exit', resolve)))));
    },
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(q * values.length))];

async function waitInPage(page, what, check, arg, timeoutMs) {
  try {
    return await page.waitForFunction(check, arg, { timeout: timeoutMs, polling: 100 });
  } catch (error) {
    throw new Error(`timed out waiting for ${what}: ${error.message}`);
  }
}

// Page-side timing of input: from the time stamp of the gesture's first
// event (mouseup of a click, keydown of a key) to the end of the work it
// set off (its handlers, the view's re-render, a forced layout: measured at
// the first task after the event, or at the next animation frame if that
// comes first), and to the task after the next animation frame, when that
// frame has been painted. The kit's sort stops the click's propagation, so
// both are set going as the click (or input) event arrives.
async function installTimer(page) {
  await page.evaluate(() => {
    const timing = { start: null, results: [] };
    const task = (then) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = then;
      channel.port2.postMessage(null);
    };
    const begin = (event) => { timing.start = event.timeStamp; };
    const arrived = () => {
      if (timing.start === null) return;
      const start = timing.start;
      timing.start = null;
      let work = null;
      const endOfWork = () => {
        if (work !== null) return;
        void document.body.getBoundingClientRect();
        work = performance.now() - start;
      };
      task(endOfWork);
      requestAnimationFrame(() => {
        endOfWork();
        task(() => timing.results.push({ work, frame: performance.now() - start }));
      });
    };
    window.addEventListener('mouseup', begin, true);
    window.addEventListener('keydown', begin, true);
    window.addEventListener('click', arrived, true);
    window.addEventListener('input', arrived, true);
    window.norvynTiming = timing;
  });
}

async function timed(page, act) {
  const before = await page.evaluate(() => window.norvynTiming.results.length);
  await act();
  await waitInPage(page, 'the painted frame', (n) => window.norvynTiming.results.length > n, before, 30000);
  return page.evaluate(() => window.norvynTiming.results.at(-1));
}

// The middle of the first text of `locator`'s element, where an operator
// clicks a heading's word.
async function wordOf(locator) {
  return locator.evaluate((el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT,
      { acceptNode: (n) => (n.textContent.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP) });
    const range = document.createRange();
    range.selectNodeContents(walker.nextNode());
    const box = range.getBoundingClientRect();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  });
}

async function measure(count) {
  const work = tempDir('norvyn-bench-table-');
  const state = path.join(work, 'state');
  fs.mkdirSync(path.join(state, 'norvyn'), { recursive: true });
  const entries = rangeEntries(count);
  fs.writeFileSync(path.join(state, 'norvyn', 'ranges.json'), JSON.stringify(entries));
  const farm = await startFarm(count, work);
  const app = await startNorvyn(work, { XDG_STATE_HOME: state });
  const { page } = app;
  try {
    // The saved list comes back as the side panel's cards.
    await waitInPage(page, 'the range cards', (n) => document.querySelectorAll('.range-card').length === n,
      entries.length, 30000);
    const scanStarted = Date.now();
    await page.locator('.shadow-button.el-button--warning').click();
    await waitInPage(page, 'the scan\'s total', ([v, n]) => {
      const upgrade = eval(v);
      return upgrade.dialogButtonVisible && upgrade.dialog_text.endsWith(`(${n})`);
    }, [view, count], 600000);
    const scanSeconds = (Date.now() - scanStarted) / 1000;
    await page.locator('.el-dialog__wrapper .el-dialog__footer button').last().click();
    await waitInPage(page, 'the dialog closed', (v) => !eval(v).dialogVisible, view, 10000);
    await sleep(500);

    await installTimer(page);
    const cdp = await page.context().newCDPSession(page);
    const sortHeading = page.locator('.miner-table .el-table__header-wrapper th').filter({ hasText: /^\s*(Miner Type|型号)\s*$/ });
    const tickAll = page.locator('.miner-table .el-table__header-wrapper th .el-checkbox');
    const times = { sort: [], tickAll: [], type: [], scroll1000: [], idle: [] };
    await page.locator('.el-aside input').first().click();
    for (let round = 0; round < rounds; round += 1) {
      // Sorting cycles ascending, descending, unsorted; time every click.
      for (let click = 0; click < 3; click += 1) {
        const at = await wordOf(sortHeading);
        times.sort.push(await timed(page, () => page.mouse.click(at.x, at.y)));
      }
      // Ticks all rows, then clears them: both are one click on the header box.
      for (let click = 0; click < 2; click += 1) {
        const box = await tickAll.boundingBox();
        times.tickAll.push(await timed(page, () => page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)));
      }
      // A click on nothing that reacts: what a frame costs here by itself.
      times.idle.push(await timed(page, () => page.mouse.click(5, 590)));
      await page.locator('.el-aside input').first().focus();
      times.type.push(await timed(page, () => page.keyboard.press('1')));
      times.scroll1000.push(await page.evaluate(async () => {
        const el = document.querySelector('.miner-table .el-table__body-wrapper');
        el.scrollTop = 0;
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
        const row = el.querySelector('tr.el-table__row').getBoundingClientRect().height;
        const start = performance.now();
        el.scrollTop += 1000 * row;
        // A scroll reaches its listeners only with the next frame; send it
        // at once, so that its work is counted here too.
        el.dispatchEvent(new Event('scroll'));
        await window.miner_app.$nextTick();
        void document.body.getBoundingClientRect();
        const workMs = performance.now() - start;
        await new Promise((resolve) => requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = resolve;
          channel.port2.postMessage(null);
        }));
        return { work: workMs, frame: performance.now() - start };
      }));
    }

    // Every row reachable: at the end of the scroll range the last row is drawn.
    const reach = await page.evaluate(async () => {
      const el = document.querySelector('.miner-table .el-table__body-wrapper');
      el.scrollTop = el.scrollHeight;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
      const rows = el.querySelectorAll('tr.el-table__row');
      const last = rows[rows.length - 1].querySelector('td').textContent.trim();
      el.scrollTop = 0;
      return last;
    });

    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const { nodes } = await cdp.send('Memory.getDOMCounters');
    const drawnRows = await page.evaluate(() => document.querySelectorAll('.miner-table .el-table__body-wrapper tr.el-table__row').length);
    const elements = await page.evaluate(() => document.getElementsByTagName('*').length);

    // A batch of the first 1,000 miners, as the batch handler reports it:
    // every tenth fails.
    await sleep(200);
    const push = (expression) => page.evaluate(async (expr) => {
      const start = performance.now();
      eval(expr);
      await window.miner_app.$nextTick();
      void document.body.getBoundingClientRect();
      return performance.now() - start;
    }, expression);
    const batch = Array.from({ length: Math.min(BATCH, count) }, (_, i) => ipOf(i));
    const waitingMs = await push(`${view}.upgrade_waiting(${JSON.stringify(batch)})`);
    const outcomeMs = [];
    for (const [i, ip] of batch.entries()) {
      outcomeMs.push(await push(`${view}.upgrade_outcome(${JSON.stringify(ip)},"uploading","")`));
      const failed = i % 10 === 3;
      outcomeMs.push(await push(`${view}.upgrade_outcome(${JSON.stringify(ip)},"${failed ? 'failed' : 'upgraded'}",${
        JSON.stringify(failed ? 'respond format error' : '')})`));
    }
    const shown = await page.evaluate(() => document.querySelector(
      '.miner-table .el-table__body-wrapper tr.el-table__row .upgrade-cell').innerText.trim());
    await cdp.detach();

    const ms = (values, kind) => median(values.map((t) => t[kind])).toFixed(1);
    const max = (values, kind) => Math.max(...values.map((t) => t[kind])).toFixed(1);
    return {
      rows: count,
      range_cards: await page.evaluate(() => document.querySelectorAll('.range-card').length),
      scan_s: scanSeconds.toFixed(1),
      idle_frame_ms: ms(times.idle, 'frame'),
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
      last_row_reached: reach === ipOf(count - 1) ? 1 : 0,
      heap_mib: (usedSize / 1048576).toFixed(1),
      dom_nodes: nodes,
      elements,
      drawn_rows: drawnRows,
      batch_waiting_ms: waitingMs.toFixed(1),
      outcome_pushes: outcomeMs.length,
      outcome_work_ms: median(outcomeMs).toFixed(2),
      outcome_work_p99_ms: quantile(outcomeMs, 0.99).toFixed(2),
      outcome_work_max_ms: Math.max(...outcomeMs).toFixed(2),
      first_row_shows: JSON.stringify(shown),
    };
  } catch (error) {
    console.error(`norvyn said:\n${app.stderr()}`);
    throw error;
  } finally {
    const { code } = await app.close();
    if (code !== 0) console.error(`norvyn exited ${code}`);
    await farm.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

for (const count of counts) {
  const result = await measure(count);
  console.log(`table ${Object.entries(result).map(([k, v]) => `${k}=${v}`).join(' ')}`);
}
