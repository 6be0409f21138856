#!/usr/bin/env bash
# Converts the sample sources with the default templates, as a user does in a
# copy of examples/, and checks every document with tidy: no error and no
# warning. Also checks that the samples together show every feature.
# Usage: check_documents.sh MOVREL_CLI EXAMPLES_DIR
set -euo pipefail
cli=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cp "$examples"/*.txt "$work"
cd "$work"
sources=()
for f in *.txt; do
    [ "$f" = movreld.txt ] || [ "$f" = CMakeLists.txt ] || sources+=("$f")
done
[ ${#sources[@]} -ge 3 ] || fail "expected at least three samples, found: ${sources[*]}"
grep -lq $'\r$' "${sources[@]}" || fail "no sample has CR LF line ends"
grep -Lq $'\r$' "${sources[@]}" || fail "no sample has LF line ends"

"$cli" --check-config >check.log || {
    cat check.log
    fail "the default movreld.txt has something to warn about"
}

mkdir out
results=$("$cli" -o out "${sources[@]}") || {
    echo "$results"
    fail "movrel-cli failed"
}
echo "$results"
if grep -v ': Ok' <<<"$results"; then fail "a sample did not convert"; fi
grep -q ': Ok (split to' <<<"$results" || fail "no sample is split into parts"

status=0
for document in out/*.htm; do
    if ! tidy -q -e "$document"; then
        echo "tidy finds fault with $document" >&2
        status=1
    fi
done
[ $status -eq 0 ] || fail "tidy"

all=$(cat out/*.htm)
for feature in '<h2>' '<h3>' '<div class="left">' '<div class="right">' '<div class="center">' \
    '<blockquote>' '<b>' '<i>' '<u>' '<pre>' '<sub>' '&ndash;' '&amp;' '&lt;' '&quot;' \
    '<ul>' '<ol start="2">' '<li>' '<a href="https://' '<a href="mailto:'; do
    grep -qF -- "$feature" <<<"$all" || fail "no document shows $feature"
done
if grep -qF -e '$title' -e '$author' <<<"$all"; then fail "a placeholder reached a document"; fi
markers='\[/?(heading|subheading|left|right|center|quote|bold|italic|underline|pre|html|next part)\]'
if grep -qE "$markers" <<<"$all"; then fail "a marker reached a document"; fi
grep -q '<meta name="author" content="[^"A]' <<<"$all" || fail "no sample sets its author"
grep -q '<title>[^U]' <<<"$all" || fail "no sample sets its title"
echo "checked: $(ls out | tr '\n' ' ')"
