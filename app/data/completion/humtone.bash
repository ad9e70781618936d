# bash completion for humtone                                  -*- shell-script -*-
# Commands, every command's options, the devices of --speaker= and the file names the options take.

# Every option, one line each: the commands it goes with ("-" is the command line without a
# command, which opens the window), the option, and what its value is. An option ending in "="
# takes its value in the same word; one whose value is not "-" takes it as the next word.
#   device   a speaker device           file        any file
#   sound    a sound file to render     format      a sample format
#   rate     a sample rate              -           none (a switch)
#   number   a number (nothing offered) text        a text (nothing offered)
#   tune     a kind of tune             chords      a way to play chords
_humtone_table() {
    cat <<'EOF'
-,tone,sweep,beep,play  --speaker=          device
-,tone,sweep,beep,play  --trace=            file
-,tone,sweep,beep,play  --output=           sound
-,tone,sweep,beep,play  --rate=             rate
-,tone,sweep,beep,play  --format=           format
-,tone,sweep,beep,play  --verbose           -
-,tone,sweep,beep,play  --help              -
-,tone,sweep,beep,play  -h                  -
-,tone,sweep,beep       --version           -
-,tone,sweep            -V                  -
play                    --file=             file
play                    -                   -
play                    --tune=             tune
play                    --chords=           chords
play                    --arpeggio=         number
play                    --channel=          text
play                    --track=            text
beep                    -f                  number
beep                    -l                  number
beep                    -r                  number
beep                    -d                  number
beep                    -D                  number
beep                    -n                  -
beep                    --new               -
beep                    -s                  -
beep                    -c                  -
beep                    -v                  -
beep                    -V                  -
-                       -platform           text
-                       -display            text
-                       -geometry           text
-                       -qwindowgeometry    text
-                       -qwindowtitle       text
-                       -style              text
-                       -stylesheet         file
-                       -session            text
-                       -reverse            -
EOF
}

# Fills the caller's kind_of (option -> kind of value) and offered (the options, in table order)
# with the options of $1: a command, or "-".
_humtone_options() {
    local contexts option kind
    kind_of=()
    offered=()
    while read -r contexts option kind; do
        [[ ,$contexts, == *,$1,* ]] || continue
        kind_of[$option]=$kind
        offered+=("$option")
    done < <(_humtone_table)
}

_humtone() {
    local cur prev words cword
    _init_completion -n =: || return

    local commands='tone sweep beep play'
    local devices='auto silent emulated ports list trace trace: pcspkr pcspkr:'

    local -A kind_of=()
    local -a offered=()
    # The command is the first word that is neither an option nor an option's value.
    local command=- i
    _humtone_options -
    for ((i = 1; i < cword; i++)); do
        if [[ " $commands " == *" ${words[i]} "* ]]; then
            command=${words[i]}
            _humtone_options "$command"
            break
        fi
        # An option of the window whose value is the next word.
        if [[ ${words[i]} == -* && ${words[i]} != *=* && -n ${kind_of[${words[i]}]-} && ${kind_of[${words[i]}]} != - ]]; then
            ((i++))
        fi
    done

    local kind=
    if [[ $cur == -*=* ]]; then
        kind=${kind_of[${cur%%=*}=]-}
        cur=${cur#*=}
    elif [[ $prev == -* && $prev != *=* && -n ${kind_of[$prev]-} && ${kind_of[$prev]} != - ]]; then
        kind=${kind_of[$prev]}
    fi
    case $kind in
        device)
            case $cur in
                pcspkr:*)
                    COMPREPLY=($(compgen -W "/dev/input/by-path/platform-pcspkr-event-spkr $(compgen -G '/dev/input/event*')" -- "${cur#pcspkr:}"))
                    ;;
                trace:*)
                    cur=${cur#trace:}
                    _filedir
                    ;;
                *)
                    COMPREPLY=($(compgen -W "$devices" -- "$cur"))
                    [[ ${COMPREPLY-} == *: ]] && compopt -o nospace
                    ;;
            esac
            return
            ;;
        file)
            _filedir
            return
            ;;
        sound)
            _filedir '@(wav|flac|ogg|opus|mp3)'
            [[ -z $cur ]] && COMPREPLY+=(-)
            return
            ;;
        format)
            COMPREPLY=($(compgen -W 'f32 s24 s16' -- "$cur"))
            return
            ;;
        rate)
            COMPREPLY=($(compgen -W '8000 11025 16000 22050 44100 48000 96000 192000' -- "$cur"))
            return
            ;;
        tune)
            COMPREPLY=($(compgen -W 'midi rtttl mml' -- "$cur"))
            return
            ;;
        chords)
            COMPREPLY=($(compgen -W 'top bottom arpeggio' -- "$cur"))
            return
            ;;
        ?*)
            return  # a number or a text: nothing to offer
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
    elif [[ $command == - ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
}
complete -F _humtone humtone

# ex: filetype=sh
