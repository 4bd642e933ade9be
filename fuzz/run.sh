#!/bin/sh
# Runs every fuzz target of a fuzz build for a bounded time, all at once,
# each on a working copy of its seed corpus (fuzz/corpus/NAME): the seeds
# in the repository are never changed. Prints the executions of each
# target; a finding is kept as build/findings/NAME-crash-... and fails the
# run. Usage: fuzz/run.sh BUILD_DIR SECONDS
set -u
build=$(cd "$1" && pwd)   # absolute: the targets work in a scratch directory
secs=${2:-60}
src=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/corpus" "$build/logs" "$build/findings"
shm=/tmp
[ -w /dev/shm ] && shm=/dev/shm
KIV_FUZZ_TMP=$(mktemp -d "$shm/kivfuzz-run.XXXXXX") || exit 1
export KIV_FUZZ_TMP
trap 'rm -rf "$KIV_FUZZ_TMP"' EXIT
trap 'exit 130' INT TERM
pids=""
for t in "$build"/fuzz/fuzz_*; do
    [ -x "$t" ] || continue
    name=$(basename "$t")
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    [ -d "$src/corpus/$name" ] && cp -n "$src/corpus/$name"/* "$corpus"/ 2>/dev/null
    "$t" -max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 \
        -artifact_prefix="$build/findings/$name-" "$corpus" >"$build/logs/$name.log" 2>&1 &
    pids="$pids $!:$name"
done
failed=0
for p in $pids; do
    pid=${p%%:*}
    name=${p#*:}
    if wait "$pid"; then status=ok; else status=FINDING; failed=1; fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$build/logs/$name.log" | tail -1)
    printf '%-22s %-8s %12s executions  %s\n' "$name" "$status" "${execs:-?}" "$cov"
    [ "$status" = ok ] || tail -40 "$build/logs/$name.log"
done
exit $failed
