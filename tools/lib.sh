# What the shell scripts of tools/ share: --help, --version and clear errors.
# Sourced by them, with the script's name and usage text:
#
#   source "$(dirname "$0")/lib.sh"
#   velmora_cli tools/NAME "$USAGE" "$@"    # --help or --version anywhere: print, exit 0
#   velmora_fail "what is wrong"            # message and usage on stderr, exit 2

VELMORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

velmora_cli() {
  VELMORA_TOOL="$1"
  VELMORA_USAGE="$2"
  shift 2
  local a
  for a in "$@"; do
    case "$a" in
      -h | --help)
        printf '%s\n' "$VELMORA_USAGE"
        exit 0
        ;;
      --version)
        python3 "$VELMORA_ROOT/tools/velmora.py" version-line "$VELMORA_TOOL"
        exit 0
        ;;
    esac
  done
}

velmora_fail() {
  printf '%s: %s\n%s\n' "$VELMORA_TOOL" "$1" "$VELMORA_USAGE" >&2
  exit 2
}
