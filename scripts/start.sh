#!/usr/bin/env bash
# Sets up, builds and starts the editor with the given arguments.
#
# The editor plays through JACK. A running JACK server (JACK_DEFAULT_SERVER,
# or the default one) is used as it is. Without one, a server is started for
# this session: on the first ALSA card when the machine has one, otherwise on
# the dummy driver at 48 kHz. It is stopped, by its process id, when the
# editor ends.
#
# VELK_START_NO_BUILD=1 skips the setup and the build and starts what
# VELK_BUILD (default build/) already holds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
if [ "${VELK_START_NO_BUILD:-0}" != 1 ]; then
  bash "$VELK_ROOT/scripts/setup.sh"
  velk_configure_and_build
fi
editor="$VELK_BUILD/Applications/Tessiva/Tessiva"
if [ ! -x "$editor" ]; then
  echo "The editor is not built yet: this checkout holds only the libraries and their tests." >&2
  exit 1
fi

server="${JACK_DEFAULT_SERVER:-default}"
jack_running() {
  [ "$(JACK_NO_START_SERVER=1 jack_wait -c -s "$1" 2>/dev/null)" = running ]
}
if jack_running "$server"; then
  exec "$editor" "$@"
fi

# A server of our own: under the name asked for, or a name no other session uses.
if [ -z "${JACK_DEFAULT_SERVER:-}" ]; then
  server="tessiva-$(id -u)-$$"
fi
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
jack_log="${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/tessiva-jackd-$$.log"
jack_pid=""
stop_jack() {
  if [ -n "$jack_pid" ] && kill -0 "$jack_pid" 2>/dev/null; then
    kill -TERM "$jack_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$jack_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
  fi
  jack_pid=""
  rm -f "$jack_log"
}
editor_pid=""
# Asked to end: the editor first (it closes its JACK client), then the server.
# The script ends as the editor did, so a crash while quitting shows in its
# status (128 + the signal's number, as the shell gives it).
on_signal() {
  local ended=143
  if [ -n "$editor_pid" ]; then
    kill -TERM "$editor_pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$editor_pid" 2>/dev/null || break
      sleep 0.1
    done
    ended=0
    wait "$editor_pid" 2>/dev/null || ended=$?
  fi
  stop_jack
  exit "$ended"
}
trap stop_jack EXIT
trap on_signal INT TERM HUP

# Starts jackd with the driver's arguments; true once a client can connect.
start_jack() {
  jackd -n "$server" "$@" >"$jack_log" 2>&1 &
  jack_pid=$!
  for _ in $(seq 150); do
    if ! kill -0 "$jack_pid" 2>/dev/null; then
      wait "$jack_pid" 2>/dev/null || true
      jack_pid=""
      return 1
    fi
    jack_running "$server" && return 0
    sleep 0.1
  done
  stop_jack
  return 1
}

started=""
if [ -d /proc/asound ] && ls /proc/asound/card[0-9]* >/dev/null 2>&1; then
  start_jack -d alsa -r 48000 && started="alsa"
fi
if [ -z "$started" ]; then
  # Another session's server may still be ending: try again for a while.
  for _ in $(seq 10); do
    # Without a device nothing is gained by dropping a client that is late
    # on a loaded machine: it may take 5 s before the server gives it up.
    if start_jack -t 5000 -d dummy -r 48000 -p 512; then
      started="dummy"
      break
    fi
    sleep 1
  done
fi
if [ -z "$started" ]; then
  echo "No JACK server runs and none could be started (jackd's messages follow)." >&2
  cat "$jack_log" >&2 2>/dev/null || true
  exit 1
fi
echo "Started the JACK server \"$server\" ($started driver, process $jack_pid) for this session." >&2

"$editor" "$@" &
editor_pid=$!
status=0
wait "$editor_pid" || status=$?
editor_pid=""
exit "$status"
