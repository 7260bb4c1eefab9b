#!/usr/bin/env bash
# The whole check, from a clean clone on Debian 12: packages, the MinGW libraries, both builds
# with warnings as errors, the Linux suite natively, the Windows suite under Wine and the arm64
# build's suites under qemu.
#
#   tools/test-all.sh
#
# Caches live outside the work tree: SMS_CACHE_DIR (default ~/.cache/sms-olvan) holds the
# MinGW libraries and the compiler cache. Exit status 0 only when both builds and both suites
# passed. Needs no terminal (CI=true, no stdin).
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

step "packages"
bash tools/install-packages.sh </dev/null || exit 1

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
[[ -n $prefix && -d $prefix/lib ]] || {
    echo "the MinGW libraries could not be built" >&2
    exit 1
}

declare -A summary
for target in linux windows; do
    step "$target: configure and build"
    mkdir -p build
    extra=(-DSMS_WERROR=ON)
    [[ $target == windows ]] && extra+=("-DSMS_DEPS_PREFIX=$prefix")
    if ! cmake --preset "$target" "${extra[@]}" >"build/configure-$target.log" 2>&1; then
        cat "build/configure-$target.log"
        summary[$target]="configure failed"
        failed+=("$target")
        continue
    fi
    rm -f "build/configure-$target.log"
    if ! cmake --build "build/$target" -j "$jobs"; then
        summary[$target]="build failed"
        failed+=("$target")
    fi
done

# A display for the window tests (GLFW); Wine's system processes use it too.
run_suite() { # target
    local dir=build/$1 log=build/$1/ctest-all.log status
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error </dev/null 2>&1 |
        tee "$log"
    status=${PIPESTATUS[0]}
    if [[ $1 == windows ]]; then
        # Every Wine prefix of the suite (tests may make their own): no server outlives it.
        for wp in "$root"/build/windows/wineprefix*/; do
            [[ -f $wp/system.reg ]] && WINEPREFIX=${wp%/} wineserver -k 2>/dev/null
        done
    fi
    summary[$1]=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
    [[ -n ${summary[$1]} ]] || summary[$1]="no test summary (ctest status $status)"
    return "$status"
}

for target in linux windows; do
    [[ -n ${summary[$target]:-} ]] && continue
    step "$target: tests"
    run_suite "$target" || failed+=("$target")
done

# arm64: the Linux agent cross-built with Debian's toolchain, its suites and the end-to-end SMS
# scenario under qemu, the arm64 package checked. Needs the Linux build's modem-sim.
step "arm64: cross build and tests under qemu"
arm64_started=$SECONDS
if ! cmake --preset linux-arm64 -DSMS_WERROR=ON >build/configure-linux-arm64.log 2>&1; then
    cat build/configure-linux-arm64.log
    summary[arm64]="configure failed"
    failed+=(arm64)
elif ! cmake --build build/linux-arm64 -j "$jobs"; then
    summary[arm64]="build failed"
    failed+=(arm64)
else
    rm -f build/configure-linux-arm64.log
    ctest --test-dir build/linux-arm64 -j "$jobs" --output-on-failure --no-tests=error \
        </dev/null 2>&1 | tee build/linux-arm64/ctest-all.log
    status=${PIPESTATUS[0]}
    summary[arm64]=$(grep -E '^[0-9]+% tests passed' build/linux-arm64/ctest-all.log | tail -n 1)
    [[ -n ${summary[arm64]} ]] || summary[arm64]="no test summary (ctest status $status)"
    [[ $status -eq 0 ]] || failed+=(arm64)
fi
summary[arm64]+=" ($((SECONDS - arm64_started)) s)"

# Reliability: every fuzz target for FUZZ_SECONDS (60), then the whole Linux suite under
# ASan+UBSan and the threaded tests under TSan.
step "fuzzing"
if FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash tools/fuzz-all.sh </dev/null; then
    summary[fuzz]="no crash"
else
    summary[fuzz]="FAILED"
    failed+=(fuzz)
fi
step "sanitizers"
if bash tools/sanitizers.sh </dev/null; then
    summary[sanitizers]="passed"
else
    summary[sanitizers]="FAILED"
    failed+=(sanitizers)
fi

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
