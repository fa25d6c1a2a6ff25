#!/usr/bin/env bash
# Installs what building and testing need: Debian packages when missing, then
# the Python build and test packages (OpenCV is the peer of the calibration
# benchmark and of a projection test).
set -euo pipefail

apt_packages=(libgtest-dev nlohmann-json3-dev clang libclang-rt-14-dev)
missing=()
for pkg in "${apt_packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.10" "cython>=3.1.4,<3.2" "numpy>=2" cmake ninja \
  h5py lxml pytest scipy opencv-python-headless
