#!/bin/sh
# Installs the pinned node-pdu beside this script, once per lockfile change.
set -eu
cd "$(dirname "$0")"
if [ -d node_modules/node-pdu ] && [ node_modules/.package-lock.json -nt package-lock.json ]; then
    exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
