#!/usr/bin/env bash
# One entry point: ./tamlo.sh build | test | tsan | run [client flags] | bench [benchmark flags] | fuzz [SECONDS [TARGET...]]
# Each command installs what is missing, configures and builds incrementally.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"

JOBS="${TAMLO_JOBS:-$(nproc)}"
BUILD="$ROOT/build"
ASAN_BUILD="$ROOT/build-asan"
TSAN_BUILD="$ROOT/build-tsan"
FUZZ_BUILD="$ROOT/build-fuzz"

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
    # The tests where threads meet (networking, the update's file workers) under ThreadSanitizer.
    install_deps
    configure "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMLO_TSAN=ON -DTAMLO_BENCH=OFF
    build "$TSAN_BUILD" tamlo-server tamlo-pack test_platform_io test_framework_net_rmi test_framework_net test_framework_update
    echo "== networking and file-worker tests under ThreadSanitizer"
    (cd "$TSAN_BUILD" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --output-on-failure -j "$JOBS" --timeout 600 -R '^(WebSocket|TcpClient|BackgroundTimer|Rmi|Protocol|SerializeStream|BridgeTest|SessionGeneration|FileJobs|AtomicFileWrite|UpdateFlow|Faults/UpdateFault|ApkUpdate)')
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
  fuzz)
    # Every fuzz target (or the TARGETs named) for SECONDS (default 60) with the libraries instrumented, TAMLO_FUZZ_JOBS
    # (default 4) at a time. Each starts from a scratch copy of its committed corpus, so new inputs
    # never land in the source tree. Exits 1 when any target crashed.
    seconds="${1:-60}"
    case "$seconds" in ''|*[!0-9]*) echo "usage: ./tamlo.sh fuzz [SECONDS [TARGET...]]"; exit 2 ;; esac
    shift $(( $# > 0 ? 1 : 0 ))
    only=" $* "  # targets named after SECONDS; none means every target
    install_deps
    CC=clang CXX=clang++ configure "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMLO_FUZZ=ON -DTAMLO_BENCH=OFF
    cmake "$FUZZ_BUILD" >/dev/null
    list="$FUZZ_BUILD/fuzz-targets-chosen.txt"
    if [ "$only" = "  " ]; then cp "$FUZZ_BUILD/fuzz_targets.txt" "$list"
    else
      awk -F'\t' -v only="$only" 'index(only, " " $1 " ")' "$FUZZ_BUILD/fuzz_targets.txt" >"$list"
      for t in $only; do
        cut -f1 "$list" | grep -qx "$t" || { echo "no fuzz target $t (see $FUZZ_BUILD/fuzz_targets.txt)"; exit 2; }
      done
    fi
    build "$FUZZ_BUILD" $(cut -f1 "$list")
    out="$FUZZ_BUILD/fuzz-run"
    rm -rf "$out"
    mkdir -p "$out"
    fuzz_one() { # name corpus: runs one target, leaves its log and artifacts in $out/name
      local name="$1" corpus="$2" work="$out/$1"
      mkdir -p "$work/corpus" "$work/artifacts"
      [ -d "$corpus" ] && cp -R "$corpus"/. "$work/corpus/"
      local rc=0
      (cd "$work" && ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$FUZZ_BUILD/bin/$name" -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=1 \
        -rss_limit_mb=2048 -timeout=30 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1) || rc=$?
      echo "$rc" >"$work/rc"
    }
    jobs_max="${TAMLO_FUZZ_JOBS:-4}"
    echo "== fuzzing $(wc -l <"$list") targets for ${seconds}s each, $jobs_max at a time (logs in $out)"
    while IFS=$'\t' read -r name corpus; do
      [ -n "$name" ] || continue
      while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
      fuzz_one "$name" "$corpus" &
    done <"$list"
    wait
    crashes=0
    printf '%-24s %7s %8s %11s  %s\n' target cov ft runs result
    while IFS=$'\t' read -r name corpus; do
      [ -n "$name" ] || continue
      work="$out/$name"
      rc=$(cat "$work/rc" 2>/dev/null || echo "?")
      # libFuzzer's closing line: "#N DONE cov: C ft: F corp: ..."
      last=$(grep -E '^#[0-9]+.*cov: ' "$work/log" | tail -1 || true)
      cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
      ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
      runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$work/log")
      found=$(find "$work/artifacts" -type f | wc -l)
      result="ok"
      if [ "$rc" != "0" ] || [ "$found" -gt 0 ]; then
        result="CRASH (exit $rc)"
        crashes=$((crashes + 1))
      fi
      printf '%-24s %7s %8s %11s  %s\n' "$name" "${cov:-?}" "${ft:-?}" "${runs:-?}" "$result"
      if [ "$result" != "ok" ]; then
        grep -E 'ERROR: |SUMMARY: |runtime error|Test unit written' "$work/log" | head -6 | sed 's/^/    /' || true
        find "$work/artifacts" -type f -printf '    reproducer: %p\n'
        echo "    log: $work/log"
      fi
    done <"$list"
    if [ "$crashes" -gt 0 ]; then
      echo "$crashes target(s) crashed"
      exit 1
    fi
    ;;
  *)
    echo "usage: ./tamlo.sh build | test | tsan | run [client flags] | bench [benchmark flags] | fuzz [SECONDS [TARGET...]]"
    [ "$cmd" = "help" ] || exit 2
    ;;
esac
