#!/usr/bin/env bash
# Installs everything norvyn needs to build, run and test on Debian 12:
# the Debian packages (only those missing) and the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libboost-dev nlohmann-json3-dev libssl-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb xauth
  # The page opens in Chinese and Debian's base fonts hold no Chinese glyphs.
  # WenQuanYi Micro Hei covers the page's simplified Chinese in 1.6 MB;
  # fonts-noto-cjk draws it more finely but weighs 57 MB (91 MB installed).
  fonts-wqy-microhei
  lighttpd apache2-utils
  # Tests and benchmarks make addresses that never answer (SYNs dropped) in
  # a network namespace of their own.
  iptables iproute2
  # scripts/test.sh counts each step's processor time with GNU time.
  time
  clang-16 libclang-rt-16-dev
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may carry its own Node.js; Debian's is only needed when there is none.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  # On a machine with systemd, installing lighttpd starts it on port 80 of
  # every address, which keeps the tests' fake miners from listening. The
  # tests start their own lighttpd; switch off the one just installed.
  if [[ " ${missing[*]} " == *" lighttpd "* ]] && command -v systemctl >/dev/null &&
     systemctl is-active --quiet lighttpd 2>/dev/null; then
    $SUDO systemctl disable --now lighttpd || true
  fi
fi

cmake -DWEB_DIR="$PWD/web" -P cmake/npm_ci.cmake
(cd tests/browser && npm ci --no-audit --no-fund)
