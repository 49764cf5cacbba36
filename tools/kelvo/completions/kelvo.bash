# SPDX-License-Identifier: MIT
# bash completion for kelvo(1).
_kelvo() {
  local cur prev words cword
  _init_completion || return
  local global="--port --trace --json -q --quiet -v --verbose --help --version"
  local commands="list info card wait read write value dump restore keys acl apdu convert"
  case $prev in
    --port) COMPREPLY=($(compgen -f -- "$cur")); [[ -z $cur ]] && COMPREPLY=(/dev/tty* /dev/hidraw*); return ;;
    --trace | -o | --output | --keys) _filedir; return ;;
    --format) COMPREPLY=($(compgen -W "bin mfd raw eml json mct nfc" -- "$cur")); return ;;
    --slot) COMPREPLY=($(compgen -W "cpu contact sam0 sam1 sam2 sam3" -- "$cur")); return ;;
    --timeout | --key | --fill | --block0 | --block1 | --block2 | --trailer) return ;;
  esac
  local i command="" sub=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --port | --trace) ((i++)) ;;
      -*) ;;
      *) if [[ -z $command ]]; then command=${words[i]}; elif [[ -z $sub ]]; then sub=${words[i]}; fi ;;
    esac
  done
  local options=""
  case $command in
    "") COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
    wait) options="--timeout --watch" ;;
    read) options="--key -b --key-b" ;;
    write) options="--key -b --key-b" ;;
    value) [[ -z $sub ]] && options="get set inc dec" || options="--key -b --key-b" ;;
    dump) options="-o --output --format --fill --keys" ;;
    restore) options="--keys --trailers --block0 --dry-run"; [[ $cur != -* ]] && { _filedir; return; } ;;
    keys) [[ -z $sub ]] && options="check" || options="--keys" ;;
    acl) [[ -z $sub ]] && options="decode encode" || options="--block0 --block1 --block2 --trailer" ;;
    apdu) options="--slot" ;;
    convert) options="--format --fill"; [[ $cur != -* ]] && { _filedir; return; } ;;
  esac
  COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
}
complete -F _kelvo kelvo
