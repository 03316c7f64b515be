#!/usr/bin/env bash
# Runs every fuzz target, one after the other, from a copy of its seed corpus
# for a fixed number of executions with a fixed seed; fails when any target
# finds something (crash, leak, timeout, memory over the limit) or is missing.
#
#   .ci/fuzz.sh FUZZ_BIN_DIR RUNS_DECODER RUNS_LOG [libFuzzer options...]
#
# Findings are kept in $FUZZ_ARTIFACTS (default: a new temporary folder).
set -uo pipefail

bin=$1 runs_decoder=$2 runs_log=$3
shift 3
# The seed corpora live in fuzz/, with the targets' sources; a run without
# its seeds would pass while exploring far less, so their absence fails.
corpus=$(cd "$(dirname "$0")/../fuzz/corpus" && pwd) || {
  echo "fuzz: no seed corpus folder" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=${FUZZ_ARTIFACTS:-$(mktemp -d)}
mkdir -p "$artifacts"
# A small quarantine keeps the sanitizer's own memory well inside the limit.
export ASAN_OPTIONS=quarantine_size_mb=8:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=0
for target in fuzz_decoder fuzz_log_csv fuzz_log_xml fuzz_log_ascii; do
  if [ ! -x "$bin/$target" ]; then
    echo "fuzz: $target is not built" >&2
    failed=1
    continue
  fi
  runs=$runs_log
  [ "$target" = fuzz_decoder ] && runs=$runs_decoder
  mkdir -p "$work/$target"
  if ! cp "$corpus/$target/"* "$work/$target/"; then
    echo "fuzz: $target has no seeds in $corpus/$target" >&2
    failed=1
    continue
  fi
  start=$SECONDS
  if "$bin/$target" -seed=1 -runs="$runs" -rss_limit_mb=256 -timeout=5 -max_len=65536 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$@" \
      "$work/$target" >"$work/$target.log" 2>&1; then
    done_runs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$work/$target.log")
    echo "fuzz: $target: $done_runs runs in $((SECONDS - start)) s, no finding"
  else
    echo "fuzz: $target: FINDING (artifacts in $artifacts)" >&2
    tail -n 60 "$work/$target.log" >&2
    failed=1
  fi
done
exit $failed
