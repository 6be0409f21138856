# bash completion for movrel-cli                           -*- shell-script -*-
#
# The options come from `movrel-cli --help` of the program being completed,
# so they are those of the installed version; sources and --config complete
# to files, -o/--output to directories.

_movrel_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    # After "--" every word is a source.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir
            return
        fi
    done

    case $prev in
        -o | --output)
            _filedir -d
            return
            ;;
        --config)
            _filedir
            return
            ;;
        --index)
            # The name of a page in DIR, given as --index=NAME.
            return
            ;;
        --port | --bind)
            # A number or an address of the user's own.
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        local options
        options=$(_parse_help "$1")
        # A program that cannot tell still gets its options completed.
        [[ $options ]] || options='-o --output= --config= --watch --show-config --check-config
            -q --quiet --strict -r --recursive --index --index= --serve --port= --open --bind= -h --help --version'
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _movrel_cli movrel-cli

# ex: filetype=sh
