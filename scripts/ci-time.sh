#!/usr/bin/env bash
# Measures what CI costs: clones the committed HEAD into a fresh folder and runs .ci/run there
# pinned to a number of cores (default 2: the smallest machine CI may get), first cold (an
# empty compiler cache), then warm (a second fresh clone on the cache the first one filled).
# Prints each stage's time (from scripts/test.sh) and the total of each run.
#
#   scripts/ci-time.sh            two cores (taskset -c 0,1)
#   scripts/ci-time.sh 8          eight cores
#   PTX_CI_TIME_KEEP=1 ...        keep the clones and the cache (under $TMPDIR)
#
# Measure on an otherwise idle machine: the figures are wall times.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cores=${1:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/ptx-ci-time.XXXXXX")
cleanup() { [ -n "${PTX_CI_TIME_KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT

cpus=$(seq -s, 0 $((cores - 1)))
# Both runs measure the commit checked out now, whatever lands meanwhile.
commit=$(git -C "$top" rev-parse HEAD)
export CCACHE_DIR="$work/ccache"

run() {
  local name=$1 clone="$work/$1"
  git clone -q --no-hardlinks "$top" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  echo "== $name run on $cores cores (CPUs $cpus), commit $(git -C "$clone" rev-parse --short HEAD)"
  local start=$SECONDS
  if taskset -c "$cpus" "$clone/.ci/run" > "$work/$name.log" 2>&1; then
    grep '^test.sh:' "$work/$name.log"
    grep -E 'tests passed|tests failed' "$work/$name.log" || true
    echo "$name total: $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
  else
    tail -30 "$work/$name.log"
    echo "$name run FAILED after $((SECONDS - start)) s (log: $work/$name.log)"
    PTX_CI_TIME_KEEP=1
    return 1
  fi
}

run cold
run warm
