#!/bin/zsh -f
# Completes each command line read from standard input in an interactive zsh
# (on a pseudo-terminal, with compinit and the completion in DIR on fpath),
# as a Tab at the end of the line does, and prints every match offered: one
# line of matches joined by "|" for each command line, in the order read.
# A hidden prefix (a directory before a file name) is kept on the match, and
# the quoting of a file name is taken off.
# Usage: zsh_complete.zsh DIR < LINES
dir=${1:?usage: zsh_complete.zsh COMPLETION-DIR < LINES}
zmodload zsh/zpty || exit 1
scratch=$(mktemp -d) || exit 1
out=$scratch/matches
trap 'zpty -d z 2>/dev/null; rm -rf $scratch' EXIT
zpty z zsh -f -i || exit 1
zpty -w z "PS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -d ${(q)scratch}/dump; bindkey -e"
# Every compadd that adds matches also writes them to the file; one that only
# tests or filters (-O, -A, -D) is passed on as it is.
zpty -w z 'compadd() { local a p=""; local -a o; local i; for ((i = 1; i <= $#; i++)); do a=${@[i]}; case $a in (-[OAD]*) builtin compadd "$@"; return;; (-p) p=${@[i+1]};; (--) break;; esac; done; builtin compadd -O o "$@"; o=("${(@Q)o}"); print -rl -- "${(@)o/#/$p}" >>'${(q)out}'; builtin compadd "$@"; }'
zpty -w z "_norvask_test_done() { print -r -- @@ >>${(q)out}; BUFFER=''; }; zle -N _norvask_test_done; bindkey '^X^D' _norvask_test_done; bindkey '^I' complete-word; print ready >>${(q)out}"
wait_for() {
  local t
  for ((t = 0; t < 500; t++)); do
    grep -q "^$1\$" $out 2>/dev/null && return 0
    sleep 0.02
  done
  print -u2 "zsh_complete: no answer from the completion of [$line]"
  exit 1
}
line=''
wait_for ready
while IFS= read -r line; do
  : >$out
  zpty -w -n z "$line"$'\t\x18\x04'
  wait_for @@
  grep -v '^@@$' $out | LC_ALL=C sort -u | paste -sd '|'
  zpty -r z junk '*' 2>/dev/null
done
