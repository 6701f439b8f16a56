# Sourced by the scripts with their arguments: `usage` prints the script's header
# comment (from its "Usage:" line to the first line that is not a comment), and -h or
# --help anywhere among the arguments prints it and ends the script.
usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
# `refuse <reason>` ends the script before any work: the script's name and the reason,
# then the usage, on standard error, and exit status 2.
refuse() {
  printf '%s: %s\n' "${0##*/}" "$1" >&2
  usage >&2
  exit 2
}
# `no_arguments "$@"` refuses the first argument of a script that takes none.
no_arguments() { [ $# -eq 0 ] || refuse "unknown argument '$1'"; }
# `whole_number <what> <value>` refuses a value that is not a whole number from 1 to
# 999999999 (the range of libFuzzer's options of type int, and plenty for a count), in
# decimal with leading zeros or without.
whole_number() {
  [[ $2 =~ ^0*[1-9][0-9]{0,8}$ ]] || refuse "$1 must be a whole number from 1 to 999999999, not '$2'"
}
for arg in "$@"; do
  case $arg in
    -h | --help)
      usage
      exit 0
      ;;
  esac
done
unset arg
