#!/usr/bin/env python3
"""seed.py CORPUS_DIR - writes the seed corpora CORPUS_DIR/<target>/ from the
end-to-end cases in tests/cases

The replay tests (into the build tree) and fuzz/run.sh call it, so no generated
seed is committed. Every input file of a case (input/, runN/input/, stdin) of at
most 64 KiB becomes a seed in the form its target reads (see the comment at the
top of each *Fuzz.cpp), plus a few hand-made seeds below. The seed corpora are
replaced as a whole, and left alone when no case and no line here changed since
they were written. One process does it all: a run takes well under a second.
"""
import base64
import bz2
import gzip
import lzma
import os
import re
import shutil
import stat
import sys
from pathlib import Path

TARGETS = ["nameFuzz", "headerFuzz", "readerFuzz", "decodeFuzz", "binHexFuzz", "uuFuzz", "subjectFuzz",
           "scannerFuzz", "pipelineFuzz", "yencFuzz", "unpackFuzz", "tnefFuzz", "mailboxFuzz"]
BEGIN = re.compile(rb"^begin [0-7]+ ")
TNEF_PART = re.compile(rb"(?:ms-tnef|winmail\.dat)[^\n]*\n(?:[^\n]+\n)*\n((?:[A-Za-z0-9+/=]+\n)+)", re.IGNORECASE)
NAME_PARAMETER = re.compile(rb'(?:file)?name="?[^";\n]+', re.IGNORECASE)
EMPTY_LINE = re.compile(rb"^\r?$")


def cksum(data):
    """The checksum of POSIX cksum(1): CRC-32 (0x04C11DB7, not reflected) over the bytes and their length."""
    crc = 0
    length = len(data)
    tail = bytearray()
    while length:
        tail.append(length & 0xFF)
        length >>= 8
    for byte in data + bytes(tail):
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return str(~crc & 0xFFFFFFFF)


def lines_of(data):
    """The lines of data, each with its newline (the last one may have none)."""
    lines = [line + b"\n" for line in data.split(b"\n")]
    lines[-1] = lines[-1][:-1]
    return lines if lines[-1] else lines[:-1]


def text_of(line):
    """A line without its newline."""
    return line[:-1] if line.endswith(b"\n") else line


def header_of(data):
    """The header block of a message: up to and with its first empty line."""
    out = []
    for line in lines_of(data):
        out.append(line)
        if EMPTY_LINE.match(text_of(line)):
            break
    return b"".join(out)


def body_of(data):
    """What follows the first empty line after the first line (all when there is none)."""
    lines = lines_of(data)
    for at in range(1, len(lines)):
        if EMPTY_LINE.match(text_of(lines[at])):
            return b"".join(lines[at + 1:])
    return b""


