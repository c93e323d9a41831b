#!/bin/bash
# Checks that each folder of the code includes only what its layer may use:
#
#   daily/, range_window/ (the programs)  ->  transfer/  ->  ibx/  ->  platform/
#   bench/ (the benchmark)                ->  daily/ and everything below it
#   docgen/ (the documents' generator)    ->  the programs' command lines and everything below
#
# A folder may include its own headers and those of the layers below it, never those of a
# layer above or beside it. Qt belongs to range_window/ and to the box half of the error
# report (platform/error_report_box*) alone; ibase.h to ibx/ alone, the one layer that
# speaks to the client library. Prints one line per offending include and exits 1 when there
# is any; run by scripts/run_tests.sh.
#
#   scripts/check_layers.sh [SOURCE_DIR]
set -euo pipefail
REPO=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
# shellcheck source=scripts/shell_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/shell_helpers.sh"

# The rank of each folder; a folder includes folders of a lower rank only, and its own.
declare -A rank=([platform]=0 [ibx]=1 [transfer]=2 [daily]=3 [range_window]=3 [bench]=4 [docgen]=4)
qt_allowed() {
    [[ $1 == range_window/* || $1 == platform/error_report_box* ]]
}

offences=0
offence() {
    echo "$1: $2 ($3)"
    offences=$((offences + 1))
}

for folder in "${!rank[@]}"; do
    [ -d "$REPO/$folder" ] || die "no folder $folder/ in $REPO"
    while IFS= read -r -d '' file; do
        relative=${file#"$REPO/"}
        line_number=0
        while IFS= read -r line; do
            line_number=$((line_number + 1))
            [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+) ]] || continue
            bracket=${BASH_REMATCH[1]}
            header=${BASH_REMATCH[2]}
            if [ "$bracket" = '<' ]; then close='>'; else close='"'; fi
            where="$relative:$line_number: #include $bracket$header$close"
            if [ "$bracket" = '<' ]; then
                if [[ $header =~ ^Q[A-Za-z]*(/|$) ]] && ! qt_allowed "$relative"; then
                    offence "$where" "Qt" "only range_window/ and the error report's box use Qt"
                elif [ "$header" = ibase.h ] && [ "$folder" != ibx ]; then
                    offence "$where" "client API" "only ibx/ speaks to the client library"
                fi
                continue
            fi
            [[ $header == */* ]] || continue # a header of the same folder
            target=${header%%/*}
            [ -n "${rank[$target]+set}" ] || continue
            if [ "$target" != "$folder" ] && [ "${rank[$target]}" -ge "${rank[$folder]}" ]; then
                offence "$where" "layer" "$folder/ may not use $target/"
            fi
        done <"$file"
    done < <(find "$REPO/$folder" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
done

# The build's side of the same rule: nothing but the window and the box links Qt (DailyTransfer
# loads the box as a module, only where a display answers).
for folder in platform ibx transfer daily bench docgen; do
    while IFS=: read -r number text; do
        # The box half of the error report: libraries and a module of their own.
        [[ $text =~ \((platform_box|platform_box_module|error_report_box)[[:space:]] ]] && continue
        offence "$folder/CMakeLists.txt:$number: $text" "Qt" "$folder/ builds without Qt"
    done < <(grep -n 'Qt6::' "$REPO/$folder/CMakeLists.txt" || true)
done

if [ "$offences" -ne 0 ]; then
    die "$offences include(s) against the layers"
fi
echo "check_layers.sh: every folder includes only what its layer may use"
