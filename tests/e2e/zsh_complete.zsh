#!/usr/bin/env zsh
# What zsh's completion offers for the last word of a command line, as a user pressing Tab gets it:
# an interactive zsh on a pseudo-terminal (zsh/zpty) with the completion functions of FPATH_DIR
# loads compinit, the line is typed, and Tab is pressed. Every match that the completion adds is
# printed as the whole word it would make of the last word, one per line.
#   zsh -f zsh_complete.zsh FPATH_DIR LINE [DUMP]
# DUMP: compinit's dump file, made by the first call and read by the next (much faster).
# The second form runs inside that zsh: it wraps compadd to print the matches.
#   source zsh_complete.zsh --inside
emulate -L zsh

if [[ $1 == --inside ]]; then
  PS1='' RPS1='' PS2=''
  unsetopt zle_bracketed_paste 2>/dev/null
  zstyle ':completion:*' list-prompt ''
  zstyle ':completion:*' select-prompt ''
  zmodload zsh/zutil
  # The matches each compadd call would add, with what it puts around them on the line; calls
  # that only ask (-O, -A, -D) or only describe are passed through untouched.
  compadd() {
    local -a probe=("$@")
    if (( ${probe[(I)-(O|A|D)*]} )); then
      builtin compadd "$@"
      return
    fi
    local -a hits before after ignored hidden hidden_after
    builtin compadd -O hits "$@"
    local -a rest
    zparseopts -E -a rest P:=before S:=after i:=ignored p:=hidden s:=hidden_after \
      I: W: d: J: V: X: x: r: R: E: M: F: q Q f e n U l 1 2 a k o C
    local hit
    for hit in $hits; do
      print -r -- "<match>$IPREFIX${ignored[2]-}${hidden[2]-}${before[2]-}$hit${hidden_after[2]-}${after[2]-}"
    done
    builtin compadd "$@"
  }
  _mark_start() { print -r -- '<start>' }
  _mark_end() { print -r -- '<end>'; exit }
  compprefuncs=(_mark_start)
  comppostfuncs=(_mark_end)
  return 0
fi

zmodload zsh/zpty || exit 77
local dir=$1 line=$2 dump=${3:-} me=${0:A}
local init='compinit -u -D'
[[ -n $dump ]] && init="compinit -u -d ${(q)dump}"
zpty session zsh -f -i
zpty -w session "fpath=(${(q)dir} \$fpath); autoload -Uz compinit; $init; source ${(q)me} --inside"
zpty -w -n session "$line"$'\t'
local out= chunk
local -i waited=0
while (( waited < 200 )); do
  if zpty -r -t session chunk; then
    out+=$chunk
    [[ $out == *'<end>'* ]] && break
  else
    sleep 0.05
    (( waited++ ))
  fi
done
zpty -d session
[[ $out == *'<end>'* ]] || { print -u2 "zsh did not complete '$line'"; exit 1 }
out=${out#*'<start>'}
out=${out%%'<end>'*}
local row
for row in ${(f)out//$'\r'/}; do
  [[ $row == *'<match>'* ]] && print -r -- ${row#*'<match>'}
done
return 0
