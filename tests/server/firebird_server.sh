#!/bin/bash
# A private Firebird server for the server test suite.
#
#   firebird_server.sh start ROOT PORT   start a server on 127.0.0.1:PORT kept in ROOT
#   firebird_server.sh makedbs ROOT      (re)create ROOT/lab.fdb and ROOT/patient.fdb
#   firebird_server.sh stop ROOT         stop it; nothing happens when it is not running
#
# ROOT is the server's whole world: its firebird.conf, its own security database and
# lock folder, its log and pid file. The machine's installed server, its settings and
# its users are never read or changed, so the suite can run beside a production
# server, and as root on a bare CI machine without systemd.
#
# start leaves two files of mode 0600 that a shell can source:
#   ROOT/credentials         ISC_USER=LABUSER, ISC_PASSWORD=...  (what the tests log in as)
#   ROOT/sysdba.credentials  ISC_USER=SYSDBA,  ISC_PASSWORD=...  (for inspecting results)
# The passwords are drawn afresh at every start and exist nowhere else.

set -euo pipefail

FB_HOME=/usr/lib/x86_64-linux-gnu/firebird/3.0
SERVER=/usr/sbin/firebird
SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SQL_DIR=${LABTRANSFER_SQL_DIR:-$SCRIPT_DIR/../../sql}
TEST_USER=LABUSER

die() {
    echo "firebird_server.sh: $*" >&2
    exit 1
}

usage() {
    die "usage: firebird_server.sh start ROOT PORT | makedbs ROOT | stop ROOT"
}

# Firebird takes relative database names relative to its own working folder; every
# path handed to it here is made absolute first.
absolute() {
    mkdir -p "$1"
    (cd "$1" && pwd)
}

