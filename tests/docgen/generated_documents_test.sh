#!/bin/bash
# Writes the documents from the programs' tables into a fresh folder and compares each with the
# file in the source tree; prints the difference and the command that refreshes the tree, and
# fails, when any differs. Also fails when the generator writes nothing, or fails itself, or
# writes a completion bash cannot read.
#
#   generated_documents_test.sh GENERATOR SOURCE_DIR BUILD_DIR
set -uo pipefail
generator=$1 source=$2 build=$3
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
"$generator" --source "$source" --output "$fresh" || exit 1
mapfile -t files < <(cd "$fresh" && find . -type f -printf '%P\n' | sort)
if [ "${#files[@]}" -eq 0 ]; then
    echo "labtransfer_docgen wrote nothing"
    exit 1
fi
differ=0
for file in "${files[@]}"; do
    diff -u --label "$file (in the tree)" --label "$file (from the tables)" \
        "$source/$file" "$fresh/$file" || differ=1
done
if [ "$differ" -ne 0 ]; then
    echo "The files above are not what the programs' tables give. Refresh them with"
    echo "  cmake --build $build --target docs"
    echo "and commit them with the change to the tables."
fi
# The completions as bash reads them: one that does not parse completes nothing, silently.
broken=0
for file in "${files[@]}"; do
    if [[ $file == packaging/completion/* ]] && ! bash -n "$fresh/$file"; then
        echo "$file, as labtransfer_docgen writes it (docgen/completion.cpp): bash cannot read it"
        broken=1
    fi
done
[ "$differ" -eq 0 ] && [ "$broken" -eq 0 ] || exit 1
echo "${#files[@]} documents are what the tables give: ${files[*]}"
