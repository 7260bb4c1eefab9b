#!/usr/bin/env bash
# Installs the Debian packages of tools/apt-packages.txt that are not installed yet. Nothing is
# asked and nothing is updated when everything is there already.
set -euo pipefail

list="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/apt-packages.txt"
missing=()
while read -r name _; do
    [[ -z $name || $name == \#* ]] && continue
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null || true)
    [[ $status == ii* ]] || missing+=("$name")
done <"$list"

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
"${as_root[@]}" apt-get update -q </dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
