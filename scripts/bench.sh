#!/bin/bash
# The transfer benchmark, end to end.
#
#   scripts/bench.sh [--only ROW,...] [--without ROW,...]
#                    [--tests N] [--results K,K,...] [--no-tenfold] [--tenfold-forced-writes]
#                    [--delays MS,MS,...|none] [--delay-tests N]
#                    [--results-sweep K,K,...] [--sweep-tests N]
#                    [--period-tests N,N,...] [--period-days D]
#                    [--look-back-tests N] [--report-runs N]
#                    [--delayed-only] [--look-back-only|--no-look-back]
#                    [--report-rows-only|--no-report-rows]
#
# Builds labtransfer_bench in Release into build-bench/ (under the repository root) when it
# is missing or out of date, starts a private Firebird server on 127.0.0.1 for the TCP part,
# runs the benchmark's rows and stops the server again, however the run ends. The rows, each
# selected by name with --only and left out with --without (bench/main.cpp says more):
#   night      2,000 tests at 10 and at 20 results (and 20,000 at 10), embedded and TCP,
#              forced writes off and on: the transfer against its floor (one prepared insert
#              per row, a commit per test), wall time, processor time, context switches
#   report     the nightly run without a report, with one, and as a dry run, medians compared
#   relayed    TCP through a relay on 127.0.0.1 that holds each chunk D ms each way (0, 0.5 and
#              2 ms, 500 tests), exchanges per copied test, transfer and floor
#   sweep      the relayed transfer at 10, 64, 65, 128 and 256 results a test (100 tests each)
#   period     10,000 and 100,000 tests over 365 days, embedded and TCP: copy, floor, rerun
#   look-back  500 tests a day over 8 days, the 7 earlier ones copied first: exchanges per
#              copied and per already-copied test
# The targets at the end say "met" or "not met", each a ratio or count with its bound. Databases
# and logs stay in build-bench/bench-work (data sets are kept and reused while their schema and
# fill scripts stay the same). LABTRANSFER_BENCH_PORT picks the server's port; without it the
# first free port from 3067 up is taken.
#
# A quick look at round trips only (about half a minute):
#   scripts/bench.sh --delayed-only --delay-tests 50 --no-look-back
# The exchanges of a copied test as it grows (a few minutes):
#   scripts/bench.sh --results-sweep 10,16,17,32,64,65,128,256
# The night alone, forced writes off and on (a few minutes, the forced writes the disk's):
#   scripts/bench.sh --only night
# The year alone (about ten minutes, most of it the 100,000 tests over TCP):
#   scripts/bench.sh --only period
# The cost of looking back alone, 500 tests a day (about a minute):
#   scripts/bench.sh --look-back-only
# The cost of a report and of a dry run alone (about two minutes):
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
