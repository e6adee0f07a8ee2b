#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DVELLUMIR_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
exec build/bin/vellumir
