#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build/fuzz and runs each one for
# FUZZ_SECONDS (default 60), FUZZ_JOBS of them at a time (default: the number of cores).
# Each starts from its committed seeds (fuzz/corpus/<target>, never written) plus what
# earlier runs found (build/fuzz/corpus/<target>). A crash, a sanitizer report, a broken
# property, a hang (10 s per input) or a leak fails the run; the input that did it is kept in
# build/fuzz/artifacts/ and can be replayed with: build/fuzz/fuzz/fuzz_<target> <file>.
#
#   tools/fuzz-all.sh                    # every target
#   FUZZ_SECONDS=5 tools/fuzz-all.sh     # a quick pass
#   FUZZ_TARGETS="codigo cmgr" tools/fuzz-all.sh
#   tools/fuzz-all.sh --build            # only configure and build (tools/test-all.sh builds
#   tools/fuzz-all.sh --run              #   while other suites run, and fuzzes later)
#
# clang 16 is needed: clang 14 cannot compile libstdc++ 12's <expected> (SMS_FUZZ_CXX and
# SMS_FUZZ_CC name another one).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
cxx=${SMS_FUZZ_CXX:-clang++-16}
cc=${SMS_FUZZ_CC:-clang-16}
all_targets=(respostas cmgr pdu codigo canal json configuracao credencial fila deteccao linha_comando)
read -r -a targets <<<"${FUZZ_TARGETS:-${all_targets[*]}}"
dir=build/fuzz
started=$SECONDS
do_build=1 do_run=1
case ${1:-} in
--build) do_run= ;;
--run) do_build= ;;
esac

command -v "$cxx" >/dev/null || {
    echo "fuzz: $cxx not found (Debian packages clang-16 and libclang-rt-16-dev)" >&2
    exit 1
}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache
                                          -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$dir"
if [[ -n $do_build ]]; then
    echo "== fuzz: configure and build ($cxx)"
    if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
        -DSMS_FUZZ=ON -DSMS_BUILD_TESTS=OFF -DSMS_BUILD_BENCH=OFF >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        exit 1
    fi
    if ! cmake --build "$dir" --target fuzz_all -j "$(nproc)" >"$dir/build.log" 2>&1; then
        grep -E -A8 'FAILED|error' "$dir/build.log" | head -n 80
        echo "fuzz: build failed (see $dir/build.log)"
        exit 1
    fi
    built=$((SECONDS - started))
    echo "$built" >"$dir/built-seconds"
fi
if [[ -z $do_run ]]; then
    echo "fuzz: built in $built s"
    exit 0
fi
[[ -n $do_build ]] || built=$(cat "$dir/built-seconds" 2>/dev/null || echo '?')
echo "== fuzz: ${#targets[@]} targets, $seconds s each, $jobs at a time (built in $built s)"

# Readable stacks in a report when a symbolizer is at hand (any LLVM version will do).
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer ||
    command -v llvm-symbolizer-14 || true)
sym=${symbolizer:+external_symbolizer_path=$symbolizer}
export ASAN_OPTIONS=${ASAN_OPTIONS:-$sym}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1${sym:+:$sym}}

mkdir -p "$dir/artifacts" "$dir/logs"
run_one() { # target
    local t=$1 exe=$dir/fuzz/fuzz_$1
    mkdir -p "$dir/corpus/$t"
    # The outer time limit only guards against a fuzzer that never stops by itself.
    timeout -k 10 $((seconds + 120)) "$exe" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$t-" "$dir/corpus/$t" "fuzz/corpus/$t" \
        </dev/null >"$dir/logs/$t.log" 2>&1
    echo $? >"$dir/logs/$t.rc"
}

rm -f "$dir"/logs/*.rc
running=0
for t in "${targets[@]}"; do
    [[ -x $dir/fuzz/fuzz_$t ]] || {
        echo "fuzz: no target $t" >&2
        exit 1
    }
    if ((running >= jobs)); then
        wait -n
        ((running--))
    fi
    run_one "$t" &
    ((running++))
done
wait

failed=()
total=0
printf '\n%-14s %12s %9s  %s\n' target executions exec/s result
for t in "${targets[@]}"; do
    log=$dir/logs/$t.log
    rc=$(cat "$dir/logs/$t.rc" 2>/dev/null || echo "?")
    execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -n 1)
    rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -n 1)
    result=ok
    if [[ $rc != 0 ]]; then
        result="FAILED (status $rc)"
        failed+=("$t")
    fi
    printf '%-14s %12s %9s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$result"
    total=$((total + ${execs:-0}))
done
for t in "${failed[@]}"; do
    printf '\n== fuzz_%s failed:\n' "$t"
    # From the report's first line (sanitizer, broken property, time-out, memory).
    awk '/ERROR:|property failed|runtime error|deadly signal|ALARM|out-of-memory|leak/ { on = 1 }
         on && n < 40 { print; n++ }' "$dir/logs/$t.log"
    ls "$dir/artifacts/$t-"* 2>/dev/null | sed 's/^/input kept: /'
done
echo
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz: FAILED: ${failed[*]} ($total executions, $((SECONDS - started)) s)"
    exit 1
fi
echo "fuzz: no crash in $total executions over ${#targets[@]} targets ($((SECONDS - started)) s)"
