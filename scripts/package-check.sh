#!/usr/bin/env bash
# The package as a user gets it (run as root, on a machine where kdr02 is not installed): build it,
# lint it, install it with apt-get, run the installed programs (kdrctl against kdrsim on a
# pseudo-terminal, the window under Xvfb with a fresh home), purge it and check that nothing of
# it is left outside the user's folders.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "package-check: run as root (it installs and purges the package)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' kdr02 2>/dev/null | grep -q "ok installed"; then
  echo "package-check: kdr02 is installed already; purge it first" >&2
  exit 1
fi
step() { echo "--- $*"; }
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/kdr02-package-check.XXXXXX)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

step "build the package"
./package.sh | tee "$work/package.out"
deb=$(sed -n 's/^Package: //p' "$work/package.out")
[ -f "$deb" ] || fail "no package"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb" | awk '{print $6}'

step "lintian"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"
step "desktop-file-validate"
desktop-file-validate packaging/net.kdrtools.KDR02.desktop || fail "desktop entry"
step "appstreamcli validate --no-net"
appstreamcli validate --no-net packaging/net.kdrtools.KDR02.metainfo.xml || fail "metainfo"

# What carries our names outside the users' folders before the installation, to compare after purge.
ours() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /home -o -path /root -o -path /tmp \
                  -o -path /work -o -path "$(pwd)" \) -prune -o \
       \( -iname '*kdr02*' -o -iname 'kdrctl*' -o -iname 'kdrsim*' -o -iname 'net.kdrtools*' \) -print 2>/dev/null | sort
}
ours > "$work/before"

step "apt-get install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" </dev/null
dpkg -L kdr02 > "$work/files"
for f in /usr/bin/kdr02 /usr/bin/kdrctl /usr/bin/kdrsim /usr/share/applications/net.kdrtools.KDR02.desktop \
         /usr/share/metainfo/net.kdrtools.KDR02.metainfo.xml /usr/share/icons/hicolor/scalable/apps/net.kdrtools.KDR02.svg \
         /usr/share/icons/hicolor/256x256/apps/net.kdrtools.KDR02.png /usr/lib/udev/rules.d/60-kdr02.rules \
         /usr/share/man/man1/kdr02.1.gz /usr/share/man/man1/kdrctl.1.gz /usr/share/man/man1/kdrsim.1.gz \
         /usr/share/bash-completion/completions/kdrctl; do
  [ -e "$f" ] || fail "$f is not installed"
done
desktop-file-validate /usr/share/applications/net.kdrtools.KDR02.desktop || fail "installed desktop entry"

# A user of their own: fresh home, XDG places inside it.
home="$work/home"
mkdir -p "$home"
as_user() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" \
      XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 "$@"
}
mkdir -m 700 "$work/run"

step "kdr02 --version, kdrctl --version, kdrsim --version"
as_user kdr02 --version | tee "$work/v1"
as_user kdrctl --version | tee "$work/v2"
as_user kdrsim --version | tee "$work/v3"
grep -q "^kdr02 (KDR02 simple programator) [0-9]" "$work/v1" || fail "kdr02 --version"
grep -q "^kdrctl [0-9]" "$work/v2" || fail "kdrctl --version"
grep -q "^kdrsim [0-9]" "$work/v3" || fail "kdrsim --version"
as_user kdr02 --help | grep -q -- "--version" || fail "kdr02 --help"

step "kdrctl scan against kdrsim on a pseudo-terminal"
as_user kdrsim --bus hlx --reader 74565:2000:2.0.12 --pty-link "$work/sim" &
sim=$!
for _ in $(seq 100); do [ -e "$work/sim" ] && break; sleep 0.1; done
[ -e "$work/sim" ] || fail "kdrsim made no pseudo-terminal"
as_user kdrctl scan --port "$work/sim" | tee "$work/scan"
grep -q "Interface found" "$work/scan" || fail "kdrctl scan found no interface"
grep -q "Cannot write" "$work/scan" && fail "kdrctl could not write its settings"
[ -f "$home/.config/kdr02/KDR02.x64.ini" ] || fail "kdrctl kept no last port in the installed copy's settings"
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=

step "the installed program under Xvfb with a fresh home"
home="$work/gui-home"
mkdir -p "$home"
ini="$home/.config/kdr02/KDR02.x64.ini"
as_user xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  kdr02 & pid=$!
  i=0
  while [ ! -f "$1" ] && [ $i -lt 600 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  [ -f "$1" ]' sh "$ini" || fail "no settings file at $ini"
echo "settings file: $ini"
[ -d "$home/KDR02" ] || fail "no data folder $home/KDR02"
find "$home" -mindepth 1 | sed "s|^$home|~|" | sort

step "apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kdr02 </dev/null
if dpkg-query -W -f='${Status}' kdr02 2>/dev/null | grep -q "ok installed"; then fail "kdr02 still installed"; fi
left=0
while read -r f; do
  [ -f "$f" ] || [ -L "$f" ] || continue
  echo "left after purge: $f" >&2
  left=1
done < "$work/files"
ours > "$work/after"
if ! diff "$work/before" "$work/after"; then left=1; fi
[ "$left" = 0 ] || fail "files of the package are left after purge"
echo "nothing of kdr02 is left outside the user's folders"
