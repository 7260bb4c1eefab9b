#!/usr/bin/env bash
# The whole check, from a clean clone on Debian 12: packages, the MinGW libraries, both builds
# with warnings as errors, the Linux suite natively, the Windows suite under Wine and the arm64
# build's suites under qemu, then the Linux suite under the sanitizers and the fuzz targets.
#
#   tools/test-all.sh
#
# Caches live outside the work tree: SMS_CACHE_DIR (default ~/.cache/sms-olvan) holds the
# MinGW libraries and the compiler cache. Exit status 0 only when both builds and both suites
# passed. Needs no terminal (CI=true, no stdin).
#
# The builds (Linux, Windows, arm64, ASan+UBSan, TSan, fuzz targets) run one after another in
# the background at a low priority, each into its own log, while the suites whose build is
# done run in the foreground: a suite spends most of its time waiting (the agent's retries, the
# simulator's delays, Wine, qemu), and on a 2-core machine the next build takes what the suite
# leaves. Each build's log is printed when its suite is about to start.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
export SMS_CACHE_DIR=${SMS_CACHE_DIR:-$HOME/.cache/sms-olvan}
export CCACHE_DIR=$SMS_CACHE_DIR/ccache
# Paths under the work tree hash alike in every clone.
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=true
jobs=$(nproc)
started=$SECONDS

step() { printf '\n== %s (%ds)\n' "$*" $((SECONDS - started)); }
failed=()
declare -A summary

step "packages"
bash tools/install-packages.sh </dev/null || exit 1

# The background builds. Each leaves in $stages: NAME.log (its output), NAME.time (its start
# and length in seconds) and last NAME.rc (0; 1 configure failed; 2 build failed).
stages=build/stages
rm -rf "$stages"
mkdir -p "$stages"

configure_and_build() { # preset cmake-args...
    local preset=$1
    shift
    if ! cmake --preset "$preset" -DSMS_WERROR=ON "$@" >"build/configure-$preset.log" 2>&1; then
        cat "build/configure-$preset.log"
        return 1
    fi
    rm -f "build/configure-$preset.log"
    cmake --build "build/$preset" -j "$jobs" || return 2
}
windows_build() {
    # The MinGW libraries come from the foreground (an empty prefix: they failed).
    local t0=$SECONDS prefix
    until [[ -f $stages/mingw-prefix ]]; do sleep 2; done
    echo "(waited $((SECONDS - t0)) s for the MinGW libraries)"
    prefix=$(cat "$stages/mingw-prefix")
    [[ -n $prefix ]] || return 1
    configure_and_build windows "-DSMS_DEPS_PREFIX=$prefix"
}
build_stage() { # name command...
    local name=$1 t0=$SECONDS rc
    shift
    "$@" >"$stages/$name.log" 2>&1 </dev/null
    rc=$?
    echo "$((t0 - started)) $((SECONDS - t0))" >"$stages/$name.time"
    echo "$rc" >"$stages/$name.rc"
}
builder() {
    # Low, not idle: a build's test discovery (60 s at most) still runs beside a busy suite.
    renice -n 10 -p "$BASHPID" >/dev/null 2>&1 || true
    build_stage linux configure_and_build linux
    build_stage windows windows_build
    build_stage arm64 configure_and_build linux-arm64
    build_stage asan bash tools/sanitizers.sh --build asan
    # Only the test programs that the TSan filter runs, as the Linux build's test list shows.
    build_stage tsan env SMS_NATIVE_BUILD=build/linux bash tools/sanitizers.sh --build tsan
    build_stage fuzz bash tools/fuzz-all.sh --build
}
# Its own process group, so that an early exit ends every build with it.
set -m
builder &
builder_pid=$!
set +m
trap 'kill -- -"$builder_pid" 2>/dev/null' EXIT

# Waits for a background build and prints its output; status: the build's.
await_build() { # name
    local name=$1 rc times
    until [[ -f $stages/$1.rc ]]; do sleep 2; done
    cat "$stages/$name.log"
    rc=$(cat "$stages/$name.rc")
    read -r -a times <"$stages/$name.time"
    echo "($name: background build started at ${times[0]} s, took ${times[1]} s)"
    return "$rc"
}

step "npm test tools (Auth emulator, node-pdu)"
# Google's Auth emulator for the pairing and refresh tests; node comes with the machine.
if command -v npm >/dev/null 2>&1; then
    sh tools/firebase-emulator/install.sh </dev/null ||
        echo "WARNING: the Auth emulator could not be installed; its tests will be skipped" >&2
    # node-pdu, the independent PDU decoder of the decoder's comparison test.
    sh tools/node-pdu/install.sh </dev/null ||
        echo "WARNING: node-pdu could not be installed; the PDU comparison will be skipped" >&2
else
    echo "WARNING: npm not found; the Auth emulator tests will be skipped" >&2
fi

step "browser driver (npm)"
# playwright-core for the local panel's page test; it drives Debian's chromium, downloads none.
if command -v npm >/dev/null 2>&1; then
    sh tools/navegador/install.sh </dev/null ||
        echo "WARNING: playwright-core could not be installed; the page test will be skipped" >&2
fi

step "MinGW libraries"
prefix=$(bash tools/build-mingw-deps.sh </dev/null | tail -n 1)
if [[ -z $prefix || ! -d $prefix/lib ]]; then
    : >"$stages/mingw-prefix"
    echo "the MinGW libraries could not be built" >&2
    exit 1
