#!/usr/bin/env bash
# Usage: bash scripts/run-main.sh [OUTPUT_FOLDER]
#
# Sets up the project environment (.venv at the repository root, with the
# Debian and Python packages it needs), builds the package into it and runs
# the main job (examples/main_job.py). The job writes sample measurement steps
# and their analysis into OUTPUT_FOLDER (default: main-job-output in the
# working directory), afresh on each run. The first run takes about a minute
# to set up and build, later runs a few seconds.
set -euo pipefail
for argument in "$@"; do
  if [ "$argument" = "-h" ] || [ "$argument" = "--help" ]; then
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
    exit 0
  fi
done

here=$PWD
if [ -x "$(dirname "$0")/../.venv/bin/python" ]; then
  echo "bringing the package in .venv up to date ..."
else
  echo "setting up .venv and building the package into it (about a minute) ..."
fi
# An explicit empty argument: the job's own arguments are not set-up options.
source "$(dirname "$0")/project-env.sh" ""
install_package
cd "$here"
python "$root/examples/main_job.py" "$@"
