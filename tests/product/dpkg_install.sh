#!/usr/bin/env bash
# dpkg -i of a package in a disposable copy of this machine: a private mount
# namespace, the root file system under an overlay whose upper layer is a
# tmpfs, chroot into it. The package's maintainer scripts and triggers run
# as on a real system, and nothing of it outlives the namespace. Then, from
# the installed files: ldconfig knows the module, `man mbhost` finds the
# page, mbhost --version names the installed module, a read through the
# installed mbhost against the installed mbsim; and dpkg -r removes it all.
#   dpkg_install.sh DEB          (as root; package_test.sh calls it)
# Exit 77: no mount namespace or overlay here.
set -euo pipefail
deb=$(realpath "$1")
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "no mount namespace here"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/pkg"
cp "$deb" "$scratch/pkg/"

# What runs inside the copy, as root of it.
cat >"$scratch/pkg/inside.sh" <<'INSIDE'
set -euo pipefail
cd /tmp/pkg
dpkg -i ./*.deb >dpkg.log 2>&1 || { cat dpkg.log; exit 1; }
dpkg-query -W -f='installed: ${Package} ${Version} ${Status}\n' modbusrtu-all
ldconfig -p | grep -q 'libModbusRTU_All.so.1 ' || { echo "ldconfig does not know the module"; exit 1; }
man -P cat mbhost | grep -q '^SYNOPSIS' || { echo "man mbhost shows no page"; exit 1; }
mbhost --version | tee version.txt
grep -q 'module /usr/bin/\.\./lib/.*libModbusRTU_All\.so)$' version.txt
mbsim --station 1 --init index >sim.out 2>/dev/null &
sim=$!
for _ in $(seq 1 100); do
  [ -s sim.out ] && break
  sleep 0.05
done
rc=0
out=$(mbhost --port "$(head -n 1 sim.out)" read hr:0 10) || rc=$?
kill "$sim"
grep -Eq '^hr:9 +9 ' <<<"$out" || { echo "read hr:0 10 (status $rc) printed: $out"; exit 1; }
echo "read hr:0 10 through the installed mbhost and module"
dpkg -r modbusrtu-all >dpkg-r.log 2>&1 || { cat dpkg-r.log; exit 1; }
[ ! -e /usr/bin/mbhost ] || { echo "dpkg -r left /usr/bin/mbhost"; exit 1; }
echo "removed"
INSIDE

export scratch
unshare -m --propagation private bash -euo pipefail -c '
  mkdir "$scratch/layers"
  mount -t tmpfs scratch "$scratch/layers"
  mkdir "$scratch/layers/upper" "$scratch/layers/work" "$scratch/layers/root"
  root=$scratch/layers/root
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/layers/upper,workdir=$scratch/layers/work" "$root" || exit 77
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  rm -rf "$root/tmp/pkg"
  cp -r "$scratch/pkg" "$root/tmp/pkg"
  chroot "$root" bash /tmp/pkg/inside.sh
'
