#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavrine needs.
# Idempotent: packages already present are skipped, and apt-get update runs at most once.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache git make
  # make test checks the formatting of every source with this exact version
  clang-format-14
  # fuzzing (make fuzz): clang and its libFuzzer runtime
  clang-14 libclang-rt-14-dev
  # Qt 6 and its coroutine bindings
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev
  qt6-l10n-tools libgl-dev qcoro-qt6-dev
  # the canvas's HTML preview (its engine brings its own run-time packages)
  qt6-webengine-dev
  # WebP and TIFF for images that go to a model
  qt6-image-formats-plugins
  # libraries
  libcmark-gfm-dev libcmark-gfm-extensions-dev libssl-dev libsecret-1-dev
  libpoppler-cpp-dev libheif-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libx11-dev libxcb1-dev libxtst-dev rapidjson-dev libsimdjson-dev liblz4-dev
  # read-aloud synthesises with libflite (its voices ship in libflite1)
  flite1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # programs the app and its tests run
  zsh xvfb xauth xdotool openbox gnome-keyring dbus dbus-x11 flite sox pulseaudio pulseaudio-utils
  # pdftoppm renders pages of exported PDFs for the docs
  poppler-utils
  # the icon theme the interface draws its symbols from
  breeze-icon-theme
  fonts-dejavu-core fonts-noto-color-emoji ca-certificates curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

updated=0
apt_update_once() {
  if [ "$updated" -eq 0 ]; then
    $SUDO apt-get update -qq
    updated=1
  fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  apt_update_once
  $SUDO apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
fi

# Node.js and npm run the MCP reference servers in the tests; keep the machine's own when it has one.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  apt_update_once
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

# Containers often lack a machine id; the sealed key file is bound to it.
if [ ! -s /etc/machine-id ] && command -v dbus-uuidgen >/dev/null 2>&1; then
  $SUDO dbus-uuidgen --ensure=/etc/machine-id || true
fi
