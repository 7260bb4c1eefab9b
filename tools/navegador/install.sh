#!/bin/sh
# Installs the pinned playwright-core beside this script, once per lockfile change. It drives
# the Chromium found on PATH (Debian's chromium package); no browser is downloaded.
set -eu
cd "$(dirname "$0")"
if [ -f node_modules/playwright-core/package.json ] && [ node_modules/.package-lock.json -nt package-lock.json ]; then
    exit 0
fi
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
