// Runs `body` against a norvyn started in a fresh working folder, and always
// closes it again: on a failure norvyn's own diagnostics are printed first,
// and an unclean exit is reported.

import fs from 'node:fs';
import { startNorvyn, tempDir } from '../tests/browser/harness.mjs';

export async function withNorvyn(prefix, body) {
  const work = tempDir(prefix);
  const app = await startNorvyn(work);
  try {
    return await body(app);
  } catch (error) {
    console.error(`norvyn said:\n${app.stderr()}`);
    throw error;
  } finally {
    const { code } = await app.close();
    fs.rmSync(work, { recursive: true, force: true });
    if (code !== 0) console.error(`norvyn exited ${code}`);
  }
}
