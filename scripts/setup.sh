# Shared by scripts/run and scripts/test: install what a fresh Debian 12 lacks,
# then configure and build. Sourced, not run.

V610_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev libmseed-dev
  python3 python3-numpy python3-scipy
  xvfb xauth dbus at-spi2-core python3-pyatspi imagemagick
  fonts-dejavu-core
  curl
)

ensure_packages() {
  local missing=()
  for p in "${V610_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# build DIR [extra cmake args...]
build_tree() {
  local dir="$1"; shift
  local jobs
  jobs=$(nproc)
  cmake -S "$V610_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
