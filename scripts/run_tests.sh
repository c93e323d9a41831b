#!/bin/bash
# One command from a fresh machine: install, build with warnings as errors, run every test
# (embedded databases, the window offscreen, and a private Firebird server on 127.0.0.1),
# then build and run them all again under AddressSanitizer and UndefinedBehaviorSanitizer.
# In CI (CI=true), or with LABTRANSFER_PACKAGE_TEST=1, it then builds the Debian package and
# installs, runs and purges it on this machine (scripts/package_test.sh).
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc)

"$REPO/scripts/install_deps.sh"

# The code is kept clang-formatted.
unformatted=$(cd "$REPO" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -c warning || true)
if [ "$unformatted" != "0" ]; then
    (cd "$REPO" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | head -20)
    echo "run_tests.sh: sources are not clang-formatted" >&2
    exit 1
fi

run_suite() {
    local build=$1
    shift
    cmake -S "$REPO" -B "$build" -DLABTRANSFER_WERROR=ON "$@" >/dev/null
    cmake --build "$build" -j"$JOBS"
    # Nobody is there to dismiss a box: the programs under test report on standard error.
    (cd "$build" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
        ctest --output-on-failure -j"$JOBS" --timeout 300)
}

run_suite "${BUILD_DIR:-$REPO/build}" -DCMAKE_BUILD_TYPE=Debug
# The private server's port differs so that the two suites never meet.
run_suite "${ASAN_BUILD_DIR:-$REPO/build-asan}" \
    -DCMAKE_BUILD_TYPE=Debug -DLABTRANSFER_SANITIZE=ON -DLABTRANSFER_TEST_PORT=3058

if [ "${CI:-}" = true ] || [ "${LABTRANSFER_PACKAGE_TEST:-}" = 1 ]; then
    "$REPO/scripts/package_test.sh"
fi
