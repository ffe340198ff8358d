#!/usr/bin/env bash
# list-matches-run.sh VEXFOLD - --list reports what the run then writes, and writes nothing
#
# An output directory and a store are prepared by a real run: a yEnc piece and a
# message/partial fragment wait in the store, and a file planted in the output
# directory takes a name that a body wants. Inputs of every kind (MIME with
# descriptions, TNEF, several uuencoded files in one body, yEnc in a multipart,
# BinHex, an AppleDouble, a digest, the other yEnc pieces and a partial fragment)
# are then listed with --hash sha256, as text and as --json: neither listing may
# change a byte, a mode or a name in the output directory or the store. Then the
# same run is made for real. Each "would write NAME (TYPE) N bytes sha256:HEX" line
# and each file and description event must name a file the run made, with the
# size stat gives and the digest sha256sum gives; every file the run made must be
# listed; the pieces listed must be the pieces the run stored, "would complete"
# must name the collection whose file the run then wrote, and the refused name
# must get the same error.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 77; }
cases=$here/../cases
mkdir out inputs "$TMP"
cp "$cases/mime-text-parts-become-descriptions/input/two.eml" \
    "$cases/tnef-attachments/input/mail.eml" \
    "$cases/binhex-forks/input/"* \
    "$cases/mime-appledouble/input/doc.eml" \
    "$cases/mime-digest/input/digest.eml" inputs/
cp "$cases/uu-several-files-one-body/input/mail.txt" inputs/uu.txt
cp "$cases/yenc-in-multipart-text/input/mail.txt" inputs/yenc.txt
cp "$cases/yenc-pieces-three-runs/run1/input/post3.txt" inputs/y3.txt
cp "$cases/yenc-pieces-three-runs/run2/input/post1.txt" inputs/y1.txt
cp "$cases/yenc-pieces-three-runs/run3/input/post2.txt" inputs/y2.txt
cp "$cases/partial-three-runs/run1/input/frag3.eml" inputs/f3.eml
cp "$cases/partial-three-runs/run2/input/frag1.eml" inputs/f1.eml
(cd out && "$vexfold" ../inputs/y3.txt ../inputs/f3.eml >/dev/null) || fail "preparing run: exit status $?"
echo "planted" >out/server.log
inputs=()
for name in inputs/*; do
    case $name in inputs/y3.txt | inputs/f3.eml) ;; *) inputs+=("../$name") ;; esac
done

snapshot() {
    (cd "$scratch" && find out "$TMP" -printf '%p %y %m %s %T@\n' | sort &&
        find out "$TMP" -type f -exec sha256sum {} + | sort)
}
snapshot >before
for mode in text json; do
    extra=()
    [ $mode = json ] && extra=(--json)
    (cd out && "$vexfold" --list --hash sha256 "${extra[@]}" "${inputs[@]}" >../list-$mode 2>../errors-$mode) ||
        fail "list $mode: exit status $?"
    snapshot >after
    cmp -s before after || fail "list $mode changed the output directory or the store: $(diff before after | head -5)"
done
(cd out && "$vexfold" "${inputs[@]}" >../run 2>../errors-run) || fail "run: exit status $?"

python3 - "$scratch" <<'PYTHON' || failed=1
import hashlib, json, os, re, sys
scratch = sys.argv[1]
out = os.path.join(scratch, "out")
failures = []
def read(name):
    return open(os.path.join(scratch, name), encoding="utf-8").read().splitlines()

made = set()
for top, _, files in os.walk(out):
    for name in files:
        made.add(os.path.relpath(os.path.join(top, name), out))
made.discard("server.log")
# What a completed collection holds is not listed: its pieces are not joined.
joined = {"p.bin", "p.dsc"}
if not joined <= made:
    failures.append(f"the run did not finish p.bin: {sorted(made)}")
made -= joined
run = read("run")
stored = [line for line in run if line.startswith("Saving part")]
nothing = [line for line in run if line.startswith("Did not find")]

def check_file(label, name, size, digest):
    path = os.path.join(out, name)
    if not os.path.isfile(path):
        failures.append(f"{label}: {name} listed, not written by the run")
        return
    if os.path.getsize(path) != size:
        failures.append(f"{label}: {name}: {size} bytes listed, {os.path.getsize(path)} written")
    if digest is not None and hashlib.sha256(open(path, "rb").read()).hexdigest() != digest:
        failures.append(f"{label}: {name}: listed digest is not the file's")

# Text.
listed, pieces, completed = set(), [], []
for line in read("list-text"):
    m = re.fullmatch(r"would write (.*) \((.*)\) (\d+) bytes(?: sha256:([0-9a-f]{64}))?", line)
    if m:
        name, kind, size, digest = m.group(1), m.group(2), int(m.group(3)), m.group(4)
        if kind != "description" and digest is None:
            failures.append(f"text: no digest: {line}")
        check_file("text", name, size, digest)
        listed.add(name)
    elif line.startswith("would store part"):
        pieces.append(line.replace("would store part", "Saving part"))
    elif line.startswith("would complete "):
        completed.append(line[len("would complete "):])
    elif line.startswith("Did not find"):
        pieces.append(line)
    else:
        failures.append(f"text: unexpected line {line!r}")
if listed != made:
    failures.append(f"text: listed {sorted(listed ^ made)} differ from what the run made")
if pieces != [line for line in run if line.startswith(("Saving part", "Did not find"))]:
    failures.append(f"text: pieces and nothing-found lines {pieces}, the run's {stored}, {nothing}")
if completed != ["p.bin"]:
    failures.append(f"text: completed {completed}")

# JSON: the same files, sizes and digests.
listed = set()
for line in read("list-json"):
    event = json.loads(line)
    if event["event"] == "file" and event["written"]:
        check_file("json", event["name"], event["bytes"], event["sha256"])
        listed.add(event["name"])
    elif event["event"] == "description":
        check_file("json", event["name"], event["bytes"], None)
        listed.add(event["name"])
    elif event["event"] == "complete" and event["id"] != "p.bin":
        failures.append(f"json: complete {event}")
if listed != made:
    failures.append(f"json: listed {sorted(listed ^ made)} differ from what the run made")

# The refused name: the same error, once the run's and once each listing's.
for name in ("errors-text", "errors-run"):
    lines = read(name)
    if not lines or lines[0] != "server.log: File exists":
        failures.append(f"{name}: {lines[:2]}")
if failures:
    print("\n".join(failures))
sys.exit(1 if failures else 0)
PYTHON
exit $failed
