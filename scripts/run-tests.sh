#!/usr/bin/env bash
# Runs every test of a build folder through CTest, inside the environment the tests expect:
# a private HOME, an X server (Xvfb), a PulseAudio server with a null sink and a pipe source,
# and a D-Bus session with an unlocked Secret Service keyring.
set -euo pipefail

BUILD=${1:-build-test}
shift || true
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$BUILD" && pwd)

SCRATCH=$(mktemp -d /tmp/tavrine-test.XXXXXX)
export HOME="$SCRATCH/home" XDG_RUNTIME_DIR="$SCRATCH/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME TAVRINE_API_BASE XDG_CURRENT_DESKTOP
export LANG=C.UTF-8
export QT_QPA_PLATFORM=offscreen
export TAVRINE_TEST_FULL_ENV=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:handle_abort=1:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# An X server for the X11 tests (hot key, paste-back). Xvfb picks a free display itself and
# writes its number, so runs started at the same moment never share one.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$SCRATCH/display" >/dev/null 2>&1 &
PIDS+=($!)
# A loaded machine starts it slowly: up to a minute.
for _ in $(seq 1 1200); do
  [ -s "$SCRATCH/display" ] && break
  sleep 0.05
done
if [ -s "$SCRATCH/display" ]; then
  export DISPLAY=":$(head -n1 "$SCRATCH/display")"
fi

# Sound: a null sink for read-aloud and a pipe source standing in for a microphone. The pipe
# source makes its FIFO itself and refuses to load when the file already exists.
# The server gets a bus address that leads nowhere: else it starts a session bus through the X
# display, and a run that picked the same display at the same moment finds its name taken there.
export TAVRINE_TEST_MIC_FIFO="$XDG_RUNTIME_DIR/mic.fifo"
DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-bus" \
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-level=error \
  --load=module-native-protocol-unix --load="module-null-sink sink_name=nullsink" \
  --load="module-pipe-source source_name=fifomic file=$XDG_RUNTIME_DIR/mic.fifo format=s16le rate=16000 channels=1" \
  >/dev/null 2>&1 &
PIDS+=($!)

# Peers that tests start themselves (MCP reference servers) are installed from the lock file.
if [ -f "$ROOT/tests/peers/package-lock.json" ]; then
  PEERS="$BUILD/peers"
  if [ ! -d "$PEERS/node_modules" ] || ! cmp -s "$ROOT/tests/peers/package-lock.json" "$PEERS/package-lock.json"; then
    rm -rf "$PEERS" && mkdir -p "$PEERS"
    cp "$ROOT/tests/peers/package.json" "$ROOT/tests/peers/package-lock.json" "$PEERS/"
    (cd "$PEERS" && npm ci --no-audit --no-fund --loglevel=error)
  fi
  export TAVRINE_TEST_PEERS="$PEERS/node_modules"
fi

JOBS=${CTEST_JOBS:-$(nproc)}
dbus-run-session -- bash -c '
  echo -n tavrine-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  ctest --test-dir "$0" --output-on-failure --timeout 900 -j "$1" "${@:2}"
' "$BUILD" "$JOBS" "$@"