random_password() {
    # 20 characters from [A-Za-z0-9]: nothing that needs quoting in SQL or in a shell.
    local p=""
    while [ ${#p} -lt 20 ]; do
        p+=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9')
    done
    echo "${p:0:20}"
}

# isql on the embedded engine, configured by ROOT (its firebird.conf names the
# private security database). Only for files the server does not hold open.
embedded_isql() {
    local root=$1
    shift
    env -u ISC_PASSWORD FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" ISC_USER=SYSDBA \
        isql-fb -b -q "$@"
}

server_pid() {
    local root=$1 pid
    [ -f "$root/firebird.pid" ] || return 1
    pid=$(cat "$root/firebird.pid")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    # A recycled pid belonging to some other program is not ours to stop.
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$SERVER" ] || return 1
    echo "$pid"
}

write_config() {
    local root=$1 port=$2
    cat >"$root/firebird.conf" <<EOF
# Private test server: loopback only, its own port, security database and users.
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
RemoteAuxPort = 0
SecurityDatabase = $root/security3.fdb
AuthServer = Srp256, Srp
AuthClient = Srp256, Srp
UserManager = Srp
ServerMode = Super
UdfAccess = None
ExternalFileAccess = None
EOF
    # No aliases: tests name their databases by path.
    : >"$root/databases.conf"
    # What the engine loads is the package's, shared read-only.
    ln -sfn "$FB_HOME/plugins.conf" "$root/plugins.conf"
    ln -sfn "$FB_HOME/firebird.msg" "$root/firebird.msg"
    ln -sfn "$FB_HOME/plugins" "$root/plugins"
    # The character sets must not come through a symbolic link: the engine then loads
    # the module under its resolved name, fails to find it again under $(root)/intl and
    # reports WIN1251 as not installed. A hard link (or, across file systems, a copy)
    # of the installed module does.
    rm -rf "$root/intl"
    mkdir "$root/intl"
    ln -sfn "$FB_HOME/intl/fbintl.conf" "$root/intl/fbintl.conf"
    ln -f "$FB_HOME/intl/libfbintl.so" "$root/intl/libfbintl.so" 2>/dev/null ||
        cp -f "$FB_HOME/intl/libfbintl.so" "$root/intl/libfbintl.so"
}

write_credentials() {
    local file=$1 user=$2 password=$3
    (
        umask 077
        printf 'ISC_USER=%s\nISC_PASSWORD=%s\n' "$user" "$password" >"$file.tmp"
    )
    mv -f "$file.tmp" "$file"
}

port_answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

cmd_stop() {
    local root=$1 pid
    [ -d "$root" ] || return 0
    root=$(absolute "$root")
    if pid=$(server_pid "$root"); then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null || true
            sleep 0.2
        fi
    fi
    rm -f "$root/firebird.pid"
}

cmd_start() {
    local root=$1 port=$2
    if ! [[ $port =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
        die "port must be a number from 1 to 65535, not '$port'"
    fi
    [ -x "$SERVER" ] || die "$SERVER is missing (Debian package firebird3.0-server)"
    command -v isql-fb >/dev/null || die "isql-fb is missing (Debian package firebird3.0-utils)"

    root=$(absolute "$root")
    cmd_stop "$root"
    if port_answers "$port"; then
        die "something else already listens on 127.0.0.1:$port"
    fi

    # A fresh security database at every start: users and passwords of an earlier run
    # must not survive into this one.
    rm -rf "$root/lock" "$root/security3.fdb" "$root/credentials" "$root/sysdba.credentials"
    mkdir -p "$root/lock"
    write_config "$root" "$port"

    local sysdbaPassword userPassword
    sysdbaPassword=$(random_password)
    userPassword=$(random_password)

    # The Srp plugin makes its own tables in an empty database at its first user.
    embedded_isql "$root" <<EOF >"$root/setup.log" 2>&1 ||
CREATE DATABASE '$root/security3.fdb';
CREATE USER SYSDBA PASSWORD '$sysdbaPassword' USING PLUGIN Srp;
CREATE USER $TEST_USER PASSWORD '$userPassword' USING PLUGIN Srp;
COMMIT;
EOF
        die "cannot create the security database; see $root/setup.log"
    write_credentials "$root/sysdba.credentials" SYSDBA "$sysdbaPassword"
    write_credentials "$root/credentials" "$TEST_USER" "$userPassword"

    # The server's own output goes to a file, so that whoever started this script is not
    # kept waiting on a pipe the daemon would otherwise hold open.
    (
        cd "$root"
        export FIREBIRD="$root" FIREBIRD_LOCK="$root/lock"
        unset ISC_USER ISC_PASSWORD
        # No -p: given a port on its command line the server listens on every address,
        # ignoring RemoteBindAddress; from firebird.conf it keeps to the loopback.
        exec setsid "$SERVER" </dev/null >>"$root/server.log" 2>&1
    ) &
    echo $! >"$root/firebird.pid"

    for _ in $(seq 1 150); do
        if port_answers "$port"; then
            server_pid "$root" >/dev/null ||
                die "127.0.0.1:$port answers, but not from the server started here"
            echo "firebird_server.sh: listening on 127.0.0.1:$port (root $root)"
            return 0
        fi
        # Only whether it lives: until exec completes, the pid is still the subshell's.
        kill -0 "$(cat "$root/firebird.pid")" 2>/dev/null ||
            die "the server ended at start; see $root/server.log"
        sleep 0.1
    done
    cmd_stop "$root"
    die "the server did not answer on 127.0.0.1:$port within 15 s; see $root/server.log"
}

cmd_makedbs() {
    local root=$1 name
    [ -d "$root" ] || die "no server root at $root"
    root=$(absolute "$root")
    for name in lab patient; do
        [ -f "$SQL_DIR/$name.sql" ] || die "schema $SQL_DIR/$name.sql is missing"
        rm -f "$root/$name.fdb"
        # Made on the embedded engine before the server ever opens the file; the grant
        # is what lets the test user act in role DOK.
        embedded_isql "$root" <<EOF >"$root/makedbs.log" 2>&1 ||
CREATE DATABASE '$root/$name.fdb' DEFAULT CHARACTER SET WIN1251;
INPUT '$SQL_DIR/$name.sql';
GRANT DOK TO $TEST_USER;
COMMIT;
EOF
            die "cannot create $root/$name.fdb; see $root/makedbs.log"
    done
}

[ $# -ge 2 ] || usage
case $1 in
start)
    [ $# -eq 3 ] || usage
    cmd_start "$2" "$3"
    ;;
makedbs)
    [ $# -eq 2 ] || usage
    cmd_makedbs "$2"
    ;;
stop)
    [ $# -eq 2 ] || usage
    cmd_stop "$2"
    ;;
*)
    usage
    ;;
esac
