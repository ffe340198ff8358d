#!/usr/bin/env python3
"""storeInputs.py DIR MESSAGES UUFILES SEED - inputs that go through the store

Writes into DIR/inputs one file per message/partial fragment (MESSAGES messages,
each split into 1 to 4 fragments; every fifth message is a multipart with two
attachments) and one file per posting of a split uuencoded file (UUFILES files of
1 to 4 pieces numbered "(n/m)" in the Subject; the first with a description), and
into DIR/expected every file those inputs must produce, byte for byte. The same SEED gives the same inputs.
"""
import base64
import binascii
import os
import random
import sys


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def split_lines(lines, count, candidates, rng):
    """Cuts a list of lines into up to count runs, each cut before one of the
    candidate line indexes."""
    count = min(count, len(candidates) + 1)
    cuts = sorted(rng.sample(candidates, count - 1))
    bounds = [0] + cuts + [len(lines)]
    return [b"".join(lines[a:b]) for a, b in zip(bounds, bounds[1:])]


def attachment(name, data):
    encoded = base64.encodebytes(data)
    return (b"Content-Type: application/octet-stream; name=\"%s\"\n"
            b"Content-Transfer-Encoding: base64\n\n" % name.encode()) + encoded


def mime_message(index, rng, expected):
    names = [f"m{index}.bin"] if index % 5 else [f"m{index}a.bin", f"m{index}b.bin"]
    parts = []
    for name in names:
        data = rng.randbytes(rng.randint(0, 40000))
        expected[name] = data
        parts.append(attachment(name, data))
    if len(parts) == 1:
        return b"Subject: message %d\nMIME-Version: 1.0\n" % index + parts[0]
    boundary = b"=-=%d-=-" % index
    body = b"".join(b"--" + boundary + b"\n" + part + b"\n" for part in parts)
    return (b"Subject: message %d\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"%s\"\n\nPreamble.\n" % (index, boundary)
            + body + b"--" + boundary + b"--\n")


def fragments(index, rng, expected):
    lines = mime_message(index, rng, expected).splitlines(keepends=True)
    # As senders do: the whole header of the message stays in the first fragment.
    header_end = lines.index(b"\n") + 1
    pieces = split_lines(lines, rng.randint(1, 4), list(range(header_end + 1, len(lines))), rng)
    total = len(pieces)
    result = []
    for number, piece in enumerate(pieces, 1):
        # Odd messages name their total on the last fragment only.
        total_text = b"; total=%d" % total if index % 2 == 0 or number == total else b""
        header = (b"From: sender@example.org\nSubject: message %d, part %d\nMIME-Version: 1.0\n"
                  b"Content-Type: message/partial; id=\"msg%d@example.org\"; number=%d%s\n\n"
                  % (index, number, index, number, total_text))
        result.append((f"frag-m{index}-{number}.eml", header + piece))
    return result


def uu_postings(index, rng, expected):
    name = f"u{index}.bin"
    data = rng.randbytes(rng.randint(1, 20000))
    expected[name] = data
    lines = [b"begin 644 %s\n" % name.encode()]
    lines += [binascii.b2a_uu(data[i:i + 45]) for i in range(0, len(data), 45)]
    lines += [b"`\n", b"end\n"]
    # As posters do: every later piece starts with a full data line.
    full_lines = [i for i in range(2, len(lines)) if lines[i].startswith(b"M") and len(lines[i]) == 62]
    pieces = split_lines(lines, rng.randint(1, 4), full_lines, rng)
    if index == 1:
        # Text before the data of the first piece is the file's description.
        description = b"The first of the files.\n\n"
        pieces[0] = description + pieces[0]
        expected[f"u{index}.dsc"] = description
    total = len(pieces)
    return [(f"post-u{index}-{number}.txt",
             b"From: poster@example.org\nSubject: %s (%d/%d)\n\n" % (name.encode(), number, total) + piece)
            for number, piece in enumerate(pieces, 1)]


def main():
    directory, messages, uu_files, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    expected = {}
    inputs = []
    for index in range(1, messages + 1):
        inputs += fragments(index, rng, expected)
    for index in range(1, uu_files + 1):
        inputs += uu_postings(index, rng, expected)
    os.makedirs(os.path.join(directory, "inputs"))
    os.makedirs(os.path.join(directory, "expected"))
    for name, data in inputs:
        write(os.path.join(directory, "inputs", name), data)
    for name, data in expected.items():
        write(os.path.join(directory, "expected", name), data)


if __name__ == "__main__":
    main()
