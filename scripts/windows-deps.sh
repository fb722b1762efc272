# Sourced by scripts/build-windows.sh and scripts/test-windows.sh: installs
# the Debian packages the Windows build needs and builds, once, what Debian
# does not ship for mingw-w64 into a cache folder that later runs reuse.
# Sets NORVYN_WINDOWS_DEPS to that folder.

NORVYN_WINDOWS_DEPS="${XDG_CACHE_HOME:-$HOME/.cache}/norvyn/windows"
export NORVYN_WINDOWS_DEPS
windows_toolchain="$here/cmake/mingw-w64.cmake"

windows_sudo() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# Installs the packages among "$@" that are missing.
windows_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "windows: installing ${missing[*]}"
  windows_sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive windows_sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# libcurl for mingw-w64, HTTP only (the miners speak plain HTTP), static,
# from Debian's own source package of the libcurl the Linux build uses.
windows_build_curl() {
  local prefix="$NORVYN_WINDOWS_DEPS"
  [[ -f $prefix/lib/libcurl.a && -f $prefix/.curl-done ]] && return 0
  local work="$NORVYN_WINDOWS_DEPS/src"
  rm -rf "$work" && mkdir -p "$work"
  # apt-get source needs deb-src lines: add them for this step only.
  local sources=/etc/apt/sources.list.d/norvyn-windows-src.sources
  windows_sudo tee "$sources" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  local fetched=0
  if windows_sudo apt-get update -q && (cd "$work" && apt-get source -q curl); then fetched=1; fi
  windows_sudo rm -f "$sources"
  windows_sudo apt-get update -q >/dev/null || true
  ((fetched)) || { echo "windows: could not fetch curl's source package" >&2; return 1; }

  local source
  source="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n1)"
  cmake -S "$source" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$windows_toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_ENABLE_SSL=OFF -DCURL_USE_OPENSSL=OFF -DCURL_USE_SCHANNEL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DCURL_DISABLE_LDAP=ON
  nice -n 10 cmake --build "$work/build" -j2
  cmake --install "$work/build"
  rm -rf "$work"
  touch "$prefix/.curl-done"
}

# googletest and googlemock for mingw-w64, from the source Debian's
# googletest package ships.
windows_build_googletest() {
  local prefix="$NORVYN_WINDOWS_DEPS"
  [[ -f $prefix/.googletest-done ]] && return 0
  local work="$NORVYN_WINDOWS_DEPS/googletest-build"
  rm -rf "$work"
  cmake -S /usr/src/googletest -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$windows_toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF
  nice -n 10 cmake --build "$work" -j2
  cmake --install "$work"
  rm -rf "$work"
  touch "$prefix/.googletest-done"
}

windows_packages=(
  cmake ninja-build dpkg-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  libboost-dev nlohmann-json3-dev
  imagemagick
)
