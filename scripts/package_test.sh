#!/bin/bash
# The Debian packages as an administrator meets them (run as root on Debian 12; it installs,
# removes and purges labtransfer and labtransfer-range on this machine).
#
#   scripts/package_test.sh [BUILD_DIR]
#
# Builds both packages with scripts/build_package.sh and checks, one PASS or FAIL line each:
#   - the package files: lintian --info --pedantic clean, without an override, copyright
#     and changelog, stripped and hardened binaries, the headless package without Qt and its
#     dependency closure (as docs/packaging.md gives it), the conffiles, no password shipped,
#     the shipped Prometheus alerting rules under promtool test rules;
#   - the headless install alone: the service's user, the password file, the timer not
#     enabled, the manual pages (man -l, everything --help names is in them, and every key,
#     option, variable and outcome its tables list is an item of its section), the shipped
#     Reg.INI (every key, with its comment), the units (systemd-analyze verify, and the
#     security score of the service); the former password moved as systemd read it (quotes,
#     escapes);
#   - the scheduled run under the unit's exact sandbox (packaging/test/unit_sandbox.py builds
#     it from the installed unit, since systemd is not process 1 on a CI machine), both ways
#     of reaching the databases: the embedded engine on files that another process holds open
#     at the same time, and a private Firebird server over TCP with a password full of shell
#     characters handed over as the credential; a row held uncommitted outside is a lock
#     conflict inside, gfix finds the files clean, and the same test with the lock folder
#     left private (the unit before this change) sees no conflict, which is why it matters;
#   - the error report on a server install (standard error) and a desktop install (the box);
#   - labtransfer-daily, the scheduled run by hand and from cron: the unit's user, environment
#     file, credential and state directory, where the former command line used none of them;
#   - the metrics file read by the collector's user (prometheus) after the unit's run, a hand
#     run as root under umask 077 and a cron run; a refused login naming the password file the
#     administrator wrote; the copy of the credentials that a killed labtransfer-daily left under
#     /run removed by the next start, and nothing else of its kind;
#   - a run with a test not copied: exit status 75, and in the journal one line at err;
#   - DailyTransfer --check through labtransfer-daily: a good configuration passes, one with a
#     grant and a dictionary code missing is refused with a FAIL line for each;
#   - least privilege: without the embedded-access drop-in the run neither sees Firebird's
#     security database nor writes under /var/lib/firebird; with it, embedded access works,
#     and a hand run reaches the security database no more than the unit (or is refused);
#   - the failure handlers in /etc/labtransfer/on-failure.d: the journal's active, the mail's
#     one link away and limited to the failed run's lines; bash completion of every option;
#   - remove and reinstall keep the timer's enabled state, purge leaves nothing but the
#     handlers and files the administrator added (the runs' reports and metrics go);
#   - an unattended upgrade from the 1.0.0-1 .deb (built from its commit) over an edited
#     Reg.INI and a quoted password, then a successful --check.
# Ends with "package_test: N passed, N failed"; the exit status is non-zero when any failed.
set -uo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/shell_helpers.sh
. "$REPO/scripts/shell_helpers.sh"
BUILD=${1:-$REPO/build-package}
CONFIG=/etc/labtransfer
PROGRAM_DIR=/usr/lib/labtransfer
UNIT_DIR=/lib/systemd/system
SERVICE=labtransfer-daily.service
TIMER=labtransfer-daily.timer
DESKTOP=/usr/share/applications/labtransfer-range.desktop
SANDBOX=(/usr/bin/python3 "$REPO/packaging/test/unit_sandbox.py")
TEST_PORT=${LABTRANSFER_PACKAGE_TEST_PORT:-3064}
# Test databases where Debian's Firebird keeps its own: the unit's sandbox writes there.
DATA=/var/lib/firebird/3.0/data/labtransfer-package-test
# An embedded engine configuration in SuperClassic mode, which lets several processes open
# one database file (the machine's own firebird.conf is left alone).
FBROOT=/var/lib/labtransfer-package-test
SERVER_ROOT=/var/lib/labtransfer-package-test-server
# embedded_isql (scripts/shell_helpers.sh) runs on that configuration.
EMBEDDED_ROOT=$FBROOT
DROP_IN_DIR=/etc/systemd/system/$SERVICE.d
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
holder_pid=
old_build_pid=
cleanup() {
    [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
    [ -n "$old_build_pid" ] && kill -TERM -- "-$old_build_pid" 2>/dev/null && wait "$old_build_pid"
    "$REPO/tests/server/firebird_server.sh" stop "$SERVER_ROOT" >/dev/null 2>&1
    rm -rf "$DATA" "$FBROOT" "$SERVER_ROOT" "$DROP_IN_DIR" "${work:-/nonexistent-work}"
    [ -z "${made_metrics_dir:-}" ] || rm -rf "$metrics_dir"
}
finish() {
    cleanup
    echo "package_test: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}
# Stops at once when a step that every later check needs did not happen.
require() {
    check "$@" || finish
}
known_to_dpkg() {
    dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qvx not-installed
}
installed() {
    dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}
# waits_for_input PID maps NAME | opens FILE: true once the process has mapped a library
# whose path ends in /NAME, or holds FILE open, and its main thread then waits in poll (an
# event loop with nothing to do); false when the process ends first or after a minute.
# Asked of the process itself, so a loaded machine takes as long as it needs, and an idle
# one no longer than the program does.
waits_for_input() {
    local pid=$1 how=$2 what=$3 syscall
    # A minute of the clock: counting rounds would stretch it, each round starting processes.
    local give_up=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$give_up" ]; do
        kill -0 "$pid" 2>/dev/null || return 1
        if has_reached "$pid" "$how" "$what"; then
            # The first field of /proc/PID/syscall is the call it is blocked in: poll (7) or
            # ppoll (271) on x86-64, where the package is built.
            read -r syscall _ <"/proc/$pid/syscall" 2>/dev/null
            case $syscall in 7 | 271) return 0 ;; esac
        fi
        sleep 0.1
    done
    return 1
}
has_reached() {
    case $2 in
    maps) grep -q "/$3\$" "/proc/$1/maps" 2>/dev/null ;;
    opens) [ -n "$(find "/proc/$1/fd" -lname "$3" -print -quit 2>/dev/null)" ] ;;
    esac
}
purge_all() {
    for p in labtransfer-range labtransfer; do
        known_to_dpkg "$p" && dpkg --purge "$p" >/dev/null 2>&1
    done
    true
}

[ "$(id -u)" -eq 0 ] || die "run as root (it installs and removes the packages)"
"$REPO/scripts/install_deps.sh" >/dev/null || die "scripts/install_deps.sh failed"
# bash-completion's loader, to prove that the completions are found where it looks.
dpkg-query -W -f='${db:Status-Status}' bash-completion 2>/dev/null | grep -qx installed ||
    apt-get install -y -q bash-completion >/dev/null 2>&1 || die "bash-completion cannot be installed"
# A leftover from an earlier run would hide what a first install does.
purge_all
rm -rf "$DATA" "$FBROOT" "$SERVER_ROOT" "$DROP_IN_DIR"
work=$(mktemp -d /var/tmp/package_test.XXXXXX)
trap 'cleanup' EXIT

# --- the package files -------------------------------------------------------------------
mapfile -t debs < <("$REPO/scripts/build_package.sh" "$BUILD" | tail -n 2)
headless=${debs[0]:-}
window=${debs[1]:-}
require "build_package.sh produced both packages (${headless##*/}, ${window##*/})" \
    test -f "$headless" -a -f "$window"
changes=$(ls "$BUILD"/labtransfer_*.changes | head -n 1)

# The labtransfer .deb of 1.0.0-1, for the unattended upgrade at the end: built by the
# build_package.sh of the last commit whose changelog's top entry was 1.0.0-1, in the
# background at a low priority while the checks below mostly wait on their programs. Only its
# packaging is under test, so it is built without optimisation or debugging information.
upgrade_commit() {
    git -C "$REPO" log --format=%H -S'labtransfer (1.0.0-2)' -- packaging/debian/changelog \
        2>/dev/null | tail -n 1
}
upgrade_commit=$(upgrade_commit)
# A shallow clone lacks the commit: its history is fetched where its remote answers (the check
# below fails, naming the cause, where it does not).
if [ -z "$upgrade_commit" ] &&
    [ "$(git -C "$REPO" rev-parse --is-shallow-repository 2>/dev/null)" = true ] &&
    git -C "$REPO" fetch --quiet --unshallow >/dev/null 2>&1; then
    upgrade_commit=$(upgrade_commit)
fi
old_build=$BUILD/from-1.0.0-1
rm -rf "$old_build" && mkdir -p "$old_build/tree"
if [ -n "$upgrade_commit" ] && git -C "$REPO" archive "$upgrade_commit^" 2>/dev/null | tar -xf - -C "$old_build/tree"; then
    # The extracted tree is no checkout: git must not find this one above it. A process group
    # of its own, so that an early end of the test ends the build too.
    GIT_CEILING_DIRECTORIES=$old_build DEB_BUILD_OPTIONS="noopt nostrip noddebs" DEB_CXXFLAGS_STRIP=-g \
        setsid nice -n 10 "$old_build/tree/scripts/build_package.sh" "$old_build" \
        >"$old_build/debs" 2>"$old_build/build.log" </dev/null &
    old_build_pid=$!
fi

lintian --info --pedantic --show-overrides "$changes" >"$work/lintian.out" 2>&1
echo "lintian --info --pedantic --show-overrides (tags only):"
grep -E '^[EWIPXO]: ' "$work/lintian.out" | sed 's/^/    /'
# As the documents say: nothing at all, and nothing overridden (an override would be named
# above and in docs/packaging.md).
check "lintian --pedantic: no error, warning, info, pedantic or overridden tag" \
    bash -c "! grep -qE '^[EWIPXO]: ' '$work/lintian.out'"

deb_field() { dpkg-deb -f "$1" "$2"; }
depends_on() { grep -qE "(^|, )$2( |,|$)" <<<"$(deb_field "$1" Depends)"; }
check "labtransfer depends on libfbclient2" depends_on "$headless" libfbclient2
check "labtransfer depends on nothing of Qt or X" \
    bash -c "! dpkg-deb -f '$headless' Depends | grep -qiE 'qt|libx|wayland|libgl|font'"
for dependency in libqt6widgets6 qt6-qpa-plugins fonts-liberation labtransfer; do
    check "labtransfer-range depends on $dependency" depends_on "$window" "$dependency"
done
for deb in "$headless" "$window"; do
    package=$(deb_field "$deb" Package)
    dpkg-deb -x "$deb" "$work/x-$package"
    doc=$work/x-$package/usr/share/doc/$package
    check "$package: copyright in the machine-readable format" \
        grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$doc/copyright"
    check "$package: changelog.Debian.gz" bash -c "zcat '$doc/changelog.Debian.gz' | grep -q '^labtransfer ('"
done
ctrl_file() { dpkg-deb --ctrl-tarfile "$headless" | tar -xOf - "./$1" 2>/dev/null; }
# Reg.INI and the environment file are made by the install from the package's copies, so that
# an upgrade never stops to ask about an edited one; the journal's handler stays a conffile, so
# that its deletion is kept.
shipped_configuration() {
    [ "$(ctrl_file conffiles | xargs)" = "$CONFIG/on-failure.d/10-journal-err" ] &&
        test -f "$work/x-labtransfer/usr/share/labtransfer/Reg.INI" &&
        test -f "$work/x-labtransfer/usr/share/labtransfer/environment" &&
        ! test -e "$work/x-labtransfer$CONFIG/Reg.INI" && ! test -e "$work/x-labtransfer$CONFIG/environment"
}
check "the journal's failure handler alone is a conffile; Reg.INI and environment are shipped in /usr/share/labtransfer" \
    shipped_configuration
