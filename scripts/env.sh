# Sourced by the scripts: the shared build settings.
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/tavio-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Debug info would otherwise tie every cache entry to the folder it was built in.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
mkdir -p "$CCACHE_DIR" 2>/dev/null || true
