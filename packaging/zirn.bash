# bash completion for zirn(1)

_zirn() {
  local cur prev words cword
  _init_completion -n = || return

  local commands="models info list thumbs get delete history watch serve mount config"
  local global_opts="--simulate --capture --plugin --wait -v --verbose -q --quiet --json --help --version"
  local get_opts="-o --output --kinds --backup --folders --name --time-shift --seq-start -n --dry-run --verify --no-verify --overwrite --delete-after --no-space-check --help"

  # The command is the first word that is not an option or an option's value.
  local i command=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --capture | --plugin | -o | --output | --backup | --kinds | --folders | --name | --time-shift | --seq-start | --exec | --before | --port) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done

  case $prev in
    --capture | --plugin)
      _filedir
      return
      ;;
    -o | --output | --backup)
      _filedir -d
      return
      ;;
    --folders)
      COMPREPLY=($(compgen -W '%Y %Y/%Y-%m-%d %Y-%m' -- "$cur"))
      return
      ;;
    --name)
      COMPREPLY=($(compgen -W '%Y%m%d-%H%M%S.{ext} %Y%m%d-{seq:4}.{ext} {folder}_{name}' -- "$cur"))
      return
      ;;
    --time-shift)
      COMPREPLY=($(compgen -W '+1:00 -1:00' -- "$cur"))
      return
      ;;
    --seq-start)
      COMPREPLY=($(compgen -W '1' -- "$cur"))
      return
      ;;
    --exec)
      COMPREPLY=($(compgen -c -- "$cur"))
      return
      ;;
    --port)
      COMPREPLY=($(compgen -W '0' -- "$cur"))
      return
      ;;
    --kinds)
      # A comma list: complete the kind after the last comma.
      local done="" kind=$cur
      [[ $cur == *,* ]] && done=${cur%,*}, && kind=${cur##*,}
      COMPREPLY=($(compgen -P "$done" -W 'jpeg movie raw sidecar sound other' -- "$kind"))
      compopt -o nospace 2>/dev/null
      return
      ;;
  esac

  if [[ $cur == --simulate=* ]]; then
    cur=${cur#--simulate=}
    _filedir -d
    return
  fi

  case $command in
    "")
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$global_opts" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      fi
      ;;
    get) COMPREPLY=($(compgen -W "$get_opts --new" -- "$cur")) ;;
    watch) COMPREPLY=($(compgen -W "$get_opts --exec" -- "$cur")) ;;
    serve) COMPREPLY=($(compgen -W "-o --output --folders --name --port --no-open --help" -- "$cur")) ;;
    mount)
      case "$cur" in
        -*) COMPREPLY=($(compgen -W "--cache-size --time-shift --allow-delete --allow-delete=any --foreground --help" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -d -- "$cur")) ;;
      esac ;;
    thumbs) COMPREPLY=($(compgen -W "-o --output --overwrite --sheet-tiles --help" -- "$cur")) ;;
    delete) COMPREPLY=($(compgen -W "-y --yes -n --dry-run --help" -- "$cur")) ;;
    info) COMPREPLY=($(compgen -W "--no-camera --help" -- "$cur")) ;;
    history)
      # history forget: the first word after history that is not an option.
      local forget=""
      for ((i = i + 1; i < cword; i++)); do
        [[ ${words[i]} == forget ]] && forget=1
      done
      if [[ -n $forget ]]; then
        COMPREPLY=($(compgen -W "--before --all -y --yes --help" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "forget --help" -- "$cur"))
      fi
      ;;
    models | list | config) COMPREPLY=($(compgen -W "--help" -- "$cur")) ;;
  esac
} && complete -F _zirn zirn
