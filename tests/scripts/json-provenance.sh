#!/usr/bin/env bash
# json-provenance.sh VEXFOLD - every --json event fits docs/events.schema.json, and a
# file event tells truly where its file came from
#
# Every golden case (its runs in order, --json added in front of its arguments) must
# print events that the schema accepts (python3-jsonschema). Then a mailbox built here
# from known messages, LF and CR LF line ends mixed, with attached messages, encoded
# headers and ">From " lines, is unpacked: each file event's offset and length must
# cut exactly the message it was put in out of the mailbox's bytes, its Message-ID,
# Date, From and Subject must be those Python's email package reads from that
# message (encoded words decoded), and its part number must name, in Python's own
# walk of the message numbered as IMAP does, the part whose decoded bytes the file
# holds.
set -u
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 77; }
python3 -c 'import jsonschema' 2>/dev/null || { echo "SKIP: python3-jsonschema missing"; exit 77; }
exec python3 - "$(realpath "$1")" "$(dirname "$(realpath "$0")")/../.." <<'PYTHON'
import email, email.header, email.policy, json, os, shlex, shutil, subprocess, sys, tempfile
import jsonschema

vexfold, top = sys.argv[1], sys.argv[2]
schema = json.load(open(os.path.join(top, "docs/events.schema.json")))
validator = jsonschema.Draft202012Validator(schema)
failures = []

def events_of(output, label):
    found = []
    for line in output.decode("utf-8", "replace").splitlines():
        if not line.startswith("{"):
            continue
        try:
            found.append(json.loads(line))
        except ValueError as error:
            failures.append(f"{label}: not JSON: {error}: {line!r}")
    return found

def validate(events, label):
    for event in events:
        for error in validator.iter_errors(event):
            failures.append(f"{label}: {event}: {error.message}")
            break

