#!/usr/bin/env bash
# Makes docs/world-map.png: the sample game on its world map with its chat box (two lines with emoji
# sent by scripts/screenshot-world.lua), drawn off screen by the client's own --screenshot, with the
# game server playing the sample's world. Run after ./tamlo.sh build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$ROOT/build/bin"
WORK="$ROOT/build/world-shot"
rm -rf "$WORK"
mkdir -p "$WORK"
"$BIN/tamlo-pack" build --src "$ROOT/content/sample" --out "$WORK/content" --version 1.0.0.1 \
  --web-url "file://$WORK/content/cdn/" >/dev/null
"$BIN/tamlo-server" --listen 127.0.0.1:0 --map "$ROOT/content/sample/res/Data/Scene_1/Scene_1.bytes" \
  --words "$ROOT/content/sample/res/Data/Txt/ChatWords/ChatWords.txt" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT
ADDRESS=""
for _ in $(seq 1 100); do
  ADDRESS="$(sed -n 's/^listening on //p' "$WORK/server.log" | head -n 1)"
  [ -n "$ADDRESS" ] && break
  sleep 0.05
done
[ -n "$ADDRESS" ] || { cat "$WORK/server.log"; echo "game server did not start" >&2; exit 1; }
TAMLO_GAME_SERVER="$ADDRESS" "$BIN/tamlo" --package "$WORK/content/package" --data-dir "$WORK/data" \
  --frames 1200 --autoplay "$ROOT/scripts/screenshot-world.lua" --screenshot "$ROOT/docs/world-map.png" >"$WORK/client.log" 2>&1
echo "wrote docs/world-map.png"
