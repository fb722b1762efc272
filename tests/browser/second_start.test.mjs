// A second start of norvyn for the same user: it asks the running one to
// bring its window to the front and ends, without a browser of its own;
// with NORVYN_ALLOW_SECOND=1 it opens a window beside the first.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startNorvyn, tempDir, linuxLaunch, exitWithin, waitUntil } from './harness.mjs';

const profiles = (tmp) => fs.readdirSync(tmp).filter((d) => /^norvyn-\d+$/.test(d));

// Starts norvyn beside `first`, on its state folder, with a temporary folder
// of its own; answers its exit code, standard error and what it left in
// that folder.
async function startAgain(first, env = {}) {
  const tmp = tempDir('norvyn-second-');
  const how = linuxLaunch(tmp);
  const proc = spawn(how.command, how.args, {
    env: { ...process.env, ...how.env, XDG_STATE_HOME: path.join(first.tmp, 'state'), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (c) => { stderr += c; });
  try {
    const code = await exitWithin(proc, 30000);
    return { code, stderr, profiles: profiles(tmp) };
  } finally {
    if (proc.exitCode === null) proc.kill('SIGKILL');
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

test('a second start brings the running window to the front and ends without a browser', async () => {
  const workDir = tempDir('norvyn-second-work-');
  const first = await startNorvyn(workDir);
  try {
    const second = await startAgain(first);
    assert.equal(second.code, 0, second.stderr);
    assert.match(second.stderr, /^norvyn is already running: its window is brought to the front\n/m);
    assert.deepEqual(second.profiles, [], 'the second start made a browser profile');
    assert.doesNotMatch(second.stderr, /DevTools|browser/);

    // The first hears of it and its browser takes the commands. (Xvfb has
    // no window manager to minimize or raise a window: what the window
    // does is seen in the window host's tests and on a real desktop.)
    await waitUntil('the first hears of it', () => /norvyn was started again/.test(first.stderr()), 10000);
    assert.match(first.stderr(), /^norvyn was started again: the window is brought to the front$/m);
    assert.equal(profiles(first.tmp).length, 1);

    const { code, leftovers } = await first.close();
    assert.equal(code, 0, first.stderr());
    assert.deepEqual(leftovers, []);
  } finally {
    if (first.proc.exitCode === null) first.proc.kill('SIGKILL');
    fs.rmSync(workDir, { recursive: true, force: true });
  }
});

test('NORVYN_ALLOW_SECOND=1 opens a second window beside the first', async () => {
  const workDir = tempDir('norvyn-second-work-');
  const first = await startNorvyn(workDir);
  let second;
  try {
    second = await startNorvyn(workDir, { XDG_STATE_HOME: path.join(first.tmp, 'state'), NORVYN_ALLOW_SECOND: '1' });
    assert.doesNotMatch(second.stderr(), /already running/);
    assert.doesNotMatch(first.stderr(), /started again/);
    for (const norvyn of [second, first]) {
      const { code, leftovers } = await norvyn.close();
      assert.equal(code, 0, norvyn.stderr());
      assert.deepEqual(leftovers, []);
    }
  } finally {
    for (const norvyn of [first, second]) {
      if (norvyn && norvyn.proc.exitCode === null) norvyn.proc.kill('SIGKILL');
    }
    fs.rmSync(workDir, { recursive: true, force: true });
  }
});
