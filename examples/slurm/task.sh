#!/bin/sh
# task.sh - one task of a vexfold array job (sbatch --array=0-N task.sh)
#
# Task i unpacks the inputs that list.i names into out/i, its report into
# out/i.jsonl, with a store of its own on the node's local disk (LOCAL_STORE, /tmp
# by default), so that no two processes share one. The pieces that none of its
# inputs completed are handed over to stores/i for the merge job (merge.sh).
#SBATCH --job-name=vexfold-task
#SBATCH --ntasks=1
set -eu
i=${SLURM_ARRAY_TASK_ID:?run as a task of an array job}
export TMP="${LOCAL_STORE:-/tmp}/vexfold-store.${SLURM_ARRAY_JOB_ID:-$$}.$i"
mkdir -p "$TMP" "out/$i" "stores/$i"
vexfold --json --files-from "list.$i" -C "out/$i" >"out/$i.jsonl"
if [ -d "$TMP/parts" ]; then
    cp -R "$TMP/parts" "stores/$i/"
fi
rm -rf "$TMP"
