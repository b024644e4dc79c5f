# Shared build settings: sourced by the build, test and start scripts.
VELK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VELK_BUILD="${VELK_BUILD:-$VELK_ROOT/build}"
# ccache hits across fresh clones in other folders only with these.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$VELK_ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
VELK_JOBS="${VELK_JOBS:-$(nproc)}"

velk_configure_and_build() {
  cmake -S "$VELK_ROOT" -B "$VELK_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$VELK_BUILD" -j "$VELK_JOBS" "$@"
}
