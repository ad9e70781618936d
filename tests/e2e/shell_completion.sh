#!/bin/bash
# Shell completion, bash and zsh: for each partial command line of the table below, what each
# shell's completion offers for the line's last word is what the table says. Then every option
# that `humtone --help` names must be offered somewhere, so that no new option is forgotten.
#   bash shell_completion.sh HUMTONE SOURCE_DIR BUILD_DIR
# bash runs its completion function the way readline calls it (the line cut into words at blanks
# and at = and :); zsh runs on a pseudo-terminal and Tab is pressed (zsh_complete.zsh).
# Exit 77 (skipped) when bash-completion or zsh is not installed.
set -uo pipefail
humtone=$(realpath "$1")
src=$(realpath "$2")
bash_completion=$src/app/data/completion/humtone.bash
zsh_driver=$src/tests/e2e/zsh_complete.zsh

[ -f /usr/share/bash-completion/bash_completion ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
command -v zsh >/dev/null || { echo "SKIP: zsh is not installed"; exit 77; }
zsh -fc 'zmodload zsh/zpty' 2>/dev/null || { echo "SKIP: zsh has no zsh/zpty"; exit 77; }

# Each row: the line as typed, its words in shell quoting (an empty last word, '', is a new word
# after a blank), then after | every word the completion offers for the last word, as the whole
# word it makes, in any order. Nothing after | means nothing is offered. Files come from a
# scratch folder holding a.wav, b.flac, tune.txt and the folder dir.
cases=$(cat <<'EOF'
humtone ''                                           | tone sweep beep play
humtone pl                                           | play
humtone sw                                           | sweep
humtone --sp                                         | --speaker=
humtone --speaker=                                   | --speaker=auto --speaker=silent --speaker=emulated --speaker=ports --speaker=list --speaker=trace --speaker=trace: --speaker=pcspkr --speaker=pcspkr:
humtone tone 440 --speaker=pc                        | --speaker=pcspkr --speaker=pcspkr:
humtone --speaker=pcspkr:/dev/input/by               | --speaker=pcspkr:/dev/input/by-path/platform-pcspkr-event-spkr
humtone --speaker=trace:tu                           | --speaker=trace:tune.txt
humtone sweep 37 400 1 10 --format=                  | --format=f32 --format=s24 --format=s16
humtone tone 1000 --rate=44                          | --rate=44100
humtone tone 1000 --output=                          | --output=a.wav --output=b.flac --output=dir --output=-
humtone --trace=t                                    | --trace=tune.txt
humtone tone 440 --v                                 | --verbose --version
humtone tone --n                                     |
humtone beep -f 440 -d                               | -d
humtone beep --n                                     | --new
humtone beep -f                                      | -f
humtone beep -f ''                                   |
humtone beep --v                                     | --verbose --version
humtone play --f                                     | --file= --format=
humtone play --file=tu                               | --file=tune.txt
humtone play --v                                     | --verbose
humtone play 'T120 C' --out                          | --output=
humtone play --tu                                    | --tune=
humtone play --tune=                                 | --tune=midi --tune=rtttl --tune=mml
humtone play --file=tune.txt --chords=a              | --chords=arpeggio
humtone play - --ch                                  | --channel= --chords=
humtone play --arpeggio=                             |
humtone play --file=tune.txt --track=                |
humtone -pl                                          | -platform
humtone -platform xcb pl                             | play
humtone -st                                          | -style -stylesheet
EOF
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch a.wav b.flac tune.txt
mkdir dir
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# What bash's completion offers for the last of the words, one whole word per line.
bash_offers() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    compopt() { :; }  # only valid while readline completes
    # Readline cuts the line into words at blanks, and at each run of the word-break characters
    # = and : (a word of its own); the last word is the text after the last cut.
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMP_WORDS=()
    word=
    for ((i = 0; i < ${#COMP_LINE}; i++)); do
      c=${COMP_LINE:i:1}
      if [[ $c == " " ]]; then
        [[ -n $word ]] && COMP_WORDS+=("$word")
        word=
      elif [[ $c == [=:] ]]; then
        [[ -n $word && $word != *[=:] ]] && { COMP_WORDS+=("$word"); word=; }
        word+=$c
      else
        [[ $word == *[=:] ]] && { COMP_WORDS+=("$word"); word=; }
        word+=$c
      fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _humtone humtone "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    # Readline puts each reply in place of the text after the last blank, = or :.
    last=${COMP_LINE##* }
    kept=
    [[ $last == *[=:]* ]] && kept=${last%"${last##*[=:]}"}
    for reply in "${COMPREPLY[@]}"; do printf "%s\n" "$kept$reply"; done
  ' _ "$bash_completion" "$@"
}

zsh_offers() {
  timeout 30 zsh -f "$zsh_driver" "$src/app/data/completion" "$*" "$work/zcompdump"
}

# One word per line, sorted, folders without their trailing slash.
normal() { sed 's|/$||' | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'; }

rows=0
while IFS='|' read -r typed expected; do
  [ -n "$typed" ] || continue
  eval "words=($typed)"
  want=$(printf '%s\n' $expected | sed '/^$/d' | normal)
  got=$(bash_offers "${words[@]}" | normal)
  [ "$got" = "$want" ] || fail "bash: '${words[*]}' offers '$got', not '$want'"
  got=$(zsh_offers "${words[@]}" | normal)
  [ "$got" = "$want" ] || fail "zsh: '${words[*]}' offers '$got', not '$want'"
  rows=$((rows + 1))
done <<<"$cases"

# Every option the help names is offered, in both shells, after the command it goes with (or
# before any, for the options of the window and the shared ones).
help=$("$humtone" --help)
mapfile -t helped < <(grep -oE -- '(^|[ ,[|])--?[a-z][a-z-]*=?' <<<"$help" | sed -E 's/^[ ,[|]//' | LC_ALL=C sort -u)
[ "${#helped[@]}" -gt 20 ] || fail "only ${#helped[@]} options found in --help"
offered=$(for context in '' tone beep play; do
  # shellcheck disable=SC2086
  bash_offers humtone $context - | sed 's/^/bash /'
  # shellcheck disable=SC2086
  zsh_offers humtone $context - | sed 's/^/zsh /'
done)
for option in "${helped[@]}"; do
  for shell in bash zsh; do
    # The help's prose names an option without its "=" too ("for --output, ..."): either form counts.
    grep -qxF -e "$shell $option" -e "$shell ${option%=}=" <<<"$offered" ||
      fail "$shell never offers $option, which --help names"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "shell completion: $rows lines in bash and zsh, and all ${#helped[@]} options of --help"
