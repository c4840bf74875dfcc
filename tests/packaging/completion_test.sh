#!/bin/bash
# Tests the completions of norvask for bash, zsh and fish. Each case is a
# command line typed up to the cursor and the candidates the completion
# offers there.
#
# bash: the line is split into COMP_WORDS the way bash splits it (at blanks,
# and around runs of "=" and ":"), the completion function is called, and
# its replies (sorted) and the options it set with compopt are compared.
# zsh: each line is completed by a Tab in an interactive zsh on a
# pseudo-terminal (zsh_complete.zsh). fish: by `complete -C`. Their matches
# are compared with the same replies, as bash's readline would insert them:
# the part of the word after its last "=", a directory without its "/"
# (the compopt options are bash's alone).
#
# Given the program, it also checks that every host option its --help lists
# is offered, and that the value of each one shown with a value is taken as
# that option's, not as one of the program's own words.
# Usage: completion_test.sh PATH/TO/norvask.bash [PATH/TO/norvask]
#        completion_test.sh --zsh|--fish SHELL COMPLETION-DIR [PATH/TO/norvask]
set -u
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
mode=bash
if [[ ${1:-} == --zsh || ${1:-} == --fish ]]; then
    mode=${1#--}
    shell=${2:?usage: completion_test.sh --$mode SHELL COMPLETION-DIR [NORVASK]}
    dir=${3:?usage: completion_test.sh --$mode SHELL COMPLETION-DIR [NORVASK]}
    shift 3
    [[ $dir == /* ]] || dir=$PWD/$dir
    if [[ $mode == zsh ]]; then
        script=$dir/_norvask
    else
        script=$dir/norvask.fish
    fi
    if ! "$shell" -n "$script"; then
        echo "FAIL: $script does not parse" >&2
        exit 1
    fi
else
    script=${1:?usage: completion_test.sh COMPLETION-SCRIPT [NORVASK]}
    shift
fi
program=${1:-}
[[ -z $program || $program == /* ]] || program=$PWD/$program
failures=0

if [[ $mode == bash ]]; then
    if ! bash -n "$script"; then
        echo "FAIL: $script does not parse" >&2
        exit 1
    fi
    # shellcheck source=/dev/null
    source "$script"
    if ! complete -p norvask >/dev/null 2>&1; then
        echo "FAIL: sourcing $script registers no completion for norvask" >&2
        exit 1
    fi
fi

# compopt only works inside a real completion; record what was asked for.
compopt_given=''
compopt() {
    local a
    for a in "$@"; do
        [[ $a == -o ]] || compopt_given+="$a "
    done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/sub"
touch "$scratch/floppy.img" "$scratch/disk.img" "$scratch/my file.txt" "$scratch/sub/inner.img"
cd "$scratch" || exit 1

# Sets COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT as bash does for a
# line typed up to the cursor, with the default COMP_WORDBREAKS.
split_line() {
    local line=$1 tok='' kind='' ch i
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        ch=${line:i:1}
        if [[ $ch == [[:space:]] ]]; then
            [[ -n $tok ]] && COMP_WORDS+=("$tok")
            tok='' kind=''
            continue
        fi
        local k=w
        [[ $ch == [=:] ]] && k=b
        if [[ -n $tok && $k != "$kind" ]]; then
            COMP_WORDS+=("$tok")
            tok=''
        fi
        tok+=$ch kind=$k
    done
    if [[ -n $tok ]]; then
        COMP_WORDS+=("$tok")
    else
        COMP_WORDS+=('')
    fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
}

# The zsh and fish cases are completed together, once all are known.
queued_lines=()
queued_wants=()

# check LINE EXPECTED [OPTIONS]: EXPECTED is the sorted replies joined by "|".
check() {
    local line=$1 want=$2 want_opts=${3:-} got got_opts
    if [[ $mode != bash ]]; then
        queued_lines+=("$line")
        queued_wants+=("$want")
        return
    fi
    split_line "$line"
    compopt_given=''
    COMPREPLY=()
    _norvask norvask "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    got_opts=${compopt_given% }
    if [[ $got != "$want" || $got_opts != "$want_opts" ]]; then
        echo "FAIL: [$line] gave [$got] options [$got_opts], expected [$want] options [$want_opts]" >&2
        failures=$((failures + 1))
    fi
}

# Completes each line given in zsh or fish: one line of matches joined by "|"
# for each, as bash's readline would insert them.
complete_lines() {
    local line
    if [[ $mode == zsh ]]; then
        printf '%s\n' "$@" | "$shell" -f "$here/zsh_complete.zsh" "$dir"
    else
        printf '%s\n' "$@" | "$shell" --no-config -c "source '$script'
            while read -l line
                echo (complete -C \"\$line\" | string replace -r '\t.*' '' | sort -u | string join '|')
            end"
    fi | while IFS= read -r got; do
        line=$1
        shift
        # The word at the cursor, up to its last "=", is not replaced.
        local cur=${line##*[[:space:]]} keep=''
        [[ $cur == *=* ]] && keep=${cur%=*}=
        local c out=()
        IFS='|' read -r -a cands <<<"$got"
        for c in "${cands[@]}"; do
            c=${c#"$keep"}
            [[ $c == ?*/ ]] && c=${c%/}
            out+=("$c")
        done
        printf '%s\n' "${out[@]}" | sort | paste -sd '|'
    done
}

