#!/usr/bin/env bash
# json-events.sh VEXFOLD - --json tells what the text output tells, one event a line
#
# Each golden case of the table runs twice in fresh directories, once as text (both
# streams in one file, so their order shows) and once with --json. The JSON run must
# print valid UTF-8 JSON objects only, write the same files, end with the same status,
# and its events, rendered back into text, must be the text lines one for one in the
# same order; "description" events (no text line) must follow the file they name. The
# byte count of every file event must be the size of the file on disk, and its "check"
# one of the values the README's event table names. Input paths and
# store names with quotes, control bytes and invalid UTF-8 must give valid JSON too.
set -u
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 77; }
exec python3 - "$(realpath "$1")" "$(dirname "$(realpath "$0")")/../cases" <<'PYTHON'
import fnmatch, json, os, re, shutil, subprocess, sys, tempfile

vexfold, cases = sys.argv[1], sys.argv[2]
table = """
cli-missing-pattern-and-directory cli-pattern-three-empty-files cli-standard-input
cli-q-after-file-is-a-file dispatch-warnings hostile-base64-damage hostile-control-bytes
hostile-escape-mime-names hostile-format-directives hostile-names-filter-to-nothing
hostile-part-numbers-partial hostile-partial-binary-bytes mime-appledouble mime-digest
mime-extract-text mime-image-md5-ok mime-image-md5-wrong mime-premature-eof
mime-same-name-twice mime-same-name-twice-forced mime-text-parts-become-descriptions
partial-id-shown-safely partial-invalid-parameters partial-one-input-312
uu-announcement-forms uu-single-file uu-hostile-input hostile-uuencode-truncated
yenc-mismatch-warnings
""".split()
failures = []
checks_seen = set()

def safe(text):
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)

def norm(text):
    return re.sub("\ufffd+", "\ufffd", text)