def newer_than(paths, stamp):
    """True when stamp is missing or any file or directory under paths changed after it."""
    try:
        written = os.stat(stamp).st_mtime_ns
    except FileNotFoundError:
        return True
    for path in paths:
        if os.stat(path).st_mtime_ns > written:
            return True
        for directory, subdirectories, files in os.walk(path):
            for name in subdirectories + files:
                if os.lstat(os.path.join(directory, name)).st_mtime_ns > written:
                    return True
    return False


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: seed.py CORPUS_DIR")
    fuzz = Path(__file__).resolve().parent
    cases = fuzz.parent / "tests" / "cases"
    corpus = Path(sys.argv[1])
    stamp = corpus / ".written"
    if not newer_than([cases, Path(__file__).resolve()], stamp):
        return
    stamp.unlink(missing_ok=True)
    for target in TARGETS:
        shutil.rmtree(corpus / target, ignore_errors=True)
        (corpus / target).mkdir(parents=True)

    def seed(target, name, data):
        (corpus / target / name).write_bytes(data)

    # Input files of the cases, named <case>.<file> (runs and directories folded in).
    inputs = []
    for directory, _, files in os.walk(cases):
        for file_name in files:
            path = Path(directory) / file_name
            relative = path.relative_to(cases).as_posix()
            status = path.lstat()
            if ("/input/" in relative or file_name == "stdin") and stat.S_ISREG(status.st_mode) and \
                    0 < status.st_size <= 65536:
                inputs.append(relative)
    for relative in sorted(inputs):
        data = (cases / relative).read_bytes()
        name = relative.replace("/input/", ".", 1).replace("/", ".")
        seed("pipelineFuzz", name, data)
        seed("headerFuzz", name, data)
        # The scanner gets the body, with the Subject value in front when there is one.
        subject = b""
        for line in lines_of(header_of(data)):
            if line[:8].lower() == b"subject:":
                subject = re.sub(rb"^[^:]*: *", b"", text_of(line), count=1).replace(b"\0", b"")
                break
        if subject:
            seed("scannerFuzz", name, b"\2" + subject + b"\n" + body_of(data))
            seed("subjectFuzz", name, subject + b"\n")
        else:
            seed("scannerFuzz", name, b"\0" + data)
        # Names as messages give them: filename and name parameters, "begin" lines.
        lines = [text_of(line) for line in lines_of(data)]
        for line in lines:
            for match in NAME_PARAMETER.finditer(line):
                file_name = re.sub(rb'^[^=]*="?', b"", match.group(0), count=1)
                file_name = file_name.replace(b"\r", b"").replace(b"\0", b"")
                seed("nameFuzz", f"{name}.{cksum(file_name)}", b"\1" + file_name)
        begins = [line for line in lines if BEGIN.match(line)]
        for line in begins:
            seed("nameFuzz", f"{name}.begin", b"\3" + BEGIN.sub(b"", line).replace(b"\r", b"").replace(b"\0", b""))
        # A body with uuencoded data is the one piece of its file.
        if begins:
            seed("uuFuzz", name, b"\0" + data)
        # BinHex text after its opening ':', fed in slices of 1 and of 64 characters.
        marker = data.find(b"(This file must be converted with BinHex")
        colon = data.find(b"\n:", marker) if marker >= 0 else -1
        if colon >= 0:
            seed("binHexFuzz", f"{name}.s1", b"\0" + data[colon + 2:])
            seed("binHexFuzz", f"{name}.s64", b"\77" + data[colon + 2:])
        # yEnc data after its "=ybegin" line as one part of the boundary "b": whole in
        # hand, in blocks of 65 bytes taken 64 times over, cut at a third in blocks of 129.
        ybegin = data.find(b"=ybegin ")
        if ybegin >= 0 and data.find(b"\n", ybegin) >= 0:
            yenc = b"--b\n" + data[data.find(b"\n", ybegin) + 1:] + b"\n--b--\n"
            for flags, suffix in [(14, "whole"), (32 + 9, "repeated"), (16 + 12, "cut")]:
                seed("yencFuzz", f"{name}.{suffix}", bytes([flags]) + yenc)
        # TNEF streams of winmail.dat parts in base64, fed in slices of 1 and of 256 bytes.
        for index, match in enumerate(TNEF_PART.finditer(data)):
            stream = base64.b64decode(match.group(1))
            seed("tnefFuzz", f"{name}.{index}.s1", b"\0" + stream)
            seed("tnefFuzz", f"{name}.{index}.s256", b"\377" + stream)
        # A mailbox read in blocks of 64 from raw blocks of 4096, a byte at a time from
        # blocks of 7, and in lines from blocks of 3 with every second message left unread.
        if data.startswith(b"From "):
            for flags, suffix in [(0o26, "blocks"), (0o03, "bytes"), (0o172, "lines")]:
                seed("mailboxFuzz", f"{name}.{suffix}", bytes([flags, 0]) + data)
        # The reader and the decoders see the input as one part of the boundary "b".
        seed("decodeFuzz", f"{name}.plain", b"\146\0--b\n" + data + b"\n--b--\n")
        # Scripts: read lines; walk a multipart of "b"; read bytes and put text back.
        seed("readerFuzz", f"{name}.lines", b"\6\0\10" + b"1" * 8 + data)
        seed("readerFuzz", f"{name}.multipart", b"\0\0\5\3\5\7\4\61" + data)
        seed("readerFuzz", f"{name}.unread", b"\2\0\6\0\372\66\16\21\7" + data)

    # Pieces of split uuencoded files, in piece order, cut by NUL bytes.
    for split in ["uu-split-three-runs", "uu-announcement-forms"]:
        pieces = [path for path in (cases / split).rglob("*") if "input" in path.relative_to(cases / split).parts[:-1]
                  and stat.S_ISREG(path.lstat().st_mode)]
        pieces.sort(key=lambda path: (path.name, str(path)))
        seed("uuFuzz", f"{split}.pieces", b"\0" + b"\0".join(piece.read_bytes() for piece in pieces))

    # One file whose piece holds its data lines many times over, without an end.
    mail = (cases / "uu-single-file" / "input" / "mail.txt").read_bytes()
    data_lines = b"".join(text_of(line) + b"\n" for line in lines_of(mail) if line.startswith(b"M"))
    seed("uuFuzz", "repeated-data", b"\374begin 644 big.bin\n" + data_lines)

    # Encoded bodies for each decoder, with and without digests, at several block sizes.
    encoded = (cases / "mime-image-md5-ok" / "input" / "trip.eml").read_bytes()
    wrapped = base64.encodebytes(encoded)
    seed("decodeFuzz", "base64-digest",
         b"\144\0--b\n" + wrapped + b"--b\nQUJD\n--b\nQQ==\n--b\nQUJDRA\n--b--\n")
    seed("decodeFuzz", "base64-drop-carriage-returns",
         b"\154\0--b\n" + base64.encodebytes(b"line one\r\nline two\r\n") + b"--b--\n")
    notes = (cases / "mime-quoted-printable-attachment" / "input" / "notes.eml").read_bytes()
    seed("decodeFuzz", "quoted-printable-digest",
         b"\145\0--b\n" + body_of(notes) + b"\n--b\na=3Db\n--b\nab=\ncd\n--b\nx=0D=0A\n--b\nabc=\n--b--\n")
    seed("decodeFuzz", "plain-small-blocks", b"\6\0--b\nabc\nd\n--b\n\n--b--\n")
    seed("decodeFuzz", "base64-repeated", b"\144\17--b\n" + wrapped.replace(b"\n", b""))
    # The same two base64 bodies on the portable path.
    seed("decodeFuzz", "base64-digest-portable",
         b"\147\0--b\n" + wrapped + b"--b\nQUJD\n--b\nQQ==\n--b\nQUJDRA\n--b--\n")
    seed("decodeFuzz", "base64-repeated-portable", b"\147\17--b\n" + wrapped.replace(b"\n", b""))
    seed("decodeFuzz", "plain-repeated", b"\146\17--b\n" + encoded[:3000])

    # Delimiter lines of the longest boundary, around the end of the reader's first buffer.
    for shift in range(4):
        seed("readerFuzz", f"long-boundary.{shift}",
             bytes([6, shift + 1, 4, 0o73, 5, 7, 4]) + b"x" * 948 + b"\n--" + b"L" * 75 + b"\npart\n--" + b"L" * 70 +
             b"--\n")

    # Compressed inputs: streams of Python's encoders whole, in two members and cut
    # short (raw, each read in calls of another size), and round trips of one to four
    # members through the libraries' encoders.
    for index, compress in enumerate([lambda d: gzip.compress(d, mtime=0), bz2.compress, lzma.compress]):
        stream = compress(mail)
        seed("unpackFuzz", f"raw.{index}.whole", bytes([index | 8 * (index + 2)]) + stream)
        seed("unpackFuzz", f"raw.{index}.members", bytes([index | 8]) + stream + compress(encoded))
        seed("unpackFuzz", f"raw.{index}.cut", bytes([index | 40]) + stream[:len(stream) * 2 // 3])
    for kind in range(4):
        seed("unpackFuzz", f"round-trip.{kind}", bytes([kind | 4 | 8 * kind | 64 * kind]) + mail)
        seed("unpackFuzz", f"round-trip.{kind}.empty", bytes([kind | 4 | 192]))

    # Mailboxes with a patch in a multipart: its closing line comes before the next
    # envelope line, after it, never, or only past the look-ahead (the last line taken
    # over and over past 1 MiB).
    multipart = b"From a\nContent-Type: multipart/mixed;\n boundary=\"XY\"\n\n--XY\n\nFrom 1f3c Mon\nFrom: p\n\n"
    seed("mailboxFuzz", "patch-closed", b"\26\0" + multipart + b"--XY--\n\nFrom b\nB\n>From c\n>>From d\n")
    seed("mailboxFuzz", "patch-closed-late", b"\26\0" + multipart + b"P\n\nFrom q\n--XY--\n")
    seed("mailboxFuzz", "patch-unclosed", b"\3\0" + multipart.replace(b"\n", b"\r\n") + b"P\r\n")
    seed("mailboxFuzz", "patch-past-look-ahead", b"\26\377" + multipart + b"filler line\n")

    # Subject lines of the shapes piece numbers come in.
    for subject in [b"file.zip (2/5)", b"Re: file.zip (2/5)", b"Repost: file.zip (2/5)", b"file.zip [3 of 7]",
                    b"file.zip part 3 of 7", b"file.zip part3-of-7", b"file.zip 3o7", b"file.zip (7 parts) part 3",
                    b"v12i034: file.zip 01/10", b"my picture.gif 1/2", b"my notes 1.5 1/2",
                    b"file.zip 2 of 3 parts", b"file.zip (0/5)", b"Part 1/3 of file.zip",
                    b"file.zip department 4 of 9", b"file.zip (3 PARTS) 2"]:
        seed("subjectFuzz", f"form.{cksum(subject)}", subject + b"\n")

    # Names that try to leave the output directory or to be something else.
    for hostile in [b"../../etc/passwd", b"C:\\temp\\x.gif", b"C:temp\\x.gif", b"a\\..\\..\\b", b". .\\x",
                    b"/abs/path/name.txt", b"a/..", b"..", b"tempdesc.txt", b"./tempdesc.txt", b"docs/read me.txt",
                    b"???"]:
        seed("nameFuzz", f"hostile.{cksum(hostile)}", b"\1" + hostile)
    seed("nameFuzz", "hostile.long", b"\1" + b"0" * 300)
    seed("nameFuzz", "hostile.long-path", b"\1" + b"0" * 150 + b"/" + b"0" * 100)

    # Scanner bodies with announcement lines and undeclared MIME text.
    seed("scannerFuzz", "section-form", b"\0section 1 of 2 of file x.zip \nbegin 644 x.zip\nM\n")
    seed("scannerFuzz", "bare-boundary", b"\0--xyz\nContent-Type: text/plain\n\nhello\n--xyz--\n")
    seed("scannerFuzz", "x-headers",
         b"\0x-file-name: a.bin\nx-part: 1\nx-part-total: 1\nbegin 644 a.bin\n#86)C\n`\nend\n")
    stamp.touch()


if __name__ == "__main__":
    main()
