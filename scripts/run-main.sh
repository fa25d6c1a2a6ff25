#!/usr/bin/env bash
# Sets up the project environment (.venv), installs the package into it and
# runs the main job, which writes its files into the folder given as the first
# argument (default main-job-output/ in the working directory).
set -euo pipefail
here=$PWD
source "$(dirname "$0")/project-env.sh"
install_package
cd "$here"
python "$root/examples/main_job.py" "$@"