def run(case, extra):
    root = tempfile.mkdtemp(prefix="vexfold-json.")
    work, store = os.path.join(root, "work"), os.path.join(root, "tmp")
    os.mkdir(store)
    source = os.path.join(cases, case, "input")
    shutil.copytree(source, work) if os.path.isdir(source) else os.mkdir(work)
    args_path = os.path.join(cases, case, "args")
    args = open(args_path).read().strip() if os.path.exists(args_path) else ""
    stdin_path = os.path.join(cases, case, "stdin")
    stdin = open(stdin_path, "rb") if os.path.exists(stdin_path) else subprocess.DEVNULL
    env = dict(os.environ, TMP=store, LC_ALL="C")
    command = f'exec "$0" {extra} {args}'
    if extra:
        result = subprocess.run(["bash", "-c", command, vexfold], cwd=work, env=env, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    else:
        result = subprocess.run(["bash", "-c", command, vexfold], cwd=work, env=env, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return root, result, args

def tree(root):
    found = {}
    for top, _, files in os.walk(root):
        for name in files:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                found[os.path.relpath(path, root)] = open(path, "rb").read()
    return found

def render(event, args):
    kind = event["event"]
    if kind == "file":
        return f'{event["name"]} ({safe(event["type"])})'
    if kind == "piece":
        total = f'of {event["total"]} ' if event["total"] is not None else ""
        return f'Saving part {event["number"]} {total}{safe(event["id"])}'
    if kind == "warning":
        return "vexfold: warning: " + event["text"]
    if kind == "error":
        return f'{event["path"]}: {event["error"]}'
    if kind == "nothing":
        return None
    raise ValueError(kind)

def check(case):
    text_root, text, args = run(case, "")
    json_root, data, _ = run(case, "--json")
    problems = []
    if text.returncode != data.returncode:
        problems.append(f"status {data.returncode}, text run {text.returncode}")
    if data.stderr not in (b"", b"vexfold: reading from standard input\n"):
        problems.append(f"standard error: {data.stderr!r}")
    try:
        events = [json.loads(line) for line in data.stdout.decode("utf-8").splitlines()]
    except (UnicodeDecodeError, ValueError) as error:
        return [f"not JSON Lines: {error}"]
    lines = [norm(line) for line in text.stdout.decode("utf-8", "replace").split("\n")
             if line and line != "vexfold: reading from standard input"]
    shown = []
    previous = None
    for event in events:
        if not isinstance(event.get("input"), (str, type(None))):
            problems.append(f"input of {event}")
        if event["event"] == "description":
            if previous is None or previous["event"] != "file" or previous["name"] != event["file"] \
                    or previous["description"] != event["name"]:
                problems.append(f"description event not after its file: {event}")
        else:
            shown.append(event)
            previous = event
    if len(shown) != len(lines):
        problems.append(f"{len(shown)} events for {len(lines)} lines")
    for event, line in zip(shown, lines):
        expected = render(event, args)
        if expected is None:
            prefix = "Did not find anything to unpack from "
            typed = line[len(prefix):]
            path = event["input"]
            if not line.startswith(prefix) or not (
                    path == typed or (path == "-" and typed == "standard input")
                    or (os.path.dirname(path) == os.path.dirname(typed)
                        and fnmatch.fnmatchcase(os.path.basename(path), os.path.basename(typed)))):
                problems.append(f"nothing event {event} for line {line!r}")
        elif norm(expected).replace(json_root, "ROOT") != line.replace(text_root, "ROOT"):
            problems.append(f"event {event} for line {line!r}")
    files = tree(os.path.join(json_root, "work"))
    names = [e["name"] for e in events if e["event"] == "file"]
    work_prefix = ""
    if args.startswith("-C "):
        work_prefix = args.split()[1] + "/"
    for event in events:
        if event["event"] == "file":
            checks_seen.add(event["check"])
        if event["event"] == "file" and event["written"] and names.count(event["name"]) == 1:
            path = os.path.normpath(work_prefix + event["name"])
            if len(files.get(path, b"")) != event["bytes"]:
                problems.append(f"bytes of {event}: {len(files.get(path, b''))} on disk")
    if files != tree(os.path.join(text_root, "work")):
        problems.append("the runs wrote different files")
    shutil.rmtree(text_root)
    shutil.rmtree(json_root)
    return problems

for case in table:
    for problem in check(case):
        failures.append(f"{case}: {problem}")

# The README's table of events names every value of "check" that the cases show.
readme = open(os.path.join(cases, "..", "..", "README.md")).read()
documented = set(re.findall(r"`(\w+)`", re.search(r"`check` \(([^)]*)\)", readme).group(1)))
if checks_seen - documented:
    failures.append(f"check values {sorted(checks_seen - documented)} are not in the README's JSON table")

# Hostile names: input paths, a missing input and a collection in the store named with
# a quote, a backslash, control bytes and bytes that are not UTF-8 must come out as
# valid JSON naming them: the invalid bytes of a path as U+FFFD, the control bytes and
# invalid bytes of a collection's key as '?'.
message = open(os.path.join(cases, "mime-image-md5-ok/input/trip.eml"), "rb").read()
hostile = [b'q"uote.eml', b"back\\slash.eml", b"ctl\x01\x1b[2J\nline.eml", b"bad\xff\xfeutf8.eml", b"caf\xc3\xa9.eml"]
root = tempfile.mkdtemp(prefix="vexfold-json-names.")
parts = os.path.join(root, "tmp", "parts").encode()
collection = os.path.join(parts, b'id"\\\x01\x7f\xffx@host')
os.makedirs(collection, mode=0o700)
os.chmod(parts, 0o700)
open(os.path.join(collection, b"1"), "wb").write(b"piece\n")
for name in hostile:
    open(os.path.join(root.encode(), name), "wb").write(message)
missing = b"gone\x02\xc0.eml"
env = dict(os.environ, TMP=os.path.join(root, "tmp"), LC_ALL="C")
run = subprocess.run([vexfold, "--json", "-f"] + hostile + [missing], cwd=root, env=env,
                     stdin=subprocess.DEVNULL, capture_output=True)
pending = subprocess.run([vexfold, "--json", "--pending"], cwd=root, env=env, capture_output=True)
def events(result, label):
    try:
        return [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
    except (UnicodeDecodeError, ValueError) as error:
        failures.append(f"{label}: not JSON Lines: {error}: {result.stdout!r}")
        return []
def named(raw):
    return norm(raw.decode("utf-8", "replace"))
inputs = [norm(e["input"]) for e in events(run, "hostile input names") if e["event"] == "file"]
if inputs != [named(name) for name in hostile]:
    failures.append(f"hostile input names: inputs {inputs!r}")
errors = [e for e in events(run, "hostile input names") if e["event"] == "error"]
if [(norm(e["input"]), norm(e["path"])) for e in errors] != [(named(missing), named(missing))]:
    failures.append(f"hostile missing input: {errors!r}")
ids = [norm(e["id"]) for e in events(pending, "hostile collection name") if e["event"] == "pending"]
if ids != ['id"\\???x@host']:
    failures.append(f"hostile collection name: ids {ids!r}")
shutil.rmtree(root)
print("\n".join(failures) if failures else f"{len(table)} cases: JSON events match the text lines")
sys.exit(1 if failures else 0)
PYTHON
