#!/usr/bin/env bash
# Checks what a user gets from a build of norvask: installs it into a scratch
# root and looks for the program, the manual page, the completions for bash,
# zsh and fish and the documents in their usual places, runs the installed
# program, builds the Debian package and checks what it holds, that lintian
# finds no error and no warning in it and that its program carries the
# hardening. With --apt, when run as root, it also installs the
# package with apt-get, runs it and removes it again. Installs what it needs
# (scripts/deps.sh package).
# Usage: packaging/test-install.sh BUILD-DIR [--apt]
set -euo pipefail

fail() {
  echo "test-install: FAIL: $*" >&2
  exit 1
}
note() { echo "test-install: $*"; }

usage="usage: packaging/test-install.sh BUILD-DIR [--apt]"
build=''
apt=0
for arg in "$@"; do
  case $arg in
    --apt) apt=1 ;;
    -*) fail "unknown option $arg; $usage" ;;
    *) [[ -z $build ]] || fail "$usage"; build=$arg ;;
  esac
done
[[ -n $build ]] || fail "$usage"
bash "$(dirname "$0")/../scripts/deps.sh" package
[[ -f $build/CMakeCache.txt ]] || fail "$build is not a configured build directory"
[[ -f $build/CPackConfig.cmake ]] || fail "$build has no CPack configuration (packaging/ not configured)"
build=$(cd "$build" && pwd)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[[ -n $version ]] || fail "no package version in $build/CPackConfig.cmake"

scratch=$(mktemp -d)
apt_installed=0
cleanup() {
  if ((apt_installed)); then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq norvask >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
log=$scratch/log

# Runs a command with its output in the log; on failure shows the log and ends.
quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$* failed"
  fi
}

note "building $build"
# Configured again, so that the package uses the dependency tools just installed.
quietly cmake "$build"
quietly cmake --build "$build"

# 1. Install into a scratch root.
root=$scratch/root
note "installing into $root/usr"
quietly cmake --install "$build" --prefix "$root/usr"
bin=$root/usr/bin/norvask
man=$root/usr/share/man/man1/norvask.1.gz
completion=$root/usr/share/bash-completion/completions/norvask
# What the package holds besides the program, path and what it is.
shipped=(
  "usr/share/man/man1/norvask.1.gz|manual page"
  "usr/share/bash-completion/completions/norvask|bash completion"
  "usr/share/zsh/vendor-completions/_norvask|zsh completion"
  "usr/share/fish/vendor_completions.d/norvask.fish|fish completion"
  "usr/share/doc/norvask/copyright|copyright file"
  "usr/share/doc/norvask/changelog.gz|changelog"
)
[[ -x $bin ]] || fail "no executable usr/bin/norvask after the install"
for item in "${shipped[@]}"; do
  [[ -f $root/${item%%|*} ]] || fail "no ${item#*|} ${item%%|*} after the install"
done
gzip -t "$root/usr/share/doc/norvask/changelog.gz" || fail "the installed changelog is not a valid gzip file"
grep -q '^License: Expat$' "$root/usr/share/doc/norvask/copyright" || fail "the copyright file names no Expat (MIT) licence"
gzip -t "$man" || fail "the installed manual page is not a valid gzip file"
if command -v groff >/dev/null; then
  warnings=$(zcat "$man" | groff -man -ww -z 2>&1)
  [[ -z $warnings ]] || fail "groff warns about the installed manual page: $warnings"
fi
bash -n "$completion" || fail "the installed bash completion does not parse"
(source "$completion" && complete -p norvask >/dev/null) || fail "the installed completion registers nothing for norvask"

# 2. Run the installed program.
out=$("$bin" --version) || fail "norvask --version exited with $?"
[[ $out == *"$version"* ]] || fail "norvask --version says [$out], expected it to name $version"
note "installed program: $out"

# A tiny drive, listed without a controlling terminal so that standard output
# stands in for the console, with a printer copy in a file (never the
# machine's own printer).
drive=$scratch/drive
mkdir -p "$drive/sub"
printf 'hello\n' >"$drive/hello.txt"
printf 'inner\n' >"$drive/sub/inner.dat"
listing=$scratch/listing
printed=$scratch/printed
status=0
setsid -w "$bin" --drive D="$drive" --printer="$printed" /P D </dev/null >"$listing" 2>"$log" || status=$?
if ((status != 0)); then
  cat "$log" >&2
  fail "the listing of a tiny directory exited with $status"
fi
for copy in "$listing" "$printed"; do
  [[ -f $copy ]] || fail "the listing of a tiny directory made no $(basename "$copy")"
  for want in 'HELLO     TXT' 'The Files in SubDir  \SUB Are: ' 'INNER     DAT' 'Space Info:  '; do
    grep -qF -- "$want" "$copy" || {
      cat "$copy" >&2
      fail "the $(basename "$copy") copy of the listing of a tiny directory lacks [$want]"
    }
  done
done
note "installed program lists a tiny directory, with a printer copy"

