#!/usr/bin/env bash
# The client's main job on its embedded defaults: the client runs headless on a few seconds of
# frames. Extra flags pass through to the client.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$ROOT/build/bin"
DATA="$ROOT/build/run/data"
mkdir -p "$DATA"
exec "$BIN/tamlo" --data-dir "$DATA" --frames 300 --dt 0.0166667 "$@"
