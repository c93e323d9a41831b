#!/bin/bash
# The transfer benchmark, end to end.
#
#   scripts/bench.sh [--tests N] [--results K] [--no-tenfold] [--tenfold-forced-writes]
#                    [--delays MS,MS,...|none] [--delay-tests N] [--delayed-only]
#                    [--look-back-tests N] [--look-back-only|--no-look-back]
#                    [--report-runs N] [--report-rows-only|--no-report-rows]
#   scripts/bench.sh --results-sweep K,K,... [--delay-tests N] [--delays MS,MS,...]
#
# Builds labtransfer_bench in Release into build-bench/ (under the repository root) when it
# is missing or out of date, starts a private Firebird server on 127.0.0.1 for the TCP part,
# runs the benchmark (N tests, default 5000, and 10·N; embedded and TCP; forced writes on
# and off; then the report rows: N tests, embedded and TCP, forced writes off, the nightly run
# without a report, with a report written to a file and as a dry run with its report, three
# of each in alternation on fresh copies, the medians compared; then TCP through a relay on
# 127.0.0.1 that holds each chunk D ms each way, for D = 0, 0.5 and 2 ms on 500 tests,
# counting exchanges per copied test, those of a run with a report beside; then the
# look-back row: 500 tests a day over 8 days, the 7 earlier ones copied first, a run over
# the new day alone against one over all 8, through a 0.5 ms relay in front of each database,
# counting the patient server's exchanges per copied and per already-copied test) and stops
# the server again, however the run ends. The targets at the end say "met" or "not met",
# among them: at most 3 exchanges per copied test through the relay at 0.5 and 2 ms, at any
# size of test up to 64 results, and at most 0.3 exchanges per already-copied test in the
# look-back row. Databases and logs stay in build-bench/bench-work.
# LABTRANSFER_BENCH_PORT picks the server's port; without it the first free port from
# 3067 up is taken.
#
# A quick look at round trips only (about half a minute):
#   scripts/bench.sh --delayed-only --delay-tests 50 --no-look-back
# The exchanges of a copied test as it grows, the relayed rows alone once per number of results
# (100 tests each unless --delay-tests says; a few minutes while tests of 17 results and more
# are copied row by row, well under one when they are not):
#   scripts/bench.sh --results-sweep 10,16,17,32,64
# The cost of looking back alone, 500 tests a day (about a minute):
#   scripts/bench.sh --look-back-only
# The cost of a report and of a dry run alone, 5000 tests (about two minutes):
#   scripts/bench.sh --report-rows-only

set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$REPO/build-bench
WORK=$BUILD/bench-work
SERVER_ROOT=$WORK/server
SERVER_SCRIPT=$REPO/tests/server/firebird_server.sh

started=$SECONDS

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$BUILD" --target labtransfer_bench -j"$(nproc)" >/dev/null

port_answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
PORT=${LABTRANSFER_BENCH_PORT:-}
if [ -z "$PORT" ]; then
    PORT=3067
    while port_answers "$PORT"; do
        PORT=$((PORT + 1))
    done
fi

mkdir -p "$WORK"
trap '"$SERVER_SCRIPT" stop "$SERVER_ROOT"' EXIT
"$SERVER_SCRIPT" start "$SERVER_ROOT" "$PORT" >/dev/null

# The server's test user, whose password was drawn at its start; it reaches the benchmark
# through the environment only.
(
    set -a
    # shellcheck source=/dev/null
    . "$SERVER_ROOT/credentials"
    set +a
    exec "$BUILD/bench/labtransfer_bench" --work "$WORK" --port "$PORT" "$@"
)

echo "scripts/bench.sh: $((SECONDS - started)) s in all"
