# bash completion for pelmot(1)

_pelmot()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    # "--indent=4" reaches here as "--indent", "=", "4": a value after "=" is
    # not completed.
    if [[ $cur == = || $prev == = ]]; then
        return
    fi
    case $prev in
        -i|--indent)
            COMPREPLY=($(compgen -W '0 1 2 3 4 8' -- "$cur"))
            return
            ;;
        -j|--jobs)
            COMPREPLY=($(compgen -W '1 2 4 8' -- "$cur"))
            return
            ;;
        --end-of-line)
            COMPREPLY=($(compgen -W 'lf crlf auto' -- "$cur"))
            return
            ;;
        --byte-order-mark)
            COMPREPLY=($(compgen -W 'never always keep' -- "$cur"))
            return
            ;;
        --color)
            COMPREPLY=($(compgen -W 'auto always never' -- "$cur"))
            return
            ;;
        -I|--indent-char|-p|--preserve|--exclude)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-i --indent --indent= -I --indent-char -c --compress
            -s --selfclose -S --selfclose-space -l --disable-inlineformatting
            -C --disable-correction -b --blanks -n --eof-newline -p --preserve
            -a --preserve-attributes -E --encode-attributes -o --output --outfile
            -f --infile -w --overwrite --check -j --jobs --end-of-line --end-of-line=
            --byte-order-mark --byte-order-mark= --exclude --exclude= --diff --color --color=
            --no-editorconfig --stdin-filepath
            --no-compress --no-selfclose --no-selfclose-space
            --no-disable-inlineformatting --no-disable-correction --no-blanks
            --no-eof-newline --no-preserve-attributes --no-encode-attributes
            -h --help -v -V --version' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    # Input and output files: any file, since XML comes under many names.
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
} &&
complete -F _pelmot pelmot
