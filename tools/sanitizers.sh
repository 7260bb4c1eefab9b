#!/usr/bin/env bash
# The Linux suite under the sanitizers: ASan+UBSan over every test (preset linux-asan) and
# ThreadSanitizer over the tests that run threads (preset linux-tsan: the test preset's name
# filter picks them). GCC's own sanitizers, so the build is the ordinary native one.
#
#   tools/sanitizers.sh            # both
#   tools/sanitizers.sh asan|tsan  # one of them
#
# Exit status 0 only when both built and every selected test passed; a sanitizer report
# aborts its test (halt_on_error / abort_on_error in the test presets), so it fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
jobs=$(nproc)
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(asan tsan)
started=$SECONDS
declare -A summary elapsed
failed=()

for kind in "${kinds[@]}"; do
    preset=linux-$kind
    dir=build/$preset
    t0=$SECONDS
    printf '\n== %s: configure and build\n' "$preset"
    mkdir -p "$dir"
    if ! cmake --preset "$preset" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        summary[$kind]="configure failed"
        failed+=("$kind")
        elapsed[$kind]=$((SECONDS - t0))
        continue
    fi
    if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
        grep -E -A5 'FAILED|error' "$dir/build.log" | head -n 60
        summary[$kind]="build failed (see $dir/build.log)"
        failed+=("$kind")
        elapsed[$kind]=$((SECONDS - t0))
        continue
    fi
    built=$((SECONDS - t0))
    printf '== %s: tests (built in %d s)\n' "$preset" "$built"
    # The window tests need a display; the test preset sets the sanitizer options.
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        ctest --preset "$preset" -j "$jobs" </dev/null >"$dir/ctest.log" 2>&1
    status=$?
    grep -F '***' "$dir/ctest.log" | head -n 40
    if [[ $status -ne 0 ]]; then
        # The sanitizer's report is in the failed tests' output.
        grep -E -B2 -A30 'ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:' \
            "$dir/ctest.log" | head -n 200
        failed+=("$kind")
    fi
    summary[$kind]=$(grep -E '^[0-9]+% tests passed' "$dir/ctest.log" | tail -n 1)
    [[ -n ${summary[$kind]} ]] || summary[$kind]="no test summary (ctest status $status)"
    elapsed[$kind]=$((SECONDS - t0))
done

printf '\n== sanitizers summary\n'
for kind in "${kinds[@]}"; do
    printf '%-5s %s (%d s)\n' "$kind:" "${summary[$kind]}" "${elapsed[$kind]}"
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "sanitizers passed in $((SECONDS - started)) s"
