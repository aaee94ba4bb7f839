# Sourced by the install tests once they have set name (the test's name, which starts each of
# its messages) and src (the source tree): gives them a scratch directory $tmp, removed however
# the test ends, and fail.
# fail MESSAGE [LOG]: prints "name: MESSAGE" and then LOG (only its last $log_lines lines when
# log_lines is set), and ends the test with status 1.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "$name: $1"
  if [ $# -gt 1 ]; then
    if [ -n "${log_lines:-}" ]; then
      tail -n "$log_lines" "$2"
    else
      cat "$2"
    fi
  fi
  exit 1
}
