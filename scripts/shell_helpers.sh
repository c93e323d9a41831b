# shellcheck shell=bash
# Shell helpers shared by the project's scripts; sourced, never run:
#
#   . "$REPO/scripts/shell_helpers.sh"
#
# Messages name the script that sourced this file. LABTRANSFER_REPO is the repository root.

LABTRANSFER_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# die MESSAGE...: the message on standard error, then exit 1.
die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# need_command COMMAND PACKAGE: ends the script unless COMMAND is on the PATH.
need_command() {
    command -v "$1" >/dev/null || die "$1 is missing (Debian package $2)"
}

# embedded_isql ARGS...: isql-fb on the embedded engine over a UTF8 connection, stopping at
# the first failed statement. The embedded engine trusts the user name and wants no
# password; the installed Firebird configuration is used, whatever FIREBIRD the caller's
# shell points at, unless the script sets EMBEDDED_ROOT to a configuration root of its own.
embedded_isql() {
    env -u FIREBIRD -u ISC_PASSWORD ${EMBEDDED_ROOT:+FIREBIRD="$EMBEDDED_ROOT"} ISC_USER=SYSDBA \
        isql-fb -b -q -ch UTF8 "$@"
}

# make_demo_database DIR NAME: creates DIR/NAME.fdb (NAME is lab or patient) from the
# schema sql/NAME.sql and the demonstration data sql/demo_NAME_data.sql.
make_demo_database() {
    local dir=$1 name=$2
    embedded_isql -i /dev/stdin <<EOF
CREATE DATABASE '$dir/$name.fdb' DEFAULT CHARACTER SET WIN1251;
INPUT '$LABTRANSFER_REPO/sql/$name.sql';
INPUT '$LABTRANSFER_REPO/sql/demo_${name}_data.sql';
COMMIT;
EOF
}

# write_reg_ini FILE PATIENT_DATABASE LAB_DATABASE: the settings file naming both databases.
write_reg_ini() {
    printf '[options]\nDBPath=%s\nDBPath_lab=%s\n' "$2" "$3" >"$1"
}
