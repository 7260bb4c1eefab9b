#!/usr/bin/env bash
# The Windows build's port task against the simulator under Wine: COM7 of a private prefix is
# a dosdevices link to the simulator's module 1. One SMS waits on the SIM before the start
# (UCS2), one more is announced by +CMTI once the module is initialised; both must reach the
# queue folder, and the simulator must have seen AT+CMGD for both.
#
#   wine-test.sh <modem-sim> <windows-build-dir>
#
# Exit 77 (skipped) when the Windows test program or Wine is not there.
set -euo pipefail

sim_exe=$1
win_build=$2
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../wine-run
test_exe=$win_build/tests/test_modem.exe

if [[ ! -f $test_exe ]] || ! command -v wine >/dev/null; then
    echo "skipped: $test_exe or wine missing (build the windows preset first)"
    exit 77
fi

work=$(mktemp -d)
prefix=$win_build/wineprefix-modem-sim
sim_pid=
cleanup() {
    exec 3>&- 2>/dev/null || true
    if [[ -n $sim_pid ]]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/fila"
mkfifo "$work/control"
"$sim_exe" --modules 2 --links-dir "$work/links" <"$work/control" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$work/control"
control() { echo "$*" >&3; }

# Boot the prefix (first use only), then point COM7 at the module's stable link.
tests=$("$wine_run" "$prefix" "$test_exe" --gtest_list_tests 2>/dev/null || true)
if [[ $tests != *WineSimulador* ]]; then
    echo "skipped: $test_exe has no WineSimulador tests (rebuild the windows preset)"
    exit 77
fi
ln -sfn "$work/links/modem1" "$prefix/dosdevices/com7"
ln -sfn "$work/links/modem2" "$prefix/dosdevices/com8"

control "store-ucs2 1 +5511987654321 Olá! Seu código é 4821"
fila_win="Z:${work//\//\\}\\fila"
SMS_TEST_COM=COM7 SMS_TEST_COM_ESPERA=COM8 SMS_TEST_FILA=$fila_win SMS_TEST_SMS=2 \
    "$wine_run" "$prefix" "$test_exe" --gtest_filter='WineSimulador.*' &
wine_pid=$!

control "wait 1 AT+CMGD=1 60000"
control "sms 1 +5521955554444 senha 7788"
control "wait 1 AT+CMGD 60000 2"
# COM8: unplugged while the port task rests between its polls.
control "wait 2 AT+CMGL 60000"
control "wait 2 NADA 1000"
control "unplug 2"
status=0
wait "$wine_pid" || status=$?
control "log 1"
control "quit"
exec 3>&-
wait "$sim_pid" || true
sim_pid=

echo "--- simulator"
cat "$work/sim.out"
if [[ $status -ne 0 ]]; then
    echo "FAILED: the Windows test program exited with $status"
    exit 1
fi
deletes=$(grep -c ' AT+CMGD=' "$work/sim.out" || true)
if [[ $deletes -lt 2 ]]; then
    echo "FAILED: the simulator saw $deletes AT+CMGD (2 expected)"
    exit 1
fi
echo "ok: two SMS queued through COM7 under Wine"
