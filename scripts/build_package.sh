#!/bin/bash
# Builds the Debian package of both programs (run as root on Debian 12, which lets it install
# what building needs).
#
#   scripts/build_package.sh [BUILD_DIR]
#
# Configures a Release build in BUILD_DIR (default build-package/ under the repository),
# without the tests, and prints the path of the .deb as its last line.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$REPO/build-package}

"$REPO/scripts/install_deps.sh"

# The prefix is /usr because the package installs there, and the unit file and the links
# are written with the paths the package will have.
cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >&2
rm -f "$BUILD"/labtransfer_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)

debs=("$BUILD"/labtransfer_*.deb)
[ -f "${debs[0]}" ] || {
    echo "build_package.sh: cpack made no .deb in $BUILD" >&2
    exit 1
}
echo "${debs[0]}"
