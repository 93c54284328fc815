#!/usr/bin/env bash
# Measures the real program from outside (Xvfb, openbox, the benchmarks' store, a fake provider) to
# set beside `make bench`. Usage: scripts/measure-window.sh [BUILD (build-bench)]; options below.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build-bench}" && pwd)
# Each run starts the program STARTS times for start-up alone, then once more for a session: the
# first favourite (a 1,000-message chat) clicked in the sidebar, "socket" typed into the search
# SEARCH_ROUNDS times, five messages sent by Return ("Noted." answers), then one answered by 6,000
# tokens at 200 a second. CONVERSATIONS: 3000 make about 100 MB, 9000 about 300 MB. WINDOW=WxH
# resizes the window once mapped (else it keeps the size it opens at); KEEP=1 keeps the work
# folder. Needs Xvfb, openbox, xdotool, xprop, python3 and cc with the X11, XTest and XCB headers.
RUNS=${RUNS:-2}
STARTS=${STARTS:-3}
SEARCH_ROUNDS=${SEARCH_ROUNDS:-5}
CONVERSATIONS=${CONVERSATIONS:-3000}
APP=$BUILD/tavrine
MAKER=$BUILD/bench/make_bench_store
HERE=$ROOT/scripts/measure-window
if [ ! -x "$APP" ] || [ ! -x "$MAKER" ]; then
  echo "build $BUILD first (tavrine and make_bench_store)" >&2
  exit 1
fi
for tool in Xvfb openbox xdotool xprop python3 cc; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed" >&2
    exit 1
  }
done

WORK=$(mktemp -d /tmp/measure-window.XXXXXX)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ -n "${KEEP:-}" ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

