# The Debian packages each command needs (sourced by ./play, ./check and scripts/build-web.sh).
# ./play builds every program the README names: the benchmarks need libbenchmark-dev, video
# capture and scripts/music-figures.sh ffmpeg and sox.
PLAY_PACKAGES=(build-essential cmake pkg-config libsdl2-dev libxmp-dev libpng-dev zlib1g-dev
  console-setup-linux libbenchmark-dev ffmpeg sox)
# The page (scripts/build-web.sh, ./play --web): emscripten, node for its JavaScript tools and
# the static server, ffmpeg for the music. npm comes with some node packages and not with
# others: the script installs it only when the npm command is missing.
WEB_PACKAGES=("${PLAY_PACKAGES[@]}" emscripten nodejs ffmpeg)
# tests/install: desktop-file-utils and man-db check the desktop entry and the man pages;
# tests/real_platform: Xvfb for the window, PulseAudio's null sink for the music heard, libX11
# to read the window's pixels back.
CHECK_PACKAGES=("${WEB_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev
  assimp-testmodels assimp-utils sox valgrind clang libclang-rt-14-dev chromium
  desktop-file-utils man-db xvfb pulseaudio pulseaudio-utils libx11-dev)
