#!/usr/bin/env bash
# Test-only: Debian's Chromium for norvyn.exe under wine, started by
# browser_stand_in.exe (beside it) with norvyn.exe's browser arguments.
# Maps the Windows paths among them to Linux paths and passes the rest on
# unchanged; the endpoint line reaches norvyn.exe through the stand-in.
#
# A Linux process that wine starts is out of reach of the Job object and
# TerminateProcess that end a Windows browser, so this script ends Chromium
# itself once the stand-in is gone, as Windows would end the real browser.
#
# While Chromium runs, the profile folder holds BrowserStandInRunning, made
# before Chromium starts. Once Chromium has ended, the script removes what
# only Linux Chromium leaves in the profile folder (its Singleton* links,
# which a Windows program under wine can neither list nor delete once they
# dangle) and then that file, which tells the stand-in that the browser is
# gone. (DevToolsActivePort cannot tell it: Chromium removes that file
# itself while it is still shutting down.)
set -u

args=()
for arg in "$@"; do
  case $arg in
    # Canonical, so that the Linux side names the folder as the tests do.
    --*-dir=*) args+=("${arg%%=*}=$(realpath -m -- "$(winepath -u -- "${arg#*=}" 2>/dev/null)")") ;;
    *) args+=("$arg") ;;
  esac
done
# Chromium refuses to run as root on Linux without it; Windows has no such
# rule, so norvyn.exe never passes it.
[[ $(id -u) -eq 0 ]] && args+=(--no-sandbox)

browser=${NORVYN_LINUX_BROWSER:-/usr/bin/chromium}

# The stand-in is the wine process whose command line holds the very same
# Windows profile flag (wine starts this script detached from it).
profile_flag=
for arg in "$@"; do [[ $arg == --user-data-dir=* ]] && profile_flag=$arg; done
profile=
for arg in "${args[@]}"; do [[ $arg == --user-data-dir=* ]] && profile=${arg#*=}; done
stand_in=
for cmdline in /proc/[0-9]*/cmdline; do
  pid=${cmdline#/proc/}
  pid=${pid%/cmdline}
  [[ $pid == "$$" ]] && continue
  words=$(tr '\0' '\n' <"$cmdline" 2>/dev/null) || continue
  if grep -qxF -- "$profile_flag" <<<"$words" && grep -q 'browser_stand_in\.exe' <<<"$words"; then
    stand_in=$pid
    break
  fi
done

running=
if [[ -n $profile ]]; then
  running=$profile/BrowserStandInRunning
  : >"$running"
fi
"$browser" "${args[@]}" &
chromium=$!
while kill -0 "$chromium" 2>/dev/null; do
  if [[ -n $stand_in ]] && ! kill -0 "$stand_in" 2>/dev/null; then
    kill -TERM "$chromium" 2>/dev/null
    for _ in $(seq 1 50); do kill -0 "$chromium" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$chromium" 2>/dev/null
    break
  fi
  sleep 0.2
done
wait "$chromium"
status=$?
if [[ -n $profile ]]; then
  rm -f -- "$profile/SingletonLock" "$profile/SingletonSocket" "$profile/SingletonCookie"
  rm -f -- "$running"
fi
exit "$status"
