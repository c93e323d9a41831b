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
# shellcheck source=scripts/shell_helpers.sh
. "$REPO/scripts/shell_helpers.sh"
PROGRAM="$1/daily/DailyTransfer"
DEMO="$REPO/demo"

[ -x "$PROGRAM" ] || die "$PROGRAM is missing; build the DailyTransfer target first"
need_command isql-fb firebird3.0-utils

# DailyTransfer runs on the embedded engine as isql does: the user name trusted, no
# password, the installed configuration whatever FIREBIRD a caller's shell points at.
export ISC_USER=SYSDBA
unset ISC_PASSWORD FIREBIRD

isql() {
    embedded_isql "$@"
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
make_demo_database "$DEMO" lab
make_demo_database "$DEMO" patient
cp "$PROGRAM" "$DEMO/DailyTransfer"
write_reg_ini "$DEMO/Reg.INI" "$DEMO/patient.fdb" "$DEMO/lab.fdb"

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
