#!/usr/bin/env bash
# Runs the bash completion of movrel-cli as bash runs it on Tab: with the
# words of a command line in COMP_WORDS and COMP_CWORD, and checks what it
# offers in COMPREPLY.
# Usage: check_completion.sh COMPLETION_FILE MOVREL_CLI
completion=$1
cli=$(realpath "$2")
failures=0

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
work="$scratch/work"
mkdir -p "$work/html" "$work/notes.d" "$scratch/bin" "$scratch/broken"
cd "$work" || exit 1
touch notes.txt movreld.txt -- -x.txt
ln -s "$cli" "$scratch/bin/movrel-cli"
# One that cannot tell its options.
printf '#!/bin/sh\nexit 127\n' >"$scratch/broken/movrel-cli"
chmod +x "$scratch/broken/movrel-cli"
path=$PATH

# Prints, sorted and one a line, what Tab offers after LINE (a line that
# ends with a blank starts a new word). Words break at blanks and at '=',
# as COMP_WORDBREAKS has them.
offered() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDS=()
    local word=""
    local i c
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == " " ]]; then
            [[ $word ]] && COMP_WORDS+=("$word")
            word=""
        elif [[ $c == "=" ]]; then
            [[ $word ]] && COMP_WORDS+=("$word")
            COMP_WORDS+=("=")
            word=""
        else
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local previous=""
    ((COMP_CWORD > 0)) && previous=${COMP_WORDS[COMP_CWORD - 1]}
    # compopt only works within a completion bash started itself.
    _movrel_cli movrel-cli "$word" "$previous" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
    local line=$1 expected=$2 got
    got=$(offered "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: after '$line' expected:" >&2
        printf '%s\n' "$expected" | sed 's/^/    /' >&2
        echo "  got:" >&2
        printf '%s\n' "$got" | sed 's/^/    /' >&2
        failures=$((failures + 1))
    fi
}

lines() { printf '%s\n' "$@" | sort; }

PATH="$scratch/bin:$path"

# Every long option the program's help lists, and only those; one whose
# argument may be left out (--index[=NAME]) is offered without its "=".
help_options=$(movrel-cli --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+(=|\[=)?' |
    sed -E 's/^ +(-[a-zA-Z], )?//; s/\[=$//' | sort -u)
for option in --output= --config= --watch --show-config --check-config --help --version; do
    grep -qx -- "$option" <<<"$help_options" || { echo "FAIL: --help lists no $option" >&2; failures=$((failures + 1)); }
done
expect "movrel-cli -" "$help_options"
expect "movrel-cli a.txt --" "$help_options"
expect "movrel-cli --w" "--watch"
expect "movrel-cli --rec" "--recursive"
expect "movrel-cli --ind" "--index"
expect "movrel-cli --ch" "--check-config"

# Sources are files (and directories to walk into); so is --config.
expect "movrel-cli n" "$(lines notes.d notes.txt)"
expect "movrel-cli -o html n" "$(lines notes.d notes.txt)"
expect "movrel-cli --config m" "movreld.txt"
expect "movrel-cli --config=m" "movreld.txt"

# The output directory is a directory.
expect "movrel-cli -o " "$(lines html notes.d)"
expect "movrel-cli --output h" "html"
expect "movrel-cli --output=h" "html"

# After "--" a word that begins with '-' is a source too.
expect "movrel-cli -- -" "-x.txt"

# A port or an address is the user's to give.
expect "movrel-cli --port " ""
expect "movrel-cli --bind " ""

# A program that cannot run still gets its options completed.
PATH="$scratch/broken:$path"
expect "movrel-cli --q" "--quiet"
expect "movrel-cli --st" "--strict"
expect "movrel-cli --se" "--serve"
expect "movrel-cli --rec" "--recursive"
expect "movrel-cli --ind" "$(lines --index --index=)"
expect "movrel-cli --o" "$(lines --open --output=)"

if ((failures > 0)); then
    echo "$failures completion check(s) failed" >&2
    exit 1
fi
echo "completion checked"
