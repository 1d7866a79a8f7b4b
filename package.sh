#!/usr/bin/env bash
# Installs what is missing (as root), builds a release and makes the Debian package
# dist/kdr02_<version>_<arch>.deb (CPack; the runtime dependencies come from the binaries).
#   ./package.sh            the package
#   ./package.sh --check    the package, then lintian and the desktop and AppStream checks
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
kdr_setup build package
build=build-package
# Debian's hardening flags (fortify, stack protector, relro and bind-now).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKDR_BUILD_TESTS=OFF -DKDR_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p dist
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(KDR02 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="dist/kdr02_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }
echo "Package: $(pwd)/$deb"
if [ "${1:-}" = "--check" ]; then
  lintian --fail-on error "$deb"
  desktop-file-validate packaging/net.kdrtools.KDR02.desktop
  appstreamcli validate --no-net packaging/net.kdrtools.KDR02.metainfo.xml
fi
