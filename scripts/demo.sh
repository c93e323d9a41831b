#!/bin/bash
# Shows a daily run end to end on demonstration data.
#
#   scripts/demo.sh BUILD_DIR
#
# Builds demo/lab.fdb and demo/patient.fdb (under the repository root) from sql/,
# puts BUILD_DIR/daily/DailyTransfer beside them with a Reg.INI naming both files,
# runs it once on the embedded engine and shows what it copied. Nothing is built here:
# build DailyTransfer first.

set -euo pipefail

[ $# -eq 1 ] || {
    echo "usage: scripts/demo.sh BUILD_DIR" >&2
    exit 2
}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PROGRAM="$1/daily/DailyTransfer"
DEMO="$REPO/demo"
SQL="$REPO/sql"

[ -x "$PROGRAM" ] || {
    echo "demo.sh: $PROGRAM is missing; build the DailyTransfer target first" >&2
    exit 1
}
command -v isql-fb >/dev/null || {
    echo "demo.sh: isql-fb is missing (Debian package firebird3.0-utils)" >&2
    exit 1
}

# The embedded engine trusts the user name and wants no password; the installed
# configuration is used, whatever FIREBIRD a caller's shell may point at.
export ISC_USER=SYSDBA
unset ISC_PASSWORD FIREBIRD

isql() {
    isql-fb -b -q -ch UTF8 "$@"
}

make_database() {
    local name=$1
    isql -i /dev/stdin <<EOF
CREATE DATABASE '$DEMO/$name.fdb' DEFAULT CHARACTER SET WIN1251;
INPUT '$SQL/$name.sql';
INPUT '$SQL/demo_${name}_data.sql';
COMMIT;
EOF
}

show_copied() {
    isql "$DEMO/patient.fdb" <<'EOF'
SELECT b.n_isbol, b.date_issled, b.nom,
       CAST(k.fam AS VARCHAR(12)) AS fam, CAST(k.Imja AS VARCHAR(10)) AS imja,
       CAST(t.name AS VARCHAR(26)) AS test_type, CAST(p.name AS VARCHAR(12)) AS indicator,
       CAST(b.result AS VARCHAR(14)) AS result
FROM lab_issl_bol b
LEFT JOIN karta k ON k.nom = b.nom
LEFT JOIN sp_lab_issled t ON t.n_lissl = b.n_lissl
LEFT JOIN sp_priz_lab_issl p ON p.n_prlab = b.n_prlab
ORDER BY b.n_isbol;
SELECT COUNT(*) AS result_rows FROM lab_issl_bol;
EOF
}

rm -rf "$DEMO"
mkdir -p "$DEMO"
make_database lab
make_database patient
cp "$PROGRAM" "$DEMO/DailyTransfer"
printf '[options]\nDBPath=%s\nDBPath_lab=%s\n' "$DEMO/patient.fdb" "$DEMO/lab.fdb" \
    >"$DEMO/Reg.INI"

echo "=== Laboratory tests in $DEMO/lab.fdb (today is $(date +%F) here; the server's day counts)"
isql "$DEMO/lab.fdb" <<'EOF'
SELECT i.n_issled, i.dat_issled, i.nom, CAST(i.fam AS VARCHAR(12)) AS fam,
       CAST(i.Imja AS VARCHAR(10)) AS imja, CAST(i.Otch AS VARCHAR(12)) AS otch,
       (SELECT COUNT(*) FROM lab_issl_bol b WHERE b.n_issled = i.n_issled
           AND b.result IS NOT NULL) AS results
FROM issled i ORDER BY i.n_issled;
EOF

echo "=== Patient database lab_issl_bol before the run"
show_copied

echo "=== Running $DEMO/DailyTransfer"
set +e
(cd "$DEMO" && ./DailyTransfer)
status=$?
set -e
echo "DailyTransfer exit status: $status"

echo "=== Patient database lab_issl_bol after the run"
show_copied
exit "$status"
