#!/usr/bin/env bash
# slurm-route.sh VEXFOLD - the README's Slurm route on a real one-node Slurm cluster
#
# Starts munged and a Slurm controller and node daemon of its own (configured for a
# container: no cgroups, proctrack/linuxproc, task/none; ports, sockets and state in
# the scratch directory), then runs examples/slurm/task.sh as an array job of 8
# tasks, one for each of 8 mailboxes that share the fragments of message/partial
# messages and the postings of split uuencoded files (storeInputs.py, dealt out at
# random), and examples/slurm/merge.sh after it. Every expected file must come out
# once among the outputs, byte for byte, and every store must end empty. Needs root
# (the daemons run as root) and the slurm-wlm and munge packages; skips otherwise.
. "$(dirname "$0")/lib.sh"
source=$(cd "$here/../.." && pwd)

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: the Slurm daemons need root"
    exit 77
fi
for tool in munged munge slurmctld slurmd sbatch squeue sinfo; do
    command -v $tool >/dev/null || {
        echo "SKIP: $tool not installed (slurm-wlm, munge)"
        exit 77
    }
done

# The daemons, stopped at exit by their process ids.
daemons=()
stop_daemons() {
    local pid
    for pid in "${daemons[@]+"${daemons[@]}"}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${daemons[@]+"${daemons[@]}"}"; do
        wait "$pid" 2>/dev/null
    done
    remove_scratch
}
trap stop_daemons EXIT

cluster=$scratch/cluster
mkdir -p "$cluster/state" "$cluster/spool" "$cluster/run" && chmod 700 "$cluster/run"
head -c 1024 /dev/urandom >"$cluster/munge.key" && chmod 400 "$cluster/munge.key"
munged -f -F --key-file="$cluster/munge.key" --socket="$cluster/run/munge.sock" \
    --pid-file="$cluster/run/munged.pid" --log-file="$cluster/munged.log" --seed-file="$cluster/munged.seed" \
    >"$cluster/munged.out" 2>&1 &
daemons+=($!)
port=$((20000 + ($$ % 10000) * 2))
host=$(hostname -s)
cat >"$cluster/slurm.conf" <<EOF
ClusterName=vexfold
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$cluster/run/munge.sock
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/run/slurmctld.pid
SlurmdPidFile=$cluster/run/slurmd.pid
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
ReturnToService=2
MpiDefault=none
NodeName=vexfold NodeHostname=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=test Nodes=vexfold Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$cluster/slurm.conf
for ((wait = 0; wait < 50; wait++)); do
    [ -S "$cluster/run/munge.sock" ] && break
    sleep 0.1
done
slurmctld -D -i >"$cluster/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -N vexfold >"$cluster/slurmd.out" 2>&1 &
daemons+=($!)
for ((wait = 0; wait < 300; wait++)); do
    [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && break
    sleep 0.1
done
if [ "$(sinfo -h -o %t 2>/dev/null)" != idle ]; then
    fail "the node did not come up: $(tail -n 3 "$cluster"/*.log "$cluster"/*.out 2>/dev/null)"
    exit $failed
fi

# 8 mailboxes of the fragments and postings, dealt out at random.
python3 "$here/storeInputs.py" "$scratch" 12 8 26 || exit 1
mkdir work
python3 - "$scratch" <<'EOF'
import os, random, re, sys
root = sys.argv[1]
names = sorted(os.listdir(os.path.join(root, "inputs")))
random.Random(8).shuffle(names)
boxes = [[] for _ in range(8)]
for index, name in enumerate(names):
    boxes[index % 8].append(name)
for box, members in enumerate(boxes):
    with open(os.path.join(root, "work", f"box{box}.mbox"), "wb") as out:
        for name in members:
            message = open(os.path.join(root, "inputs", name), "rb").read()
            # mboxrd: a line of '>'s and "From " gains one '>'.
            message = re.sub(rb"(?m)^(>*From )", rb">\1", message)
            out.write(b"From vexfold Thu Jan  1 00:00:00 2026\n" + message.rstrip(b"\n") + b"\n\n")
    with open(os.path.join(root, "work", f"list.{box}"), "w") as out:
        out.write(os.path.join(root, "work", f"box{box}.mbox") + "\n")
EOF
mkdir bin && ln -s "$vexfold" bin/vexfold
cd work || exit 1
environment="ALL,PATH=$scratch/bin:$PATH,LOCAL_STORE=$scratch/local"
mkdir -p "$scratch/local"
tasks=$(sbatch --parsable --array=0-7 --export="$environment" "$source/examples/slurm/task.sh") ||
    fail "sbatch of the tasks failed"
merge=$(sbatch --parsable --dependency=afterok:"$tasks" --export="$environment" "$source/examples/slurm/merge.sh") ||
    fail "sbatch of the merge failed"
for ((wait = 0; wait < 1200; wait++)); do
    [ -z "$(squeue -h 2>/dev/null)" ] && break
    sleep 0.1
done
[ -z "$(squeue -h)" ] && [ -s out/merged.jsonl ] || fail "the jobs did not finish: $(squeue -h) $(cat slurm-*.out 2>/dev/null | head -c 500)"
[ -z "$(cat slurm-*.out 2>/dev/null)" ] || fail "job output: $(cat slurm-*.out | head -c 500)"

for name in ../expected/*; do
    name=${name#../expected/}
    found=$(ls out/*/"$name" 2>/dev/null | wc -l)
    if [ "$found" != 1 ]; then
        fail "$name written $found times"
    else
        cmp -s "../expected/$name" out/*/"$name" || fail "$name differs"
    fi
done
written=$(cd out && find . -mindepth 2 -type f | sed 's|^\./[^/]*/||' | sort | tr '\n' ' ')
[ "$written" = "$(ls ../expected | sort | tr '\n' ' ')" ] || fail "written: $written"
[ -n "$(ls out/merged)" ] || fail "the merge completed nothing: no collection crossed the tasks"
[ -z "$(find stores "$scratch/local" -mindepth 3)" ] || fail "stores left: $(find stores "$scratch/local" -mindepth 3 | head -5)"
exit $failed
