#!/usr/bin/env bash
# Runs pixdim on a fresh copy of the bundled example and shows the list before
# and after. The example itself is never changed. Exits with pixdim's status.
#
#   PIXDIM=path/to/pixdim examples/run-example.sh SCRATCH_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=${1:?usage: PIXDIM=path/to/pixdim $0 SCRATCH_DIR}
pixdim=${PIXDIM:?set PIXDIM to the pixdim binary}
# The tool runs in the scratch directory; a relative path must survive the cd.
case $pixdim in
  /*) ;;
  */*) pixdim=$PWD/$pixdim ;;
esac

rm -rf -- "$scratch"
mkdir -p -- "$scratch"
cp -- "$here/FILES.LST" "$scratch/"
cp -R -- "$here/GIFS" "$scratch/"

# The list has DOS line ends; show them as plain lines.
show() { tr -d '\r' <"$1"; }

echo "=== $scratch/FILES.LST before ==="
show "$scratch/FILES.LST"
echo
echo "=== pixdim FILES.LST GIFS ==="
status=0
(cd "$scratch" && "$pixdim" FILES.LST GIFS) || status=$?
echo "(exit status $status)"
echo
echo "=== $scratch/FILES.LST after (the old list is in FILES.LBK) ==="
show "$scratch/FILES.LST"
exit "$status"
