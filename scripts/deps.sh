#!/usr/bin/env bash
# Installs what building and testing norvask needs and this machine lacks.
# Usage: scripts/deps.sh [build|test|ci]
#   test also brings GoogleTest and the disk-image tools; ci also the fuzzer's
#   clang runtime and the linters.
set -euo pipefail
want=(cmake ninja-build g++ pkg-config libvhdi-dev libvmdk-dev libqcow-dev libewf-dev libdsk4-dev)
case "${1:-build}" in
  test) want+=(libgtest-dev libgmock-dev dosfstools mtools gdisk fdisk qemu-utils ewf-tools libdsk-utils python3 groff-base man-db) ;;
  ci) want+=(libgtest-dev libgmock-dev dosfstools mtools gdisk fdisk qemu-utils ewf-tools libdsk-utils python3 groff-base man-db
             clang libclang-rt-14-dev clang-format-14 clang-tidy-14 dpkg-dev) ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
