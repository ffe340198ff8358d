#!/usr/bin/env python3
# pyextract.py - the extractor a Python user would write: a benchmark peer
#
# python3 bench/pyextract.py OUTDIR FILE...
# Parses each message with the standard email package and writes every part that
# has a file name (Content-Disposition filename or Content-Type name), decoded,
# into OUTDIR under the last component of that name. The email package leaves
# uuencoded text in plain bodies alone, so plain-text parts without a name are
# searched for "begin " blocks, decoded line by line with binascii.a2b_uu.
# A name that is taken already gets ".1", ".2"... appended.
import binascii
import email
import os
import re
import sys

BEGIN = re.compile(rb"^begin [0-7]{3,4} (\S+)", re.MULTILINE)


# Writes data under the safe last component of name inside outdir.
def save(outdir, name, data):
    base = os.path.basename(name.replace("\\", "/")).strip() or "part"
    if base in (".", ".."):
        base = "part"
    path = os.path.join(outdir, base)
    n = 0
    while os.path.exists(path):
        n += 1
        path = os.path.join(outdir, f"{base}.{n}")
    with open(path, "wb") as out:
        out.write(data)


# Decodes every uuencoded block of a plain body; returns (name, bytes) pairs.
def uu_blocks(body):
    found = []
    for match in BEGIN.finditer(body):
        decoded = []
        start = match.end() + 1
        for line in body[start:].split(b"\n"):
            if line.rstrip(b"\r") == b"end":
                break
            if not line:
                continue
            decoded.append(binascii.a2b_uu(line))
        found.append((match.group(1).decode("latin-1"), b"".join(decoded)))
    return found


# Extracts every named part of one message file into outdir.
def extract(outdir, path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f)
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        payload = part.get_payload(decode=True)
        if payload is None:
            continue
        if name:
            save(outdir, name, payload)
        elif part.get_content_maintype() == "text" and b"begin " in payload:
            for uu_name, data in uu_blocks(payload):
                save(outdir, uu_name, data)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: pyextract.py OUTDIR FILE...")
    outdir = sys.argv[1]
    for path in sys.argv[2:]:
        extract(outdir, path)


if __name__ == "__main__":
    main()
