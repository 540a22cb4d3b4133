#!/usr/bin/env bash
# One entry point: ./tamlo.sh build | test | run [client flags] | bench [benchmark flags]
# Each command installs what is missing, configures and builds incrementally.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"

JOBS="${TAMLO_JOBS:-$(nproc)}"
BUILD="$ROOT/build"
ASAN_BUILD="$ROOT/build-asan"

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
    echo "usage: ./tamlo.sh build | test | run [client flags] | bench [benchmark flags]"
    [ "$cmd" = "help" ] || exit 2
    ;;
esac
