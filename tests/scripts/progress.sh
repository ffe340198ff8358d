#!/usr/bin/env bash
# progress.sh VEXFOLD - the status line of --progress on a terminal, and nowhere else
#
# Each row runs a command twice under a pseudo-terminal (script), with and without
# --progress, in fresh directories holding the same inputs. With it, at least one
# status line must be drawn ("\rvexfold: ...\e[K") and match the row's form (counts
# of inputs and a byte total only where they are known: no total from a pipe); every
# drawing must be followed by a carriage return (the next drawing or the erasure),
# so that no output line lands behind it; the last drawing must be erased; and with
# the status lines taken out, the terminal must show what the run without the
# option shows. With standard error not on the terminal nothing may change at all.
set -u
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 77; }
command -v script >/dev/null || { echo "SKIP: script (util-linux) missing"; exit 77; }
exec python3 - "$(realpath "$1")" "$(dirname "$(realpath "$0")")/../cases" <<'PYTHON'
import os, re, shutil, subprocess, sys, tempfile

vexfold, cases = sys.argv[1], sys.argv[2]
inputs = {
    "good.eml": os.path.join(cases, "mime-image-md5-ok/input/trip.eml"),
    "single.eml": os.path.join(cases, "partial-single/input/single.eml"),
    "empty.txt": None,
}
size = {name: os.path.getsize(path) if path else 0 for name, path in inputs.items()}

def shown(count):
    return f"{count} B" if count < 1024 else f"{count / 1024:.1f} KiB"

amount = r"[0-9.]+ (B|KiB|MiB|GiB)"
files = r"[0-9]+ files?"
# The command ($V is the program), the form of its status lines (None: none at all)
# and, where given, of the last one. A pause in the input lets the line be redrawn
# after the output, with the final figures, before it is erased.
table = [
    ("$V --progress good.eml empty.txt missing.eml",
     rf"vexfold: [0-3] of 3 inputs, {amount} of {shown(size['good.eml'])}, {files}, {amount}/s"),
    ("$V --progress -q '*.eml' - < empty.txt",
     rf"vexfold: [0-3] of 3 inputs, {amount} of {shown(size['good.eml'] + size['single.eml'])}, {files}, {amount}/s"),
    ("cat good.eml | $V --progress",
     rf"vexfold: {amount}, {files}, {amount}/s"),
    ("cat good.eml | $V --progress single.eml - empty.txt",
     rf"vexfold: [0-3] of 3 inputs, {amount}, {files}, {amount}/s"),
    ("$V --progress --json good.eml missing.eml",
     rf"vexfold: [0-2] of 2 inputs, {amount} of {shown(size['good.eml'])}, {files}, {amount}/s"),
    ("(cat good.eml; sleep 0.5) | $V --progress",
     rf"vexfold: {amount}, {files}, {amount}/s", rf"vexfold: {shown(size['good.eml'])}, 1 file, {amount}/s"),
    ("$V --progress good.eml missing.eml >results; cat results",
     rf"vexfold: [0-2] of 2 inputs, {amount} of {shown(size['good.eml'])}, {files}, {amount}/s"),
    ("$V --progress good.eml missing.eml 2>errors; cat errors", None),
    ("cat good.eml | $V --progress single.eml - 2>&1 | cat", None),
]
drawing = re.compile(r"\r(vexfold: [^\r\n\x1b]*)\x1b\[K")
erasure = "\r\x1b[K"
failures = []

def run(command, progress):
    root = tempfile.mkdtemp(prefix="vexfold-progress.")
    work = os.path.join(root, "work")
    os.makedirs(os.path.join(root, "tmp"))
    os.mkdir(work)
    for name, path in inputs.items():
        shutil.copy(path, os.path.join(work, name)) if path else open(os.path.join(work, name), "w").close()
    if not progress:
        command = command.replace(" --progress", "")
    env = dict(os.environ, TMP=os.path.join(root, "tmp"), LC_ALL="C", V=vexfold, COLUMNS="200")
    result = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    shutil.rmtree(root)
    return result.stdout.decode("utf-8", "replace")

for command, form, *last in table:
    with_status, plain = run(command, True), run(command, False)
    if form is None:
        if with_status != plain:
            failures.append(f"{command}: output changed: {with_status!r} against {plain!r}")
        continue
    lines = [m for m in drawing.finditer(with_status)]
    if not lines:
        failures.append(f"{command}: no status line in {with_status!r}")
        continue
    for m in lines:
        if not re.fullmatch(form, m.group(1)):
            failures.append(f"{command}: status line {m.group(1)!r}")
        if not with_status.startswith("\r", m.end()):
            failures.append(f"{command}: output behind the status line: {with_status[m.start():m.end() + 40]!r}")
    if last and not re.fullmatch(last[0], lines[-1].group(1)):
        failures.append(f"{command}: last status line {lines[-1].group(1)!r}")
    if with_status.rfind(erasure) < lines[-1].end():
        failures.append(f"{command}: the last status line stays: {with_status!r}")
    if drawing.sub("", with_status).replace(erasure, "") != plain:
        failures.append(f"{command}: without the status lines {with_status!r} is not {plain!r}")

# Without any terminal, the option changes nothing on either stream.
def piped(progress):
    root = tempfile.mkdtemp(prefix="vexfold-progress.")
    os.makedirs(os.path.join(root, "tmp"))
    shutil.copy(inputs["good.eml"], os.path.join(root, "good.eml"))
    env = dict(os.environ, TMP=os.path.join(root, "tmp"), LC_ALL="C")
    result = subprocess.run([vexfold] + (["--progress"] if progress else []) + ["good.eml", "missing.eml"],
                            cwd=root, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    shutil.rmtree(root)
    return result.returncode, result.stdout, result.stderr
if piped(True) != piped(False):
    failures.append(f"on pipes: {piped(True)!r} against {piped(False)!r}")

print("\n".join(failures) if failures else "status lines drawn and erased where a terminal shows them")
sys.exit(1 if failures else 0)
PYTHON
