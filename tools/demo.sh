#!/usr/bin/env bash
# Demonstration on Linux: builds the native agent and shows its status report with the data
# folder inside build/demo, so nothing of the machine is touched.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
export SMS_CACHE_DIR=${SMS_CACHE_DIR:-$HOME/.cache/sms-olvan}
export CCACHE_DIR=$SMS_CACHE_DIR/ccache
export CCACHE_BASEDIR=$root

bash tools/install-packages.sh </dev/null
cmake --preset linux >/dev/null
cmake --build build/linux --target sms-agent -j "$(nproc)"

data=$root/build/demo/ProgramData
mkdir -p "$data"
echo
echo "\$ ProgramData=$data build/linux/sms-agent status"
ProgramData=$data build/linux/sms-agent status
