#!/usr/bin/env bash
# corvane's bash completion: commands, operations, each command's options, the setting keys
# and an operation's fields (these two from the built corvane). The two helpers it takes
# from bash-completion are stood in for by minimal versions here.
# Usage: test-completion.sh COMPLETION_FILE CORVANE
set -euo pipefail
completion=$1
corvane_binary=$2
corvane() { "$corvane_binary" "$@"; }

_init_completion() {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]:-}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
}
_filedir() { COMPREPLY=(FILE); }
# shellcheck source=/dev/null
source "$completion"

failures=0
# expect "<words, the last one being completed>" "<expected completions, sorted>"
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _corvane || true # compgen without a match returns 1; bash ignores the status
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$2" ]]; then
        echo "FAIL: \"$1\": got \"$got\", expected \"$2\""
        failures=$((failures + 1))
    fi
}

expect "corvane " "check demo operations request"
expect "corvane ch" "check"
expect "corvane --config my.conf re" "request"
expect "corvane request get-c" "get-call-logs get-calls get-custom"
# Every operation the program lists, and nothing else.
expect "corvane request " "$("$corvane_binary" operations | awk 'NR > 1 && $1 !~ /^\(/ { print $1 }' | sort | tr '\n' ' ' | sed 's/ $//')"
expect "corvane request park-call --f" "--fail --field"
expect "corvane request get-calls --tr" "--trace"
expect "corvane check --" "--config --help --json --log-level --plugin --probe --root --setting --trace --version"
expect "corvane check --json --p" "--plugin --probe"
expect "corvane --config " "FILE"
expect "corvane request get-calls --account " ""
expect "corvane --ver" "--version"
# Setting keys: the plug-in's own and the host's, each completed with its "=".
expect "corvane --setting Account1OvqP" "Account1OvqPwd="
expect "corvane request get-calls --setting HttpVer" "HttpVerifyPeer="
expect "corvane --setting CvOvqServerA" "CvOvqServerAddress="
expect "corvane --setting NoSuchKey" ""
# Field names: the members the operation reads.
expect "corvane request add-personal --field " "name= number="
expect "corvane request delete-call-logs --field " "id= type="
expect "corvane request park-call --field " "id="
expect "corvane request get-calls --field " ""
expect "corvane request --field " ""

if ((failures > 0)); then
    exit 1
fi
echo "completion: all cases pass"
