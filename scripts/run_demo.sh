#!/bin/bash
# One command from a fresh machine: install, build, make two demo databases as embedded
# Firebird files, write their Reg.INI beside DailyTransfer and run it, showing what it copied.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="${BUILD_DIR:-$REPO/build}"

"$REPO/scripts/install_deps.sh"
cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" --target DailyTransfer RangeTransfer -j"$(nproc)"
"$REPO/scripts/demo.sh" "$BUILD"
