#!/usr/bin/env bash
# description-parallel.sh VEXFOLD - runs sharing one output directory never mix descriptions
#
# 200 messages, each a note followed by an attachment file-N.bin (every tenth note
# longer than the 64 KiB a description may keep in memory), are delivered to 8 runs
# started together in one output directory, every run given all 200 (shuffled its
# own way): each file is written by one run and the others find its name taken. Every
# run starts with a message whose attachment lead-K.bin has no note of its own and
# ends with a plain message, trailer K, that no file follows; a tempdesc.txt left by
# an earlier run waits in the directory. Afterwards every file-N.dsc holds exactly
# the note of file-N, and the leftover and the 8 trailers are each found exactly
# once, whole, among the lead-K.dsc and tempdesc*.txt files: one run took the
# leftover, none wrote into another's description and none lost one. Three rounds.
. "$(dirname "$0")/lib.sh"

python3 - <<'PYTHON' || exit 1
import base64, os
os.mkdir("expected")
for n in range(200):
    note = f"note for file-{n}\n"
    if n % 10 == 0:
        note += "".join(f"line {i} of the long note for file-{n}\n" for i in range(2500))
    with open(f"expected/file-{n}.dsc", "w") as f:
        f.write(note[:-1])  # the line end before a boundary belongs to the boundary
    with open(f"msg-{n:03d}.eml", "w") as f:
        f.write(f"""From: a@example.org
Subject: file {n}
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b{n}"

--b{n}
Content-Type: text/plain

{note}--b{n}
Content-Type: application/octet-stream; name="file-{n}.bin"
Content-Transfer-Encoding: base64

{base64.b64encode(f"body {n}".encode()).decode()}
--b{n}--
""")
for k in range(8):
    with open(f"lead-{k}.eml", "w") as f:
        f.write(f"""From: a@example.org
Subject: lead {k}
MIME-Version: 1.0
Content-Type: application/octet-stream; name="lead-{k}.bin"
Content-Transfer-Encoding: base64

{base64.b64encode(f"lead {k}".encode()).decode()}
""")
    with open(f"tail-{k}.eml", "w") as f:
        f.write(f"""From: a@example.org
Subject: trailer {k}
MIME-Version: 1.0
Content-Type: text/plain
Content-Transfer-Encoding: quoted-printable

trailer {k}
""")
PYTHON

for round in 1 2 3; do
    rm -rf out && mkdir out
    printf 'leftover of an earlier run\n' >out/tempdesc.txt
    rm -f go
    # Each run's order of the messages, made before any run starts.
    ls msg-*.eml | python3 -c '
import random, sys
names = sys.stdin.read().split()
for k in range(8):
    random.Random(int(sys.argv[1]) * 8 + k).shuffle(names)
    open(f"order-{k}", "w").write("\n".join(names) + "\n")' "$round"
    for ((k = 0; k < 8; k++)); do
        mapfile -t messages <"order-$k"
        # All 8 wait for the go, so that they run side by side.
        (while [ ! -e go ]; do sleep 0.05; done
            exec "$vexfold" -q -C out "$scratch/lead-$k.eml" "${messages[@]/#/$scratch/}" "$scratch/tail-$k.eml" \
                >"run-$k.stdout" 2>"run-$k.stderr") &
    done
    touch go
    wait
    python3 - "$round" <<'PYTHON' || failed=1
import sys
for n in range(200):
    try:
        body, description = open(f"out/file-{n}.bin").read(), open(f"out/file-{n}.dsc").read()
    except OSError as error:
        print(f"FAIL: round {sys.argv[1]}: {error}")
        sys.exit(1)
    if body != f"body {n}" or description != open(f"expected/file-{n}.dsc").read():
        print(f"FAIL: round {sys.argv[1]}: file-{n}: '{body}', described as '{description[:40]}...'")
        sys.exit(1)
PYTHON
    expected=$(printf 'leftover of an earlier run\n'; for ((k = 0; k < 8; k++)); do echo "trailer $k"; done)
    found=$(cd out && for f in lead-*.dsc tempdesc*.txt; do [ -f "$f" ] && cat "$f"; done | sort)
    [ "$found" = "$(sort <<<"$expected")" ] ||
        fail "round $round: the leftover and trailers found are:" $'\n'"$found"
    stray=$(cd out && ls -A | grep -v -E '^(file-[0-9]+\.(bin|dsc)|lead-[0-7]\.(bin|dsc)|tempdesc(-[0-9]+)?\.txt)$')
    [ -z "$stray" ] || fail "round $round: stray files: $stray"
    # A run whose file's name another run took says so; nothing else goes wrong.
    grep -h -v -e '^file-[0-9]*\.bin: File exists$' -e '^vexfold: warning: ' run-*.stderr >errors
    [ -s errors ] && fail "round $round: errors: $(head -c 300 errors)"
done
exit $failed
