#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, starting from the committed seeds.
#   fuzz/run.sh <build-dir> <seconds per target> [target...]
# New inputs go to <build-dir>/fuzz-work/<target>/ (the committed corpus is read only);
# a crash, leak, sanitizer report or hang stops the run with the input saved under
# <build-dir>/fuzz-artifacts/<target>/. Keep such an input as a regression case: copy it
# into fuzz/corpus/<target>/ once the fault is fixed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build dir}" && pwd)"
seconds="${2:?seconds per target}"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_request fuzz_requestcfg fuzz_serverurl fuzz_replyrouting fuzz_bodydecoder)
fi

# fast_unwind_on_malloc=0: allocation stacks unwind through Qt (built without frame
# pointers), so that lsan.supp can name Qt's own leak by its function; it costs about five
# times fewer runs per second.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1:fast_unwind_on_malloc=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}"
export QT_QPA_PLATFORM=offscreen

failed=()
for target in "${targets[@]}"; do
    binary="$build/fuzz/$target"
    work="$build/fuzz-work/$target"
    artifacts="$build/fuzz-artifacts/$target"
    mkdir -p "$work" "$artifacts"
    echo "== $target: ${seconds}s"
    if ! "$binary" -seed="${FUZZ_SEED:-0}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=4096 \
        -print_final_stats=1 -dict="$here/fuzz.dict" -artifact_prefix="$artifacts/" \
        "$work" "$here/corpus/$target" >"$build/fuzz-$target.log" 2>&1; then
        failed+=("$target")
        tail -n 60 "$build/fuzz-$target.log"
        echo "== $target FAILED: input in $artifacts/, log in $build/fuzz-$target.log"
    else
        grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$build/fuzz-$target.log" || true
    fi
done

passed=$((${#targets[@]} - ${#failed[@]}))
if [ ${#failed[@]} -ne 0 ]; then
    echo "failed targets: ${failed[*]}"
    echo "fuzz: $passed passed, ${#failed[@]} failed"
    exit 1
fi
echo "every target ran for ${seconds}s"
echo "fuzz: $passed passed, 0 failed"
