# Sourced by the scripts with their arguments: `usage` prints the script's header
# comment (from its "Usage:" line to the first line that is not a comment), and -h or
# --help anywhere among the arguments prints it and ends the script.
usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
for arg in "$@"; do
  case $arg in
    -h | --help)
      usage
      exit 0
      ;;
  esac
done
unset arg
