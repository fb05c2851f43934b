# The Debian packages each command needs (sourced by ./play and ./check).
PLAY_PACKAGES=(build-essential cmake pkg-config libsdl2-dev libxmp-dev libpng-dev zlib1g-dev
  console-setup-linux)
CHECK_PACKAGES=("${PLAY_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev
  assimp-testmodels assimp-utils sox valgrind clang libclang-rt-14-dev)