check "no password or credentials file is shipped" \
    bash -c "! dpkg-deb -c '$headless' | grep -qE '$CONFIG/(password|credentials)'"
# --- the alerting rules ------------------------------------------------------------------
# The rules shipped among the examples, tried by promtool over the nights they must and must
# not fire on (packaging/test/labtransfer.rules.test.yml).
mkdir -p "$work/rules"
cp "$work/x-labtransfer/usr/share/doc/labtransfer/examples/labtransfer.rules.yml" \
    "$REPO/packaging/test/labtransfer.rules.test.yml" "$work/rules/" 2>/dev/null
(cd "$work/rules" && promtool check rules labtransfer.rules.yml &&
    promtool test rules labtransfer.rules.test.yml) >"$work/promtool.out" 2>&1
status=$?
[ "$status" -eq 0 ] || sed 's/^/    promtool: /' "$work/promtool.out"
check "promtool test rules: the shipped alerts fire on a 75-night, an exit-1 night, a missed night, a file no longer read, not after a period run" \
    test "$status" -eq 0

# debhelper's own snippet reloads systemd after a removal where it runs; nothing else may
# call systemctl.
check "the maintainer scripts go through deb-systemd-helper, systemctl only to reload" \
    bash -c "ctrl() { dpkg-deb --ctrl-tarfile '$headless' | tar -xOf - ./\$1 2>/dev/null; }
             all=\$(ctrl postinst; ctrl postrm; ctrl prerm)
             grep -q 'deb-systemd-helper' <<<\"\$all\" &&
             ! grep 'systemctl' <<<\"\$all\" | grep -qv 'systemctl --system daemon-reload'"

# Built like Debian builds: no symbols, and each hardening feature visible in the ELF file.
elf_checks() {
    local file=$1 name=$2
    local headers sections dynamic symbols
    headers=$(readelf -lW "$file")
    sections=$(readelf -SW "$file")
    dynamic=$(readelf -dW "$file")
    symbols=$(readelf --dyn-syms -W "$file")
    check "$name is stripped (no .symtab, no debug sections)" \
        bash -c "! grep -qE '\\.symtab|\\.debug_' <<<'$sections'"
    check "$name: full RELRO (GNU_RELRO and BIND_NOW)" \
        bash -c "grep -q GNU_RELRO <<<'$headers' && grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<'$dynamic'"
    check "$name: stack protector (__stack_chk_fail)" grep -q __stack_chk_fail <<<"$symbols"
    check "$name: fortify (_chk functions)" grep -qE '__[a-z_]+_chk' <<<"$symbols"
}
for program in DailyTransfer; do
    file=$work/x-labtransfer$PROGRAM_DIR/$program
    check "$program is a position-independent executable" \
        bash -c "readelf -hW '$file' | grep -q 'DYN' && readelf -dW '$file' | grep -q 'PIE'"
    elf_checks "$file" "$program"
done
file=$work/x-labtransfer-range$PROGRAM_DIR/RangeTransfer
check "RangeTransfer is a position-independent executable" \
    bash -c "readelf -hW '$file' | grep -q 'DYN' && readelf -dW '$file' | grep -q 'PIE'"
elf_checks "$file" RangeTransfer
check "DailyTransfer links no Qt" \
    bash -c "! readelf -dW '$work/x-labtransfer$PROGRAM_DIR/DailyTransfer' | grep NEEDED | grep -qi qt"

# --- the headless install ----------------------------------------------------------------
dpkg -i "$headless" </dev/null >"$work/dpkg.log" 2>&1 || apt-get -f install -y -q >>"$work/dpkg.log" 2>&1
installed labtransfer || cat "$work/dpkg.log"
require "dpkg -i labtransfer alone installs it" installed labtransfer
not_installed() { ! installed "$1"; }
check "labtransfer-range is not installed" not_installed labtransfer-range

# The closure counts every package apt would need on an empty system: each Depends and
# Pre-Depends, recursively, whatever is installed here, the package itself included.
closure() {
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances "$@" 2>/dev/null | grep -E '^[a-z0-9]' | sort -u
}
closure labtransfer >"$work/closure.txt"
closure_size=$(wc -l <"$work/closure.txt")
echo "dependency closure of labtransfer ($closure_size): $(xargs <"$work/closure.txt")"
check "the headless package's dependency closure is at most 15 packages ($closure_size)" \
    test "$closure_size" -le 15
check "the closure holds no Qt, X, Wayland or GL library" \
    bash -c "! grep -qiE 'qt|libx|wayland|libgl|mesa' '$work/closure.txt'"
# apt's default also installs what is recommended (the embedded engine): docs/packaging.md
# gives both sizes, and must give the ones seen here.
apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
    labtransfer 2>/dev/null | grep -E '^[a-z0-9]' | sort -u >"$work/closure-recommends.txt"
recommends_size=$(wc -l <"$work/closure-recommends.txt")
echo "with what it recommends ($recommends_size): $(xargs <"$work/closure-recommends.txt")"
closure_documented() {
    tr '\n' ' ' <"$REPO/docs/packaging.md" | sed 's/  */ /g' >"$work/packaging.md.flat"
    grep -qF " is $closure_size packages with \`apt-get install --no-install-recommends\`" "$work/packaging.md.flat" &&
        grep -qF "$recommends_size packages then" "$work/packaging.md.flat"
}
check "docs/packaging.md gives the closure with and without recommends ($closure_size, $recommends_size)" \
    closure_documented

check "/usr/bin/DailyTransfer is a link to $PROGRAM_DIR/DailyTransfer" \
    test "$(readlink -f /usr/bin/DailyTransfer)" = "$PROGRAM_DIR/DailyTransfer"
check "$PROGRAM_DIR/Reg.INI is a link to $CONFIG/Reg.INI" \
    test "$(readlink "$PROGRAM_DIR/Reg.INI")" = "$CONFIG/Reg.INI"
check "DailyTransfer finds every linked library, none of Qt" \
    bash -c "ldd $PROGRAM_DIR/DailyTransfer >'$work/ldd.out' && ! grep -qE 'not found|libQt' '$work/ldd.out'"
check "the system user labtransfer exists, without a shell or a home" \
    bash -c "getent passwd labtransfer | grep -qE '^labtransfer:x:[0-9]+:[0-9]+:.*:/nonexistent:/usr/sbin/nologin$' &&
             [ \$(id -u labtransfer) -lt 1000 ]"
# Only the embedded-access drop-in gives the group firebird, and only to the unit's run.
check "labtransfer is not a member of the group firebird" \
    bash -c "! id -nG labtransfer | tr ' ' '\n' | grep -qx firebird"
check "the install makes the state directory /var/lib/labtransfer (labtransfer, 0750)" \
    test "$(stat -c '%U:%G %a' /var/lib/labtransfer 2>/dev/null)" = "labtransfer:labtransfer 750"
# An upgrade from the package that put the user into the group takes it out again, and says
# what to do when Reg.INI names a database file.
if getent group firebird >/dev/null; then
    usermod -a -G firebird labtransfer
    cp "$CONFIG/Reg.INI" "$work/Reg.INI.shipped"
    printf '[options]\nDBPath=/var/lib/firebird/3.0/data/patient.fdb\nDBPath_lab=lab:/lab.fdb\n' >"$CONFIG/Reg.INI"
    /var/lib/dpkg/info/labtransfer.postinst configure 1.0.0-1 >"$work/postinst-upgrade.out" 2>&1
    cp "$work/Reg.INI.shipped" "$CONFIG/Reg.INI"
    check "an upgrade from 1.0.0-1 takes labtransfer out of the group firebird, naming the drop-in" \
        bash -c "! id -nG labtransfer | tr ' ' '\n' | grep -qx firebird &&
                 grep -q 'embedded-access.conf' '$work/postinst-upgrade.out'"
fi
check "the password file is mode 0600, owner root:root, and empty" \
    bash -c "[ \"\$(stat -c '%a %U:%G %s' $CONFIG/password 2>/dev/null)\" = '600 root:root 0' ]"
check "the environment file names ISC_USER=sysdba and no password" \
    test "$(grep -v '^#' "$CONFIG/environment" | grep .)" = "ISC_USER=sysdba"
