#!/usr/bin/env bash
# Installs the dependencies, then configures and builds into
# ${GAVEX_BUILD_DIR:-build}: the given targets and what they need, or
# everything when none is given.
# usage: scripts/build.sh [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${GAVEX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${GAVEX_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
targets=()
if [[ $# -gt 0 ]]; then
  targets=(--target "$@")
fi
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
