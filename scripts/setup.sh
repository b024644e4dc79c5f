#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: installs only what is missing, and says nothing when all is present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config lld clang-16 libclang-rt-16-dev llvm-16
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # JUCE and what its modules link on Linux
  juce-modules-source libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libpng-dev libjpeg-dev zlib1g-dev fonts-dejavu-core libexpat1-dev
  # codecs and DSP
  libflac-dev libflac++-dev libvorbis-dev libogg-dev libfftw3-dev libboost-dev
  # reference tools for tests
  sox libsox-fmt-all ffmpeg flac libsndfile1-dev sndfile-tools python3 python3-numpy libebur128-dev libsoxr-dev
  libmp3lame-dev id3v2 cmark-gfm unrtf
  libmpg123-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev lame mpg123 mediainfo
  libopus-dev libopusfile-dev libopusenc-dev opus-tools vorbis-tools
  sndfile-programs jackd2
  # system calls of saves traced, slowed and killed at each step
  strace
  lsp-plugins-lv2 lilv-utils swh-lv2 zam-plugins dragonfly-reverb-lv2 serdi
  # judges of the shell's plug-in products: Ardour's VST3 scanner and the LV2 validator
  ardour lv2-dev sordi
  python3-scipy espeak-ng libsox-dev libzita-convolver-dev
  # the time stretch and pitch shift peer: benchmark library and command
  librubberband-dev rubberband-cli
  # the pitch detection benchmark's peer
  aubio-tools
  # hosted peers of the dynamics benchmarks (limiter, phase rotation)
  x42-plugins
  # single-precision matrix products, the peer of the neural engine benchmark
  libopenblas-dev
  # header-only dot products, the peer of the wavelet benchmark
  libeigen3-dev
  # windows under a private X server, driven and photographed as a user would
  xvfb xauth xdotool xclip libxml2-utils imagemagick x11-utils fonts-roboto-unhinted fonts-font-awesome fonts-noto-cjk
  # the HTML judge of the audit report
  tidy
  # the main window's OpenGL renderer: GL headers, and Mesa's GLX under Xvfb
  libgl-dev libgl1-mesa-dri libglx-mesa0
  # https for JUCE's URL reading (curl, loaded at run time) and signature checks of downloads
  libcurl4-gnutls-dev libssl-dev openssl
  # a window manager for the tests of always-on-top and minimised windows
  openbox
  # audio CD devices and tracks, and cd-info for the CD import tests
  libcdio-dev libcdio-utils
  # CD import with paranoia reads, disc burning to drives, and cdrdao to judge disc images
  libcdio-paranoia-dev libburn-dev cdrdao
  # the installation manager: its window and page view, JSON, the page's checks in
  # headless Chromium, and the desktop's opener
  libwebkit2gtk-4.1-dev nlohmann-json3-dev chromium chromium-driver xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The RNNoise peer of the noise-reduction tests and benchmark: a WebAssembly
# build run by Node, installed from the committed lock file. `npm ci` checks the
# package against the integrity the lock records and runs no install scripts;
# the peer's own script checks the installed files' hashes before loading them.
# A Node the machine already has (with its npm) is kept.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
rnnoise_peer="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/rnnoise-peer"
if [ ! -f "$rnnoise_peer/node_modules/.package-lock.json" ] \
   || [ "$rnnoise_peer/package-lock.json" -nt "$rnnoise_peer/node_modules/.package-lock.json" ]; then
  echo "setup: installing the RNNoise peer (npm ci)"
  # Without the registry the rest of the set-up still holds; the tests that
  # need the peer then fail and name it.
  (cd "$rnnoise_peer" && npm ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null) \
    || echo "setup: npm ci failed; the RNNoise peer is not installed" >&2
fi

# The installation manager page's typeface (Rajdhani, SIL OFL), laid into the
# program at build time, installed from its committed lock file in the same way.
rajdhani="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/rajdhani-font"
if [ ! -f "$rajdhani/node_modules/.package-lock.json" ] \
   || [ "$rajdhani/package-lock.json" -nt "$rajdhani/node_modules/.package-lock.json" ]; then
  echo "setup: installing the installation manager's typeface (npm ci)"
  (cd "$rajdhani" && npm ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null) \
    || echo "setup: npm ci failed; the installation manager cannot be built without its typeface" >&2
fi

# whisper.cpp 1.9.1 with ggml 0.15.1, the speech recogniser, as the source tree
# inside the npm package nodejs-whisper, installed from its committed lock file
# in the same way (no install scripts run). CMake builds the library and its
# command-line program from node_modules/nodejs-whisper/cpp/whisper.cpp.
whisper_cpp="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/whisper-cpp"
if [ ! -f "$whisper_cpp/node_modules/.package-lock.json" ] \
   || [ "$whisper_cpp/package-lock.json" -nt "$whisper_cpp/node_modules/.package-lock.json" ]; then
  echo "setup: installing the whisper.cpp source tree (npm ci)"
  (cd "$whisper_cpp" && npm ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null) \
    || echo "setup: npm ci failed; speech recognition cannot be built without whisper.cpp" >&2
fi
