#!/usr/bin/env bash
# Installs what a step of building and checking norvask needs and this machine
# lacks (Debian packages, through apt-get; sudo when not root).
# Usage: scripts/deps.sh [STEP...]   (default: build)
#   build    cmake, ninja, g++, pkg-config: scripts/build.sh
#   test     also GoogleTest, dosfstools, mtools, xorriso, python3, groff, man,
#            zsh and fish (their completions' tests), the time-zone data and
#            the archivers that make the test archives (zip, 7-Zip, xz,
#            bzip2, zstd, lzip, gcab):
#            scripts/test.sh
#   fuzz     clang and its libFuzzer runtime, and the seed image tools:
#            fuzz/run.sh
#   lint     clang-format and clang-tidy: tools/lint.sh
#   package  dpkg-dev and file (shared-library dependencies of the package),
#            lintian and devscripts (hardening-check): cpack -G DEB and
#            packaging/test-install.sh
#   ci       all of the above: .ci/run
set -euo pipefail
build=(cmake ninja-build g++ pkg-config libvhdi-dev libvmdk-dev libqcow-dev libewf-dev libdsk4-dev libarchive-dev)
test=(libgtest-dev libgmock-dev dosfstools mtools xorriso gdisk fdisk qemu-utils ewf-tools libdsk-utils
      python3 groff-base man-db zsh fish tzdata zip unzip 7zip xz-utils gzip bzip2 zstd lzip gcab tar)
fuzz=(clang libclang-rt-14-dev dosfstools mtools xorriso python3)
lint=(clang-format-14 clang-tidy-14)
package=(dpkg-dev file groff-base man-db lintian devscripts)
want=("${build[@]}")
[ $# -gt 0 ] || set -- build
for step in "$@"; do
  case $step in
    build) ;;
    test) want+=("${test[@]}") ;;
    fuzz) want+=("${fuzz[@]}") ;;
    lint) want+=("${lint[@]}") ;;
    package) want+=("${package[@]}") ;;
    ci) want+=("${test[@]}" "${fuzz[@]}" "${lint[@]}" "${package[@]}") ;;
    *)
      echo "deps.sh: unknown step $step; usage: scripts/deps.sh [build|test|fuzz|lint|package|ci]..." >&2
      exit 2
      ;;
  esac
done
missing=()
for p in $(printf '%s\n' "${want[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
