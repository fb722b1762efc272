// The range list comes back at the next start: each Scan saves the entries
// the page sent, and a new window shows them as cards in the same order. A
// damaged list, an entry the page would refuse and a folder that cannot be
// written each cost one diagnostic line, never a start or a scan.
// Addresses: 127.41.0.0/16 (nothing listens there: every probe is refused).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  crashRenderer, field, screenshot, startNorvyn, tempDir, view, waitForDialogText, waitInNewPage,
} from './harness.mjs';

const cardTexts = async (page) => (await page.locator('.range-card .range-text').allInnerTexts())
  .map((text) => text.trim());

// norvyn's diagnostic lines about the saved list.
const rangeLines = (norvyn) => norvyn.stderr().split('\n')
  .filter((line) => /saved ranges|ranges are not saved/.test(line));

// Waits until norvyn has written at least `count` of them (up to 10 s).
async function waitForRangeLines(norvyn, count) {
  for (let i = 0; i < 200 && rangeLines(norvyn).length < count; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Runs `body` with norvyn started on the state folder `state`, in a working
// folder of its own; closes it afterwards and expects a clean exit.
async function withNorvyn(state, body) {
  const work = tempDir('norvyn-saved-work-');
  const norvyn = await startNorvyn(work, { XDG_STATE_HOME: state });
  try {
    await body(norvyn);
  } finally {
    const { code } = await norvyn.close();
    fs.rmSync(work, { recursive: true, force: true });
    assert.equal(code, 0, norvyn.stderr());
  }
}

// Types a range into the side panel and adds it, as the operator does.
async function addRange(page, start, end) {
  const inputs = page.locator('.el-aside input');
  await inputs.nth(0).fill(start);
  await inputs.nth(1).fill(end);
  await page.locator('.el-aside .el-button--warning.is-round').click();
}

// Presses Scan and waits for the scan's result with its buttons.
async function scan(page) {
  await page.locator('.shadow-button.el-button--warning').click();
  await waitForDialogText(page, (t) => t.endsWith(')'));
  await page.waitForFunction((v) => eval(v).dialogButtonVisible, view);
}

async function setLanguage(page, label) {
  await page.evaluate((l) => { window.miner_app.$children[0].radio_lang = l; }, label);
  await page.waitForTimeout(400);
}

test('the entries of the last Scan come back as the same cards, in order, at the next start', async () => {
  const state = tempDir('norvyn-saved-state-');
  const entries = ['127.41.1.9~127.41.1.12', '127.41.0.1~127.41.0.3', '127.41.2.200~127.41.2.200'];
  try {
    await withNorvyn(state, async ({ page }) => {
      assert.deepEqual(await cardTexts(page), [], 'a first start has no list');
      for (const entry of entries) await addRange(page, ...entry.split('~'));
      await scan(page);
    });
    const saved = JSON.parse(fs.readFileSync(path.join(state, 'norvyn', 'ranges.json'), 'utf8'));
    assert.deepEqual(saved, entries);
    // The run's logs and the one-instance lock and request FIFO share the
    // folder; beside them only the list itself.
    const kept = ['logs', 'norvyn.lock', 'norvyn.front'];
    assert.deepEqual(fs.readdirSync(path.join(state, 'norvyn')).filter((name) => !kept.includes(name)),
      ['ranges.json'], 'no temporary file is left');

    await withNorvyn(state, async (norvyn) => {
      const { page } = norvyn;
      await page.waitForFunction((n) => document.querySelectorAll('.range-card').length === n, entries.length);
      assert.deepEqual(await cardTexts(page), entries);
      assert.deepEqual(await field(page, 'items'), entries);
      assert.deepEqual(rangeLines(norvyn), []);
      await screenshot(page, 'saved-ranges-zh');
      await setLanguage(page, 'English');
      await screenshot(page, 'saved-ranges-en');
      // The restored cards are the page's own: a card's delete button works,
      // and the next Scan saves the shorter list.
      await page.locator('.range-card').nth(1).locator('button').click();
      await scan(page);
    });
    const shorter = JSON.parse(fs.readFileSync(path.join(state, 'norvyn', 'ranges.json'), 'utf8'));
    assert.deepEqual(shorter, [entries[0], entries[2]]);
  } finally {
    fs.rmSync(state, { recursive: true, force: true });
  }
});

test('a page brought back after its renderer crashed shows the saved list again', async () => {
  const state = tempDir('norvyn-saved-state-');
  const entries = ['127.41.8.1~127.41.8.2', '127.41.9.5~127.41.9.5'];
  try {
    await withNorvyn(state, async (norvyn) => {
      const { page } = norvyn;
      for (const entry of entries) await addRange(page, ...entry.split('~'));
      await scan(page);
      await crashRenderer(page);
      const items = await waitInNewPage(norvyn, 'the cards in the page brought back', (v) => {
        const items = eval(v).items;
        return items && items.length > 0 ? [...items] : null;
      });
      assert.deepEqual(items, entries);
      assert.match(norvyn.stderr(), /the page crashed: bringing the page back/);
    });
  } finally {
    fs.rmSync(state, { recursive: true, force: true });
  }
});

test('a damaged list or a refused entry costs one line each, never the start', async () => {
  const cases = [
    { text: '["127.41.3.1~127.41.3.5", "127.41', cards: [], lines: 1 },
    { text: '\u0000\u0001 not JSON', cards: [], lines: 1 },
    {
      // The end below the start, and first parts that differ as texts.
      text: JSON.stringify(['127.41.4.1~127.41.4.2', '127.41.4.9~127.41.4.5', '127.41.04.1~127.41.4.1', '127.41.5.7~127.41.5.7']),
      cards: ['127.41.4.1~127.41.4.2', '127.41.5.7~127.41.5.7'],
      lines: 2,
    },
  ];
  for (const c of cases) {
    const state = tempDir('norvyn-saved-state-');
    try {
      fs.mkdirSync(path.join(state, 'norvyn'));
      fs.writeFileSync(path.join(state, 'norvyn', 'ranges.json'), c.text);
      await withNorvyn(state, async (norvyn) => {
        const { page } = norvyn;
        // The lines come before the cards are pushed.
        await waitForRangeLines(norvyn, c.lines);
        await page.waitForFunction((n) => document.querySelectorAll('.range-card').length === n, c.cards.length);
        assert.deepEqual(await cardTexts(page), c.cards, c.text);
        assert.equal(rangeLines(norvyn).length, c.lines, norvyn.stderr());
        // The page works as ever: an added range becomes a card.
        await addRange(page, '127.41.6.1', '127.41.6.2');
        assert.deepEqual(await cardTexts(page), [...c.cards, '127.41.6.1~127.41.6.2']);
      });
    } finally {
      fs.rmSync(state, { recursive: true, force: true });
    }
  }
});

test('a state folder that cannot be written: the scan still runs, and one line says so', async () => {
  const state = tempDir('norvyn-saved-state-');
  try {
    // A file stands where the folder of the list belongs.
    fs.writeFileSync(path.join(state, 'norvyn'), 'not a folder');
    await withNorvyn(state, async (norvyn) => {
      const { page } = norvyn;
      await addRange(page, '127.41.7.1', '127.41.7.3');
      await scan(page);
      assert.match(await field(page, 'dialog_text'), /\(0\)$/);
      const lines = rangeLines(norvyn);
      assert.equal(lines.length, 1, norvyn.stderr());
      assert.match(lines[0], /the ranges are not saved/);
    });
    assert.equal(fs.readFileSync(path.join(state, 'norvyn'), 'utf8'), 'not a folder');
  } finally {
    fs.rmSync(state, { recursive: true, force: true });
  }
});
