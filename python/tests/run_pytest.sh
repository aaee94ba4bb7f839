#!/bin/sh
# Runs one pytest file against the package in the build tree.
# Usage: run_pytest.sh PYTHON PACKAGE_PARENT TEST_FILE
python=$1
export PYTHONPATH="$2${PYTHONPATH:+:$PYTHONPATH}"
"$python" -m pytest -q -p no:cacheprovider "$3"
status=$?
if [ "$status" -eq 5 ]; then
  echo "run_pytest: pytest collected no test from $3: a suite that runs nothing fails"
fi
exit "$status"
