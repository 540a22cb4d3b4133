#!/usr/bin/env bash
# The client's main job on its embedded defaults: two releases of the sample content packed with
# tamlo-pack (the package one release behind the content server), tamlo-cdn serving the newer one
# and the demo game server on loopback, and the client headless for a few seconds of real-time
# frames: it extracts the package, downloads the changed bundles and starts the game from them.
# Extra flags pass through to the client (for example --frames 600, or --dt 0.02 for a fixed step).
# With --window the client opens a window and runs until it is closed (unless --frames says otherwise).
# With --players 2 a second client joins the same game server first, headless, with the watching
# scripted player (content/sample/autoplay_watch.lua): it reports the first player's move as it saw it.
set -euo pipefail
PLAYERS=1
ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --players)
      [ $# -ge 2 ] || { echo "--players needs a count (1 or 2)" >&2; exit 2; }
      PLAYERS="$2"
      shift 2
      ;;
    --players=*) PLAYERS="${1#--players=}"; shift ;;
    *) ARGS+=("$1"); shift ;;
  esac
done
case "$PLAYERS" in
  1|2) ;;
  *) echo "--players takes 1 or 2, not '$PLAYERS'" >&2; exit 2 ;;
esac
set -- ${ARGS[@]+"${ARGS[@]}"}
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$ROOT/build/bin"
RUN="$ROOT/build/run"
CONTENT="$RUN/releases"
PACKAGE="$CONTENT/release1/package"
DATA="$RUN/data"
# A first run: the data folder starts empty.
rm -rf "$DATA" "$CONTENT"
mkdir -p "$RUN" "$DATA" "$CONTENT"

echo "== packing two releases of content/sample into $CONTENT"
"$BIN/tamlo-pack" build --src "$ROOT/content/sample" --out "$CONTENT/release1" --version 1.0.0.1
# The second release changes one script, so one Lua bundle (and the manifest) differ.
cp -r "$ROOT/content/sample" "$CONTENT/sample2"
echo "-- content release 1.0.0.2" >>"$CONTENT/sample2/lua/Config/Items.lua"
"$BIN/tamlo-pack" build --src "$CONTENT/sample2" --out "$CONTENT/release2" --version 1.0.0.2 \
  --package-version 1.0.0.2

echo "== starting the content server on release 1.0.0.2"
CDN_LOG="$RUN/cdn.log"
"$BIN/tamlo-cdn" --content "$CONTENT/release2/cdn" --listen 127.0.0.1:0 >"$CDN_LOG" 2>&1 &
CDN_PID=$!
CDN=""
for _ in $(seq 1 100); do
  CDN="$(sed -n 's/^http listening on //p' "$CDN_LOG" | head -n 1)"
  [ -n "$CDN" ] && break
  kill -0 "$CDN_PID" 2>/dev/null || { cat "$CDN_LOG"; echo "content server did not start" >&2; exit 1; }
  sleep 0.05
done
[ -n "$CDN" ] || { echo "content server did not report its address" >&2; exit 1; }
echo "   http listening on $CDN"

echo "== starting the demo game server"
SERVER_LOG="$RUN/server.log"
# The sample's world: the same map file and word list the client's content carries.
"$BIN/tamlo-server" --listen 127.0.0.1:0 --map "$ROOT/content/sample/res/Data/Scene_1/Scene_1.bytes" \
  --words "$ROOT/content/sample/res/Data/Txt/ChatWords/ChatWords.txt" >"$SERVER_LOG" 2>&1 &
SERVER_PID=$!
WATCH_PID=""
trap 'kill $WATCH_PID "$SERVER_PID" "$CDN_PID" 2>/dev/null || true; wait $WATCH_PID "$SERVER_PID" "$CDN_PID" 2>/dev/null || true' EXIT
ADDRESS=""
for _ in $(seq 1 100); do
  ADDRESS="$(sed -n 's/^listening on //p' "$SERVER_LOG" | head -n 1)"
  [ -n "$ADDRESS" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$SERVER_LOG"; echo "demo server did not start" >&2; exit 1; }
  sleep 0.05
done
[ -n "$ADDRESS" ] || { echo "demo server did not report its address" >&2; exit 1; }
echo "   listening on $ADDRESS"

# Headless, the scripted player plays (it ends the run itself; the frame cap is a safety net). In a
# window a person plays.
PLAYER=(--autoplay "$ROOT/content/sample/autoplay.lua" --frames 6000)
for arg in "$@"; do
  case "$arg" in
    --window) PLAYER=() ;;
    --frames|--dt) PLAYER=(--autoplay "$ROOT/content/sample/autoplay.lua") ;;
  esac
done

# The sample's server list reads the game server's address from the environment.
export TAMLO_GAME_SERVER="$ADDRESS"
WATCH_LOG="$RUN/watcher.log"
if [ "$PLAYERS" = 2 ]; then
  echo "== running the watching client (headless)"
  # It enters the world first, so the other player's move reaches it as a server push.
  rm -rf "$RUN/data-watcher"
  TAMLO_PLAYER=watcher "$BIN/tamlo" --package "$PACKAGE" --data-dir "$RUN/data-watcher" \
    --content-url "http://$CDN/" --autoplay "$ROOT/content/sample/autoplay_watch.lua" --frames 9000 \
    >"$WATCH_LOG" 2>&1 &
  WATCH_PID=$!
  for _ in $(seq 1 1200); do
    grep -q '\[autoplay\] watching' "$WATCH_LOG" && break
    kill -0 "$WATCH_PID" 2>/dev/null || break
    sleep 0.05
  done
  grep -q '\[autoplay\] watching' "$WATCH_LOG" || { cat "$WATCH_LOG"; echo "the watching client did not reach the world map" >&2; exit 1; }
  export TAMLO_PLAYERS=2
fi

echo "== running the client"
status=0
"$BIN/tamlo" --package "$PACKAGE" --data-dir "$DATA" \
  --content-url "http://$CDN/" ${PLAYER[@]+"${PLAYER[@]}"} "$@" || status=$?
if [ -n "$WATCH_PID" ]; then
  watch_status=0
  wait "$WATCH_PID" || watch_status=$?
  WATCH_PID=""
  echo "== the watching client"
  cat "$WATCH_LOG"
  [ "$status" -ne 0 ] || status=$watch_status
fi
echo "== content server requests"
cat "$CDN_LOG"
echo "== demo game server log"
cat "$SERVER_LOG"
exit $status