check "the install made Reg.INI and environment from the package's copies (0644 root)" \
    bash -c "cmp -s $CONFIG/Reg.INI /usr/share/labtransfer/Reg.INI && cmp -s $CONFIG/environment /usr/share/labtransfer/environment &&
             [ \"\$(stat -c '%a %U' $CONFIG/Reg.INI $CONFIG/environment | xargs)\" = '644 root 644 root' ]"

# --- the password of the former credentials file -------------------------------------------
# That file was the unit's environment file, and systemd took its quotes and escapes away: the
# upgrade step moves the password as systemd read it. Each case as the step meets it, with no
# password file yet, and (the last) with the empty one that an install of 1.0.0-1 left.
migration_cases=(
    'plain|ISC_USER=sysdba\nISC_PASSWORD=Plain$pw "q" x|Plain$pw "q" x'
    'double quotes|ISC_PASSWORD="Mig1pw"|Mig1pw'
    'single quotes|ISC_PASSWORD='"'"'a "b" \\c $d'"'"'|a "b" \c $d'
    'escapes in double quotes|ISC_PASSWORD="q\\"uo\\\\te\\$x \\n"|q"uo\te$x \n'
    'escapes unquoted, blanks around|ISC_PASSWORD=  un\\ quoted\\\\  |un quoted\'
    'comments, the last assignment|# ISC_PASSWORD=old\nISC_PASSWORD=first\n; x\nISC_PASSWORD=second|second'
    'CR LF line ends|ISC_PASSWORD="crlf"\r\nISC_USER=sysdba\r|crlf'
    'the empty password file of 1.0.0-1 beside it|ISC_PASSWORD="Mig1pw"|Mig1pw'
)
wrong=
for case in "${migration_cases[@]}"; do
    IFS='|' read -r name content expected <<<"$case"
    rm -f "$CONFIG/password"
    [[ $name != "the empty password file"* ]] || install -m 0600 /dev/null "$CONFIG/password"
    printf '%b\n' "$content" >"$CONFIG/credentials"
    /var/lib/dpkg/info/labtransfer.postinst configure 1.0.0-1 >"$work/migration.out" 2>&1
    if [ "$(cat "$CONFIG/password" 2>/dev/null)" != "$expected" ] || [ -e "$CONFIG/credentials" ] ||
        [ "$(stat -c '%a %U' "$CONFIG/password" 2>/dev/null)" != "600 root" ]; then
        wrong+=" [$name: got '$(cat "$CONFIG/password" 2>/dev/null)', not '$expected']"
    fi
done
rm -f "$CONFIG/credentials"
: >"$CONFIG/password"
[ -z "$wrong" ] || echo "    moved wrongly:$wrong"
check "the upgrade moves the former password as systemd read it: plain, quoted, escaped (${#migration_cases[@]} cases)" \
    test -z "$wrong"
enabled_link=/etc/systemd/system/timers.target.wants/$TIMER
check "the timer is installed but not enabled" \
    bash -c "test -f $UNIT_DIR/$TIMER && ! test -e $enabled_link && ! test -L $enabled_link"

# --- manual pages --------------------------------------------------------------------------
# Read from the package files: a minimal system (a container image) may keep dpkg from
# installing anything under /usr/share/man and /usr/share/doc.
man_dir=$work/x-labtransfer/usr/share/man/man1
range_man_dir=$work/x-labtransfer-range/usr/share/man/man1
# Wide and without hyphenation, so that no name is broken across lines.
man_text() { MANROFFOPT=-rHY=0 MANWIDTH=200 man -l "$1" 2>/dev/null | col -b; }
check "man -l renders DailyTransfer(1) without a warning" \
    bash -c "man --warnings -l $man_dir/DailyTransfer.1.gz 2>&1 >/dev/null | (! grep .)"
man_text "$man_dir/DailyTransfer.1.gz" >"$work/DailyTransfer.man"
missing=
# The keys, variables, options and outcomes are checked from the programs' own lists below.
for word in SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" FILES EXAMPLES JOURNAL \
    Reg.INI /etc/labtransfer/Reg.INI 64 75 TEMPFAIL on-failure.d OnFailure= TimeoutStartSec= /tmp/firebird \
    journalctl labtransfer-daily embedded-access.conf RandomizedDelaySec= "between 21:30 and 22:00" \
    /usr/lib/labtransfer/handlers/mail; do
    grep -qF -- "$word" "$work/DailyTransfer.man" || missing+=" $word"
done
[ -n "$missing" ] && echo "missing from DailyTransfer(1):$missing"
check "DailyTransfer(1) covers settings, keys, environment, options, statuses, journal" test -z "$missing"
# help_rows FILE HEADING INDENT PATTERN: the names of a table that a usage text prints under
# HEADING (a line that begins so), one a line: each row begins with its names, INDENT blanks
# in, separated by ", " and each followed by its value's name, if any ("-h, --help",
# "--report FILE", "DISPLAY, WAYLAND_DISPLAY"), then two blanks; PATTERN is what a name looks
# like, so that the text after the table's rows is not taken for one.
help_rows() {
    awk -v heading="$2" -v indent="$3" -v pattern="^($4)\$" '
        index($0, heading) == 1 { inside = 1; next }
        !inside { next }
        /^$/ || /^[^ ]/ { exit }
        substr($0, 1, indent) !~ /^ *$/ || substr($0, indent + 1, 1) == " " { next }
        {
            names = substr($0, indent + 1)
            # A row has its text two blanks after its names; the prose after a table has none.
            if (index(names, "  ") == 0)
                next
            sub(/  .*/, "", names)
            count = split(names, parts, ", ")
            for (i = 1; i <= count; i++) {
                sub(/ .*/, "", parts[i])
                if (parts[i] ~ pattern)
                    print parts[i]
            }
        }' "$1"
}
# The options, variables and settings keys a usage text names: those of its tables, and any
# option or variable its prose names.
help_names() {
    {
        grep -oE -- '--[a-z-]+|\b[A-Z][A-Z_]{3,}\b' "$1"
        help_rows "$1" "  Section [options]:" 4 '[A-Za-z_]+'
    } | sort -u
}
# check_table_items PROGRAM HELP PAGE_TEXT KIND...: every name of each KIND (keys, options,
# variables, outcomes) that the program's --help lists is an item of its section of the page.
check_table_items() {
    local program=$1 help=$2 page=$3 kind names section missing=''
    shift 3
    for kind in "$@"; do
        case $kind in
        keys) names=$(help_rows "$help" "  Section [options]:" 4 '[A-Za-z_]+') section=SETTINGS ;;
        options) names=$(help_rows "$help" "Options:" 2 '--?[a-z][a-z-]*') section=OPTIONS ;;
        variables) names=$(help_rows "$help" "Environment:" 2 '[A-Z][A-Z_]+') section=ENVIRONMENT ;;
        outcomes) names=$(help_rows "$help" "Outcomes" 2 '[a-z][a-z-]+') section=OUTCOMES ;;
        esac
        echo "$program --help lists $kind:" $names
        [ -n "$names" ] || missing+=" (no $kind)"
        # shellcheck disable=SC2086 # one name a word
        missing+=$(not_items "$page" "$section" $names)
    done
    [ -n "$missing" ] && echo "not an item of its section of $program(1):$missing"
    check "every one of the $* that $program --help lists is an item of its section of $program(1)" \
        test -z "$missing"
}
# not_items PAGE_TEXT HEADING NAME...: the names that head no item of the page's section
# HEADING (an item's heading line, 7 blanks in, names it first or after ", "), each after a
# blank.
not_items() {
    local page=$1 heading=$2 name missing=''
    shift 2
    local section
    section=$(sed -n "/^$heading/,/^[A-Z]/p" "$page")
    for name in "$@"; do
        grep -qE -- "^ {7}([^ ]+, )*$name(,| |\$)" <<<"$section" || missing+=" $name"
    done
    echo "$missing"
}
# Whatever the program's own --help names (options, variables, keys, exit statuses) the
# manual page names too.
(cd / && env -i PATH=/usr/bin:/bin DailyTransfer --help >"$work/daily.help" 2>&1)
status=$?
check "DailyTransfer --help: exit 0, without reading Reg.INI" test "$status" -eq 0
missing=
for word in $(help_names "$work/daily.help"); do
    grep -qF -- "$word" "$work/DailyTransfer.man" || missing+=" $word"
done
# The exit statuses, each a paragraph of the page's EXIT STATUS section.
statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$work/DailyTransfer.man")
for code in $(sed -n 's/^  \([0-9][0-9]*\)  .*/\1/p' "$work/daily.help"); do
    grep -qE "^ +$code$" <<<"$statuses" || missing+=" exit-status-$code"
done
[ -n "$missing" ] && echo "named by --help, not in DailyTransfer(1):$missing"
check "everything DailyTransfer --help names is in DailyTransfer(1)" \
    bash -c "[ $status -eq 0 ] && [ -z '$missing' ]"
# Every row of the programs' tables, as --help lists them, is an item of its section of the
# page, and every key is in the shipped Reg.INI with its comment: none is left out of a
# document written from the same tables. RangeTransfer(1) is checked below.
check_table_items DailyTransfer "$work/daily.help" "$work/DailyTransfer.man" keys options variables outcomes
daily_keys=$(help_rows "$work/daily.help" "  Section [options]:" 4 '[A-Za-z_]+')
shipped_ini=$work/x-labtransfer/usr/share/labtransfer/Reg.INI
missing=
for key in $daily_keys; do
    # The key, set or commented out, after a comment that says what it is.
    grep -B1 -E "^;?$key=" "$shipped_ini" | head -n 1 | grep -q '^; ' || missing+=" $key"
done
[ -n "$missing" ] && echo "not in the shipped Reg.INI with a comment:$missing"
check "the shipped Reg.INI holds every key DailyTransfer --help lists, each with its comment" \
    bash -c "[ -n '$daily_keys' ] && [ -z '$missing' ]"
check "DailyTransfer --help gives 75 for a run with tests not copied, and no 2" \
    bash -c "grep -qE '^  75  the run completed, but some tests could not be copied' '$work/daily.help' &&
             ! grep -qE '^  2  ' '$work/daily.help'"
check "man -l renders labtransfer-daily(8) without a warning" \
    bash -c "man --warnings -l $work/x-labtransfer/usr/share/man/man8/labtransfer-daily.8.gz 2>&1 >/dev/null | (! grep .)"

