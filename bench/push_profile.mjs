// What one scan push costs inside the page, where the browser's share of the
// scan time goes. Starts norvyn, fills the miner table with ROWS rows as the
// table push does, then assigns the tips dialog's text 200 times as the
// found-miner count push does, each time waiting for the view to re-render
// and for layout; the page's CPU profile over those pushes is printed as the
// functions with the most own time (names as minified in the page bundle,
// with their line and column in it).
//
//   NORVYN_BUILD_DIR=build/release xvfb-run -a node bench/push_profile.mjs [ROWS]

import fs from 'node:fs';
import { startNorvyn, tempDir, view } from '../tests/browser/harness.mjs';

const rows = Number(process.argv[2] ?? 254);
const pushes = 200;
const work = tempDir('norvyn-bench-push-');
const app = await startNorvyn(work);
try {
  const tableMs = await app.page.evaluate(async ({ v, n }) => {
    const upgrade = eval(v);
    const start = performance.now();
    upgrade.tableData = Array.from({ length: n }, (_, i) => ({
      ip: `127.60.1.${i + 1}`, miner_type: 'Alpha', sn: `SN${i}`, mac: '02:00:00:00:00:01',
      version: '202311171737', pool: ['stratum+tcp://pool.a:3333'], user: ['farm.1'],
      support_protect: 'Yes', protect_switch: 'No',
    }));
    await upgrade.$nextTick();
    void document.body.offsetHeight;
    const elapsed = performance.now() - start;
    upgrade.dialogVisible = true;
    await new Promise((resolve) => setTimeout(resolve, 500));
    return elapsed;
  }, { v: view, n: rows });

  const cdp = await app.page.context().newCDPSession(app.page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  const pushMs = await app.page.evaluate(async ({ v, n }) => {
    const upgrade = eval(v);
    const start = performance.now();
    for (let i = 1; i <= n; ++i) {
      upgrade.dialog_text = upgrade.$t('message.scan_miner_num') + i;
      await upgrade.$nextTick();
      void document.body.offsetHeight;
    }
    return (performance.now() - start) / n;
  }, { v: view, n: pushes });
  const { profile } = await cdp.send('Profiler.stop');

  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const own = new Map();
  let total = 0;
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber, columnNumber } = nodes.get(id).callFrame;
    const key = url
      ? `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}:${columnNumber + 1}`
      : functionName || '(no name)';
    own.set(key, (own.get(key) || 0) + profile.timeDeltas[i]);
    total += profile.timeDeltas[i];
  });
  console.log(`rows=${rows} table_render_ms=${tableMs.toFixed(1)} push_ms=${pushMs.toFixed(2)}` +
              ` (${pushes} pushes, each to re-render and layout)`);
  console.log('own time in the page over the pushes:');
  for (const [key, time] of [...own].sort((a, b) => b[1] - a[1]).slice(0, 12)) {
    console.log(`  ${(100 * time / total).toFixed(1).padStart(5)} %  ${key}`);
  }
} finally {
  await app.close();
  fs.rmSync(work, { recursive: true, force: true });
}
