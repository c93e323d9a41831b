#!/bin/bash
# Installs what building, running and testing need, from Debian's packages (run as root).
# Firebird: the client library (loaded at run time), the embedded engine, the server for
# the network tests, ibase.h and isql. Qt 6 Widgets for the window and the error box.
set -euo pipefail

packages=(
    build-essential cmake clang-format
    libgtest-dev libgmock-dev
    libfbclient2 firebird3.0-server-core firebird3.0-server firebird3.0-utils firebird-dev
    qt6-base-dev fonts-liberation
    xvfb xauth libx11-dev
    desktop-file-utils
    # The Debian packages: building them, checking them, and the package test (systemd for
    # systemd-analyze and deb-systemd-helper, man-db for man -l, util-linux for the sandbox).
    debhelper dpkg-dev lintian scdoc systemd man-db util-linux python3-seccomp
    # promtool, which checks the metrics file as prometheus-node-exporter reads it.
    prometheus
    # A single-byte Turkish locale, for the test that parameter names fold the same under it.
    locales
    # The check of the documents' links (scripts/check_doc_links.py).
    python3
)

# Made once; localedef needs the locales package.
need_turkish_locale() {
    [ "$(id -u)" -eq 0 ] && command -v localedef >/dev/null &&
        ! locale -a 2>/dev/null | grep -qi '^tr_TR\.iso88599$'
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    if need_turkish_locale; then localedef -i tr_TR -f ISO-8859-9 tr_TR.ISO-8859-9 || true; fi
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "install_deps.sh: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
if need_turkish_locale; then localedef -i tr_TR -f ISO-8859-9 tr_TR.ISO-8859-9 || true; fi
# Installing the server package may start the machine's own server; the tests never use it
# (they start a private one on another port), so it is left as the package set it up.
