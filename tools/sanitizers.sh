#!/usr/bin/env bash
# The Linux suite under the sanitizers: ASan+UBSan over every test (preset linux-asan) and
# ThreadSanitizer over the tests that run threads (preset linux-tsan: the test preset's name
# filter picks them). GCC's own sanitizers, so the build is the ordinary native one.
#
#   tools/sanitizers.sh                      # both
#   tools/sanitizers.sh asan|tsan            # one of them
#   tools/sanitizers.sh --build [asan|tsan]  # only configure and build (tools/test-all.sh
#   tools/sanitizers.sh --test [asan|tsan]   #   builds while other suites run, tests later)
#
# Both presets compile with -O1 -g1: the sanitizers' instrumentation makes -O2 with full debug
# information cost two to three times an ordinary build, while -O1 is what the sanitizers are
# meant for and line tables are all a report's stack needs. The TSan build makes only the
# test programs whose tests the preset's filter selects.
#
# Exit status 0 only when both built and every selected test passed; a sanitizer report
# aborts its test (halt_on_error / abort_on_error in the test presets), so it fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
jobs=$(nproc)
do_build=1 do_test=1
case ${1:-} in
--build) do_test= && shift ;;
--test) do_build= && shift ;;
esac
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(asan tsan)
started=$SECONDS
declare -A summary elapsed
failed=()

# The build targets of a sanitizer preset whose test filter leaves whole test programs out:
# every target but the test programs none of whose tests it selects, as the test list of a
# built native tree shows them (SMS_NATIVE_BUILD: tools/test-all.sh names build/linux).
# Nothing printed (build everything) without that list or without a name filter.
selected_targets() { # preset dir
    [[ -n ${SMS_NATIVE_BUILD:-} && -f $SMS_NATIVE_BUILD/CTestTestfile.cmake ]] || return 0
    python3 - "$1" "$2" "$SMS_NATIVE_BUILD" <<'PY'
import json, re, subprocess, sys
preset, tree, native = sys.argv[1:]
test_preset = next(p for p in json.load(open('CMakePresets.json'))['testPresets'] if p['name'] == preset)
inc = test_preset.get('filter', {}).get('include', {})
exc = test_preset.get('filter', {}).get('exclude', {})
if not inc:
    sys.exit(0)
listed = subprocess.run(['ctest', '--test-dir', native, '--show-only=json-v1'],
                        capture_output=True, text=True, check=True)
def labels(t):
    return [v for p in t.get('properties', []) if p['name'] == 'LABELS' for v in p['value']]
def chosen(t):
    n, ls = t['name'], labels(t)
    return ((('name' not in inc) or re.search(inc['name'], n)) and
            (('label' not in inc) or any(re.search(inc['label'], l) for l in ls)) and
            not ('name' in exc and re.search(exc['name'], n)) and
            not ('label' in exc and any(re.search(exc['label'], l) for l in ls)))
# A test case is "<folder>.<case>", run by tests/test_<folder>.
folders = {t['name'].split('.')[0] for t in json.loads(listed.stdout)['tests'] if chosen(t)}
def inputs(target):
    out = subprocess.run(['ninja', '-C', tree, '-t', 'query', target],
                         capture_output=True, text=True, check=True).stdout.splitlines()
    return [l.strip() for l in out[out.index('  input: phony') + 1:out.index('  outputs:')]]
targets = [t for t in inputs('all') if t != 'tests/all']
for t in inputs('tests/all'):
    m = re.fullmatch(r'tests/test_(\w+)', t)
    if not m or m.group(1) in folders:
        targets.append(t)
print(' '.join(targets))
PY
}

for kind in "${kinds[@]}"; do
    preset=linux-$kind
    dir=build/$preset
    t0=$SECONDS
    mkdir -p "$dir"
    if [[ -n $do_build ]]; then
        printf '\n== %s: configure and build\n' "$preset"
        if ! cmake --preset "$preset" >"$dir/configure.log" 2>&1; then
            cat "$dir/configure.log"
            summary[$kind]="configure failed"
            failed+=("$kind")
            elapsed[$kind]=$((SECONDS - t0))
            continue
        fi
        targets=$(selected_targets "$preset" "$dir") || targets=
        if [[ -n $targets ]]; then
            read -r -a targets <<<"$targets"
            echo "$preset: $(printf '%s\n' "${targets[@]}" | grep -c '^tests/test_') test programs" \
                "(those with tests its filter selects)"
            targets=(--target "${targets[@]}")
        else
            targets=()
        fi
        if ! cmake --build "$dir" -j "$jobs" "${targets[@]}" >"$dir/build.log" 2>&1; then
            grep -E -A5 'FAILED|error' "$dir/build.log" | head -n 60
            summary[$kind]="build failed (see $dir/build.log)"
            failed+=("$kind")
            elapsed[$kind]=$((SECONDS - t0))
            continue
        fi
        built=$((SECONDS - t0))
        echo "$built" >"$dir/built-seconds"
        summary[$kind]="built in $built s"
        elapsed[$kind]=$built
    fi
    [[ -n $do_test ]] || continue
    [[ -n $do_build ]] || built=$(cat "$dir/built-seconds" 2>/dev/null || echo '?')
    printf '== %s: tests (built in %s s)\n' "$preset" "$built"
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

if [[ -z $do_test ]]; then
    for kind in "${kinds[@]}"; do
        echo "linux-$kind: ${summary[$kind]}"
    done
    exit $((${#failed[@]} > 0))
fi
printf '\n== sanitizers summary\n'
for kind in "${kinds[@]}"; do
    printf '%-5s %s (%d s)\n' "$kind:" "${summary[$kind]}" "${elapsed[$kind]}"
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "sanitizers passed in $((SECONDS - started)) s"