# --- bash completion ------------------------------------------------------------------------
# offered COMMAND WORD...: what bash-completion, loading the command's completion from where
# it looks, offers for the last word.
offered() {
    bash -c '. /usr/share/bash-completion/bash_completion
        __load_completion "$1" || exit 1
        function=$(complete -p "$1" 2>/dev/null | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
        [ -n "$function" ] || exit 1
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' bash "$@" 2>/dev/null
}
# The options a usage text lists: the words in dashes at the start of its option lines.
help_options() {
    sed -n '/^Options:/,/^$/p' "$1" | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u
}
check_completion() {
    local command=$1 help=$2 missing='' option
    for option in $(help_options "$help"); do
        # Not grep -q: under pipefail a reader that ends early fails the writer.
        offered "$command" "" | grep -x -- "$option" >/dev/null || missing+=" $option"
    done
    [ -n "$missing" ] && echo "not completed for $command:$missing"
    [ -z "$missing" ] && [ -n "$(help_options "$help")" ]
}
for command in DailyTransfer labtransfer-daily; do
    check "bash completes every option of DailyTransfer --help for $command" \
        check_completion "$command" "$work/daily.help"
done
offers_folder() { offered DailyTransfer --state-directory /var/li | grep -x /var/lib >/dev/null; }
check "bash completes a folder after --state-directory" offers_folder

# --- the units -----------------------------------------------------------------------------
systemd-analyze verify "$UNIT_DIR/$SERVICE" "$UNIT_DIR/$TIMER" \
    "$UNIT_DIR/labtransfer-on-failure@.service" >"$work/verify.out" 2>&1
status=$?
grep labtransfer "$work/verify.out"
check "systemd-analyze verify accepts the service, the timer and the failure template" \
    bash -c "[ $status -eq 0 ] && ! grep -q labtransfer '$work/verify.out'"
systemd-analyze security --offline=yes --no-pager "$UNIT_DIR/$SERVICE" >"$work/security.out" 2>&1
score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.out")
echo "systemd-analyze security --offline=yes: $(grep 'Overall exposure' "$work/security.out")"
grep -E '^✗' "$work/security.out" | sed 's/^/    /'
check "systemd-analyze security rates the service 2.0 or better (${score:-no score})" \
    awk -v s="${score:-99}" 'BEGIN { exit !(s <= 2.0) }'
for setting in "TimeoutStartSec=" "SyslogIdentifier=DailyTransfer" "StateDirectory=labtransfer" \
    "LoadCredential=password:$CONFIG/password" "EnvironmentFile=$CONFIG/environment" \
    "User=labtransfer" "PrivateTmp=yes" "BindPaths=/tmp/firebird" \
    "OnFailure=labtransfer-on-failure@%n.service" "InaccessiblePaths=-/var/lib/firebird/3.0/system"; do
    check "the service sets $setting" grep -q "^$setting" "$UNIT_DIR/$SERVICE"
done
check "the service alone grants no group and no writable path under /var/lib/firebird" \
    bash -c "! grep -qE '^(SupplementaryGroups=|ReadWritePaths=.*/var/lib/firebird)' $UNIT_DIR/$SERVICE"
check "the timer starts at a fixed time between 21:30 and 22:00 (RandomizedDelaySec=30min)" \
    bash -c "grep -qx 'OnCalendar=\*-\*-\* 21:30:00' $UNIT_DIR/$TIMER && grep -qx 'RandomizedDelaySec=30min' $UNIT_DIR/$TIMER &&
             grep -qx 'FixedRandomDelay=yes' $UNIT_DIR/$TIMER"
check "nothing in the units runs a shell over a settings or secret file" \
    bash -c "! grep -hE '(^|[ ;&])(\\.|source|eval) ' $UNIT_DIR/labtransfer-* $PROGRAM_DIR/on-failure $PROGRAM_DIR/lock-folder \
             /usr/sbin/labtransfer-daily $PROGRAM_DIR/handlers/*"

# The step before each run makes sure the machine's lock folder exists, so that the sandbox
# binds it rather than failing, and refuses one that is not a real folder of root or
# firebird. Tried in a /tmp of a namespace of its own: the machine's is in use.
lock_folder_in_empty_tmp() {
    unshare -m --propagation private sh -c "mount -t tmpfs -o mode=1777 tmpfs /tmp && $1"
}
check "lock-folder makes a missing /tmp/firebird as Firebird's own rule has it" \
    lock_folder_in_empty_tmp "$PROGRAM_DIR/lock-folder && [ \"\$(stat -c '%U:%G %a' /tmp/firebird)\" = 'firebird:firebird 770' ]"
check "lock-folder refuses a /tmp/firebird that is a link" \
    lock_folder_in_empty_tmp "ln -s /etc /tmp/firebird && ! $PROGRAM_DIR/lock-folder 2>/dev/null"
check "lock-folder refuses a /tmp/firebird of another user" \
    lock_folder_in_empty_tmp "mkdir /tmp/firebird && chown nobody /tmp/firebird && ! $PROGRAM_DIR/lock-folder 2>/dev/null"

# --- databases for the runs ----------------------------------------------------------------
make_embedded_root() {
    local home=/usr/lib/x86_64-linux-gnu/firebird/3.0
    mkdir -p "$FBROOT/intl"
    for entry in plugins UDF firebird.msg plugins.conf; do
        [ -e "$home/$entry" ] && ln -sfn "$home/$entry" "$FBROOT/$entry"
    done
    # The character sets must be a real file under the root, not a link (the engine would
    # load them under their resolved name and then miss WIN1251).
    cp -f "$home/intl/libfbintl.so" "$home/intl/fbintl.conf" "$FBROOT/intl/"
    printf 'ServerMode = SuperClassic\n' >"$FBROOT/firebird.conf"
    : >"$FBROOT/databases.conf"
    chmod -R a+rX "$FBROOT"
}
# The patient database's results as "card|test type|indicator|result" lines.
copied_rows() {
    embedded_isql "$1" <<'EOF' | sed -e 's/ *| */|/g' -e 's/ *$//' | grep '|'
SET HEADING OFF;
SELECT b.nom || '|' || t.cod || '|' || p.cod || '|' || b.result
FROM lab_issl_bol b
JOIN sp_lab_issled t ON t.n_lissl = b.n_lissl
JOIN sp_priz_lab_issl p ON p.n_prlab = b.n_prlab
ORDER BY b.nom, t.cod, p.cod;
EOF
}
# Card 1001's blood count has three results, 1002's test one of two (the other is empty), and
# 1006 two; 1003's initials differ, 1004 has no card, 1005's test is already there, and
# yesterday's test of 1001 is not the day's.
copied_cards() {
    comm -13 <(sort <<<"$1") <(sort <<<"$2") | cut -d'|' -f1 | sort | uniq -c |
        awk '{print $2 "x" $1}' | xargs
}
set_reg_ini() {
    write_reg_ini "$CONFIG/Reg.INI" "$1" "$2"
}
# run_unit OUTPUT [COMMAND...]: the installed unit's ExecStart (or COMMAND) in its sandbox.
run_unit() {
    local output=$1
    shift
    "${SANDBOX[@]}" "$UNIT_DIR/$SERVICE" "$@" >"$output" 2>&1
}

make_embedded_root
mkdir -p "$DATA"
rm -f "$DATA/lab.fdb" "$DATA/patient.fdb"
make_demo_database "$DATA" lab && make_demo_database "$DATA" patient
embedded_isql "$DATA/patient.fdb" <<'EOF'
CREATE TABLE package_test_lock (id INTEGER NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO package_test_lock VALUES (1, 0);
COMMIT;
EOF
# As the Firebird server keeps its databases.
chown -R firebird:firebird "$DATA"
chmod 0770 "$DATA"
chmod 0660 "$DATA"/*.fdb
require "demo databases made with isql-fb in $DATA" test -f "$DATA/lab.fdb" -a -f "$DATA/patient.fdb"
before=$(copied_rows "$DATA/patient.fdb")
# A pair where card 1006's test cannot be copied: the patient database refuses its result.
cp -p "$DATA/lab.fdb" "$DATA/lab-partial.fdb"
cp -p "$DATA/patient.fdb" "$DATA/patient-partial.fdb"
embedded_isql "$DATA/lab-partial.fdb" <<<"UPDATE lab_issl_bol SET result = 'FAIL' WHERE n_issled = 6; COMMIT;"
embedded_isql "$DATA/patient-partial.fdb" <<<"ALTER TABLE lab_issl_bol ADD CONSTRAINT no_fail CHECK (result <> 'FAIL'); COMMIT;"

# The embedded engine in SuperClassic mode for the scheduled run, set the way an
# administrator sets anything of the unit: a drop-in.
mkdir -p "$DROP_IN_DIR"
printf '[Service]\nEnvironment=FIREBIRD=%s\n' "$FBROOT" >"$DROP_IN_DIR/package-test.conf"
"${SANDBOX[@]}" --show "$UNIT_DIR/$SERVICE" >"$work/sandbox.show" 2>&1
check "every setting of the service is known to the sandbox (unit_sandbox.py --show)" test $? -eq 0

# --- least privilege: the unit as shipped, then with embedded access -----------------------
# What the run can reach of Firebird's files, said as one line per thing it should not reach.
probe_firebird_files() {
    run_unit "$1" /bin/sh -c '
        security=/var/lib/firebird/3.0/system/security3.fdb
        if [ -e "$security" ] || [ -r "$security" ]; then echo "the security database is visible"; fi
        if touch /var/lib/firebird/probe 2>/dev/null; then echo "/var/lib/firebird is writable"; rm -f /var/lib/firebird/probe; fi
        if [ "$0" = without ]; then
            if touch "$1/probe" 2>/dev/null; then echo "the data folder is writable"; rm -f "$1/probe"; fi
            if cat "$1/patient.fdb" >/dev/null 2>&1; then echo "a database file is readable"; fi
            if id -nG | tr " " "\n" | grep -qx firebird; then echo "the group firebird"; fi
        else
            if ! id -nG | tr " " "\n" | grep -qx firebird; then echo "not the group firebird"; fi
            if ! touch "$1/probe" 2>/dev/null; then echo "the data folder is not writable"; fi
            rm -f "$1/probe"
        fi' "$2" "$DATA"
}
probe_firebird_files "$work/privilege.out" without
sed 's/^/    as shipped: /' "$work/privilege.out"
check "as shipped the run neither sees the security database nor reads or writes Firebird's files" \
    test ! -s "$work/privilege.out"
set_reg_ini "$DATA/patient.fdb" "$DATA/lab.fdb"
run_unit "$work/no-embedded.out"
status=$?
check "as shipped an embedded run on Firebird's files is refused: exit 1" test "$status" -eq 1
# The administrator's one line (systemd is not running here, so no daemon-reload).
embedded_line=$(grep -o 'install -D -m 0644 /usr/share/labtransfer/embedded-access.conf [^ ]*' \
    /usr/share/labtransfer/embedded-access.conf)
require "embedded-access.conf names the line that turns it on" \
    test "$embedded_line" = "install -D -m 0644 /usr/share/labtransfer/embedded-access.conf $DROP_IN_DIR/embedded-access.conf"
$embedded_line
probe_firebird_files "$work/privilege-embedded.out" with
sed 's/^/    embedded access: /' "$work/privilege-embedded.out"
check "with embedded-access.conf: the group firebird and the data folder, the security database still unseen" \
    test ! -s "$work/privilege-embedded.out"

# The same drop-in read by labtransfer-daily, outside the sandbox: the group firebird would reach
# the security database (0660 in that group), which the run must not. Its command, a probe, is
# set the way an administrator sets one (ExecStart= emptied, then the new one).
cat >"$FBROOT/hand-probe" <<PROBE
#!/bin/sh
security=/var/lib/firebird/3.0/system/security3.fdb
if [ -r "\$security" ] || [ -w "\$security" ]; then echo "the security database can be read or written"; fi
if ls "\${security%/*}" >/dev/null 2>&1; then echo "the security database's folder can be listed"; fi
id -nG | tr ' ' '\n' | grep -qx firebird || echo "not the group firebird"
if touch "$DATA/hand-probe" 2>/dev/null; then rm -f "$DATA/hand-probe"; else echo "the data folder is not writable"; fi
PROBE
chmod 0755 "$FBROOT/hand-probe"
printf '[Service]\nExecStart=\nExecStart=%s\n' "$FBROOT/hand-probe" >"$DROP_IN_DIR/package-test-probe.conf"
(cd / && env -i PATH=/usr/bin:/bin /usr/sbin/labtransfer-daily) </dev/null >"$work/hand-probe.out" 2>&1
status=$?
sed 's/^/    by hand, embedded access: /' "$work/hand-probe.out"
check "a hand run with embedded-access.conf: the group firebird and the data folder, the security database unreachable" \
    bash -c "[ $status -eq 0 ] && [ ! -s '$work/hand-probe.out' ]"
# Where no mount namespace can be made to hide it (root without CAP_SYS_ADMIN, as in a
# container), the run with that access is refused, saying why, and the probe never runs.
(cd / && env -i PATH=/usr/bin:/bin setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin \
    /usr/sbin/labtransfer-daily) </dev/null >"$work/hand-refused.out" 2>&1
status=$?
rm -f "$DROP_IN_DIR/package-test-probe.conf"
sed 's/^/    by hand, no namespace: /' "$work/hand-refused.out"
check "without a mount namespace a hand run with embedded access is refused: exit 1, naming the security database" \
    bash -c "[ $status -eq 1 ] && grep -q 'could reach /var/lib/firebird/3.0/system, which the unit makes inaccessible' '$work/hand-refused.out' &&
             ! grep -q 'the data folder\|not the group' '$work/hand-refused.out'"

# --- embedded, a file held open outside, under the unit's sandbox --------------------------
# Another process keeps the patient database open all along, with one row changed and not
# committed: the scheduled run must still work, and see that row as locked.
mkfifo "$work/holder.in"
embedded_isql "$DATA/patient.fdb" <"$work/holder.in" >"$work/holder.out" 2>&1 &
holder_pid=$!
exec 7>"$work/holder.in"
cat >&7 <<'EOF'
SET AUTODDL OFF;
SET TRANSACTION READ WRITE WAIT ISOLATION LEVEL READ COMMITTED;
UPDATE package_test_lock SET v = 1 WHERE id = 1;
SELECT 'holding' FROM rdb$database;
EOF
for _ in $(seq 1 100); do grep -q holding "$work/holder.out" && break; sleep 0.1; done
require "a process outside holds an uncommitted update in the patient database" \
    grep -q holding "$work/holder.out"

set_reg_ini "$DATA/patient.fdb" "$DATA/lab.fdb"
run_unit "$work/embedded.out"
status=$?
[ "$status" -eq 0 ] || cat "$work/embedded.out"
check "embedded: the unit's DailyTransfer in its sandbox, the file open outside: exit 0" \
    test "$status" -eq 0
after=$(copied_rows "$DATA/patient.fdb")
check "embedded: the six rows of the day's matching tests are copied" \
    test "$(copied_cards "$before" "$after")" = "1001x3 1002x1 1006x2"
check "the run kept its day in the state directory, owned by labtransfer" \
    bash -c "[ \"\$(stat -c %U /var/lib/labtransfer/last-completed-day 2>/dev/null)\" = labtransfer ]"

conflict_sql=$'SET TRANSACTION READ WRITE NO WAIT ISOLATION LEVEL READ COMMITTED;\nUPDATE package_test_lock SET v = 2 WHERE id = 1;\nCOMMIT;\n'
lock_conflict() {
    grep -qiE 'lock conflict|update conflicts with concurrent update|deadlock' "$1"
}
# Read inside the sandbox, where /var/tmp is private: kept beside the engine's settings.
printf '%s' "$conflict_sql" >"$FBROOT/conflict.sql"
chmod a+r "$FBROOT/conflict.sql"
run_unit "$work/conflict.out" env ISC_USER=SYSDBA isql-fb -b -q -ch UTF8 \
    -i "$FBROOT/conflict.sql" "$DATA/patient.fdb"
cat "$work/conflict.out" | sed 's/^/    inside: /'
check "a row held uncommitted outside is a lock conflict inside the sandbox" \
    lock_conflict "$work/conflict.out"

cat >&7 <<'EOF'
COMMIT;
SELECT 'released' FROM rdb$database;
QUIT;
EOF
exec 7>&-
wait "$holder_pid"
holder_pid=
check "the process outside commits its row" grep -q released "$work/holder.out"
env -u ISC_PASSWORD FIREBIRD="$FBROOT" ISC_USER=SYSDBA gfix -v -full "$DATA/patient.fdb" \
    >"$work/gfix.out" 2>&1
status=$?
cat "$work/gfix.out"
check "gfix -v -full finds the patient database clean" \
    bash -c "[ $status -eq 0 ] && [ ! -s '$work/gfix.out' ]"

run_unit "$work/again.out"
status=$?
check "a second run the same day: exit 0" test "$status" -eq 0
check "the second run copies nothing twice" test "$(copied_rows "$DATA/patient.fdb")" = "$after"

# --- a run with a test not copied ------------------------------------------------------------
# Standard error is the journal, as systemd makes it: JOURNAL_STREAM names the output file.
set_reg_ini "$DATA/patient-partial.fdb" "$DATA/lab-partial.fdb"
: >"$work/partial.out"
printf '[Service]\nEnvironment=JOURNAL_STREAM=%s\n' "$(stat -c '%d:%i' "$work/partial.out")" \
    >"$DROP_IN_DIR/package-test-journal.conf"
run_unit "$work/partial.out"
status=$?
rm -f "$DROP_IN_DIR/package-test-journal.conf"
sed 's/^/    journal: /' "$work/partial.out"
check "a run with a test not copied exits 75 (EX_TEMPFAIL)" test "$status" -eq 75
check "in the journal: the test at warning, then one line at err naming how many" \
    bash -c "grep -q '^<4>DailyTransfer: test not copied: card 1006' '$work/partial.out' &&
             [ \"\$(grep -c '^<3>' '$work/partial.out')\" -eq 1 ] &&
             tail -n 1 '$work/partial.out' | grep -qx '<3>DailyTransfer: 1 test was not copied; the next run tries again (exit status 75)'"
# As cron runs it, through labtransfer-daily: one line per test not copied, then the wrapper's
# own line naming the exit status, which no failure handler writes without systemd.
(cd / && env -i PATH=/usr/bin:/bin /usr/sbin/labtransfer-daily) </dev/null >"$work/partial-cron.out" 2>&1
status=$?
sed 's/^/    cron: /' "$work/partial-cron.out"
check "the same run from cron: exit 75, the test's line, then labtransfer-daily's naming the status" \
    bash -c "[ $status -eq 75 ] && [ \"\$(wc -l <'$work/partial-cron.out')\" -eq 2 ] &&
             head -n 1 '$work/partial-cron.out' | grep -q '^DailyTransfer: test not copied: card 1006' &&
             tail -n 1 '$work/partial-cron.out' | grep -qx 'labtransfer-daily: the run failed with exit status 75 (some tests were not copied; the next run tries them again)'"
rm -f "$DATA/patient-partial.fdb" "$DATA/lab-partial.fdb"

# The same conflict test with the unit as it was before: /tmp private with Firebird's lock
# folder in it. The process inside then keeps its own lock table and changes the held row
# unaware of the holder: the check above must be able to fail. A scratch copy takes the
# damage.
sed -e '/^BindPaths=\/tmp\/firebird/d' -e '/^ExecStartPre=/d' "$UNIT_DIR/$SERVICE" \
    >"$work/$SERVICE"
cp -p "$DATA/patient.fdb" "$DATA/scratch.fdb"
mkfifo "$work/scratch.in"
embedded_isql "$DATA/scratch.fdb" <"$work/scratch.in" >"$work/scratch.out" 2>&1 &
holder_pid=$!
exec 7>"$work/scratch.in"
printf 'SET AUTODDL OFF;\nUPDATE package_test_lock SET v = 1 WHERE id = 1;\nSELECT %s FROM rdb$database;\n' \
    "'holding'" >&7
for _ in $(seq 1 100); do grep -q holding "$work/scratch.out" && break; sleep 0.1; done
"${SANDBOX[@]}" "$work/$SERVICE" env ISC_USER=SYSDBA isql-fb -b -q -ch UTF8 \
    -i "$FBROOT/conflict.sql" "$DATA/scratch.fdb" >"$work/private.out" 2>&1
private_status=$?
printf 'ROLLBACK;\nQUIT;\n' >&7
exec 7>&-
wait "$holder_pid"
holder_pid=
sed 's/^/    private lock folder: /' "$work/private.out"
check "with the lock folder private (the former unit) the same test sees no conflict" \
    bash -c "[ $private_status -eq 0 ] && ! grep -qiE 'lock conflict|deadlock|concurrent' '$work/private.out'"
rm -f "$DATA/scratch.fdb"

# --- over TCP, a private server, the password as the unit's credential ---------------------
# The unit as shipped: a server connection needs no embedded access.
rm -f "$DROP_IN_DIR/embedded-access.conf"
"$REPO/tests/server/firebird_server.sh" start "$SERVER_ROOT" "$TEST_PORT" >"$work/server.log" 2>&1
status=$?
[ "$status" -eq 0 ] || cat "$work/server.log"
require "a private Firebird server answers on 127.0.0.1:$TEST_PORT" test "$status" -eq 0
# make_server_databases [SUFFIX]: the demo's lab and patient databases as labSUFFIX.fdb and
# patientSUFFIX.fdb, made on the embedded engine before the server opens them, with the
# server's own settings.
make_server_databases() {
    local name
    for name in lab patient; do
        env -u ISC_PASSWORD FIREBIRD="$SERVER_ROOT" FIREBIRD_LOCK="$SERVER_ROOT/lock" ISC_USER=SYSDBA \
            isql-fb -b -q -ch UTF8 -i /dev/stdin >>"$work/server.log" 2>&1 <<EOF
CREATE DATABASE '$SERVER_ROOT/$name${1:-}.fdb' DEFAULT CHARACTER SET WIN1251;
INPUT '$REPO/sql/$name.sql';
INPUT '$REPO/sql/demo_${name}_data.sql';
GRANT DOK TO LABUSER;
COMMIT;
EOF
    done
}
make_server_databases
sysdba_password=$(sed -n 's/^ISC_PASSWORD=//p' "$SERVER_ROOT/sysdba.credentials")
# Shell characters, blanks, quotes and a comment sign: taken literally all the way.
password='Lab$ecret `x` "q" '"'s'"' #1;$(true)'
sql_password=${password//\'/\'\'}
env ISC_USER=SYSDBA ISC_PASSWORD="$sysdba_password" isql-fb -b -q -ch UTF8 \
    "127.0.0.1/$TEST_PORT:$SERVER_ROOT/patient.fdb" >>"$work/server.log" 2>&1 <<EOF
ALTER USER LABUSER PASSWORD '$sql_password' USING PLUGIN Srp;
COMMIT;
EOF
check "the test user's password is set on the server" test $? -eq 0
# server_rows [FILE]: the results of the patient database (patient.fdb) on the server.
server_rows() {
    env ISC_USER=SYSDBA ISC_PASSWORD="$sysdba_password" isql-fb -b -q -ch UTF8 \
        "127.0.0.1/$TEST_PORT:$SERVER_ROOT/${1:-patient.fdb}" <<'EOF' | sed -e 's/ *| */|/g' -e 's/ *$//' | grep '|'
SET HEADING OFF;
SELECT b.nom || '|' || t.cod || '|' || p.cod || '|' || b.result
FROM lab_issl_bol b
JOIN sp_lab_issled t ON t.n_lissl = b.n_lissl
JOIN sp_priz_lab_issl p ON p.n_prlab = b.n_prlab
ORDER BY b.nom, t.cod, p.cod;
EOF
}
tcp_before=$(server_rows)
# The network path alone first, on a copy of the patient database: the password the old way,
# in the unit's environment (a drop-in of this test only).
cp "$SERVER_ROOT/patient.fdb" "$SERVER_ROOT/patient-env.fdb"
cp "$SERVER_ROOT/patient.fdb" "$SERVER_ROOT/patient-hand.fdb"
: >"$CONFIG/password"
set_reg_ini "127.0.0.1/$TEST_PORT:$SERVER_ROOT/patient-env.fdb" "127.0.0.1/$TEST_PORT:$SERVER_ROOT/lab.fdb"
sed -i 's/^ISC_USER=.*/ISC_USER=SYSDBA/' "$CONFIG/environment"
printf '[Service]\nEnvironment="ISC_PASSWORD=%s"\n' "$sysdba_password" \
    >"$DROP_IN_DIR/package-test-password.conf"
run_unit "$work/tcp-env.out"
status=$?
rm -f "$DROP_IN_DIR/package-test-password.conf" "$SERVER_ROOT/patient-env.fdb"
[ "$status" -eq 0 ] || cat "$work/tcp-env.out"
check "TCP: the unit's DailyTransfer in its sandbox reaches the server: exit 0" test "$status" -eq 0

# The administrator's way: the user in the environment file, the password as the credential.
printf '%s\n' "$password" >"$CONFIG/password"
sed -i 's/^ISC_USER=.*/ISC_USER=LABUSER/' "$CONFIG/environment"
set_reg_ini "127.0.0.1/$TEST_PORT:$SERVER_ROOT/patient.fdb" "127.0.0.1/$TEST_PORT:$SERVER_ROOT/lab.fdb"
rm -f /var/lib/labtransfer/last-completed-day
run_unit "$work/tcp.out"
status=$?
[ "$status" -eq 0 ] || cat "$work/tcp.out"
check "TCP: the password from the credential, ISC_USER from the environment file: exit 0" \
    test "$status" -eq 0
check "TCP: the six rows of the day's matching tests are copied" \
    test "$(copied_cards "$tcp_before" "$(server_rows)")" = "1001x3 1002x1 1006x2"
check "TCP: the run prints nothing and never the password" \
    bash -c "[ ! -s '$work/tcp.out' ]"

# --- the metrics file, read by the collector's user ------------------------------------------
# Debian's prometheus-node-exporter reads its textfile folder as the user prometheus (here from
# the prometheus package, which brings promtool). A folder of the collector's with group
# labtransfer allowed to write, as DailyTransfer(1) says, the drop-in that lets the scheduled
# run write there, then each kind of run under its own umask: the unit (UMask=0007), a hand
# run as root under umask 077, cron through labtransfer-daily.
metrics_dir=/var/lib/labtransfer-package-test-metrics
metrics_file=$metrics_dir/labtransfer.prom
rm -rf "$metrics_dir"
install -d -o prometheus -g labtransfer -m 0775 "$metrics_dir"
printf '[Service]\nReadWritePaths=%s\n' "$metrics_dir" >"$DROP_IN_DIR/package-test-metrics.conf"
printf 'MetricsFile=%s\n' "$metrics_file" >>"$CONFIG/Reg.INI"
# collector_reads STATUS WHO: the run ended with 0, the file is 0644 and owned by WHO, and
# the collector's user reads that run's metrics from it.
collector_reads() {
    local text
    stat -c '    metrics file: %a %U:%G' "$metrics_file"
    [ "$1" -eq 0 ] && [ "$(stat -c '%a %U' "$metrics_file")" = "644 $2" ] &&
        text=$(setpriv --reuid=prometheus --regid=prometheus --init-groups cat "$metrics_file") &&
        grep -qx 'labtransfer_last_run_exit_status 0' <<<"$text"
}
run_unit "$work/metrics-unit.out"
check "metrics: after the unit's run (UMask=0007) the collector's user reads the file" \
    collector_reads $? labtransfer
(cd / && umask 077 && env -i PATH=/usr/bin:/bin ISC_USER=LABUSER \
    LABTRANSFER_PASSWORD_FILE="$CONFIG/password" DailyTransfer) </dev/null >"$work/metrics-root.out" 2>&1
check "metrics: after a hand run as root under umask 077 the collector's user reads the file" \
    collector_reads $? root
(cd / && env -i PATH=/usr/bin:/bin /usr/sbin/labtransfer-daily) </dev/null >"$work/metrics-cron.out" 2>&1
check "metrics: after a cron run through labtransfer-daily the collector's user reads the file" \
    collector_reads $? labtransfer
sed -i '/^MetricsFile=/d' "$CONFIG/Reg.INI"
rm -f "$DROP_IN_DIR/package-test-metrics.conf"
rm -rf "$metrics_dir"

# --- the configuration check, as the unit would connect -------------------------------------
# Through labtransfer-daily, so with the unit's user, environment file and credential: the
# configuration the runs above used passes; then the patient database loses the role's INSERT
# right and a dictionary code the laboratory used today, and the check names both.
(cd / && /usr/sbin/labtransfer-daily --check) </dev/null >"$work/check-good.out" 2>&1
status=$?
sed 's/^/    --check, as configured: /' "$work/check-good.out"
check "labtransfer-daily --check as configured: exit 0, no FAIL line, LABUSER in role DOK" \
    bash -c "[ $status -eq 0 ] && ! grep -q '^FAIL' '$work/check-good.out' &&
             grep -qE '^ok +patient database: Firebird 3\\..*, user LABUSER, role DOK$' '$work/check-good.out'"
env ISC_USER=SYSDBA ISC_PASSWORD="$sysdba_password" isql-fb -b -q -ch UTF8 \
    "127.0.0.1/$TEST_PORT:$SERVER_ROOT/patient.fdb" >>"$work/server.log" 2>&1 <<'EOF'
REVOKE INSERT ON lab_issl_bol FROM ROLE DOK;
DELETE FROM sp_priz_lab_issl WHERE cod = 203;
COMMIT;
EOF
check_before=$(server_rows)
(cd / && /usr/sbin/labtransfer-daily --check) </dev/null >"$work/check-broken.out" 2>&1
status=$?
sed 's/^/    --check, broken: /' "$work/check-broken.out"
check "--check without the INSERT grant and a dictionary code: exit 1, a FAIL line for each saying what to do" \
    bash -c "[ $status -eq 1 ] &&
             grep -q '^FAIL  patient lab_issl_bol insert: no INSERT right for LABUSER in role DOK .*grant insert on lab_issl_bol to role DOK' '$work/check-broken.out' &&
             grep -q '^FAIL  patient sp_priz_lab_issl: indicator code 203 \"Лейкоциты\" is missing: .*once the code is added' '$work/check-broken.out'"
check "--check writes nothing" test "$(server_rows)" = "$check_before"

# --- labtransfer-daily: the unit's run by hand and from cron --------------------------------
set_reg_ini "127.0.0.1/$TEST_PORT:$SERVER_ROOT/patient-hand.fdb" "127.0.0.1/$TEST_PORT:$SERVER_ROOT/lab.fdb"
rm -f /var/lib/labtransfer/last-completed-day
hand_before=$(server_rows patient-hand.fdb)
# The line the README gave before: root's own environment, so sysdba with LABUSER's password.
(cd / && env -i PATH=/usr/bin:/bin LABTRANSFER_PASSWORD_FILE=$CONFIG/password \
    DailyTransfer --state-directory /var/lib/labtransfer) </dev/null >"$work/former-hand.out" 2>&1
status=$?
check "the former hand-run line passes over the environment file: refused, exit 1" test "$status" -eq 1
# As cron runs it: an empty environment, no terminal.
(cd / && env -i PATH=/usr/bin:/bin SHELL=/bin/sh /usr/sbin/labtransfer-daily) </dev/null \
    >"$work/hand.out" 2>&1
status=$?
[ "$status" -eq 0 ] || cat "$work/hand.out"
check "labtransfer-daily from cron: ISC_USER from the environment file, the credential: exit 0, silent" \
    bash -c "[ $status -eq 0 ] && [ ! -s '$work/hand.out' ]"
check "labtransfer-daily copies the six rows of the day's matching tests" \
    test "$(copied_cards "$hand_before" "$(server_rows patient-hand.fdb)")" = "1001x3 1002x1 1006x2"
check "labtransfer-daily ran as labtransfer: its day in /var/lib/labtransfer, owned by labtransfer" \
    test "$(stat -c %U /var/lib/labtransfer/last-completed-day 2>/dev/null)" = labtransfer
check "labtransfer-daily leaves no copy of the credential behind" \
    bash -c "! ls -d /run/labtransfer-credentials.* >/dev/null 2>&1"
# Killed with SIGKILL (its whole process group) while it copies the credentials, held there by
# a second credential read from a FIFO: nothing of it runs to remove its copy. The next start
# removes that copy and nothing else of the kind: a link, a file, a folder of another owner, one
# of another name and one a live run holds locked all stay.
mkfifo "$work/credential.fifo"
printf '[Service]\nLoadCredential=blocker:%s\n' "$work/credential.fifo" \
    >"$DROP_IN_DIR/package-test-blocker.conf"
setsid /usr/sbin/labtransfer-daily --version </dev/null >/dev/null 2>&1 &
killed_pid=$!
stale=
for _ in $(seq 1 100); do
    stale=$(ls -d /run/labtransfer-credentials.?????? 2>/dev/null)
    [ -n "$stale" ] && [ -e "$stale/password" ] && break
    sleep 0.1
done
kill -KILL -- "-$killed_pid" 2>/dev/null
wait "$killed_pid" 2>/dev/null
rm -f "$DROP_IN_DIR/package-test-blocker.conf"
check "labtransfer-daily killed with SIGKILL leaves its copy of the password under /run" \
    test -n "$stale" -a -e "$stale/password"
mkdir -p "$work/linked"
: >"$work/linked/kept"
planted=(/run/labtransfer-credentials.Linked /run/labtransfer-credentials.AFile1
    /run/labtransfer-credentials.Nobody /run/labtransfer-credentials.toolong1
    /run/labtransfer-credentials.Locked)
ln -s "$work/linked" /run/labtransfer-credentials.Linked
: >/run/labtransfer-credentials.AFile1
install -d -o nobody -m 0700 /run/labtransfer-credentials.Nobody
mkdir /run/labtransfer-credentials.toolong1 /run/labtransfer-credentials.Locked
flock /run/labtransfer-credentials.Locked sleep 60 &
locker_pid=$!
for _ in $(seq 1 50); do flock -n /run/labtransfer-credentials.Locked true || break; sleep 0.1; done
(cd / && /usr/sbin/labtransfer-daily --version) </dev/null >"$work/after-kill.out" 2>&1
status=$?
kept=$(for f in "${planted[@]}"; do [ -e "$f" ] || [ -L "$f" ] && echo "$f"; done | wc -l)
check "the next start removes the killed run's copy and leaves every other thing of that name: exit $status" \
    bash -c "[ $status -eq 0 ] && [ -n '$stale' ] && ! [ -e '$stale' ] && [ $kept -eq ${#planted[@]} ] &&
             [ -e '$work/linked/kept' ]"
kill "$locker_pid" 2>/dev/null
wait "$locker_pid" 2>/dev/null
rm -rf "${planted[@]}"
# By hand, with an option passed on: the second run that day copies nothing and says so.
(cd / && /usr/sbin/labtransfer-daily --verbose) </dev/null >"$work/hand-verbose.out" 2>&1
status=$?
check "labtransfer-daily --verbose: exit 0 and the summary line" \
    bash -c "[ $status -eq 0 ] && grep -q '^DailyTransfer: run completed: .*tests copied 0' '$work/hand-verbose.out'"
setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/sbin/labtransfer-daily >"$work/hand-user.out" 2>&1
status=$?
check "labtransfer-daily refuses to run as another user than root, saying why" \
    bash -c "[ $status -eq 1 ] && grep -q 'run as root' '$work/hand-user.out'"
rm -f "$SERVER_ROOT/patient-hand.fdb"
# A wrong password is refused by the server: the credential really is what is used.
printf 'wrong\n' >"$CONFIG/password"
run_unit "$work/wrong.out"
status=$?
check "TCP: a wrong password in the credential fails the run with exit 1" test "$status" -eq 1
# The refusal names the file the administrator wrote, never systemd's copy under /run.
sed 's/^/    wrong password: /' "$work/wrong.out"
check "TCP: the refused login names $CONFIG/password, not the copy under /run" \
    bash -c "grep -qF 'with the password from the file $CONFIG/password (LoadCredential=password): the password is wrong' '$work/wrong.out' &&
             ! grep -q '/run/' '$work/wrong.out'"
: >"$CONFIG/password"
run_unit "$work/no-password.out"
status=$?
sed 's/^/    password file as installed: /' "$work/no-password.out"
check "TCP: with the password file as installed (empty) the refusal names it: exit $status" \
    bash -c "[ $status -eq 1 ] &&
             grep -qF 'without a password: the file $CONFIG/password (LoadCredential=password) holds none' '$work/no-password.out'"
"$REPO/tests/server/firebird_server.sh" stop "$SERVER_ROOT" >/dev/null 2>&1
: >"$CONFIG/password"
sed -i 's/^ISC_USER=.*/ISC_USER=sysdba/' "$CONFIG/environment"

# --- the error report: server install and desktop install ----------------------------------
set_reg_ini "$DATA/patient.fdb" "$DATA/missing.fdb"
(cd / && env -i PATH=/usr/bin:/bin FIREBIRD="$FBROOT" ISC_USER=SYSDBA QT_QPA_PLATFORM=offscreen \
    DISPLAY=:97 timeout 20 DailyTransfer >"$work/headless-report.out" 2>&1)
status=$?
check "server install, a display set: the error report on standard error, exit 1" \
    bash -c "[ $status -eq 1 ] && grep -q '^Exception ' '$work/headless-report.out'"

dpkg -i "$window" </dev/null >"$work/dpkg-window.log" 2>&1 || apt-get -f install -y -q >>"$work/dpkg-window.log" 2>&1
installed labtransfer-range || cat "$work/dpkg-window.log"
require "dpkg -i labtransfer-range installs the window package" installed labtransfer-range
check "/usr/bin/RangeTransfer is a link to $PROGRAM_DIR/RangeTransfer" \
    test "$(readlink -f /usr/bin/RangeTransfer)" = "$PROGRAM_DIR/RangeTransfer"
check "RangeTransfer finds every linked library" \
    bash -c "! ldd $PROGRAM_DIR/RangeTransfer | grep -q 'not found'"
# With a display the box waits for someone to press OK: the program has loaded the box's
# module and waits in its event loop, with nothing on standard error.
(cd / && exec env -i PATH=/usr/bin:/bin FIREBIRD="$FBROOT" ISC_USER=SYSDBA \
    QT_QPA_PLATFORM=offscreen DISPLAY=:97 DailyTransfer) >"$work/desktop-report.out" 2>&1 &
box_pid=$!
waits_for_input "$box_pid" maps error_report_box.so
status=$?
kill -KILL "$box_pid" 2>/dev/null
wait "$box_pid" 2>/dev/null
check "desktop install, a display answering: the box waits for OK, nothing on standard error" \
    bash -c "[ $status -eq 0 ] && ! grep -q '^Exception ' '$work/desktop-report.out'"
set_reg_ini "$DATA/patient.fdb" "$DATA/lab.fdb"
env FIREBIRD="$FBROOT" ISC_USER=SYSDBA QT_QPA_PLATFORM=offscreen RangeTransfer >"$work/range.out" 2>&1 &
range_pid=$!
# Waiting for the operator: both databases attached (the laboratory's is the second) and the
# window's event loop waiting for input.
waits_for_input "$range_pid" opens "$DATA/lab.fdb"
status=$?
# SIGKILL: the client library catches SIGTERM to shut its connections down.
kill -KILL "$range_pid" 2>/dev/null
wait "$range_pid" 2>/dev/null
[ "$status" -eq 0 ] || cat "$work/range.out"
check "installed RangeTransfer starts and waits for the operator" test "$status" -eq 0
check "man -l renders RangeTransfer(1) without a warning" \
    bash -c "man --warnings -l $range_man_dir/RangeTransfer.1.gz 2>&1 >/dev/null | (! grep .)"
man_text "$range_man_dir/RangeTransfer.1.gz" >"$work/RangeTransfer.man"
(cd / && env -i PATH=/usr/bin:/bin RangeTransfer --help >"$work/range.help" 2>&1)
status=$?
missing=
for word in $(help_names "$work/range.help") SYNOPSIS ENVIRONMENT FILES EXAMPLES; do
    grep -qF -- "$word" "$work/RangeTransfer.man" || missing+=" $word"
done
[ -n "$missing" ] && echo "named by --help, not in RangeTransfer(1):$missing"
check "RangeTransfer --help exits 0 and RangeTransfer(1) names everything it names" \
    bash -c "[ $status -eq 0 ] && [ -z '$missing' ]"
check_table_items RangeTransfer "$work/range.help" "$work/RangeTransfer.man" keys options variables
check "bash completes every option of RangeTransfer --help" check_completion RangeTransfer "$work/range.help"
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$DESKTOP"
icon=$(sed -n 's/^Icon=//p' "$DESKTOP")
check "the desktop entry's icon ($icon) is installed by the package" \
    bash -c "dpkg -L labtransfer-range | grep -qE '/icons/hicolor/.*/$icon\\.(svg|png)$'"
check "the desktop entry has Russian and English names" \
    bash -c "grep -q '^Name=' $DESKTOP && grep -q '^Name\[ru\]=' $DESKTOP &&
             grep -q '^Comment=' $DESKTOP && grep -q '^Comment\[ru\]=' $DESKTOP"

# --- failure handlers ----------------------------------------------------------------------
check "as shipped the journal's failure handler alone is active" \
    test "$(run-parts --test "$CONFIG/on-failure.d" | xargs)" = "$CONFIG/on-failure.d/10-journal-err"
for handler in journal-err mail; do
    check "the handler $handler is a valid shell script" sh -n "$PROGRAM_DIR/handlers/$handler"
done
# What the handlers call, recorded: logger, journalctl (which answers with one line) and
# sendmail, first in PATH.
mkdir -p "$work/bin"
for tool in logger journalctl; do
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>%s\n' "$work/$tool.log" >"$work/bin/$tool"
done
printf 'echo "a line of the failed run"\n' >>"$work/bin/journalctl"
printf '#!/bin/sh\ncat >>%s\n' "$work/mail.out" >"$work/bin/sendmail"
chmod 0755 "$work/bin/"*
cat >"$CONFIG/on-failure.d/10-record" <<EOF
#!/bin/sh
printf '%s|%s|%s\n' "\$1" "\$2" "\$3" >>$work/handler.log
EOF
chmod 0755 "$CONFIG/on-failure.d/10-record"
cp "$CONFIG/on-failure.d/10-record" "$CONFIG/on-failure.d/20-record.dpkg-old"
printf '#!/bin/sh\necho not executable >>%s\n' "$work/handler.log" >"$CONFIG/on-failure.d/30-plain"
# The template's ExecStart for the service's name, with the variables systemd 252 gives an
# OnFailure= unit.
template_command=$(sed -n 's/^ExecStart=//p' "$UNIT_DIR/labtransfer-on-failure@.service" |
    sed "s/%i/$SERVICE/")
invocation=0123456789abcdef0123456789abcdef
env PATH="$work/bin:$PATH" MONITOR_SERVICE_RESULT=exit-code MONITOR_EXIT_CODE=exited \
    MONITOR_EXIT_STATUS=75 MONITOR_UNIT=$SERVICE MONITOR_INVOCATION_ID=$invocation \
    $template_command >"$work/on-failure.out" 2>&1
env PATH="$work/bin:$PATH" MONITOR_SERVICE_RESULT=timeout MONITOR_EXIT_CODE=killed \
    MONITOR_EXIT_STATUS=15 MONITOR_UNIT=$SERVICE MONITOR_INVOCATION_ID=$invocation \
    $template_command >>"$work/on-failure.out" 2>&1
check "the failure handlers get the unit's name, exit status (or the result) and invocation id" \
    test "$(cat "$work/handler.log" 2>/dev/null | xargs)" = "$SERVICE|75|$invocation $SERVICE|timeout|$invocation"
check "the shipped journal handler writes one line at err per failure, naming the unit and status" \
    bash -c "[ \"\$(grep -c -- '-p daemon.err -t labtransfer $SERVICE failed with exit status' '$work/logger.log')\" -eq 2 ] &&
             grep -q 'exit status 75 (some tests were not copied' '$work/logger.log'"
check "without its link the mail handler sends nothing" test ! -e "$work/mail.out"
# Without a journal (a container: no syslog socket at /dev/log) logger drops a line and still
# succeeds: the handler's line must reach its standard error instead, and the handler fail.
unshare -m --propagation private sh -c '[ ! -e /dev/log ] || mount --bind /dev/null /dev/log
    exec "$@"' sh "$PROGRAM_DIR/handlers/journal-err" "$SERVICE" 75 "$invocation" \
    >"$work/no-log.out" 2>"$work/no-log.err"
status=$?
check "without /dev/log the journal handler's line goes to standard error, and it fails" \
    bash -c "[ $status -ne 0 ] && grep -q '^labtransfer: $SERVICE failed with exit status 75 (some tests were not copied' '$work/no-log.err'"
# The one line that turns the mail on, as DailyTransfer(1) gives it.
mail_line=$(sed -n 's/^\s*\(ln -s \/usr\/lib\/labtransfer\/handlers\/mail .*\)/\1/p' "$work/DailyTransfer.man" | head -n 1)
check "DailyTransfer(1) gives the line that turns the mail on" test -n "$mail_line"
$mail_line
env PATH="$work/bin:$PATH" MONITOR_SERVICE_RESULT=exit-code MONITOR_EXIT_CODE=exited \
    MONITOR_EXIT_STATUS=75 MONITOR_UNIT=$SERVICE MONITOR_INVOCATION_ID=$invocation \
    $template_command >>"$work/on-failure.out" 2>&1
sed 's/^/    mail: /' "$work/mail.out" 2>/dev/null
check "the mail goes to root with the journal lines of the failed run alone (its invocation id)" \
    bash -c "grep -qx 'To: root' '$work/mail.out' && grep -qx 'a line of the failed run' '$work/mail.out' &&
             grep -q '_SYSTEMD_INVOCATION_ID=$invocation + INVOCATION_ID=$invocation' '$work/journalctl.log' &&
             ! grep -qE -- '(^| )(-n|-u) ' '$work/journalctl.log'"
# The test's own handlers go; the shipped one stays, as does the mail link for purge below.
rm -f "$CONFIG/on-failure.d/10-record" "$CONFIG/on-failure.d/20-record.dpkg-old" "$CONFIG/on-failure.d/30-plain"

# --- remove, reinstall, purge ----------------------------------------------------------------
# A reinstall over the installed packages keeps the administrator's files and asks nothing.
printf 'kept\n' >"$CONFIG/password"
cp -p "$CONFIG/password" "$work/password.edited"
cp "$CONFIG/Reg.INI" "$work/Reg.INI.edited"
dpkg -i "$headless" "$window" </dev/null >"$work/reinstall.log" 2>&1
status=$?
[ "$status" -eq 0 ] || cat "$work/reinstall.log"
check "dpkg -i again over the installed packages, without a question" test "$status" -eq 0
check "the edited Reg.INI and the password survive, the password still 0600 root:root" \
    bash -c "cmp -s '$work/Reg.INI.edited' $CONFIG/Reg.INI && cmp -s '$work/password.edited' $CONFIG/password &&
             [ \"\$(stat -c '%a %U:%G' $CONFIG/password)\" = '600 root:root' ]"
check "the timer is still not enabled" bash -c "! test -L $enabled_link"

# Removed and reinstalled while not enabled: still not enabled.
apt-get remove -y -q labtransfer-range labtransfer >"$work/remove0.log" 2>&1
dpkg -i "$headless" </dev/null >>"$work/remove0.log" 2>&1
check "a disabled timer stays disabled across remove and reinstall" \
    bash -c "! test -L $enabled_link"

# The administrator enables the timer.
systemctl enable "$TIMER" >"$work/enable.log" 2>&1 || deb-systemd-helper enable "$TIMER" >>"$work/enable.log" 2>&1
require "the administrator enables the timer" test -L "$enabled_link"
dpkg -i "$headless" </dev/null >"$work/upgrade.log" 2>&1
timer_file=$(readlink -f "$UNIT_DIR/$TIMER")
check "an enabled timer stays enabled across a reinstall (an upgrade)" \
    test "$(readlink -f "$enabled_link")" = "$timer_file"
files=$(dpkg -L labtransfer | while read -r f; do [ -d "$f" ] || echo "$f"; done)
apt-get remove -y -q labtransfer >"$work/remove.log" 2>&1
status=$?
check "apt-get remove labtransfer" test "$status" -eq 0
check "removal leaves the program out, the configuration in" \
    bash -c "! test -e $PROGRAM_DIR/DailyTransfer && ! test -e /usr/bin/DailyTransfer &&
             test -f $CONFIG/Reg.INI && test -f $CONFIG/password && test -f $CONFIG/environment"
# As with every Debian service: the enable link stays (dangling, which systemd passes over)
# so that a reinstall knows the administrator's choice.
check "removal keeps the timer's enable link for a reinstall" test -L "$enabled_link"
dpkg -i "$headless" </dev/null >"$work/reinstall2.log" 2>&1
status=$?
check "reinstall after remove: exit 0" test "$status" -eq 0
check "after remove and reinstall the timer is enabled, and not masked" \
    bash -c "[ \"\$(readlink -f $enabled_link)\" = '$timer_file' ] && ! test -L /etc/systemd/system/$TIMER"
check "after remove and reinstall the password is still there" cmp -s "$work/password.edited" "$CONFIG/password"

files=$(printf '%s\n%s\n' "$files" "$(dpkg -L labtransfer | while read -r f; do [ -d "$f" ] || echo "$f"; done)" | sort -u)
# A handler of the administrator's own, beside the package's and the mail link made above.
printf '#!/bin/sh\nexit 0\n' >"$CONFIG/on-failure.d/90-site"
chmod 0755 "$CONFIG/on-failure.d/90-site"

# --- what the runs wrote, for the purge ----------------------------------------------------
# Two runs with the report folder and the metrics file where the shipped Reg.INI suggests them
# (as root, as an administrator's run by hand is), and a file of the administrator's in each of
# the package's two folders.
metrics_dir=/var/lib/prometheus/node-exporter
metrics_file=$metrics_dir/labtransfer.prom
made_metrics_dir=
[ -d "$metrics_dir" ] || { mkdir -p "$metrics_dir" && made_metrics_dir=yes; }
printf 'ReportDirectory=/var/lib/labtransfer/reports\nMetricsFile=%s\n' "$metrics_file" >>"$CONFIG/Reg.INI"
status=0
for _ in 1 2; do
    (cd / && env -i PATH=/usr/bin:/bin FIREBIRD="$FBROOT" ISC_USER=SYSDBA DailyTransfer) </dev/null \
        >>"$work/reports-run.out" 2>&1 || status=$?
done
printf 'the site notes\n' >/var/lib/labtransfer/site-notes.txt
printf 'how to read the reports\n' >/var/lib/labtransfer/reports/README.txt
reports_before=$(find /var/lib/labtransfer/reports -name '*.csv' | wc -l)
check "a run by hand leaves its report in /var/lib/labtransfer/reports and the metrics file ($reports_before reports)" \
    bash -c "[ $status -eq 0 ] && [ $reports_before -ge 2 ] && grep -q '^labtransfer_last_run_exit_status 0$' '$metrics_file'"
# The shipped alerting rules watch only what a run writes.
missing=
for name in $(grep -oE 'labtransfer_[a-z_]+' "$work/rules/labtransfer.rules.yml" | sort -u); do
    grep -q "^$name " "$metrics_file" || missing+=" $name"
done
check "every metric the shipped alerting rules watch is one the run writes" \
    bash -c "[ -z '$missing' ] && [ -f '$work/rules/labtransfer.rules.yml' ]"

dpkg --purge labtransfer >"$work/purge.log" 2>&1
status=$?
[ "$status" -eq 0 ] || cat "$work/purge.log"
check "dpkg --purge labtransfer" test "$status" -eq 0
check "purge keeps the handlers the administrator added, and dpkg says the folder was left" \
    bash -c "[ \"\$(find $CONFIG -mindepth 1 | sort | xargs)\" = '$CONFIG/on-failure.d $CONFIG/on-failure.d/50-mail $CONFIG/on-failure.d/90-site' ] &&
             grep -q \"directory '$CONFIG/on-failure.d' not empty so not removed\" '$work/purge.log'"
grep 'not empty' "$work/purge.log" | sed 's/^/    /'
grep '^labtransfer: \|^  /var/lib/labtransfer' "$work/purge.log" | sed 's/^/    /'
check "purge removes the runs' reports and metrics file, keeps the administrator's files and names them" \
    bash -c "[ \"\$(find /var/lib/labtransfer -mindepth 1 | sort | xargs)\" = '/var/lib/labtransfer/reports /var/lib/labtransfer/reports/README.txt /var/lib/labtransfer/site-notes.txt' ] &&
             ! test -e '$metrics_file' &&
             grep -q '^labtransfer: purge removed the run.s state, $reports_before reports and the metrics file $metrics_file$' '$work/purge.log' &&
             grep -qx '  /var/lib/labtransfer/reports/README.txt' '$work/purge.log' &&
             grep -qx '  /var/lib/labtransfer/site-notes.txt' '$work/purge.log'"
rm -rf /var/lib/labtransfer "$metrics_file"
[ -z "$made_metrics_dir" ] || rmdir "$metrics_dir" 2>/dev/null
rm -rf "$CONFIG"
left=$(for f in $files; do if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done
    for f in "$CONFIG" /var/lib/labtransfer /var/lib/private/labtransfer "$enabled_link" \
        "/etc/systemd/system/$TIMER" /var/lib/systemd/deb-systemd-helper-enabled/$TIMER.dsh-also \
        /var/lib/systemd/deb-systemd-helper-enabled/timers.target.wants/$TIMER \
        /var/lib/systemd/deb-systemd-helper-masked/$TIMER; do
        if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi
    done)
[ -n "$left" ] && echo "left behind: $left"
check "purge leaves no file of the package, no configuration, state or timer link" test -z "$left"
# By the program file, not the name: builds elsewhere on the machine run programs of that name.
none_of_the_packages_running() {
    ! for exe in /proc/[0-9]*/exe; do readlink "$exe" 2>/dev/null; done | grep "^$PROGRAM_DIR/"
}
check "nothing of the packages is left running" none_of_the_packages_running
check "dpkg no longer knows labtransfer or labtransfer-range" \
    bash -c "! dpkg-query -W -f='\${db:Status-Status}\n' labtransfer labtransfer-range 2>/dev/null | grep -qvx not-installed"

# --- an upgrade from the former single package (optional) ---------------------------------
# LABTRANSFER_UPGRADE_FROM names a .deb of the package that held both programs and kept the
# password in /etc/labtransfer/credentials (build it with scripts/build_package.sh of an
# earlier commit). Not run by default: it needs that second build.
if [ -n "${LABTRANSFER_UPGRADE_FROM:-}" ]; then
    dpkg -i "$LABTRANSFER_UPGRADE_FROM" </dev/null >"$work/former.log" 2>&1 ||
        apt-get -f install -y -q >>"$work/former.log" 2>&1
    require "the former package installs" installed labtransfer
    printf 'ISC_USER=sysdba\nISC_PASSWORD=Old$pw x "q"\n' >"$CONFIG/credentials"
    systemctl enable "$TIMER" >/dev/null 2>&1
    apt-get install -y -q "$headless" "$window" >"$work/upgrade-former.log" 2>&1
    status=$?
    check "upgrade from the former package to both packages: exit 0" test "$status" -eq 0
    check "the upgrade moves the password over literally and removes the former file" \
        bash -c "[ \"\$(cat $CONFIG/password)\" = 'Old\$pw x \"q\"' ] && ! test -e $CONFIG/credentials &&
                 [ \"\$(stat -c '%a %U' $CONFIG/password)\" = '600 root' ]"
    check "after the upgrade the timer is still enabled and RangeTransfer still there" \
        bash -c "test -L $enabled_link && test -x $PROGRAM_DIR/RangeTransfer"
    purge_all
    check "purge after the upgrade leaves no configuration and no timer link" \
        bash -c "! test -e $CONFIG && ! test -L $enabled_link"
fi

# --- an unattended upgrade from 1.0.0-1 ----------------------------------------------------
# As an administrator left 1.0.0-1: Reg.INI and the environment file edited (dpkg's conffiles
# then, and Reg.INI's shipped copy has changed since), the password in the former credentials
# file, quoted and escaped as systemd reads it, beside the empty password file 1.0.0-1 made.
wait "$old_build_pid" 2>/dev/null
old_build_pid=
old_deb=$(grep '/labtransfer_1\.0\.0-1_[^/]*\.deb$' "$old_build/debs" 2>/dev/null)
[ -f "$old_deb" ] || tail -n 20 "$old_build/build.log" 2>/dev/null
require "the labtransfer .deb of 1.0.0-1 is built from ${upgrade_commit:-(no commit: a shallow clone?)}^" test -f "$old_deb"
"$REPO/tests/server/firebird_server.sh" start "$SERVER_ROOT" "$TEST_PORT" >>"$work/server.log" 2>&1
require "the private Firebird server answers again" test $? -eq 0
make_server_databases -upgrade
sysdba_password=$(sed -n 's/^ISC_PASSWORD=//p' "$SERVER_ROOT/sysdba.credentials")
upgrade_password='Mig1 "pw" $x\y'
env ISC_USER=SYSDBA ISC_PASSWORD="$sysdba_password" isql-fb -b -q -ch UTF8 \
    "127.0.0.1/$TEST_PORT:$SERVER_ROOT/patient-upgrade.fdb" >>"$work/server.log" 2>&1 <<EOF
ALTER USER LABUSER PASSWORD '$upgrade_password' USING PLUGIN Srp;
COMMIT;
EOF
purge_all
dpkg -i "$old_deb" </dev/null >"$work/old-install.log" 2>&1
require "1.0.0-1 installs" test "$(dpkg-query -W -f='${Version} ${db:Status-Status}' labtransfer 2>/dev/null)" = "1.0.0-1 installed"
set_reg_ini "127.0.0.1/$TEST_PORT:$SERVER_ROOT/patient-upgrade.fdb" "127.0.0.1/$TEST_PORT:$SERVER_ROOT/lab-upgrade.fdb"
sed -i 's/^ISC_USER=.*/ISC_USER=LABUSER/' "$CONFIG/environment"
cp -p "$CONFIG/Reg.INI" "$CONFIG/environment" "$work/"
printf 'ISC_USER=LABUSER\nISC_PASSWORD="Mig1 \\"pw\\" \\$x\\y"\n' >"$CONFIG/credentials"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$headless" </dev/null \
    >"$work/upgrade-1.0.0-1.log" 2>&1
status=$?
[ "$status" -eq 0 ] || tail -n 20 "$work/upgrade-1.0.0-1.log" | sed 's/^/    apt-get: /'
check "DEBIAN_FRONTEND=noninteractive apt-get install -y over 1.0.0-1 with an edited Reg.INI: exit 0, nothing asked" \
    bash -c "[ $status -eq 0 ] && [ \"\$(dpkg-query -W -f='\${Version}' labtransfer)\" = '$(deb_field "$headless" Version)' ]"
check "the upgrade keeps the edited Reg.INI and environment file as they were" \
    bash -c "cmp -s '$work/Reg.INI' $CONFIG/Reg.INI && cmp -s '$work/environment' $CONFIG/environment"
check "the upgrade moves the quoted password over without its quotes and removes the former file" \
    bash -c "[ \"\$(cat $CONFIG/password)\" = '$upgrade_password' ] && ! test -e $CONFIG/credentials &&
             [ \"\$(stat -c '%a %U' $CONFIG/password)\" = '600 root' ]"
(cd / && /usr/sbin/labtransfer-daily --check) </dev/null >"$work/check-upgraded.out" 2>&1
status=$?
[ "$status" -eq 0 ] || sed 's/^/    --check after the upgrade: /' "$work/check-upgraded.out"
check "after the upgrade labtransfer-daily --check logs in with the moved password: exit 0" \
    bash -c "[ $status -eq 0 ] && ! grep -q '^FAIL' '$work/check-upgraded.out'"
purge_all
"$REPO/tests/server/firebird_server.sh" stop "$SERVER_ROOT" >/dev/null 2>&1

finish
