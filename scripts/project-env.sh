# Sourced by run-main.sh and test-all.sh: the project environment.
#   source scripts/project-env.sh [--tests]
# Debian packages come through apt-get only when missing (sudo when not root);
# Python packages go into .venv at the repository root, made when absent, so
# nothing is installed into the global Python. With --tests it adds the test,
# sanitizer and benchmark tools to what building and running the package need.
# Sourcing returns non-zero when a step fails, also where errexit is off.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

apt_packages=(nlohmann-json3-dev)
pip_packages=("scikit-build-core>=0.10" "cython>=3.1.4,<3.2" "numpy>=2" cmake ninja h5py lxml matplotlib)
with_tests=""
if [ "${1:-}" = "--tests" ]; then
  with_tests=1
  apt_packages+=(libgtest-dev clang strace hdf5-tools)
  pip_packages+=(pytest scipy opencv-python-headless)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_lists_updated=""
apt_update() {
  [ -n "$apt_lists_updated" ] || { as_root apt-get update -qq && apt_lists_updated=1; }
}

# Installs those of the named Debian packages that are missing.
apt_install() {
  local missing=() package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing the Debian packages ${missing[*]}"
  apt_update && DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${missing[@]}" >/dev/null
}

# The sanitizer runtime of the clang that the package clang brings (clang-N):
# libclang-rt-N-dev where the release has that package, else it came with
# clang-N itself (libclang-common-N-dev, before the runtime was split off).
install_sanitizer_runtime() {
  local version runtime
  version=$(dpkg-query -W -f='${Depends}' clang 2>/dev/null | grep -oP '^clang-\K[0-9]+') || {
    echo "cannot tell which clang-N the Debian package clang installs" >&2
    return 1
  }
  runtime=libclang-rt-$version-dev
  dpkg -s "$runtime" >/dev/null 2>&1 && return 0
  apt_update || return
  # A name that is only referred to shows no record, and `apt-cache show` still succeeds.
  if apt-cache show "$runtime" 2>/dev/null | grep -q '^Package:'; then
    apt_install "$runtime"
  fi
}

prepare_project_environment() {
  apt_install "${apt_packages[@]}" || return
  if [ -n "$with_tests" ]; then
    install_sanitizer_runtime || return
  fi
  make_environment python3 "$root/.venv" || return
  export VIRTUAL_ENV="$root/.venv"
  export PATH="$VIRTUAL_ENV/bin:$PATH"
}

# make_environment PYTHON FOLDER: a virtual environment of PYTHON in FOLDER,
# made when absent, with the Python packages installed into it.
make_environment() {
  local python=$1 folder=$2
  if [ ! -x "$folder/bin/pip" ]; then
    # A Debian system Python makes virtual environments only with python3-venv.
    "$python" -m venv "$folder" 2>/dev/null || { apt_install python3-venv && "$python" -m venv "$folder"; } ||
      return
  fi
  "$folder/bin/python" -m pip install -q --disable-pip-version-check "${pip_packages[@]}"
}

# install_package [PYTHON]: builds the package from this checkout into the
# environment of PYTHON (default: the project environment's).
install_package() {
  "${1:-python}" -m pip install -q --disable-pip-version-check --no-build-isolation "$root"
}

prepare_project_environment