# 3. The Debian package.
note "building the Debian package"
(cd "$build" && quietly cpack -G DEB)
arch=$(dpkg --print-architecture)
deb=$build/norvask_${version}_${arch}.deb
[[ -f $deb ]] || fail "cpack made no $deb"
contents=$(dpkg-deb -c "$deb") || fail "dpkg-deb cannot read $deb"
for path in ./usr/bin/norvask "${shipped[@]%%|*}"; do
  path=./${path#./}
  grep -q " $path\$" <<<"$contents" || {
    echo "$contents" >&2
    fail "$deb does not hold $path"
  }
done
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == norvask ]] || fail "package name is [$(field Package)]"
[[ $(field Version) == "$version" ]] || fail "package version is [$(field Version)], expected $version"
[[ $(field Section) == utils ]] || fail "package section is [$(field Section)]"
depends=$(field Depends)
# The C++ runtime is linked into the program: the C library and the container
# libraries are all it needs.
[[ $depends == *libc6* && $depends != *libstdc++* ]] || fail "package depends on [$depends], expected libc6 and no C++ runtime"
for lib in libvhdi1 libvmdk1 libqcow1 libewf2 libdsk4; do
  [[ $depends == *$lib* ]] || fail "package depends on [$depends], without $lib (the containers)"
done
note "package $(basename "$deb") holds the program, the manual page, the completions and the documents; depends: $depends"

# lintian: no error and no warning (what is meant is overridden in the
# package, each with its reason); the notes are shown.
lintian_out=$scratch/lintian
status=0
lintian --fail-on error,warning --display-info "$deb" >"$lintian_out" 2>&1 || status=$?
if ((status != 0)); then
  cat "$lintian_out" >&2
  fail "lintian finds errors or warnings in $(basename "$deb") (exit $status)"
fi
grep -v "running with root privileges" "$lintian_out" | sed "s/^/test-install: lintian: /" || true
note "lintian: no error and no warning in $(basename "$deb")"

# hardening-check on the packaged program. A system whose C library's start
# files carry no control-flow marks (IBT, SHSTK) gives no program the marks,
# whatever it is built with: there that line alone is not asked for.
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked" || fail "dpkg-deb cannot unpack $deb"
hardening=(hardening-check)
probe=$scratch/probe
if printf 'int main() { return 0; }\n' | c++ -x c++ -fcf-protection -o "$probe" - 2>/dev/null &&
  ! readelf -n "$probe" | grep -q 'x86 feature: IBT, SHSTK'; then
  hardening+=(--nocfprotection)
  note "hardening-check: this system's start files carry no control-flow marks; that line is not asked for"
fi
if ! "${hardening[@]}" "$unpacked/usr/bin/norvask" >"$log" 2>&1; then
  cat "$log" >&2
  fail "hardening-check finds the packaged program without its hardening"
fi
sed 's/^/test-install: /' "$log"
readelf -S "$unpacked/usr/bin/norvask" | grep -q '\.comment' && fail "the packaged program keeps its .comment section"
note "the packaged program carries its hardening"

# 4. With --apt: install, run and remove the package for real.
if ((apt)) && [[ $(id -u) -ne 0 ]]; then
  note "skipping the apt-get install and removal: --apt needs root"
elif ((apt)); then
  if dpkg-query -W -f='${Status}' norvask 2>/dev/null | grep -q 'ok installed'; then
    fail "norvask is already installed on this machine; remove it before running with --apt"
  fi
  note "installing $(basename "$deb") with apt-get"
  apt_installed=1
  DEBIAN_FRONTEND=noninteractive quietly apt-get install -y "$deb"
  # The package's own files, whatever else (a copy in /usr/local) is on the
  # PATH or the manual path.
  [[ -x /usr/bin/norvask ]] || fail "after apt-get install, there is no /usr/bin/norvask"
  out=$(/usr/bin/norvask --version) || fail "the packaged norvask --version exited with $?"
  [[ $out == *"$version"* ]] || fail "the packaged norvask --version says [$out]"
  pages=$(man -aw norvask 2>/dev/null) || fail "man does not find the packaged manual page"
  grep -qx /usr/share/man/man1/norvask.1.gz <<<"$pages" ||
    fail "man finds [$pages], not the packaged /usr/share/man/man1/norvask.1.gz"
  found=$(command -v norvask) || true
  [[ $found == /usr/bin/norvask ]] ||
    note "$found comes before the package's /usr/bin/norvask on the PATH (a copy from cmake --install?)"
  note "removing the package with apt-get"
  DEBIAN_FRONTEND=noninteractive quietly apt-get remove -y norvask
  apt_installed=0
  if dpkg-query -W -f='${Status}' norvask 2>/dev/null | grep -q 'ok installed'; then
    fail "norvask is still installed after apt-get remove"
  fi
  for path in /usr/bin/norvask "${shipped[@]%%|*}"; do
    path=/${path#/}
    [[ ! -e $path ]] || fail "$path is left behind after apt-get remove"
  done
  note "package installed, ran and removed cleanly"
fi
note "all install checks passed"
