#!/usr/bin/env bash
# The whole check, from a clean clone on Debian 12: packages, the MinGW libraries, both builds
# with warnings as errors, the Linux suite natively and the Windows suite under Wine.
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

step "summary"
for target in linux windows; do
    printf '%-8s %s\n' "$target:" "${summary[$target]}"
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all passed in $((SECONDS - started)) s"
