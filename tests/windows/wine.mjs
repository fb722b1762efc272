// What the tests of norvyn.exe under wine share: where the Windows build and
// its wine prefix are, how norvyn.exe is started with folders of the test's
// choosing, and how the browser's processes are found and ended.

import fs from 'node:fs';
import path from 'node:path';
import { repo, profileProcesses } from '../browser/harness.mjs';

export const windowsBuild = path.resolve(process.env.NORVYN_WINDOWS_BUILD_DIR || path.join(repo, 'build', 'windows-tests'));
export const prefix = process.env.WINEPREFIX || path.join(windowsBuild, 'wineprefix');
export const wineEnv = { WINEPREFIX: prefix, WINEDEBUG: '-all' };
export const program = path.join(windowsBuild, 'norvyn.exe');
export const standIn = path.join(windowsBuild, 'browser_stand_in.exe');

// A fake miner of model Alpha at `address` (see tests/fake_miner/README.md)
// whose upload endpoint answers `upgradeReply`.
export const alphaMiner = (address, upgradeReply = { json: { stats: 'success', code: 'U000' } }) => {
  const last = address.split('.').pop();
  return {
    address,
    replies: {
      '/cgi-bin/get_system_info.cgi': {
        json: { minertype: 'Alpha', macaddr: `02:00:00:00:00:0${last}`, serinum: `SN${last}`,
          system_filesystem_version: 'Fri Nov 17 17:37:49 CST 2023' },
      },
      '/cgi-bin/get_miner_conf.cgi': { json: { pools: [{ url: 'stratum+tcp://pool:3333', user: `w${last}`, pass: 'x' }] } },
      '/cgi-bin/miner_type.cgi': { json: { miner_type: 'Alpha', subtype: 'B1' } },
      '/cgi-bin/upgrade.cgi': upgradeReply,
    },
  };
};

// The Windows name wine gives a Linux path: through drive Z:, the root.
export const windowsPath = (linuxPath) => `Z:${linuxPath.replaceAll('/', '\\')}`;

// The command that runs norvyn.exe with `tmp` as the system temporary folder
// and as the local application data folder (where it keeps its saved range
// list and its logs), then the Windows environment variables `vars` (name:
// Windows value). Wine sets these from the prefix's registry whatever the
// Linux environment says, so cmd sets them for norvyn.exe alone; cmd ends
// with norvyn.exe's exit code.
export function wineCommand(tmp, vars = {}) {
  const folder = windowsPath(tmp);
  const sets = Object.entries({ TMP: folder, TEMP: folder, LOCALAPPDATA: folder, ...vars })
    .map(([name, value]) => `set ${name}=${value}&& `).join('');
  return ['cmd', '/c', `${sets}${windowsPath(program)}`];
}

// A launch for startNorvyn: norvyn.exe with the browser stand-in.
export function wineLaunch(vars = {}) {
  return (tmp) => ({
    command: 'wine',
    args: wineCommand(tmp, vars),
    env: { ...wineEnv, NORVYN_BROWSER: windowsPath(standIn) },
  });
}

// Every process of that browser profile: Chromium and its helpers name its
// Linux path, the stand-in its Windows one.
export function browserProcesses(norvyn) {
  return [...profileProcesses(norvyn.profileDir), ...profileProcesses(windowsPath(norvyn.profileDir))];
}

// Those processes once they have had `ms` to end. norvyn.exe waits for the
// browser through the stand-in, which ends once Chromium has ended; the
// wrapper script and Chromium's helpers are Linux processes outside
// norvyn.exe's reach and end a moment later.
export async function browserProcessesAfter(norvyn, ms = 5000) {
  const until = Date.now() + ms;
  let left = browserProcesses(norvyn);
  while (left.length > 0 && Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    left = browserProcesses(norvyn);
  }
  return left;
}

// The command lines of those processes, for a failure's message.
export function describe(pids) {
  return pids.map((pid) => {
    try { return `${pid}: ${fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').slice(0, 300)}`; }
    catch { return `${pid}: (ended)`; }
  }).join('\n');
}

// Ends what a failed test left: norvyn.exe and the browser's processes, by
// their Linux process ids.
export function killLeftovers(norvyn) {
  const pids = [...browserProcesses(norvyn), ...profileProcesses(windowsPath(program))];
  for (const pid of pids) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
  }
  if (norvyn.proc.exitCode === null) norvyn.proc.kill('SIGKILL');
}
