# Sourced by run-main.sh and test-all.sh: the project environment.
#   source scripts/project-env.sh [--tests]
# Debian packages come through apt-get only when missing (sudo when not root);
# Python packages go into .venv at the repository root, made when absent, so
# nothing is installed into the global Python. With --tests it adds the test,
# sanitizer and benchmark tools to what building and running the package need.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

apt_packages=(nlohmann-json3-dev)
pip_packages=("scikit-build-core>=0.10" "cython>=3.1.4,<3.2" "numpy>=2" cmake ninja h5py lxml matplotlib)
if [ "${1:-}" = "--tests" ]; then
  apt_packages+=(libgtest-dev clang libclang-rt-14-dev)
  pip_packages+=(pytest scipy opencv-python-headless)
fi

apt_install() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" >/dev/null
}

missing=()
for pkg in "${apt_packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

if [ ! -x "$root/.venv/bin/python" ]; then
  # A Debian system Python makes virtual environments only with python3-venv.
  python3 -m venv "$root/.venv" 2>/dev/null || { apt_install python3-venv && python3 -m venv "$root/.venv"; }
fi
export VIRTUAL_ENV="$root/.venv"
export PATH="$VIRTUAL_ENV/bin:$PATH"
python -m pip install -q --disable-pip-version-check "${pip_packages[@]}"

# Builds the package from this checkout into the project environment.
install_package() {
  python -m pip install -q --disable-pip-version-check --no-build-isolation "$root"
}
