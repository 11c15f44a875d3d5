# Shared by scripts/run and scripts/test: install what a fresh Debian 12 lacks,
# then configure and build. Sourced, not run.

V610_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev libmseed-dev libfftw3-dev poppler-utils
  python3 python3-numpy python3-scipy python3-pil pngcheck
  xvfb xauth dbus at-spi2-core python3-pyatspi imagemagick
  fonts-dejavu-core
  curl
  fio
  clang libclang-rt-dev clang-format clang-tidy
)

ensure_packages() {
  local missing=()
  for p in "${V610_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# check_format: every tracked C++ source is as clang-format (.clang-format)
# would write it; lists the files that are not, and fails.
check_format() {
  local bad
  bad=$(cd "$V610_ROOT" && git ls-files -z '*.cpp' '*.h' '*.inc' |
        xargs -0 -n 40 -P "$(nproc)" sh -c 'for f; do clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh)
  if [ -n "$bad" ]; then
    echo "Not formatted (clang-format -i FILE):" >&2
    echo "$bad" >&2
    return 1
  fi
}

# build DIR [extra cmake args...]
build_tree() {
  local dir="$1"; shift
  local jobs
  jobs=$(nproc)
  cmake -S "$V610_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# build_programs DIR TARGET...: configure DIR and build only the named
# targets the tree has (a program absent from this configuration, such as a
# window program without Qt, is left out) with what they link.
build_programs() {
  local dir="$1"; shift
  cmake -S "$V610_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  local known wanted=() t
  known=$(ninja -C "$dir" -t targets all | sed -n 's/^\([A-Za-z0-9_.-]*\): phony$/\1/p' | tr '\n' ' ')
  for t in "$@"; do
    case " $known " in *" $t "*) wanted+=("$t") ;; esac
  done
  [ ${#wanted[@]} -gt 0 ] || return 0
  cmake --build "$dir" -j "$(nproc)" --target "${wanted[@]}"
}

# build_for_labels DIR "LABEL ..." [extra cmake args...]: configure DIR and
# build only what the tests of those ctest labels run: first their test
# executables (labelled_<label>), which lets ctest list the tests they hold,
# then any program of the tree a test names on its command line. Keeps the
# sanitizer trees from building the whole suite twice more.
build_for_labels() {
  local dir="$1" labels="$2"; shift 2
  cmake -S "$V610_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  local known label first=()
  known=$(ninja -C "$dir" -t targets all | sed -n 's/^\([A-Za-z0-9_.-]*\): phony$/\1/p' | tr '\n' ' ')
  for label in $labels; do
    case " $known " in *" labelled_$label "*) first+=("labelled_$label") ;; esac
  done
  [ ${#first[@]} -gt 0 ] || { echo "no tests labelled $labels in $dir" >&2; return 1; }
  cmake --build "$dir" -j "$(nproc)" --target "${first[@]}"
  local rest
  rest=$(cd "$dir" && ctest --show-only=json-v1 -L "$(echo $labels | tr ' ' '|')" | python3 -c '
import json, os, sys
known = set(sys.argv[1].split())
wanted = set()
for test in json.load(sys.stdin)["tests"]:
    for arg in test.get("command") or []:
        if os.path.basename(arg) in known:
            wanted.add(os.path.basename(arg))
print(" ".join(sorted(wanted)))
' "$known")
  [ -z "$rest" ] || cmake --build "$dir" -j "$(nproc)" --target $rest
}

# The fuzz tree: clang, every library instrumented, the libFuzzer targets of
# tests/fuzz. build_fuzz_tree [dir]
build_fuzz_tree() {
  local dir="${1:-$V610_ROOT/build-fuzz}"
  cmake -S "$V610_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DV610_FUZZ=ON -DV610_WITH_QT=OFF >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target fuzz_all
}

# run_fuzz_targets DIR SECONDS: every target for SECONDS over its seeds
# (tests/fuzz/corpus/<name>) and what earlier runs found (DIR/fuzz-corpus),
# several at a time. Prints one line per target; a finding prints the
# target's log and the input that caused it, and fails.
run_fuzz_targets() {
  local dir="$1" seconds="$2"
  local names
  names=$(cat "$dir/fuzz/targets.txt")
  local jobs
  jobs=$(nproc)
  mkdir -p "$dir/fuzz-corpus" "$dir/fuzz-findings" "$dir/fuzz-logs"
  local pids=() running=0 name
  for name in $names; do
    [ -n "$name" ] || continue
    mkdir -p "$dir/fuzz-corpus/$name"
    local seeds=()
    [ -d "$V610_ROOT/tests/fuzz/corpus/$name" ] && seeds=("$V610_ROOT/tests/fuzz/corpus/$name")
    # The target's exit status is kept for the report below: under errexit a
    # finding would otherwise end the subshell, and the whole run, unreported.
    ( rc=0
      ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/fuzz-findings/$name-" \
        "$dir/fuzz-corpus/$name" "${seeds[@]}" >"$dir/fuzz-logs/$name.log" 2>&1 || rc=$?
      echo "$rc" >"$dir/fuzz-logs/$name.rc" ) &
    pids+=($!)
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait "${pids[0]}" || true
      pids=("${pids[@]:1}")
      running=$((running - 1))
    fi
  done
  wait || true
  local failed=0 rc runs
  for name in $names; do
    [ -n "$name" ] || continue
    rc=$(cat "$dir/fuzz-logs/$name.rc" 2>/dev/null || echo 1)
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz-logs/$name.log" | grep -o '[0-9]*$' || true)
    if [ "$rc" = 0 ]; then
      printf '  fuzz %-18s %10s runs, nothing found\n' "$name" "${runs:-?}"
    else
      failed=1
      printf '  fuzz %-18s FOUND A FAULT (log: %s)\n' "$name" "$dir/fuzz-logs/$name.log"
      grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$dir/fuzz-logs/$name.log" | head -20
    fi
  done
  return $failed
}
