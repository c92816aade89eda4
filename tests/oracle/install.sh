#!/usr/bin/env bash
# Installs the pinned npm packages of the independent decoders (nothing when present).
set -euo pipefail
cd "$(dirname "$0")"
if [ -f package-lock.json ] && [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
