#!/usr/bin/env bash
# Lints norvask's C++ sources: clang-format (the style of .clang-format) on
# every C++ file in git, and clang-tidy (the checks of .clang-tidy) on every
# translation unit under src/ listed in the build's compile_commands.json.
# Exits non-zero on any finding, and when it finds nothing to check. Installs
# the linters when they are missing (scripts/deps.sh lint).
# Usage: tools/lint.sh [BUILD-DIR] [--fix]
#   BUILD-DIR  a CMake build directory (default: build); configured here when
#              it has no compile_commands.json yet
#   --fix      reformat the files in place instead of checking their format
# CLANG_FORMAT and CLANG_TIDY name other binaries than clang-format-14 and
# clang-tidy-14. Without git (or outside a git checkout) the C++ files are
# found under src, tests, bench, fuzz and examples.
set -euo pipefail

build=''
fix=0
for arg in "$@"; do
  case $arg in
    --fix) fix=1 ;;
    -*) echo "lint: unknown option $arg; usage: tools/lint.sh [BUILD-DIR] [--fix]" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
build=${build:-build}
[[ $build == /* ]] || build=$PWD/$build
cd "$(dirname "$0")/.."
root=$PWD
[[ -n ${CLANG_FORMAT:-} && -n ${CLANG_TIDY:-} ]] || bash scripts/deps.sh lint

pick() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null && { echo "$tool"; return; }
  done
  echo "lint: none of $* is installed" >&2
  exit 2
}
clang_format=${CLANG_FORMAT:-$(pick clang-format-14 clang-format)}
clang_tidy=${CLANG_TIDY:-$(pick clang-tidy-14 clang-tidy)}
status=0

# 1. Format.
if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- '*.cc' '*.h' '*.cpp' '*.hpp')
else
  mapfile -t sources < <(find src tests bench fuzz examples \( -name '*.cc' -o -name '*.h' -o -name '*.cpp' \
    -o -name '*.hpp' \) -type f 2>/dev/null | sort)
fi
if ((${#sources[@]} == 0)); then
  echo "lint: FAIL: no C++ file found to check" >&2
  exit 1
fi
if ((fix)); then
  "$clang_format" -i "${sources[@]}"
  echo "lint: reformatted ${#sources[@]} files"
elif ! "$clang_format" --dry-run -Werror "${sources[@]}"; then
  echo "lint: FAIL: files above differ from .clang-format (tools/lint.sh --fix rewrites them)" >&2
  status=1
else
  echo "lint: clang-format: ${#sources[@]} files clean"
fi

# 2. Static checks.
if [[ ! -f $build/compile_commands.json ]]; then
  echo "lint: configuring $build for its compile_commands.json"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
fi
mapfile -t units < <(grep -o '"file": *"[^"]*"' "$build/compile_commands.json" |
  sed 's/^"file": *"\(.*\)"$/\1/' | grep "^$root/src/" | sort -u)
if ((${#units[@]} == 0)); then
  echo "lint: FAIL: $build/compile_commands.json lists no file under src/" >&2
  exit 1
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
jobs_max=$(nproc)
for i in "${!units[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs_max)); do wait -n || true; done
  (
    if "$clang_tidy" -p "$build" --quiet "${units[i]}" >"$out/$i.log" 2>&1; then
      : >"$out/$i.ok"
    fi
  ) &
done
wait

failed=0
for i in "${!units[@]}"; do
  [[ -f $out/$i.ok ]] || failed=$((failed + 1))
done
# A finding in a header shows once, however many units include it.
cat "$out"/*.log | grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^[0-9]+ warnings? treated as errors?$' |
  awk '/^[^ ].*:[0-9]+:[0-9]+: (warning|error|note): / { key = $0; keep = !(key in seen); seen[key] = 1 } keep' || true
if ((failed)); then
  echo "lint: FAIL: clang-tidy has findings in $failed of ${#units[@]} translation units under src/" >&2
  status=1
else
  echo "lint: clang-tidy: ${#units[@]} translation units under src/ clean"
fi
exit $status
