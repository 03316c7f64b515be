#!/usr/bin/env bash
# Makes a folder that stands in for a build folder: each program in it runs
# the real one from BUILD_DIR under valgrind memcheck, which turns any memory
# error or definite leak into exit status 99 and leaves the file
# WRAP_DIR/valgrind-errors behind, so a test that ignores the status cannot
# hide it.
#
#   .ci/valgrind_wrap.sh BUILD_DIR WRAP_DIR
set -euo pipefail
mkdir -p "$2"
build=$(cd "$1" && pwd) wrap=$(cd "$2" && pwd)
for prog in report/ruruzoz report/vudizoz report/viruderud tests/devu_probe; do
  mkdir -p "$wrap/$(dirname "$prog")"
  cat >"$wrap/$prog" <<SCRIPT
#!/bin/sh
valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \\
  --errors-for-leak-kinds=definite "$build/$prog" "\$@"
rc=\$?
[ \$rc -ne 99 ] || touch "$wrap/valgrind-errors"
exit \$rc
SCRIPT
  chmod +x "$wrap/$prog"
done
