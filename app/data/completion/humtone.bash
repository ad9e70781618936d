# bash completion for humtone                                  -*- shell-script -*-
# Commands, options, the devices of --speaker= and the file names the options take.

_humtone() {
    local cur prev words cword
    _init_completion -n =: || return

    local devices='auto silent emulated ports list trace trace: pcspkr pcspkr:'
    local options='--speaker= --trace= --output= --rate= --format= --verbose --help --version'
    local beep_options='-f -l -r -d -D -n --new -s -c -h -v -V'

    # The command is the first word that is not an option.
    local command='' i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            tone | sweep | beep)
                command=${words[i]}
                break
                ;;
            -*) ;;
            *) break ;;
        esac
    done

    case $cur in
        --speaker=pcspkr:*)
            local node=${cur#--speaker=pcspkr:}
            COMPREPLY=($(compgen -W "/dev/input/by-path/platform-pcspkr-event-spkr $(compgen -G '/dev/input/event*')" -- "$node"))
            return
            ;;
        --speaker=trace:*)
            cur=${cur#--speaker=trace:}
            _filedir
            return
            ;;
        --speaker=*)
            COMPREPLY=($(compgen -W "$devices" -- "${cur#--speaker=}"))
            [[ ${COMPREPLY-} == *: ]] && compopt -o nospace
            return
            ;;
        --trace=*)
            cur=${cur#--trace=}
            _filedir
            return
            ;;
        --output=*)
            cur=${cur#--output=}
            _filedir '@(wav|flac|ogg|opus|mp3)'
            [[ -z $cur ]] && COMPREPLY+=(-)
            return
            ;;
        --format=*)
            COMPREPLY=($(compgen -W 'f32 s24 s16' -- "${cur#--format=}"))
            return
            ;;
        --rate=*)
            COMPREPLY=($(compgen -W '8000 11025 16000 22050 44100 48000 96000 192000' -- "${cur#--rate=}"))
            return
            ;;
    esac

    # The values of beep's options are numbers: nothing to offer.
    if [[ $command == beep && $prev == -[flrdD] ]]; then
        return
    fi

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'tone sweep beep' -- "$cur"))
        fi
    elif [[ $cur == -* ]]; then
        local offered=$options
        [[ $command == beep ]] && offered="$beep_options $options"
        COMPREPLY=($(compgen -W "$offered" -- "$cur"))
    fi
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
}
complete -F _humtone humtone

# ex: filetype=sh
