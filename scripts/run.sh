#!/usr/bin/env bash
# Installs what is missing, builds the optimised server and starts it.
# Extra arguments are passed to the server (for example --headless).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tarnwick
exec ./build/release/server/tarnwick "$@"
