#!/usr/bin/env bash
# Sets the machine up, builds everything and starts the station.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="$("$ROOT/scripts/build.sh" | tail -n 1)"
STATION="$BUILD_DIR/station/halvo_station"
if [ ! -x "$STATION" ]; then
  echo "The station program is not built yet; the libraries are built in $BUILD_DIR."
  exit 0
fi
exec "$STATION"
