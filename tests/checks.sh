# shellcheck shell=bash
# Sourced by the shell test scripts: named checks that are counted, and a comparison that says
# what differed.
passed=0
failed=0
check() {  # check NAME COMMAND...: a passing or failing check
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}
equals() { [ "$1" == "$2" ] || { echo "    expected: [$2]"; echo "    actual:   [$1]"; return 1; }; }
