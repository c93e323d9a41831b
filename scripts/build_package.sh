#!/bin/bash
# Builds the Debian packages as Debian builds them (run as root on Debian 12, which lets it
# install what building needs): dpkg-buildpackage with debhelper, so Debian's hardening
# flags, stripped binaries, the maintainer scripts of deb-systemd-helper, compressed
# changelog and manual pages, md5sums and the shared-library dependencies.
#
#   scripts/build_package.sh [BUILD_DIR]
#
# Copies the source tree (the files git knows, as they are in the work tree) into
# BUILD_DIR/source (default build-package/ under the repository), with packaging/debian as its
# debian/ folder, builds the binary packages there and prints the paths of the two .deb files,
# labtransfer (headless) and labtransfer-range (the window), one a line, last.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$REPO/build-package}

"$REPO/scripts/install_deps.sh" >&2

mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
rm -rf "$BUILD/source"
mkdir "$BUILD/source"
# Only the sources: no build folder of a developer's gets into the package.
if git -C "$REPO" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$REPO" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf -) | tar -xf - -C "$BUILD/source"
else
    tar -C "$REPO" --exclude='./build*' -cf - . | tar -xf - -C "$BUILD/source"
fi
rm -rf "$BUILD/source/debian"
cp -a "$REPO/packaging/debian" "$BUILD/source/debian"

rm -f "$BUILD"/labtransfer*.deb "$BUILD"/labtransfer*.ddeb "$BUILD"/labtransfer_*.changes \
    "$BUILD"/labtransfer_*.buildinfo
(
    cd "$BUILD/source"
    # A developer's repeated builds reuse objects through ccache where it is installed (its
    # compiler links in /usr/lib/ccache); the flags and the result are the same.
    if [ -d /usr/lib/ccache ] && [ -z "${LABTRANSFER_NO_CCACHE:-}" ]; then
        export PATH="/usr/lib/ccache:$PATH" CCACHE_BASEDIR="$BUILD/source"
    fi
    DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -b -us -uc --no-sign >"$BUILD/dpkg-buildpackage.log" 2>&1
) || {
    tail -n 40 "$BUILD/dpkg-buildpackage.log" >&2
    echo "build_package.sh: dpkg-buildpackage failed; see $BUILD/dpkg-buildpackage.log" >&2
    exit 1
}

for package in labtransfer labtransfer-range; do
    deb=$(ls "$BUILD/${package}_"*.deb 2>/dev/null | head -n 1)
    [ -f "$deb" ] || {
        echo "build_package.sh: no $package .deb in $BUILD" >&2
        exit 1
    }
    echo "$deb"
done
