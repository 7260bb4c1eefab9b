#!/bin/sh
# Installs the pinned Auth emulator (firebase-tools) beside this script, once per lockfile change.
set -eu
cd "$(dirname "$0")"
if [ -x node_modules/.bin/firebase ] && [ node_modules/.package-lock.json -nt package-lock.json ]; then
    exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
