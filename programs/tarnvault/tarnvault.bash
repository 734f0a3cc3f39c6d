# bash completion for tarnvault(1): commands, their options, drive letters
# and vault (.tv) paths.

# The letters that hold a vault, from `tarnvault list` ("T:  /path" lines).
_tarnvault_mounted_letters() {
    "${COMP_WORDS[0]}" list 2>/dev/null | while IFS= read -r line; do
        [[ $line == [A-Z]:* ]] && printf '%s\n' "${line%%:*}"
    done
}

# The names of the user's vaults table (root's: /etc/tarnvault/vaults).
_tarnvault_table_names() {
    local table=${XDG_CONFIG_HOME:-$HOME/.config}/tarnvault/vaults
    ((EUID == 0)) && table=/etc/tarnvault/vaults
    [[ -r $table ]] && awk '$1 !~ /^#/ && NF >= 3 { print $1 }' "$table"
}

_tarnvault() {
    local cur prev words cword
    _init_completion || return

    local commands="create info passwd mount dismount status which list check resize benchmark header"
    local command="" sub="" i
    local -a operands=()
    local ended=0
    for ((i = 1; i < cword; i++)); do
        local w=${words[i]}
        if ((ended == 0)) && [[ $w == -- ]]; then
            ended=1
        elif ((ended == 0)) && [[ $w == -* ]]; then
            case $w in
            --size | --options | --filesystem | --label | --at | --key-file | --new-key-file | --tries | --askpass | --idle | --table)
                ((i++)) ;; # its value
            esac
        elif [[ -z $command ]]; then
            command=$w
        elif [[ $command == header && -z $sub ]]; then
            sub=$w
        else
            operands+=("$w")
        fi
    done

    case $prev in
    --key-file | --new-key-file)
        _filedir
        return
        ;;
    --table)
        _filedir
        return
        ;;
    --idle)
        COMPREPLY=($(compgen -W "90s 30m 2h" -- "$cur"))
        return
        ;;
    --askpass)
        COMPREPLY=($(compgen -c -- "$cur"))
        return
        ;;
    --at)
        _filedir -d
        return
        ;;
    --filesystem)
        COMPREPLY=($(compgen -W "ext4 exfat none" -- "$cur"))
        return
        ;;
    --tries)
        COMPREPLY=($(compgen -W "1 2 3" -- "$cur"))
        return
        ;;
    --size | --options | --label)
        return
        ;;
    esac

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local options="--quiet --help"
    case $command in
    create) options+=" --size --filesystem --label --password-stdin --key-file --askpass" ;;
    info | status | which | list | benchmark) options+=" --json" ;;
    passwd) options+=" --password-stdin --key-file --new-key-file --tries --askpass" ;;
    mount) options+=" --at --read-only --options --password-stdin --key-file --tries --askpass --idle --all --table --key-files-only" ;;
    dismount) options+=" --force --all --table" ;;
    check) options+=" --repair --json --password-stdin --key-file --tries --askpass" ;;
    resize) options+=" --size --password-stdin --key-file --tries --askpass" ;;
    header) [[ $sub == restore ]] && options+=" --yes" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    local n=${#operands[@]}
    case $command in
    create | info | passwd | status | check | resize)
        ((n == 0)) && _filedir tv
        ;;
    mount)
        if ((n == 0)); then
            _filedir tv
            COMPREPLY+=($(compgen -W "$(_tarnvault_table_names)" -- "$cur"))
        elif ((n == 1)); then
            local taken free="" l
            taken=" $(_tarnvault_mounted_letters | tr '\n' ' ') "
            for l in {A..Z}; do
                [[ $taken == *" $l "* ]] || free+=" $l"
            done
            COMPREPLY=($(compgen -W "$free" -- "${cur^^}"))
        fi
        ;;
    dismount | which)
        if ((n == 0)); then
            COMPREPLY=($(compgen -W "$(_tarnvault_mounted_letters)" -- "${cur^^}"))
            [[ $command == dismount ]] && _filedir -d
        fi
        ;;
    header)
        if [[ -z $sub ]]; then
            COMPREPLY=($(compgen -W "backup restore" -- "$cur"))
        elif ((n == 0)); then
            _filedir tv
        elif ((n == 1)); then
            _filedir
        fi
        ;;
    esac
} &&
    complete -F _tarnvault tarnvault tarnvault.exe
