#!/usr/bin/env bash
# Installs the Debian packages of tools/apt-packages.txt that are not installed yet. Nothing is
# asked and nothing is updated when everything is there already.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
missing=()
# list suffix: apt-packages.txt as they are, apt-packages-arm64.txt as NAME:arm64.
add_missing() {
    local name status
    while read -r name _; do
        [[ -z $name || $name == \#* ]] && continue
        name+=$2
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null || true)
        [[ $status == ii* ]] || missing+=("$name")
    done <"$1"
}
add_missing "$here/apt-packages.txt" ""
add_missing "$here/apt-packages-arm64.txt" ":arm64"

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi
echo "[packages] installing: ${missing[*]}" >&2
as_root=()
if [[ $(id -u) != 0 ]]; then
    command -v sudo >/dev/null || {
        echo "[packages] not root and no sudo: install them by hand: ${missing[*]}" >&2
        exit 1
    }
    as_root=(sudo -n env DEBIAN_FRONTEND=noninteractive)
fi
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]}" == *":arm64"* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${as_root[@]}" dpkg --add-architecture arm64
fi
"${as_root[@]}" apt-get update -q </dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
