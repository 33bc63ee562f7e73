#!/bin/sh
# Fails when a test program lists a parametrised case by its parameter's raw bytes ("GetParam() =
# 64-byte object <20-5C ...>"), which is what CTest then shows as the test's name. Give the parameter
# type a PrintTo (or a name generator and a printable type).
status=0
for program in "$1"/zantoro_*_tests; do
  [ -x "$program" ] || continue
  found=$("$program" --gtest_list_tests 2>/dev/null | grep -- '-byte object <' | head -3)
  if [ -n "$found" ]; then
    echo "$(basename "$program") lists parameters as raw bytes:"
    echo "$found"
    status=1
  fi
done
exit $status
