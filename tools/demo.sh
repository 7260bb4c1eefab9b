#!/usr/bin/env bash
# Demonstration on Linux: the real agent (`sms-agent executar`) with a simulated chipeira of 4
# modules, linked to the local panel, receiving a few sample SMS. The data folder is inside
# build/demo, so nothing of the machine is touched. Ctrl+C stops everything it started.
#
#   bash tools/demo.sh [--porta N] [--uma-vez | --segundos N]
#
# Without a terminal (or with CI=true) it checks that the SMS reached the panel and exits.
# SMS_BUILD_DIR chooses the build folder (default build/linux).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
export SMS_CACHE_DIR=${SMS_CACHE_DIR:-$HOME/.cache/sms-olvan}
export CCACHE_DIR=$SMS_CACHE_DIR/ccache
export CCACHE_BASEDIR=$root

bash tools/install-packages.sh </dev/null
build=${SMS_BUILD_DIR:-build/linux}
if [[ ! -f $build/build.ninja ]]; then
    cmake --preset linux -B "$build" >/dev/null
fi
cmake --build "$build" --target sms-agent modem-sim -j "$(nproc)"

args=("$@")
if [[ ${CI:-} == true || ! -t 0 ]]; then
    bounded=false
    for a in "$@"; do
        [[ $a == --uma-vez || $a == --segundos* ]] && bounded=true
    done
    $bounded || args+=(--uma-vez)
fi

# The helper leaves the terminal's process group: Ctrl+C reaches only this script, which
# passes it on, and the helper stops the agent first, then the simulator and the panel.
python3 tools/demo.py --build "$build" --sessao-propria "${args[@]}" <&0 &
helper=$!
stop() {
    trap '' INT TERM HUP
    kill -INT "$helper" 2>/dev/null || true
}
trap stop INT TERM HUP
status=0
while :; do
    wait "$helper" && status=0 || status=$?
    # wait returns early (above 128) when a trapped signal arrives; the helper is still ending.
    kill -0 "$helper" 2>/dev/null || break
done
exit "$status"
