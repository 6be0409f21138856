#!/usr/bin/env bash
# Opens every sample document in headless Chromium and checks the page's text,
# as the browser reads it back (--dump-dom), against the sample's source:
# every word of prose is there, no marker of the default templates is left in
# it, the title and the author are the source's, free-standing hyphens are en
# dashes, and the accents of the UTF-8 sample are decoded right.
# Skipped (exit 77) when Chromium is not installed.
# Usage: check_in_browser.sh MOVREL_CLI EXAMPLES_DIR
set -euo pipefail
cli=$1
examples=$2
export LC_ALL=C.UTF-8
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    echo "SKIP: chromium is not installed (scripts/install-deps.sh installs it)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$examples"/*.txt "$work"
cd "$work"
mkdir out profile
sources=()
for f in *.txt; do
    [ "$f" = movreld.txt ] || sources+=("$f")
done
"$cli" -o out "${sources[@]}" >/dev/null || fail "the samples do not convert"

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$work/profile")
# The browser's sandbox refuses to run as root; users are not root.
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)

# The document as the browser holds it, serialised.
dom() {
    "$browser" "${flags[@]}" --dump-dom "file://$work/$1" 2>"$work/browser.log" ||
        fail "chromium could not open $1: $(tail -n 3 "$work/browser.log")"
}

# The text of a serialised page: its title and its body, tags taken out and
# the entities the serialiser writes decoded.
page_text() {
    sed -n -e 's:.*<title>\(.*\)</title>.*:\1:p' -e '/<body/,/<\/body>/p' |
        sed -e 's/<[^>]*>//g' -e 's/&nbsp;/ /g; s/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&amp;/\&/g'
}

# The prose of a source as a page shows it: without marker tokens and $author
# lines, raw HTML as the text it gives.
prose() {
    sed -E -e '/^\$author/d' -e 's/^\$title[[:blank:]]*//' -e 's:</?[a-z][^>]*>::g' -e 's/&#91;/[/g' \
        -e 's:\[/?(heading|subheading|left|right|center|quote|bold|italic|underline|pre|html|next part)\]::g' "$1"
}

# The lines of a source that go through the dash rule, each marker and raw
# HTML block as the "]" that the rule sees before what follows, without the
# bullets and numbers of list items, and the hyphens of options (after a
# blank or at the line's start, before a letter or digit), which stay.
translated() {
    perl -ne 'next if /^\$(title|author)/; s:\[html\].*?\[/html\]:]:g;
        s:\[/?(heading|subheading|left|right|center|quote|bold|italic|underline|pre|next part)\]:]:g;
        s/^[ \t]*([-*]|[0-9]{1,9}[.)])[ \t]+//; s/(^| )(-+)(?=[A-Za-z0-9])/$1 . ("o" x length($2))/ge; print' "$1"
}

words() { grep -oE '[[:alnum:]]+' | sort -u; }

markers='\[/?(heading|subheading|left|right|center|quote|bold|italic|underline|pre|html|next part)\]'
for source in "${sources[@]}"; do
    name=${source%.txt}
    documents=(out/"$name".htm)
    for ((part = 1; ; ++part)); do
        [ -f "out/$name$part.htm" ] || break
        documents+=("out/$name$part.htm")
    done
    : >"$name.dom"
    for document in "${documents[@]}"; do dom "$document" >>"$name.dom"; done
    page_text <"$name.dom" >"$name.text"
    tr -d '\r' <"$source" >"$name.src"

    missing=$(comm -23 <(prose "$name.src" | words) <(words <"$name.text"))
    [ -z "$missing" ] || fail "$source: words not in the browser's text: $(tr '\n' ' ' <<<"$missing")"

    # A marker may show only where the source shows it on purpose, its
    # bracket given as raw HTML.
    shown=$(grep -oE "$markers" "$name.text" | sort || true)
    meant=$(grep -oE '\[html\]&#91;\[/html\][a-z /]+\]' "$name.src" | sed 's:\[html\]&#91;\[/html\]:[:' | sort || true)
    [ "$shown" = "$meant" ] || fail "$source: markers left in the text: $(tr '\n' ' ' <<<"$shown")"
    if grep -qF -e '$title' -e '$author' "$name.text"; then fail "$source: a placeholder is left in the text"; fi

    while IFS= read -r title; do
        grep -qF "<title>$title</title>" "$name.dom" || fail "$source: no page is titled \"$title\""
    done < <(sed -n 's/^\$title[[:blank:]]*//p' "$name.src")
    while IFS= read -r author; do
        grep -qF "<meta name=\"author\" content=\"$author\">" "$name.dom" ||
            fail "$source: no page names the author \"$author\""
    done < <(sed -n 's/^\$author[[:blank:]]*//p' "$name.src")

    # Free-standing hyphens of the prose (at a line's edges, next to a blank
    # or a full stop) are en dashes in the page, and no other hyphen is.
    free=$(translated "$name.src" | sed -E -e 's/(^|[ .])-/\1\x01/g' -e 's/-([ .]|$)/\x01\1/g' | tr -cd '\001' | wc -c)
    dashes=$(grep -o '–' "$name.text" | wc -l || true)
    [ "$free" -eq "$dashes" ] || fail "$source: $free free-standing hyphens, $dashes en dashes in the page"
    echo "$source: ${#documents[@]} page(s), $(words <"$name.text" | wc -l) words, $dashes dashes: as the source"
done

# What the samples show on purpose comes through as a reader sees it.
grep -qx 'movrel-cli --check-config' welcome.text || fail "welcome.txt does not show a command that can be copied"
grep -qF 'café à Montréal' bonjour.text || fail "bonjour.txt: accents are not decoded"
grep -qF 'fleurie – le préféré' bonjour.text || fail "bonjour.txt: the dash is not decoded"
