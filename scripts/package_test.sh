#!/bin/bash
# The Debian package as an administrator meets it (run as root on Debian 12; it installs and
# removes the package labtransfer on this machine).
#
#   scripts/package_test.sh [BUILD_DIR]
#
# Builds the .deb with scripts/build_package.sh, installs it with dpkg -i and apt-get -f
# install, runs the installed DailyTransfer through its link in /usr/bin against two demo
# databases made here, checks the credentials file, that an edited Reg.INI and the
# credentials survive a reinstall, validates the systemd units and the desktop entry, then
# removes and purges the package. One PASS or FAIL line per check; the exit status is
# non-zero when any check failed.
set -uo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/shell_helpers.sh
. "$REPO/scripts/shell_helpers.sh"
BUILD=${1:-$REPO/build-package}
PACKAGE=labtransfer
CONFIG=/etc/labtransfer
PROGRAM_DIR=/usr/lib/labtransfer
UNIT_DIR=/lib/systemd/system
DESKTOP=/usr/share/applications/labtransfer-range.desktop
export DEBIAN_FRONTEND=noninteractive

passed=0
failed=0
# check NAME COMMAND...: runs the command, prints one line for it.
check() {
    local name=$1
    shift
    if "$@"; then
        echo "PASS: $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name"
        failed=$((failed + 1))
    fi
}
finish() {
    echo "package_test: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}
# Stops at once when a step that every later check needs did not happen.
require() {
    check "$@" || finish
}

installed() {
    dpkg-query -W -f='${db:Status-Status}' "$PACKAGE" 2>/dev/null | grep -qx installed
}
known_to_dpkg() {
    dpkg-query -W -f='${db:Status-Status}' "$PACKAGE" 2>/dev/null | grep -qvx not-installed
}

[ "$(id -u)" -eq 0 ] || {
    echo "package_test.sh: run as root (it installs and removes the package)" >&2
    exit 1
}

# A leftover from an earlier run would hide what a first install does.
if known_to_dpkg; then
    dpkg --purge "$PACKAGE" >/dev/null
fi
for tool in isql-fb desktop-file-validate; do
    command -v "$tool" >/dev/null || {
        apt-get update -q >/dev/null
        apt-get install -y -q --no-install-recommends firebird3.0-utils desktop-file-utils \
            >/dev/null
        break
    }
done

work=$(mktemp -d /var/tmp/package_test.XXXXXX)
trap 'rm -rf "$work"' EXIT

# --- the package file --------------------------------------------------------------------
deb=$("$REPO/scripts/build_package.sh" "$BUILD" | tail -n 1)
require "build_package.sh produced a .deb ($deb)" test -f "$deb"

depends=$(dpkg-deb -f "$deb" Depends)
depends_on() {
    grep -qE "(^|, )$1( |,|$)" <<<"$depends"
}
for dependency in libfbclient2 libqt6widgets6 libqt6gui6 libqt6core6 fonts-liberation; do
    check "package depends on $dependency" depends_on "$dependency"
done
check "Reg.INI is the package's conffile" \
    grep -qx "$CONFIG/Reg.INI" <(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)
check "the package ships no credentials file" \
    bash -c "! dpkg-deb -c '$deb' | grep -q '\./etc/labtransfer/credentials'"

# --- install -----------------------------------------------------------------------------
# No standard input: a configuration question would fail the install instead of waiting.
dpkg -i "$deb" </dev/null >"$work/dpkg.log" 2>&1 || apt-get -f install -y -q >>"$work/dpkg.log" 2>&1
apt-get -f install -y -q >>"$work/dpkg.log" 2>&1
installed || cat "$work/dpkg.log"
require "dpkg -i and apt-get -f install leave the package installed" installed

check "/usr/bin/DailyTransfer is a link to $PROGRAM_DIR/DailyTransfer" \
    test "$(readlink -f /usr/bin/DailyTransfer)" = "$PROGRAM_DIR/DailyTransfer"
check "/usr/bin/RangeTransfer is a link to $PROGRAM_DIR/RangeTransfer" \
    test "$(readlink -f /usr/bin/RangeTransfer)" = "$PROGRAM_DIR/RangeTransfer"
check "$PROGRAM_DIR/Reg.INI is a link to $CONFIG/Reg.INI" \
    test "$(readlink "$PROGRAM_DIR/Reg.INI")" = "$CONFIG/Reg.INI"
unresolved() {
    ! ldd "$1" | grep -q 'not found'
}
check "DailyTransfer finds every linked library" unresolved "$PROGRAM_DIR/DailyTransfer"
check "RangeTransfer finds every linked library" unresolved "$PROGRAM_DIR/RangeTransfer"

check "credentials file is mode 0600, owner root:root" \
    test "$(stat -c '%a %U:%G' "$CONFIG/credentials" 2>/dev/null)" = "600 root:root"
check "credentials file names sysdba and holds no password" \
    test "$(grep -v '^#' "$CONFIG/credentials" | grep .)" = $'ISC_USER=sysdba\nISC_PASSWORD='
check "the timer is installed but not enabled" \
    bash -c "test -f $UNIT_DIR/labtransfer-daily.timer &&
             ! test -e /etc/systemd/system/timers.target.wants/labtransfer-daily.timer"

# --- the installed DailyTransfer on two demo databases -----------------------------------
# The embedded engine trusts the user name and wants no password; the installed Firebird
# configuration is used, whatever FIREBIRD the caller's shell points at.
isql() {
    env -u FIREBIRD -u ISC_PASSWORD ISC_USER=SYSDBA isql-fb -b -q -ch UTF8 "$@"
}
make_database() {
    isql -i /dev/stdin <<EOF
CREATE DATABASE '$work/$1.fdb' DEFAULT CHARACTER SET WIN1251;
INPUT '$REPO/sql/$1.sql';
INPUT '$REPO/sql/demo_${1}_data.sql';
COMMIT;
EOF
}
# The patient database's results as "card|test type|indicator|result" lines.
copied_rows() {
    isql "$work/patient.fdb" <<'EOF' | sed -e 's/ *| */|/g' -e 's/ *$//' | grep '|'
SET HEADING OFF;
SELECT b.nom || '|' || t.cod || '|' || p.cod || '|' || b.result
FROM lab_issl_bol b
JOIN sp_lab_issled t ON t.n_lissl = b.n_lissl
JOIN sp_priz_lab_issl p ON p.n_prlab = b.n_prlab
ORDER BY b.nom, t.cod, p.cod;
EOF
}
make_database lab && make_database patient
require "demo databases made with isql-fb" test -f "$work/lab.fdb" -a -f "$work/patient.fdb"
before=$(copied_rows)

# The administrator's edit: the two databases of this site.
printf '[options]\nDBPath=%s\nDBPath_lab=%s\n' "$work/patient.fdb" "$work/lab.fdb" \
    >"$CONFIG/Reg.INI"
cp "$CONFIG/Reg.INI" "$work/Reg.INI.edited"

# run_daily OUTPUT VAR=VALUE...: DailyTransfer as found on the PATH, from another directory,
# with no display and only the given environment; its exit status is the function's.
run_daily() {
    local output=$1
    shift
    (cd / && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@" DailyTransfer >"$output" 2>&1)
}
run_daily "$work/first.out" ISC_USER=SYSDBA
status=$?
check "installed DailyTransfer through /usr/bin copies the day: exit 0" test "$status" -eq 0
check "the successful run prints nothing" test ! -s "$work/first.out"
[ -s "$work/first.out" ] && cat "$work/first.out"
after=$(copied_rows)
new_rows=$(comm -13 <(sort <<<"$before") <(sort <<<"$after"))
echo "rows copied:"
sed 's/^/    /' <<<"$new_rows"
check "six result rows copied" test "$(grep -c . <<<"$new_rows")" -eq 6
# Card 1001's blood count has three results, 1002's test one of two (the other is empty), and
# 1006 two (a patronymic missing on both sides still matches); 1003's initials differ, 1004 has
# no card, 1005's test is already there, and yesterday's test of 1001 is not the day's.
check "the rows copied are today's tests of the matching cards" \
    test "$(cut -d'|' -f1 <<<"$new_rows" | sort | uniq -c | awk '{print $2 "x" $1}' | xargs)" \
    = "1001x3 1002x1 1006x2"

# The scheduled run: the unit's command with the unit's environment file.
exec_start=$(sed -n 's/^ExecStart=//p' "$UNIT_DIR/labtransfer-daily.service")
environment_file=$(sed -n 's/^EnvironmentFile=//p' "$UNIT_DIR/labtransfer-daily.service")
check "the unit runs $PROGRAM_DIR/DailyTransfer with $CONFIG/credentials" \
    test "$exec_start $environment_file" = "$PROGRAM_DIR/DailyTransfer $CONFIG/credentials"
mapfile -t credentials < <(grep -E '^[A-Z_]+=' "$environment_file")
run_unit_command() {
    (cd / && env -i "${credentials[@]}" "$exec_start")
}
# The unit's hardening as far as it touches the files: /usr and /etc read-only
# (ProtectSystem=full) and a /tmp of its own (PrivateTmp=yes), in a mount namespace of this
# run; the databases are made afresh so that the hardened run has the day's copy to do.
hardened() {
    unshare -m bash -c 'for d in /usr /etc /boot; do
            [ -d $d ] || continue
            mount --bind $d $d && mount -o remount,bind,ro $d || exit 90
        done
        mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 90
        cd / && exec "$@"' hardened "$@"
}
rm -f "$work/lab.fdb" "$work/patient.fdb"
make_database lab && make_database patient
if unshare -m true 2>/dev/null; then
    hardened env -i "${credentials[@]}" "$exec_start" >"$work/second.out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || cat "$work/second.out"
    check "the unit's command, credentials and hardening: exit 0" test "$status" -eq 0
    check "the hardened run copies the same six rows" test "$(copied_rows)" = "$after"
else
    echo "SKIP: no mount namespace here for the unit's hardening"
    run_unit_command >"$work/second.out" 2>&1
    status=$?
    check "the unit's command with the credentials file: exit 0" test "$status" -eq 0
    check "the unit's command copies the same six rows" test "$(copied_rows)" = "$after"
fi
run_unit_command >"$work/third.out" 2>&1
status=$?
check "a second run the same day: exit 0" test "$status" -eq 0
check "the second run copies nothing twice" test "$(copied_rows)" = "$after"

# A failure as the journal and the unit see it: the report on standard error, exit 1.
printf '[options]\nDBPath=%s\nDBPath_lab=%s\n' "$work/patient.fdb" "$work/missing.fdb" \
    >"$CONFIG/Reg.INI"
run_daily "$work/failed.out" ISC_USER=SYSDBA
status=$?
check "a missing database ends the run with exit 1" test "$status" -eq 1
check "the error report goes to standard error" grep -q '^Exception ' "$work/failed.out"
cp "$work/Reg.INI.edited" "$CONFIG/Reg.INI"

# The window program starts (offscreen) and is still up, waiting for the operator, a few
# seconds later. It is ended with SIGKILL: the Firebird client library catches SIGTERM to shut
# its connections down, and the process may stay.
env QT_QPA_PLATFORM=offscreen RangeTransfer >"$work/range.out" 2>&1 &
range_pid=$!
sleep 3
kill -0 "$range_pid" 2>/dev/null
status=$?
kill -KILL "$range_pid" 2>/dev/null
wait "$range_pid" 2>/dev/null
[ "$status" -eq 0 ] || cat "$work/range.out"
check "installed RangeTransfer starts and waits for the operator" test "$status" -eq 0

# --- the units and the desktop entry -----------------------------------------------------
if command -v systemd-analyze >/dev/null; then
    # Only the package's own units are judged; messages about others on this machine are not.
    systemd-analyze verify "$UNIT_DIR/labtransfer-daily.service" \
        "$UNIT_DIR/labtransfer-daily.timer" >"$work/verify.out" 2>&1
    status=$?
    grep labtransfer "$work/verify.out"
    check "systemd-analyze verify accepts the service and the timer" \
        bash -c "[ $status -eq 0 ] && ! grep -q labtransfer '$work/verify.out'"
else
    echo "SKIP: systemd-analyze is not on this machine"
fi
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$DESKTOP"
check "the desktop entry has Russian and English names" \
    bash -c "grep -q '^Name=' $DESKTOP && grep -q '^Name\[ru\]=' $DESKTOP &&
             grep -q '^Comment=' $DESKTOP && grep -q '^Comment\[ru\]=' $DESKTOP"

# --- a reinstall keeps the administrator's files -----------------------------------------
sed -i 's/^ISC_PASSWORD=.*/ISC_PASSWORD=kept-across-reinstall/' "$CONFIG/credentials"
cp -p "$CONFIG/credentials" "$work/credentials.edited"
dpkg -i "$deb" </dev/null >"$work/reinstall.log" 2>&1
status=$?
[ "$status" -eq 0 ] || cat "$work/reinstall.log"
check "dpkg -i again over the installed package, without a question" test "$status" -eq 0
check "the edited Reg.INI survives the reinstall" cmp -s "$work/Reg.INI.edited" "$CONFIG/Reg.INI"
check "the credentials survive the reinstall, still 0600 root:root" \
    bash -c "cmp -s '$work/credentials.edited' '$CONFIG/credentials' &&
             [ \"\$(stat -c '%a %U:%G' '$CONFIG/credentials')\" = '600 root:root' ]"
run_daily "$work/fourth.out" ISC_USER=SYSDBA
status=$?
check "after the reinstall the run still reads the edited Reg.INI: exit 0" test "$status" -eq 0

# --- removal -----------------------------------------------------------------------------
# An administrator's enabled timer must not leave a dangling link behind.
systemctl enable labtransfer-daily.timer >/dev/null 2>&1
enabled_link=/etc/systemd/system/timers.target.wants/labtransfer-daily.timer
[ -L "$enabled_link" ] || echo "note: systemctl could not enable the timer here"
files=$(dpkg -L "$PACKAGE" | while read -r f; do [ -d "$f" ] || echo "$f"; done)
apt-get remove -y -q "$PACKAGE" >"$work/remove.log" 2>&1
status=$?
check "apt-get remove" test "$status" -eq 0
check "removal leaves the program files out, the configuration in" \
    bash -c "! test -e $PROGRAM_DIR/DailyTransfer && ! test -e /usr/bin/DailyTransfer &&
             test -f $CONFIG/Reg.INI && test -f $CONFIG/credentials"
check "removal disables the timer" test ! -L "$enabled_link"
dpkg --purge "$PACKAGE" >"$work/purge.log" 2>&1
status=$?
check "dpkg --purge" test "$status" -eq 0
left=$(for f in $files; do [ -e "$f" ] || [ -L "$f" ] && echo "$f"; done
    [ -e "$CONFIG" ] && echo "$CONFIG")
[ -n "$left" ] && echo "left behind: $left"
check "purge leaves no file of the package, no $CONFIG" test -z "$left"
check "nothing of the package is left running" \
    bash -c "! pgrep -x DailyTransfer >/dev/null && ! pgrep -x RangeTransfer >/dev/null"
check "dpkg no longer knows the package" bash -c "! dpkg-query -W -f='\${db:Status-Status}' $PACKAGE 2>/dev/null | grep -qvx not-installed"

finish