die() {
  echo "measure-window: $*" >&2
  exit 1
}
now() { echo "${EPOCHREALTIME/./}"; } # microseconds
# Runs the command until it succeeds, for at most $1 seconds.
within() {
  local limit=$(($(now) + $1 * 1000000))
  shift
  until "$@"; do
    (($(now) < limit)) || return 1
    sleep 0.02
  done
}
# Sleeps until $1 (microseconds) is $2 milliseconds past.
settle_after() {
  local left=$(($1 + $2 * 1000 - $(now)))
  ((left <= 0)) || sleep "$(printf '%d.%06d' $((left / 1000000)) $((left % 1000000)))"
}
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
seconds_to_us() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1e6 }'; }
status_mb() { awk -v key="$2:" '$1 == key { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
TICK=$(getconf CLK_TCK)
figure() { printf 'run %d: %-72s %s\n' "$run" "$1" "$2"; }

cc -O2 -o "$WORK/xprobe" "$HERE/xprobe.c" -lX11 -lXtst -lxcb || die "xprobe does not build"

Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$WORK/display" 2>"$WORK/xvfb.log" &
pids+=($!)
within 30 test -s "$WORK/display" || die "Xvfb did not start"
DISPLAY=:$(cat "$WORK/display")
export DISPLAY
openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 30 wm_ready || die "openbox did not start"

# The provider's lines come through a pipe too: a wait in a measured stretch blocks in `read`
# instead of polling, which would take the CPU the program loads its store with.
mkfifo "$WORK/events"
exec {events}<>"$WORK/events"
python3 "$HERE/fake_provider.py" "$WORK/port" "$WORK/provider.log" 6000 200 \
  >"$WORK/events" 2>"$WORK/provider.err" &
pids+=($!)
within 10 test -s "$WORK/port" || die "the fake provider did not start"

"$MAKER" "$CONVERSATIONS" "$WORK/store" sk-measure-window >"$WORK/store.txt" || die "no store"
store_mb=$(awk '/^conversations.json/ { print $4 }' "$WORK/store.txt")
read -r _ _ favourite_messages _ < <(grep '^favourite' "$WORK/store.txt")
echo "store: $CONVERSATIONS conversations, $store_mb MB; first favourite: $favourite_messages messages"
echo "display $DISPLAY; load: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
at="${store_mb%.*} MB store"

stamp() { while IFS= read -r line; do echo "$(now) $line"; done; }
# Seconds (for read -t) until $1 (microseconds); fails once it is past.
until_time() {
  local left=$(($1 - $(now)))
  ((left > 0)) && printf '%d.%06d' $((left / 1000000)) $((left % 1000000))
}
# Reads lines from descriptor $1 until one starts with $2 (its first field in $first, the rest in
# $line), for at most $3 seconds.
await() {
  local limit=$(($(now) + $3 * 1000000)) left
  while left=$(until_time "$limit"); do
    read -r -t "$left" -u "$1" first line || return 1
    [[ "$first $line" == "$2"* ]] && return 0
  done
  return 1
}
# Reads the provider's lines until a "$1" one (request, end) for a message that starts with $2,
# for at most $3 seconds: its time (microseconds) in $event_us, the request's message count in
# $event_messages.
await_provider() {
  local limit=$(($(now) + $3 * 1000000)) left kind seconds said
  while left=$(until_time "$limit"); do
    read -r -t "$left" -u "$events" kind seconds event_messages said || return 1
    if [ "$kind" = "$1" ] && [[ "$said" == "$2"* ]]; then
      event_us=$(seconds_to_us "$seconds")
      return 0
    fi
  done
  return 1
}

# Starts the program over a fresh copy of the store in home $1: its pid in $app, its window in
# $window, the microseconds from exec to the window mapped and to its first paint in
# $to_mapped and $to_painted, the mapping's time in $mapped.
start_app() {
  local home=$WORK/home$1 map shown probe mapped_s
  mkdir -p "$home/config" "$home/cache" "$home/data"
  cp -a "$WORK/store" "$home/data/Tavrine"
  mkfifo "$home/map" "$home/shown"
  exec {map}<>"$home/map" {shown}<>"$home/shown"
  "$WORK/xprobe" map tavrine >"$home/map" &
  probe=$!
  await "$map" ready 10 || die "xprobe does not watch the display"
  started=$(now)
  env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" TAVRINE_STARTUP_MARKER=1 \
    TAVRINE_API_BASE="http://127.0.0.1:$(cat "$WORK/port")" \
    "$APP" > >(stamp | tee "$home/app.out" >"$home/shown") 2>"$home/app.err" &
  app=$!
  pids+=("$app")
  await "$map" mapped 60 || die "the window was not mapped"
  wait "$probe" || true
  read -r mapped_s window <<<"$line"
  mapped=$(seconds_to_us "$mapped_s")
  to_mapped=$((mapped - started))
  line=
  until [[ $line == *'main window shown'* ]]; do
    await "$shown" "" 30 || die "no first paint"
  done
  to_painted=$((first - started))
  exec {map}<&- {shown}<&-
}
quit_app() {
  kill -TERM "$app"
  gone() { ! kill -0 "$app" 2>/dev/null; }
  within 30 gone || die "the app did not quit"
}
mean() { printf '%s\n' "$@" | awk '{ t += $1 } END { printf "%.1f", t / NR }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for ((run = 1; run <= RUNS; run++)); do
  # Start-up alone, a few times: it varies most from one start to the next.
  mapped_ms=()
  painted_ms=()
  for ((start = 1; start <= STARTS; start++)); do
    start_app "$run-$start"
    mapped_ms+=("$(ms "$to_mapped")")
    painted_ms+=("$(ms "$to_painted")")
    quit_app
    rm -rf "${WORK:?}/home$run-$start"
  done
  figure "start-up, exec to window mapped, $at, median of $STARTS" \
    "$(median "${mapped_ms[@]}") ms (${mapped_ms[*]})"
  figure "start-up, exec to first paint (startup marker), $at, median of $STARTS" \
    "$(median "${painted_ms[@]}") ms (${painted_ms[*]})"

  start_app "$run"
  home=$WORK/home$run
  settle_after "$mapped" 1500
  figure "RssAnon 1.5 s after map, $at" "$(status_mb "$app" RssAnon) MB"
  figure "VmRSS 1.5 s after map, $at" "$(status_mb "$app" VmRSS) MB"

  if [ -n "${WINDOW:-}" ]; then
    xdotool windowsize "$window" "${WINDOW%x*}" "${WINDOW#*x}"
    sized() { [ "$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }')" = "$WINDOW" ]; }
    within 10 sized || die "the window was not resized to $WINDOW"
  fi
  read -r WIDTH HEIGHT < <(xdotool getwindowgeometry --shell "$window" |
    awk -F= '$1 == "WIDTH" { w = $2 } $1 == "HEIGHT" { h = $2 } END { print w, h }')
  figure "window size" "${WIDTH}x${HEIGHT}"
  # The first favourite is the sidebar's first row under its header; the composer's field is at
  # the bottom, left of the middle whether or not the canvas beside the chat is open.
  xdotool mousemove --window "$window" 148 152 click 1
  clicked=$(now)
  settle_after "$clicked" 5000
  figure "RssAnon 5 s after the favourite clicked, $at" "$(status_mb "$app" RssAnon) MB"

  # The sidebar's search: "socket" typed a key at a time, each key timed until the server sees
  # the list under the field drawn anew; then the field emptied.
  firsts=()
  laters=()
  for ((round = 1; round <= SEARCH_ROUNDS; round++)); do
    xdotool mousemove --window "$window" 131 82 click 1
    sleep 0.3
    mapfile -t typed < <("$WORK/xprobe" typed "$window" 15 110 225 $((HEIGHT - 150)) socket)
    [ "${#typed[@]}" = 6 ] || die "the search keys were not timed"
    printf '%s\n' "${typed[@]}" | awk '$2 < 0 { exit 1 }' || die "the list was not drawn after a key"
    firsts+=("${typed[0]#* }")
    laters+=("$(printf '%s\n' "${typed[@]:1}" | awk '$2 > m { m = $2 } END { print m }')")
    xdotool key ctrl+a BackSpace
    sleep 0.3
  done
  figure "search, first keystroke, key to list drawn, median of $SEARCH_ROUNDS" \
    "$(median "${firsts[@]}") ms (${firsts[*]})"
  figure "search, slowest later keystroke, key to list drawn, median of $SEARCH_ROUNDS" \
    "$(median "${laters[@]}") ms (${laters[*]})"

  coproc KEYS { "$WORK/xprobe" keys; }
  pids+=("$KEYS_PID")
  # Types $1 into the composer and presses Return: the time from the key to the request's first
  # byte at the provider, in $return_us; the request's message count in $sent.
  send() {
    local pressed
    xdotool mousemove --window "$window" $((WIDTH * 45 / 100)) $((HEIGHT - 34)) click 1
    xdotool type --delay 0 "$1"
    # Typed before Return is pressed: the composer has grown and been drawn.
    sleep 0.3
    echo Return >&"${KEYS[1]}"
    read -r -t 5 pressed <&"${KEYS[0]}" || die "the key was not pressed"
    await_provider "request" "$1" 20 || die "no request for \"$1\""
    sent=$event_messages
    return_us=$((event_us - $(seconds_to_us "$pressed")))
  }
  times=()
  for i in 1 2 3 4 5; do
    settle_after "$(now)" 500
    send "What else should I read about this? ($i)"
    ((sent > favourite_messages)) || die "the request holds $sent messages: not the long chat"
    times+=("$(ms "$return_us")")
    await_provider "end" "What else" 30 || die "a reply did not end"
  done
  figure "Return to the request leaving, long chat, median (mean) of 5" \
    "$(median "${times[@]}") ms ($(mean "${times[@]}") ms: ${times[*]})"

  settle_after "$(now)" 500
  send "Tell me more about it."
  streamed=$(now)
  settle_after "$streamed" 300
  c0=$(cpu_ticks "$app")
  t0=$(now)
  settle_after "$t0" 5000
  c1=$(cpu_ticks "$app")
  t1=$(now)
  cpu_rate() { awk -v c="$1" -v t="$2" -v hz="$TICK" 'BEGIN { printf "%.0f", c / hz * 1000 / (t / 1e6) }'; }
  figure "CPU while streaming, first 5 s, $at" "$(cpu_rate $((c1 - c0)) $((t1 - t0))) ms/s"
  await_provider "end" "Tell me more" 120 || die "the streamed reply did not end"
  c2=$(cpu_ticks "$app")
  t2=$(now)
  ended=$event_us
  figure "CPU while streaming, the whole reply ($(((t2 - t0) / 1000000)) s), $at" \
    "$(cpu_rate $((c2 - c0)) $((t2 - t0))) ms/s"
  touch -d "@$((ended / 1000000)).$(printf %06d $((ended % 1000000)))" "$WORK/ended"
  saved() { [ "$home/data/Tavrine/conversations.json" -nt "$WORK/ended" ]; }
  within 60 saved || die "the reply was not saved"
  settle_after "$(now)" 1500
  figure "RssAnon after the reply, $at" "$(status_mb "$app" RssAnon) MB"
  figure "VmRSS after the reply, $at" "$(status_mb "$app" VmRSS) MB"

  keys=$KEYS_PID
  eval "exec ${KEYS[1]}>&-"
  wait "$keys" || true
  quit_app
done
