#!/usr/bin/env bash
# Installs the pinned npm packages of the independent decoders, unless they are already
# installed at their pinned versions and load (ready.mjs says so). Fails, saying why, when
# node is missing or the packages still do not load afterwards.
set -euo pipefail
cd "$(dirname "$0")"

fail() {
  echo "tests/oracle/install.sh: $*" >&2
  exit 1
}

if ! command -v node >/dev/null 2>&1; then
  fail "node is missing: install the nodejs and npm packages (bash scripts/install-deps)"
fi
node --version >/dev/null 2>&1 || fail "node is installed but does not run ($(command -v node))"

if node ready.mjs >/dev/null 2>&1; then
  exit 0
fi
command -v npm >/dev/null 2>&1 || fail "npm is missing: install the npm package (bash scripts/install-deps)"
npm ci --no-audit --no-fund --loglevel=error || fail "npm ci failed"
if ! problems=$(node ready.mjs 2>&1 >/dev/null); then
  fail "the pinned decoders do not load after npm ci:
${problems}"
fi
