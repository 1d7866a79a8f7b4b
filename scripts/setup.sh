# Sourced by run.sh, test.sh and package.sh: make sure the Debian packages a task needs are there.
#   kdr_setup build          building and running the program
#   kdr_setup build test     + the test suite, benchmarks, sanitizer and fuzz runs
#   kdr_setup build package  + the Debian package and its checks
KDR_PACKAGES_build="cmake g++ make pkg-config qt6-base-dev qt6-serialport-dev libqt6serialport6 fonts-dejavu-core"
KDR_PACKAGES_test="libbenchmark-dev xvfb xauth socat openssl clang libfuzzer-14-dev poppler-utils"
KDR_PACKAGES_package="dpkg-dev file fakeroot help2man lintian desktop-file-utils appstream xvfb xauth"

kdr_missing_packages() {
  local p task
  for task in "$@"; do
    eval "local list=\$KDR_PACKAGES_$task"
    for p in $list; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || printf '%s ' "$p"
    done
  done
}

kdr_setup() {
  local missing
  missing=$(kdr_missing_packages "${@:-build}" | tr ' ' '\n' | sort -u | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing missing packages: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing </dev/null || {
      echo "apt-get install failed" >&2; return 1; }
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y $missing" >&2
    return 1
  fi
}
