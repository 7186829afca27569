#!/usr/bin/env bash
# Sets the machine up, builds everything and starts the station. Without a display it starts a
# virtual one (Xvfb) for it and says so. A picture of the first window is saved to a file whose
# path is printed. Ctrl+C ends the station (and the virtual display).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="$("$ROOT/scripts/build.sh" | tail -n 1)"
STATION="$BUILD_DIR/station/shell/halvo_station"
if [ ! -x "$STATION" ]; then
  echo "The station program is not built yet; the libraries are built in $BUILD_DIR."
  exit 0
fi

XVFB_PID=""
STATION_PID=""
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$STATION_PID" ]; then kill "$STATION_PID" 2>/dev/null || true; wait "$STATION_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup INT TERM EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
      done
      export DISPLAY=":$n"
      break
    fi
  done
  if [ -z "$XVFB_PID" ]; then
    echo "No display, and no free display number for a virtual one." >&2
    exit 1
  fi
  echo "No display found: started a virtual one (Xvfb) on $DISPLAY."
  export QT_QPA_PLATFORM=xcb
fi

SHOT="$BUILD_DIR/station-first-window.png"
rm -f "$SHOT"
echo "A screenshot of the first window will be saved to $SHOT"
echo "The station runs until it is ended or Ctrl+C is pressed."
HALVO_STATION_SCREENSHOT="$SHOT" "$STATION" "$@" &
STATION_PID=$!
set +e
wait "$STATION_PID"
rc=$?
set -e
STATION_PID=""
exit "$rc"
