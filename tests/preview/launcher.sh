#!/usr/bin/env bash
# Runs the preview's test program on an X server of its own, with openbox on it and no
# compositor, as many desktops are: what a closed menu uncovers, and whether a window keeps its
# place, are the window manager's business as much as the program's. Without Xvfb or openbox the
# program runs as it is (its X tests then skip).
set -uo pipefail
if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
  exec "$@"
fi
scratch=$(mktemp -d /tmp/tavrine-openbox.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 400); do
  [ -s "$scratch/display" ] && break
  sleep 0.05
done
[ -s "$scratch/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

cat >"$scratch/rc.xml" <<'XML'
<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc"><focus><focusNew>yes</focusNew></focus><keyboard/></openbox_config>
XML
openbox --config-file "$scratch/rc.xml" --startup "touch $scratch/ready" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 400); do
  [ -e "$scratch/ready" ] && break
  sleep 0.05
done
[ -e "$scratch/ready" ] || { echo "openbox did not start" >&2; exit 1; }

"$@"
exit $?