# Every case, in a scratch copy of its inputs; cases that plant files or make large
# inputs are left to their own runner.
cases = os.path.join(top, "tests/cases")
checked = 0
for case in sorted(os.listdir(cases)):
    directory = os.path.join(cases, case)
    if not os.path.isdir(directory) or any(os.path.exists(os.path.join(directory, f))
                                            for f in ("setup", "generate", "stdin-pipe", "stdin-file")):
        continue
    runs = sorted(d for d in os.listdir(directory) if d.startswith("run")) or ["."]
    root = tempfile.mkdtemp(prefix="vexfold-provenance.")
    work, store = os.path.join(root, "work"), os.path.join(root, "tmp")
    os.mkdir(store)
    os.mkdir(work)
    env = dict(os.environ, TMP=store, LC_ALL="C")
    for run in runs:
        source = os.path.join(directory, run, "input")
        if os.path.isdir(source):
            shutil.copytree(source, work, dirs_exist_ok=True)
        args_path = os.path.join(directory, run, "args")
        args = open(args_path).read().strip() if os.path.exists(args_path) else ""
        if "--help" in args or "--version" in args:
            continue
        stdin_path = os.path.join(directory, run, "stdin")
        stdin = open(stdin_path, "rb") if os.path.exists(stdin_path) else subprocess.DEVNULL
        result = subprocess.run(["bash", "-c", f'exec "$0" --json {args}', vexfold], cwd=work, env=env,
                                stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        validate(events_of(result.stdout, f"{case}/{run}"), f"{case}/{run}")
    shutil.rmtree(root)
    checked += 1

# The mailbox: (message bytes) in order; each message's files are checked against it.
def lines(text, end):
    return text.replace("\n", end).encode()

def base64_of(data):
    import base64
    return base64.encodebytes(data).decode()

inner = f"""Message-ID: <inner@example.org>
Date: Wed, 16 Dec 2026 08:30:00 +0100
From: =?UTF-8?Q?Ren=C3=A9_Inner?= <rene@example.org>
Subject: =?ISO-8859-1?Q?Pr=E9sentation?= inside
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="in"

--in
Content-Type: text/plain

inner text
--in
Content-Type: application/octet-stream; name="deep.bin"
Content-Transfer-Encoding: base64

{base64_of(bytes(range(256)))}--in--
"""
first = f"""Message-ID: <first@example.org>
Date: Tue, 15 Dec 2026 10:00:00 +0000
From: Alice <alice@example.org>
Subject: First
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="out"

--out
Content-Type: text/plain

hello
>From the start, this line keeps one '>' less in the message.
--out
Content-Type: image/png
Content-Disposition: attachment; filename="one.png"
Content-Transfer-Encoding: base64

{base64_of(b"PNG" * 100)}--out
Content-Type: message/rfc822

{inner}
--out
Content-Type: multipart/alternative; boundary="alt"

--alt
Content-Type: text/plain

plain
--alt
Content-Type: application/pdf; name="alt.pdf"
Content-Transfer-Encoding: quoted-printable

%PDF=3D1
--alt--
--out--
"""
second = f"""Message-ID: <second@example.org>
Date: Thu, 17 Dec 2026 12:00:00 -0500
From: =?UTF-8?B?w5xsaQ==?= <uli@example.org>
Subject: =?UTF-8?B?w5xiZXI=?= =?UTF-8?B?c2ljaHQ=?=
MIME-Version: 1.0
Content-Type: application/zip; name="two.zip"
Content-Transfer-Encoding: base64

{base64_of(b"PK" + bytes(range(200)))}"""
third = """Subject: no other headers

begin 644 three.txt
#86)C
`
end
"""
messages = [lines(first, "\n"), lines(second, "\r\n"), lines(third, "\n")]
mailbox = b""
placed = []
for message in messages:
    mailbox += b"From someone@example.org Tue Dec 15 10:00:00 2026\n"
    placed.append((len(mailbox), len(message)))
    mailbox += message + b"\n"
# Only an empty line before an envelope line belongs to no message: the last one's is its own.
placed[-1] = (placed[-1][0], placed[-1][1] + 1)

root = tempfile.mkdtemp(prefix="vexfold-provenance-mbox.")
os.mkdir(os.path.join(root, "out"))
os.mkdir(os.path.join(root, "tmp"))
open(os.path.join(root, "box"), "wb").write(mailbox)
env = dict(os.environ, TMP=os.path.join(root, "tmp"), LC_ALL="C")
result = subprocess.run([vexfold, "--json", "-C", "out", "../box"], cwd=root, env=env, capture_output=True)
files = [e for e in events_of(result.stdout, "mailbox") if e["event"] == "file"]
validate(files, "mailbox")

def header(message, name):
    value = message[name]
    return None if value is None else str(email.header.make_header(email.header.decode_header(value)))

def leaves(entity, path, is_message):
    """(part number, entity) of every leaf, numbered as IMAP numbers them."""
    if entity.is_multipart() and entity.get_content_maintype() == "multipart":
        for number, child in enumerate(entity.get_payload(), 1):
            yield from leaves(child, path + [number], False)
    elif entity.get_content_type() == "message/rfc822":
        own = path + [1] if is_message else path
        yield from leaves(entity.get_payload()[0], own, True)
    else:
        yield ".".join(map(str, path + [1] if is_message else path)), entity

expected_names = {"one.png", "deep.bin", "alt.pdf", "two.zip", "three.txt"}
if {e["name"] for e in files} != expected_names:
    failures.append(f"mailbox: files {[e['name'] for e in files]}, expected {sorted(expected_names)}")
for event in files:
    origin = event["origin"]
    index = event.get("message")
    if index is None or not 1 <= index <= len(placed):
        failures.append(f"mailbox: message index of {event}")
        continue
    if (origin["offset"], origin["length"]) != placed[index - 1]:
        failures.append(f"mailbox: {event['name']} at {origin['offset']}+{origin['length']}, "
                        f"the message is at {placed[index - 1]}")
        continue
    raw = mailbox[origin["offset"]:origin["offset"] + origin["length"]]
    message = email.message_from_bytes(raw.replace(b"\r\n", b"\n"))
    if origin["part"] is not None:
        # The attached message is the payload of the message/rfc822 part of that number.
        container = message
        for number in origin["part"].split("."):
            container = container.get_payload()[int(number) - 1] if container.is_multipart() else container
        message = container.get_payload()[0]
    for field, name in (("messageId", "Message-ID"), ("date", "Date"), ("from", "From"), ("subject", "Subject")):
        if origin[field] != header(message, name):
            failures.append(f"mailbox: {event['name']}: {field} {origin[field]!r}, Python reads {header(message, name)!r}")
    whole = email.message_from_bytes(raw.replace(b"\r\n", b"\n"))
    parts = dict(leaves(whole, [], True))
    on_disk = open(os.path.join(root, "out", event["name"]), "rb").read()
    part = parts.get(event["part"])
    if part is None:
        failures.append(f"mailbox: {event['name']}: no part {event['part']} in Python's numbering {sorted(parts)}")
    elif part.get_content_type() != "text/plain" and part.get_payload(decode=True) != on_disk:
        failures.append(f"mailbox: {event['name']}: part {event['part']} holds other bytes")
shutil.rmtree(root)

# Hostile headers: a Message-ID of 1 MiB and a Subject of control bytes. The header
# limit warns, the file is written, the Message-ID kept is its first 4 KiB, the
# Subject comes back as it was (JSON escapes it).
root = tempfile.mkdtemp(prefix="vexfold-provenance-hostile.")
subject = "".join(chr(c) for c in range(1, 32) if c not in (9, 10, 13)) + "\x7f"
hostile = (f"Message-ID: <{'x' * (1 << 20)}@example.org>\nSubject: {subject}\n"
           "Content-Type: application/octet-stream; name=h.bin\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n")
open(os.path.join(root, "h.eml"), "wb").write(hostile.encode())
result = subprocess.run([vexfold, "--json", "h.eml"], cwd=root, env=dict(env, TMP=root), capture_output=True)
events = events_of(result.stdout, "hostile headers")
validate(events, "hostile headers")
files = [e for e in events if e["event"] == "file"]
if [e["event"] for e in events] != ["warning", "file"] or "header block too long" not in events[0]["text"]:
    failures.append(f"hostile headers: events {[e['event'] for e in events]}")
elif files[0]["origin"]["messageId"] != "<" + "x" * 4095 or files[0]["origin"]["subject"] != subject \
        or open(os.path.join(root, "h.bin"), "rb").read() != b"hello":
    failures.append(f"hostile headers: {str(files[0])[:300]}")
shutil.rmtree(root)

print("\n".join(failures) if failures else f"{checked} cases fit the schema; the mailbox's provenance is right")
sys.exit(1 if failures else 0)
PYTHON
