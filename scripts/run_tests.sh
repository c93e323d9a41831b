#!/bin/bash
# One command from a fresh machine: install, build with warnings as errors, run every test
# (embedded databases, the window offscreen, and a private Firebird server on 127.0.0.1),
# then build and run them all again under AddressSanitizer and UndefinedBehaviorSanitizer.
# In CI (CI=true), or with LABTRANSFER_PACKAGE_TEST=1, it then builds the Debian package and
# installs, runs and purges it on this machine (scripts/package_test.sh).
#
# It cannot pass without running tests: each suite is configured with testing on, whatever
# an earlier command (the demo's, with testing off) left in the build folder's cache, and
# ctest fails when it finds no test.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc)
# shellcheck source=scripts/shell_helpers.sh
. "$REPO/scripts/shell_helpers.sh"

"$REPO/scripts/install_deps.sh"

# The code is kept clang-formatted; checked once, on the sources alone (never on what a
# build folder holds), from git's list in a checkout and from the tree in a source tarball.
source_files() {
    if git -C "$REPO" rev-parse --show-toplevel 2>/dev/null | grep -qxF "$REPO"; then
        git -C "$REPO" ls-files -z '*.cpp' '*.h'
    else
        # Build folders (wherever a CMake cache is) and the demo's files are not sources.
        local prune=(-name .git -o -path ./demo)
        local cache
        while IFS= read -r -d '' cache; do
            [ "$cache" = ./CMakeCache.txt ] || prune+=(-o -path "$(dirname "$cache")")
        done < <(cd "$REPO" && find . -name CMakeCache.txt -print0)
        (cd "$REPO" && find . \( "${prune[@]}" \) -prune -o \
            -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%P\0')
    fi
}
if ! format_report=$(cd "$REPO" && source_files | xargs -0 -r clang-format --dry-run --Werror 2>&1); then
    printf '%s\n' "$format_report" | head -20
    die "sources are not clang-formatted (clang-format -i FILE)"
fi

# Each folder includes only what its layer may use.
"$REPO/scripts/check_layers.sh"

# run_suite PRESET BUILD_DIR: configures BUILD_DIR from the preset of CMakePresets.json (which
# turns testing on, and the sanitizers on or off, whatever the folder's cache held), builds it
# and runs every test in it.
# LABTRANSFER_TEST_PORT, when set, is the private server's port for both suites (they run one
# after the other); otherwise the presets' ports are used.
run_suite() {
    local preset=$1 build=$2
    local port=()
    [ -z "${LABTRANSFER_TEST_PORT:-}" ] || port=(-DLABTRANSFER_TEST_PORT="$LABTRANSFER_TEST_PORT")
    cmake --preset "$preset" -S "$REPO" -B "$build" "${port[@]}" >/dev/null
    cmake --build "$build" -j"$JOBS"
    # Nobody is there to dismiss a box: the programs under test report on standard error.
    local status=0
    (cd "$build" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
        ctest --output-on-failure --no-tests=error -j"$JOBS" --timeout 300) || status=$?
    if [ "$status" -ne 0 ]; then
        failed_tests_output "$build"
        return "$status"
    fi
}

# failed_tests_output BUILD_DIR: each failed test's output once more, last, where a reader of
# the log's tail finds it; ctest prints it amid the lines of the tests that ran beside it.
# Long lines (a test's SQL script) are cut, and a long output keeps its last 200 lines.
failed_tests_output() {
    local dir=$1/Testing/Temporary
    [ -f "$dir/LastTestsFailed.log" ] && [ -f "$dir/LastTest.log" ] || return 0
    awk -v failed="$dir/LastTestsFailed.log" '
        BEGIN {
            while ((getline line < failed) > 0) {
                sub(/^[0-9]+:/, "", line)
                wanted[line] = 1
            }
        }
        /^[0-9]+\/[0-9]+ Testing: / {
            name = $0
            sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
            keep = name in wanted
            lines = 0
            output = 0
            next
        }
        !keep { next }
        /^Output:$/ && !output { output = 1; getline; next }
        output && /^<end of output>$/ {
            print "==== the output of the failed test " name
            first = lines > 200 ? lines - 200 : 0
            if (first > 0)
                print "(" first " earlier lines left out)"
            for (i = first + 1; i <= lines; i++)
                print substr(text[i], 1, 400)
            keep = 0
            next
        }
        output { text[++lines] = $0 }
    ' "$dir/LastTest.log"
}

run_suite dev "${BUILD_DIR:-$REPO/build}"
# The sanitized suite's private server listens on another port (3058 against 3057), so that
# two runs of the two suites never meet.
run_suite asan "${ASAN_BUILD_DIR:-$REPO/build-asan}"

if [ "${CI:-}" = true ] || [ "${LABTRANSFER_PACKAGE_TEST:-}" = 1 ]; then
    "$REPO/scripts/package_test.sh"
fi
