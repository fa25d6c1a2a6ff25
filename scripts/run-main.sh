#!/usr/bin/env bash
# Installs the package and runs the short example in examples/main_job.py.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
cd /tmp && python3 "$OLDPWD/examples/main_job.py"
