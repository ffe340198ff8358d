#!/bin/sh
# merge.sh - the merge job after task.sh (sbatch --dependency=afterok:JOB merge.sh)
#
# Takes the pieces that every task handed over in stores/i into one store,
# stores/merged, and writes the files they complete into out/merged, its report
# into out/merged.jsonl. Given again after a failure, it finishes the job.
#SBATCH --job-name=vexfold-merge
#SBATCH --ntasks=1
set -eu
export TMP="$PWD/stores/merged"
mkdir -p "$TMP" out/merged
set --
for store in stores/[0-9]*; do
    [ -d "$store" ] && set -- "$@" --merge-store "$store"
done
vexfold --json "$@" -C out/merged >out/merged.jsonl
