#!/usr/bin/env bash
# Runs a command inside a private headless desktop and stops that desktop afterwards:
#   scripts/headless-desktop.sh [--no-tray-watcher] CMD ARGS...
# It starts an X server (Xvfb), a session bus, PulseAudio with a virtual microphone, a notification
# server (dunst) and a StatusNotifierItem watcher, exports DISPLAY, DBUS_SESSION_BUS_ADDRESS,
# PULSE_SERVER, PULSE_COOKIE, NO_AT_BRIDGE=1 and the XDG base directories (all under one temporary
# folder), runs CMD, stops exactly the processes it started, and exits with CMD's exit code.
# --no-tray-watcher leaves the watcher out, as on a desktop without a StatusNotifierItem host.
#
# The virtual microphone: whatever is played into the sink "virt_sink" (for example
# `paplay --device=virt_sink speech.wav`) is what the default source "virtmic" records, in real
# time.
set -euo pipefail

tray_watcher=1
if [ "${1:-}" = "--no-tray-watcher" ]; then
  tray_watcher=0
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--no-tray-watcher] CMD ARGS..." >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quill-desktop-XXXXXX")
pids=()

stop_all() {
  local i pid
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local tries=$(( limit * 20 ))
  for _ in $(seq "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "headless-desktop: $what did not start within ${limit}s" >&2
  exit 1
}

# --- Per-user folders ---------------------------------------------------------------
mkdir -p "$work"/{config,data,cache,state,runtime,pulse,logs}
chmod 700 "$work/runtime" "$work/pulse"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
export NO_AT_BRIDGE=1

# --- X server ------------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/logs/xvfb.log" &
pids+=($!)
wait_for 10 "Xvfb" test -s "$work/display"
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"

# --- Session bus ----------------------------------------------------------------------
# Portal backends installed on the machine (the KDE one the hotkey tests start on their own bus)
# belong to their desktops: this session offers none, so a portal frontend that something activates
# here starts no backend of another desktop. A test that wants a backend names its own folder.
mkdir -p "$work/portals"
export XDG_DESKTOP_PORTAL_DIR="$work/portals"
# It prints its address once it listens; its socket's file is there a moment before that.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" --print-address=3 \
  3>"$work/bus.address" 2>"$work/logs/dbus.log" &
pids+=($!)
wait_for 30 "the session bus" test -s "$work/bus.address"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"

# --- PulseAudio with a virtual microphone ---------------------------------------------------
cat >"$work/pulse/ci.pa" <<EOF
load-module module-null-sink sink_name=virt_sink rate=16000 channels=1 norewinds=1
load-module module-remap-source master=virt_sink.monitor source_name=virtmic
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
set-default-sink virt_sink
set-default-source virtmic
EOF
PULSE_STATE_PATH="$work/pulse" PULSE_RUNTIME_PATH="$work/pulse" \
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n -F "$work/pulse/ci.pa" \
  2>"$work/logs/pulseaudio.log" &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native" PULSE_COOKIE="$work/pulse/cookie"
wait_for 10 "PulseAudio" pactl info

# --- Notifications and the tray's watcher ---------------------------------------------------
has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
dunst >"$work/logs/dunst.log" 2>&1 &
pids+=($!)
wait_for 10 "dunst" has_owner org.freedesktop.Notifications
if [ "$tray_watcher" = 1 ]; then
  status-notifier-watcher >"$work/logs/sni-watcher.log" 2>&1 &
  pids+=($!)
  wait_for 10 "the StatusNotifierItem watcher" has_owner org.kde.StatusNotifierWatcher
fi

# --- The command ----------------------------------------------------------------------------
set +e
"$@"
code=$?
set -e
exit "$code"
