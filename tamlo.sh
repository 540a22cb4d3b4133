#!/usr/bin/env bash
# One entry point: ./tamlo.sh build | test | tsan | run [client flags] | bench [benchmark flags]
# Each command installs what is missing, configures and builds incrementally.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"

JOBS="${TAMLO_JOBS:-$(nproc)}"
BUILD="$ROOT/build"
ASAN_BUILD="$ROOT/build-asan"
TSAN_BUILD="$ROOT/build-tsan"

install_deps() { bash "$ROOT/scripts/install-deps.sh"; }

configure() { # dir [cmake args...]
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  fi
}

build() { # dir [targets...]
  local dir="$1"; shift
  cmake --build "$dir" -j "$JOBS" ${1:+--target "$@"}
}

build_main() {
  install_deps
  configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  build "$BUILD"
}

run_tests() { # dir
  (cd "$1" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

cmd="${1:-help}"
[ $# -gt 0 ] && shift
case "$cmd" in
  build)
    build_main
    ;;
  test)
    build_main
    echo "== tests"
    run_tests "$BUILD"
    if [ "${TAMLO_SKIP_SANITIZERS:-0}" != "1" ]; then
      echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
      configure "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DTAMLO_SANITIZE=ON -DTAMLO_BENCH=OFF
      build "$ASAN_BUILD"
      ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_tests "$ASAN_BUILD"
    fi
    ;;
  tsan)
    # The networking tests (threads meet there) under ThreadSanitizer.
    install_deps
    configure "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMLO_TSAN=ON -DTAMLO_BENCH=OFF
    build "$TSAN_BUILD" tamlo-server test_platform_io test_framework_net_rmi test_framework_net
    echo "== networking tests under ThreadSanitizer"
    (cd "$TSAN_BUILD" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --output-on-failure -j "$JOBS" --timeout 600 -R '^(WebSocket|TcpClient|BackgroundTimer|Rmi|Protocol|SerializeStream|BridgeTest|SessionGeneration)')
    ;;
  run)
    build_main
    exec bash "$ROOT/scripts/run-demo.sh" "$@"
    ;;
  bench)
    build_main
    status=0
    for b in "$BUILD"/bin/bench_*; do
      [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      "$b" "$@" || status=1
    done
    exit $status
    ;;
  *)
    echo "usage: ./tamlo.sh build | test | tsan | run [client flags] | bench [benchmark flags]"
    [ "$cmd" = "help" ] || exit 2
    ;;
esac
