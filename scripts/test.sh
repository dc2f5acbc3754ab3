#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the optimised
# build, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the browser tests against the real server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/bootstrap.sh

jobs=$(nproc)

echo "== format check"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

echo "== release build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== sanitizer build and tests"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

if [ -f tests/browser/package.json ]; then
  echo "== browser tests"
  (cd tests/browser && TARNWICK_EXECUTABLE="$top/build/release/server/tarnwick" \
    TARNWICK_GS232B_SIM="$top/build/release/tools/gs232b_sim/tarnwick-gs232b-sim" \
    TARNWICK_BRANTLE_SIM="$top/build/release/tools/brantle_sim/tarnwick-brantle-sim" \
    TARNWICK_IC9700_SIM="$top/build/release/tools/ic9700_sim/ic9700-sim" \
    TARNWICK_TS2000_SIM="$top/build/release/tools/ts2000_sim/ts2000-sim" node --test)
fi