fi
echo "$prefix" >"$stages/mingw-prefix.partial"
mv "$stages/mingw-prefix.partial" "$stages/mingw-prefix"

report_build() { # target
    step "$1: configure and build"
    await_build "$1"
    case $? in
    0) return 0 ;;
    1) summary[$1]="configure failed" ;;
    *) summary[$1]="build failed" ;;
    esac
    failed+=("$1")
    return 1
}

# A display for the window tests (GLFW); Wine's system processes use it too.
run_suite() { # target [ctest-args...]
    local dir=build/$1 log=build/$1/ctest-all.log status
    shift
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@" </dev/null 2>&1 |
        tee -a "$log"
    status=${PIPESTATUS[0]}
    if [[ $dir == build/windows ]]; then
        # Every Wine prefix of the suite (tests may make their own): no server outlives it.
        for wp in "$root"/build/windows/wineprefix*/; do
            [[ -f $wp/system.reg ]] && WINEPREFIX=${wp%/} wineserver -k 2>/dev/null
        done
    fi
    return "$status"
}
# One line for a suite run in parts: "100% tests passed, 0 tests failed out of N".
suite_summary() { # log
    local runs bad=0 total=0
    runs=$(grep -E '^[0-9]+% tests passed' "$1") || return 1
    while [[ $runs =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; do
        bad=$((bad + BASH_REMATCH[1]))
        total=$((total + BASH_REMATCH[2]))
        runs=${runs#*"${BASH_REMATCH[0]}"}
    done
    echo "$(((total - bad) * 100 / (total > 0 ? total : 1)))% tests passed, $bad tests failed out of $total"
}

# The Linux suite but its tests of the Windows build (label wine), which wait for that build.
linux_status=0
if report_build linux; then
    rm -f build/linux/ctest-all.log
    step "linux: tests"
    run_suite linux -LE '^wine$' || linux_status=1
fi
if report_build windows; then
    rm -f build/windows/ctest-all.log
    step "windows: tests"
    if run_suite windows; then
        summary[windows]=$(suite_summary build/windows/ctest-all.log) ||
            summary[windows]="no test summary"
    else
        summary[windows]=$(suite_summary build/windows/ctest-all.log) ||
            summary[windows]="no test summary (ctest failed)"
        failed+=(windows)
    fi
fi
if [[ -z ${summary[linux]:-} ]]; then
    step "linux: tests of the Windows build (Wine)"
    run_suite linux -L '^wine$' || linux_status=1
    summary[linux]=$(suite_summary build/linux/ctest-all.log) || summary[linux]="no test summary"
    [[ $linux_status -eq 0 ]] || failed+=(linux)
fi

# arm64: the Linux agent cross-built with Debian's toolchain, its suites and the end-to-end SMS
# scenario under qemu, the arm64 package checked. Needs the Linux build's modem-sim.
step "arm64: cross build and tests under qemu"
arm64_started=$SECONDS
await_build arm64
case $? in
0)
    ctest --test-dir build/linux-arm64 -j "$jobs" --output-on-failure --no-tests=error \
        </dev/null 2>&1 | tee build/linux-arm64/ctest-all.log
    status=${PIPESTATUS[0]}
    summary[arm64]=$(grep -E '^[0-9]+% tests passed' build/linux-arm64/ctest-all.log | tail -n 1)
    [[ -n ${summary[arm64]} ]] || summary[arm64]="no test summary (ctest status $status)"
    [[ $status -eq 0 ]] || failed+=(arm64)
    ;;
1)
    summary[arm64]="configure failed"
    failed+=(arm64)
    ;;
*)
    summary[arm64]="build failed"
    failed+=(arm64)
    ;;
esac
read -r -a arm64_times <"$stages/arm64.time"
summary[arm64]+=" ($((arm64_times[1] + SECONDS - arm64_started)) s)"

# Reliability: the whole Linux suite under ASan+UBSan and the threaded tests under TSan, then
# every fuzz target for FUZZ_SECONDS (60).
step "sanitizers"
# Each suite as soon as its build is done: the ASan suite's waits leave the cores to the
# builds still running.
sanitizers_status=0
for kind in asan tsan; do
    if await_build "$kind"; then
        bash tools/sanitizers.sh --test "$kind" </dev/null || sanitizers_status=1
    else
        sanitizers_status=1
    fi
done
if [[ $sanitizers_status -eq 0 ]]; then
    summary[sanitizers]="passed"
else
    summary[sanitizers]="FAILED"
    failed+=(sanitizers)
fi
step "fuzzing"
if await_build fuzz && FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash tools/fuzz-all.sh --run </dev/null; then
    summary[fuzz]="no crash"
else
    summary[fuzz]="FAILED"
    failed+=(fuzz)
fi
wait "$builder_pid"

step "summary"
for target in linux windows arm64 fuzz sanitizers; do
    printf '%-11s %s\n' "$target:" "${summary[$target]}"
done
# One closing line over the three suites: "tests: N passed, N failed".
total=0 bad=0
for target in linux windows arm64; do
    if [[ ${summary[$target]} =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
        bad=$((bad + BASH_REMATCH[1]))
        total=$((total + BASH_REMATCH[2]))
    fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "FAILED: ${failed[*]} ($((SECONDS - started)) s)"
    echo "tests: $((total - bad)) passed, $bad failed"
    exit 1
fi
echo "all passed in $((SECONDS - started)) s"
echo "tests: $((total - bad)) passed, $bad failed"