# Runs the queued zsh or fish cases.
run_queued() {
    ((${#queued_lines[@]})) || return
    local i got
    mapfile -t got < <(complete_lines "${queued_lines[@]}")
    if ((${#got[@]} != ${#queued_lines[@]})); then
        echo "FAIL: $mode answered ${#got[@]} of ${#queued_lines[@]} command lines" >&2
        failures=$((failures + 1))
    fi
    for i in "${!queued_lines[@]}"; do
        if [[ ${got[i]-} != "${queued_wants[i]}" ]]; then
            echo "FAIL: $mode: [${queued_lines[i]}] gave [${got[i]-}], expected [${queued_wants[i]}]" >&2
            failures=$((failures + 1))
        fi
    done
    queued_lines=()
    queued_wants=()
}

letters=$(printf '%s=\n' {A..Z} | paste -sd '|')
all_files='disk.img|floppy.img|my file.txt|sub'

# Host options.
check 'norvask --dr' '--drive'
check 'norvask --d' '--disk|--drive'
check 'norvask --pr' '--printer=' 'nospace'
check 'norvask --' '--|--codepage=|--disk|--drive|--help|--member|--partition|--printer=|--unpack-limit=|--version'
check 'norvask --disk fl' 'floppy.img' 'filenames'
check 'norvask --disk=sub/' 'sub/inner.img' 'filenames'
check 'norvask --codepage=86' '860|861|862|863|864|865|866|869'
check 'norvask --codepage 87' '874'
check 'norvask --he' '--help'

# --drive X=PATH, as the next word or after "=": a letter first, then a path.
check 'norvask --drive ' "$letters" 'nospace'
check 'norvask --drive d' 'D=' 'nospace'
check 'norvask --drive D=' "$all_files" 'filenames'
check 'norvask --drive D=fl' 'floppy.img' 'filenames'
check 'norvask --drive D=sub/' 'sub/inner.img' 'filenames'
check 'norvask --drive D=my' 'my file.txt' 'filenames'
check 'norvask --drive=' "$letters" 'nospace'
check 'norvask --drive=E=s' 'sub' 'filenames'
check 'norvask --drive C=sub --drive D=d' 'disk.img' 'filenames'

# --partition X=N: a letter mapped by --drive (any before the first), then 1 to 4.
check 'norvask --partition ' "$letters" 'nospace'
check 'norvask --drive D=disk.img --drive e=x --partition ' 'D=|E=' 'nospace'
check 'norvask --drive D=disk.img --partition d' 'D=' 'nospace'
check 'norvask --drive D=disk.img --partition D=' '1|2|3|4'
check 'norvask --partition=D=3' '3'
check 'norvask --partition D=5' ''
check 'norvask --drive D=disk.img --partition D=2 ' '/H|/P|/W|C|D'

# --printer=PATH and --printer PATH.
check 'norvask --printer=' "$all_files" 'filenames'
check 'norvask --printer=fl' 'floppy.img' 'filenames'
check 'norvask --printer f' 'floppy.img' 'filenames'
check 'norvask /P --printer=sub/' 'sub/inner.img' 'filenames'

# The program's own words by position; C and every mapped letter are drives.
check 'norvask ' '/H|/P|/W|C'
check 'norvask /' '/H|/P|/W'
check 'norvask /w' '/W'
check 'norvask --drive D=x ' '/H|/P|/W|C|D'
check 'norvask --drive=a=x --drive B=y ' '/H|/P|/W|A|B|C'
check 'norvask /W ' '/P|C'
check 'norvask /p ' 'C'
check 'norvask /W --drive E=sub ' '/P|C|E'
check 'norvask /W /P ' 'C'
check 'norvask /W /P d' ''
check 'norvask /W /P D ' ''
check 'norvask --printer=x /P ' 'C'

# After "--" every word is the program's own.
check 'norvask -- --d' ''
check 'norvask -- ' '/H|/P|/W|C'
check 'norvask -- /W ' '/P|C'

# Every host option of the program's --help: "  --name", then " X=VALUE",
# "=VALUE" or nothing, then the description.
if [[ -n $program ]]; then
    help=$("$program" --help) || {
        echo "FAIL: $program --help failed" >&2
        exit 1
    }
    if [[ $mode == bash ]]; then
        split_line 'norvask --'
        COMPREPLY=()
        _norvask norvask "${COMP_WORDS[COMP_CWORD]}" ''
        offered=" ${COMPREPLY[*]} "
    else
        offered=" $(complete_lines 'norvask --' | tr '|' ' ') "
    fi
    listed=0
    while IFS= read -r line; do
        [[ $line =~ ^\ \ (--[a-z-]*)([\ =][^\ ]+)?\ \  ]] || continue
        option=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
        listed=$((listed + 1))
        if [[ $offered != *" $option "* && $offered != *" $option= "* ]]; then
            echo "FAIL: --help lists $option, which 'norvask --' does not offer (offered:$offered)" >&2
            failures=$((failures + 1))
        fi
        [[ -n $value && $option != -- ]] || continue
        # The value as the next word and after "=": either way the next
        # word is still the program's first.
        check "norvask ${option} C=x " '/H|/P|/W|C'
        check "norvask ${option}=C=x " '/H|/P|/W|C'
    done <<<"$help"
    if ((listed == 0)); then
        echo "FAIL: no host option found in the output of $program --help" >&2
        failures=$((failures + 1))
    fi
fi

run_queued

if ((failures)); then
    echo "$failures $mode completion case(s) failed" >&2
    exit 1
fi
echo "$mode completion: all cases passed"
