#!/usr/bin/env bash
# Sets up, builds and starts norvyn in the current folder (the folder where
# the firmware files are). Without a display it runs under a virtual one.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
cmake --preset release -S "$here" >/dev/null
cmake --build "$here/build/release" --target norvyn
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" "$here/build/release/norvyn"
fi
exec "$here/build/release/norvyn"
