#!/usr/bin/env bash
# Runs one libFuzzer target for a while from its kept corpus, then merges what it
# found back into that corpus, so every run goes on where the last one stopped.
#   run-fuzzer.sh BINARY NAME SECONDS FUZZ_FOLDER STEM [SEED]
# The corpus lives in $VELK_FUZZ_CACHE (default ~/.cache/velk-fuzz)/NAME. A crash
# leaves its input in ./fuzz-crashes/NAME/ and says where to commit it.
set -u
bin=$1 name=$2 seconds=$3 folder=$4 stem=$5 seed=${6:-${VELK_FUZZ_SEED:-1}}
root=${VELK_FUZZ_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velk-fuzz}
corpus=$root/$name
mkdir -p "$corpus" || exit 1
exec 9>"$corpus.lock"
flock 9
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-fuzz-$name.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024)
args=(-seed="$seed" -max_total_time="$seconds" -print_final_stats=0 "${limits[@]}" -artifact_prefix="$work/")
[ -f "$folder/$stem.dict" ] && args+=(-dict="$folder/$stem.dict")
extra="$folder/seeds/$stem:$folder/regressions/$stem"

VELK_FUZZ_CORPUS="$corpus" VELK_FUZZ_EXTRA_CORPUS="$extra" "$bin" "${args[@]}"
status=$?
if [ $status -ne 0 ]; then
  keep=${VELK_FUZZ_CRASHES:-$PWD/fuzz-crashes}/$name
  mkdir -p "$keep"
  for f in "$work"/*; do
    [ -f "$f" ] || continue
    cp "$f" "$keep/"
    echo "fuzz: input kept as $keep/${f##*/}; commit it to $folder/regressions/$stem/ once mended"
  done
  exit $status
fi

# Keep only the inputs that add coverage, so the corpus stays small.
mkdir -p "$work/merged"
# The merge is bounded too: a corpus grown large keeps its old form rather than
# stretching the run.
if timeout -k 10 "$((seconds + 60))" "$bin" -merge=1 "${limits[@]}" "$work/merged" "$corpus" >"$work/merge.log" 2>&1; then
  rm -rf "$corpus.old"
  mv "$corpus" "$corpus.old" && mv "$work/merged" "$corpus" && rm -rf "$corpus.old"
else
  echo "fuzz: merging the corpus of $name failed; it is kept as it was"
  tail -5 "$work/merge.log"
fi
exit 0
