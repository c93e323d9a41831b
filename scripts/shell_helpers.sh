# Shell helpers shared by the project's scripts; sourced, never run:
#
#   . "$REPO/scripts/shell_helpers.sh"
#
# Every function reports under the name of the script that sourced it.

# die MESSAGE...: the message on standard error, then exit 1.
die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}
