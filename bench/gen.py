#!/usr/bin/env python3
# gen.py - deterministic corpus for the vexfold benchmark
#
# python3 bench/gen.py [--work DIR] [--seed N] [--force] [WORKLOAD...]
# Writes each workload under DIR (default bench/work) as
#   DIR/<workload>/input/     the message files given to every tool
#   DIR/<workload>/expected/  the original bytes of every attachment, by file name
#   DIR/<workload>/body.*     the raw encoded body, for the floors (base64 -d)
#   DIR/<workload>/done       the seed it was made with; a workload is made again
#                             only when that seed differs or --force is given
# Every byte follows from the seed (random.Random, seeded per workload by name), so
# two machines get the same corpus. Workloads: big_b64, big_b64_nomd5, big_qp,
# big_uu, big_yenc, big_binhex, nested, nested_md5, many, many_mbox, the store workloads partial-forward-N,
# partial-reverse-N and uu-pieces-N for N = 1000 and 10000, mbox_real (a 1 GB mailbox
# of ordinary mail) and its compressed forms mbox_gz, mbox_bz2, mbox_xz and mbox_zst
# (the default set) and mem_1m, mem_1g (the memory check).
import argparse
import base64
import binascii
import hashlib
import itertools
import os
import random
import re
import shutil
import subprocess
import sys

MIB = 1 << 20
DEFAULT_SEED = 20240601
STORE_SET = [f"{kind}-{n}" for kind in ["partial-forward", "partial-reverse", "uu-pieces"]
             for n in [1000, 10000]]
# The compressed mailboxes: workload -> (file suffix, compressing command, decompressing floor).
COMPRESSED = {"mbox_gz": ("gz", ["gzip", "-6", "-c"], "zcat"),
              "mbox_bz2": ("bz2", ["bzip2", "-9", "-c"], "bzcat"),
              "mbox_xz": ("xz", ["xz", "-6", "-T4", "-c"], "xzcat"),
              "mbox_zst": ("zst", ["zstd", "-3", "-T4", "-q", "-c"], "zstdcat")}
DEFAULT_SET = ["big_b64", "big_b64_nomd5", "big_smime", "big_qp", "big_uu", "big_yenc", "big_binhex", "nested",
               "nested_md5", "many", "many_mbox", "alternatives", "alternatives_plain", "hostile_headers_long",
               "hostile_headers_many", "unique_same", "unique_distinct"] + STORE_SET + \
              ["mbox_real"] + list(COMPRESSED)
MEMORY_SET = ["mem_1m", "mem_1g"]
# 57 input bytes make one 76-character base64 line; chunks stay line-aligned.
B64_CHUNK = 57 * 16384
# 45 input bytes make one full uuencoded line; a short line may only come last.
UU_CHUNK = 45 * 20480


# One workload's random source, independent of the order in which workloads are made.
def rng_for(seed, name):
    return random.Random(f"vexfold-bench:{seed}:{name}")


# Random bytes from rng in steps of about 1 MiB (so big sizes never build one huge
# integer), each step a multiple of the encoder's input line.
def random_chunks(rng, size, step):
    left = size
    while left > 0:
        n = min(left, step)
        yield rng.randbytes(n)
        left -= n


# Headers shared by every generated mail; extra lines come last.
def mail_head(name, subject, extra):
    lines = [
        "From: Bench Sender <sender@bench.example>",
        "To: Bench Reader <reader@bench.example>",
        f"Subject: {subject}",
        "Date: Mon, 03 Jun 2024 09:00:00 +0000",
        f"Message-ID: <{name}@bench.example>",
    ] + extra
    return ("\n".join(lines) + "\n\n").encode()


# The text part that opens every multipart mail of the corpus.
def text_part(boundary, text):
    return (f"--{boundary}\n"
            "Content-Type: text/plain; charset=us-ascii\n"
            "Content-Transfer-Encoding: 7bit\n\n"
            f"{text}\n\n").encode()


# Part headers of one base64 attachment (the blank line included).
def b64_part_head(boundary, filename, md5=None):
    head = (f"--{boundary}\n"
            f"Content-Type: application/octet-stream; name=\"{filename}\"\n"
            "Content-Transfer-Encoding: base64\n"
            f"Content-Disposition: attachment; filename=\"{filename}\"\n")
    if md5 is not None:
        head += f"Content-MD5: {base64.b64encode(md5).decode()}\n"
    return (head + "\n").encode()


# base64 with 76-character lines, each ending in a newline.
def b64_lines(data):
    return base64.encodebytes(data)


# Writes a multipart/mixed mail with a short text part and one big base64
# attachment of random bytes; returns nothing, leaves input/, expected/ and body.b64.
def make_big_b64(root, rng, name, size, with_md5):
    boundary = f"=_bench_{name}_0001"
    filename = "big_b64.bin" if name.startswith("big_b64") else f"{name}.bin"
    expected = os.path.join(root, "expected", filename)
    body_path = os.path.join(root, "body.b64")
    digest = hashlib.md5()
    with open(expected, "wb") as out, open(body_path, "wb") as body:
        for chunk in random_chunks(rng, size, B64_CHUNK):
            out.write(chunk)
            digest.update(chunk)
            body.write(b64_lines(chunk))
    head = mail_head(name, f"{name}: one big attachment",
                     ["MIME-Version: 1.0",
                      f"Content-Type: multipart/mixed; boundary=\"{boundary}\""])
    with open(os.path.join(root, "input", f"{name}.eml"), "wb") as mail, \
            open(body_path, "rb") as body:
        mail.write(head)
        mail.write(b"This is a multi-part message in MIME format.\n\n")
        mail.write(text_part(boundary, "The file you asked for is attached."))
        mail.write(b64_part_head(boundary, filename,
                                 digest.digest() if with_md5 else None))
        shutil.copyfileobj(body, mail, 4 * MIB)
        mail.write(f"\n--{boundary}--\n".encode())


# big_b64_nomd5 reuses big_b64's bytes (hard links) and differs only in its header.
def make_big_b64_nomd5(root, work, seed):
    source = os.path.join(work, "big_b64")
    ensure(work, "big_b64", seed, False)
    for rel in ["expected/big_b64.bin", "body.b64"]:
        target = os.path.join(root, rel)
        os.link(os.path.join(source, rel), target)
    mail_in = os.path.join(source, "input", "big_b64.eml")
    mail_out = os.path.join(root, "input", "big_b64_nomd5.eml")
    with open(mail_in, "rb") as src, open(mail_out, "wb") as dst:
        head = src.read(4096)
        cut = head.index(b"Content-MD5: ")
        end = head.index(b"\n", cut) + 1
        head = head[:cut] + head[end:]
        head = head.replace(b"big_b64@", b"big_b64_nomd5@", 1)
        head = head.replace(b"Subject: big_b64:", b"Subject: big_b64_nomd5:", 1)
        dst.write(head)
        shutil.copyfileobj(src, dst, 4 * MIB)


# big_smime is big_b64's mail as the content of an S/MIME signed-data part (openssl cms
# -sign -nodetach, streamed), signed with a key made here: the same attachment, wrapped.
def make_big_smime(root, work, seed):
    source = os.path.join(work, "big_b64")
    ensure(work, "big_b64", seed, False)
    os.link(os.path.join(source, "expected", "big_b64.bin"), os.path.join(root, "expected", "big_b64.bin"))
    key, cert = os.path.join(root, "key.pem"), os.path.join(root, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "3650", "-subj", "/CN=vexfold bench signer"], check=True, capture_output=True)
    subprocess.run(["openssl", "cms", "-sign", "-nodetach", "-stream", "-binary", "-noattr",
                    "-in", os.path.join(source, "input", "big_b64.eml"), "-signer", cert, "-inkey", key,
                    "-subject", "big_smime: one big attachment, signed",
                    "-out", os.path.join(root, "input", "big_smime.eml")], check=True)


# A vocabulary of words: mostly lower-case ASCII, some with Latin-1 bytes, '=' or
# punctuation, so the quoted-printable body has escapes of every kind.
def qp_vocabulary(rng):
    letters = b"abcdefghijklmnopqrstuvwxyz"
    latin = bytes(range(0xC0, 0x100))
    words = []
    for _ in range(5000):
        word = bytearray(rng.choice(letters) for _ in range(rng.randint(1, 11)))
        roll = rng.random()
        if roll < 0.06:
            word[rng.randrange(len(word))] = rng.choice(latin)
        elif roll < 0.08:
            word += b"=" + bytes(rng.choice(letters) for _ in range(3))
        elif roll < 0.14:
            word += rng.choice([b",", b".", b";", b":", b"!", b"?"])
        words.append(bytes(word))
    return words


# 64 MiB of text lines: ordinary lines, long lines (soft breaks), blank lines,
# lines with tabs and trailing spaces; ends with a newline.
def qp_text(rng, size):
    words = qp_vocabulary(rng)
    lines = []
    total = 0
    while total < size:
        roll = rng.random()
        if roll < 0.04:
            line = b""
        elif roll < 0.14:
            line = b" ".join(rng.choices(words, k=rng.randint(40, 500)))
        else:
            line = b" ".join(rng.choices(words, k=rng.randint(4, 13)))
            if roll > 0.97:
                line += b" \t "
            elif roll > 0.95:
                line = b"\t" + line
        lines.append(line)
        total += len(line) + 1
    text = b"\n".join(lines)[:size - 1] + b"\n"
    return text


# Writes a multipart/mixed mail whose second part is a 64 MiB text file with a
# filename in quoted-printable.
def make_big_qp(root, rng, name, size):
    boundary = "=_bench_big_qp_0001"
    filename = "big_qp.txt"
    text = qp_text(rng, size)
    encoded = binascii.b2a_qp(text, quotetabs=False, istext=True, header=False)
    if binascii.a2b_qp(encoded) != text:
        sys.exit("gen.py: quoted-printable round trip failed")
    with open(os.path.join(root, "expected", filename), "wb") as out:
        out.write(text)
    head = mail_head(name, f"{name}: a long text file",
                     ["MIME-Version: 1.0",
                      f"Content-Type: multipart/mixed; boundary=\"{boundary}\""])
    with open(os.path.join(root, "input", f"{name}.eml"), "wb") as mail:
        mail.write(head)
        mail.write(text_part(boundary, "The text file is attached."))
        mail.write((f"--{boundary}\n"
                    f"Content-Type: text/plain; charset=iso-8859-1; name=\"{filename}\"\n"
                    "Content-Transfer-Encoding: quoted-printable\n"
                    f"Content-Disposition: attachment; filename=\"{filename}\"\n\n").encode())
        mail.write(encoded)
        mail.write(f"\n--{boundary}--\n".encode())


# Writes a plain (non-MIME) mail with a 64 MiB uuencoded file: 45-byte lines
# ("M" lines), a short last line, the "`" line and "end".
def make_big_uu(root, rng, name, size):
    filename = "big_uu.bin"
    expected = os.path.join(root, "expected", filename)
    # The Subject holds no digits and no numbering, so the file stands alone.
    head = mail_head(name, "the big uuencoded file", [])
    with open(expected, "wb") as out, \
            open(os.path.join(root, "input", f"{name}.eml"), "wb") as mail:
        mail.write(head)
        mail.write(b"Here is the file, uuencoded.\n\n")
        mail.write(f"begin 644 {filename}\n".encode())
        for chunk in random_chunks(rng, size, UU_CHUNK):
            out.write(chunk)
            mail.write(b"".join(binascii.b2a_uu(chunk[i:i + 45], backtick=True)
                                for i in range(0, len(chunk), 45)))
        mail.write(b"`\nend\n\nRegards,\nthe sender\n")


# yEnc: every byte plus 42; NUL, LF, CR and '=' escaped everywhere, TAB and SPACE at
# a line's edges and '.' at its start (as posters do), 128 source bytes a line.
YENC_TABLE = bytes((b + 42) % 256 for b in range(256))
YENC_CRITICAL = re.compile(rb"[\x00\n\r=]")


def yenc_escape(match):
    return b"=" + bytes([(match.group()[0] + 64) % 256])


def yenc_line(chunk):
    line = YENC_CRITICAL.sub(yenc_escape, chunk.translate(YENC_TABLE))
    if line[:1] in (b"\t", b" ", b"."):
        line = b"=" + bytes([(line[0] + 64) % 256]) + line[1:]
    if line[-1:] in (b"\t", b" "):
        line = line[:-1] + b"=" + bytes([(line[-1] + 64) % 256])
    return line + b"\n"


# Writes a news posting holding one 256 MiB yEnc file (a single part), and the raw
# data lines in body.yenc for the table-decoder floor.
def make_big_yenc(root, rng, name, size):
    filename = "big_yenc.bin"
    crc = 0
    head = mail_head(name, f"the big yEnc file - \"{filename}\" yEnc", [])
    with open(os.path.join(root, "expected", filename), "wb") as out, \
            open(os.path.join(root, "input", f"{name}.eml"), "wb") as mail, \
            open(os.path.join(root, "body.yenc"), "wb") as body:
        mail.write(head)
        mail.write(b"Here is the file, in yEnc.\n\n")
        mail.write(f"=ybegin line=128 size={size} name={filename}\n".encode())
        for chunk in random_chunks(rng, size, 128 * 8192):
            out.write(chunk)
            crc = binascii.crc32(chunk, crc)
            lines = b"".join(yenc_line(chunk[i:i + 128]) for i in range(0, len(chunk), 128))
            mail.write(lines)
            body.write(lines)
        mail.write(f"=yend size={size} crc32={crc:08x}\n\n-- \nthe poster\n".encode())


# BinHex 4.0: runs of three or more equal bytes as the byte, 0x90 and the count,
# a literal 0x90 as 0x90 0x00; then 6-bit groups (base64's order) in the BinHex
# alphabet, ':' first and last, 64 characters a line.
BINHEX_RUN = re.compile(rb"([\x00-\xff])\1{2,}|\x90")
BINHEX_TABLE = bytes.maketrans(
    b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr")


def binhex_run(match):
    run = match.group()
    byte = b"\x90\x00" if run[0] == 0x90 else run[:1]
    out = []
    left = len(run)
    while left > 0:
        n = min(left, 255)
        out.append(byte + b"\x90" + bytes([n]) if n >= 3 else byte * n)
        left -= n
    return b"".join(out)


def binhex_text(stream):
    packed = BINHEX_RUN.sub(binhex_run, stream)
    text = b":" + base64.b64encode(packed).rstrip(b"=").translate(BINHEX_TABLE) + b":"
    return b"".join(text[i:i + 64] + b"\n" for i in range(0, len(text), 64))


# Writes a plain mail holding one 64 MiB file in BinHex 4.0 (a data fork only), and
# the BinHex text alone in body.hqx for the table-decoder floor.
def make_big_binhex(root, rng, name, size):
    filename = "big_binhex.bin"
    data = b"".join(random_chunks(rng, size, MIB))
    with open(os.path.join(root, "expected", filename), "wb") as out:
        out.write(data)
    header = (bytes([len(filename)]) + filename.encode() + b"\0" + b"BINA????" + b"\0\0" +
              size.to_bytes(4, "big") + (0).to_bytes(4, "big"))
    stream = (header + binascii.crc_hqx(header, 0).to_bytes(2, "big") + data +
              binascii.crc_hqx(data, 0).to_bytes(2, "big") + b"\0\0")
    text = binhex_text(stream)
    with open(os.path.join(root, "body.hqx"), "wb") as body:
        body.write(text)
    head = mail_head(name, "the big BinHex file", [])
    with open(os.path.join(root, "input", f"{name}.eml"), "wb") as mail:
        mail.write(head)
        mail.write(b"Here is the file, in BinHex.\n\n(This file must be converted with BinHex 4.0)\n\n")
        mail.write(text)
        mail.write(b"\n-- \nthe poster\n")


# One base64 attachment part with its body, for the small-file workloads; with_md5
# gives it a Content-MD5 header.
def small_b64_part(boundary, filename, data, with_md5=False):
    md5 = hashlib.md5(data).digest() if with_md5 else None
    return b64_part_head(boundary, filename, md5) + b64_lines(data) + b"\n"


# Writes one mail of 2,000 small base64 attachments: 10 multiparts, each of 10
# multiparts, each of 20 attachments (three levels of multipart/mixed); with_md5
# gives every attachment a Content-MD5 header.
def make_nested(root, rng, name, with_md5=False):
    top = "=_nest_top"
    count = 0
    out = [mail_head(name, f"{name}: two thousand files in three levels",
                     ["MIME-Version: 1.0",
                      f"Content-Type: multipart/mixed; boundary=\"{top}\""])]
    out.append(text_part(top, "Two thousand small files follow."))
    for a in range(10):
        middle = f"=_nest_a{a:02d}"
        out.append((f"--{top}\nContent-Type: multipart/mixed; "
                    f"boundary=\"{middle}\"\n\n").encode())
        for b in range(10):
            inner = f"=_nest_b{a:02d}_{b:02d}"
            out.append((f"--{middle}\nContent-Type: multipart/mixed; "
                        f"boundary=\"{inner}\"\n\n").encode())
            for _ in range(20):
                count += 1
                filename = f"nested_{count:04d}.bin"
                data = rng.randbytes(rng.randint(256, 8192))
                with open(os.path.join(root, "expected", filename), "wb") as f:
                    f.write(data)
                out.append(small_b64_part(inner, filename, data, with_md5))
            out.append(f"--{inner}--\n\n".encode())
        out.append(f"--{middle}--\n\n".encode())
    out.append(f"--{top}--\n".encode())
    with open(os.path.join(root, "input", f"{name}.eml"), "wb") as mail:
        mail.write(b"".join(out))


# Writes 20,000 mails, one per file, each with a text part and a base64
# attachment of 2 to 20 KiB; with mbox, the same mails into one mbox file instead,
# each after a "From " envelope line and an empty line between two.
def make_many(root, rng, name, mbox=False):
    box = open(os.path.join(root, "input", "many.mbox"), "wb") if mbox else None
    for n in range(1, 20001):
        boundary = f"=_many_{n:05d}"
        filename = f"many_{n:05d}.bin"
        data = rng.randbytes(rng.randint(2048, 20480))
        with open(os.path.join(root, "expected", filename), "wb") as f:
            f.write(data)
        mail = [mail_head(f"{name}{n:05d}", f"{name}: message number {n}",
                          ["MIME-Version: 1.0",
                           f"Content-Type: multipart/mixed; boundary=\"{boundary}\""]),
                text_part(boundary, f"Message {n} of the many workload; a file is attached."),
                small_b64_part(boundary, filename, data),
                f"--{boundary}--\n".encode()]
        if box:
            box.write((b"\n" if n > 1 else b"") + b"From bench@example.org Thu Dec 17 08:00:00 2026\n")
            box.write(b"".join(mail))
            continue
        with open(os.path.join(root, "input", f"m{n:05d}.eml"), "wb") as f:
            f.write(b"".join(mail))
    if box:
        box.close()


# Writes 10,000 mails, one per file, each with one base64 attachment of 1,000 to
# 1,063 random bytes (so that many share a size): all named same.bin with same, for
# -u to write as same.bin, same-1.bin, ... same-9999.bin in input order; else each
# named distinct_N.bin.
def make_unique(root, rng, name, same):
    for n in range(10000):
        boundary = f"=_unique_{n:05d}"
        filename = "same.bin" if same else f"distinct_{n:05d}.bin"
        written = (f"same-{n}.bin" if n else "same.bin") if same else filename
        data = rng.randbytes(rng.randint(1000, 1063))
        with open(os.path.join(root, "expected", written), "wb") as f:
            f.write(data)
        mail = [mail_head(f"{name}{n:05d}", f"{name}: message number {n}",
                          ["MIME-Version: 1.0",
                           f"Content-Type: multipart/mixed; boundary=\"{boundary}\""]),
                small_b64_part(boundary, filename, data),
                f"--{boundary}--\n".encode()]
        with open(os.path.join(root, "input", f"u{n:05d}.eml"), "wb") as f:
            f.write(b"".join(mail))


# Writes one message of random bytes in base64, cut into count message/partial
# fragments of 12 lines each, one fragment per input file; the files' names put
# the fragments in order, or in reverse order when reverse is set.
def make_partial(root, rng, name, count, reverse):
    filename = name.replace("-", "_") + ".bin"
    data = rng.randbytes(57 * 12 * count)
    with open(os.path.join(root, "expected", filename), "wb") as f:
        f.write(data)
    lines = b64_lines(data).splitlines(True)
    inner = ("Content-Type: application/octet-stream\n"
             "Content-Transfer-Encoding: base64\n"
             f"Content-Disposition: attachment; filename=\"{filename}\"\n\n").encode()
    for number in range(1, count + 1):
        body = b"".join(lines[12 * (number - 1):12 * number])
        if number == 1:
            body = inner + body
        head = mail_head(f"{name}{number:05d}", f"{filename} ({number}/{count})",
                         ["MIME-Version: 1.0",
                          f"Content-Type: message/partial; id=\"{name}@bench.example\"; "
                          f"number={number}; total={count}"])
        place = count + 1 - number if reverse else number
        with open(os.path.join(root, "input", f"f{place:05d}.eml"), "wb") as f:
            f.write(head + body)


# Writes one file of random bytes uuencoded and split into count postings of 10
# data lines each, numbered "name (n/count)" in the Subject, one posting per input
# file, in a shuffled order.
def make_uu_pieces(root, rng, name, count):
    filename = name.replace("-", "_") + ".bin"
    data = rng.randbytes(45 * 10 * count - 17)
    with open(os.path.join(root, "expected", filename), "wb") as f:
        f.write(data)
    lines = [f"begin 644 {filename}\n".encode()]
    lines += [binascii.b2a_uu(data[i:i + 45], backtick=True) for i in range(0, len(data), 45)]
    lines += [b"`\n", b"end\n"]
    places = list(range(1, count + 1))
    rng.shuffle(places)
    for number in range(1, count + 1):
        # The first posting also carries the "begin" line, the last the end lines.
        start = 0 if number == 1 else 1 + 10 * (number - 1)
        stop = len(lines) if number == count else 1 + 10 * number
        head = mail_head(f"{name}{number:05d}", f"{filename} ({number}/{count})", [])
        with open(os.path.join(root, "input", f"p{places[number - 1]:05d}.eml"), "wb") as f:
            f.write(head + b"".join(lines[start:stop]))


# One mail: 3,000 multipart/alternative parts (text/plain, and text/html unless
# plain_only) before one base64 attachment of 64 KiB.
def make_alternatives(root, rng, name, plain_only):
    top = "=_alt_top"
    filename = f"{name}.bin"
    data = rng.randbytes(64 * 1024)
    with open(os.path.join(root, "expected", filename), "wb") as f:
        f.write(data)
    out = [mail_head(name, f"{name}: 3,000 alternatives and one file",
                     ["MIME-Version: 1.0",
                      f"Content-Type: multipart/mixed; boundary=\"{top}\""])]
    for n in range(3000):
        inner = f"=_alt_{n:04d}"
        out.append(f"--{top}\nContent-Type: multipart/alternative; boundary=\"{inner}\"\n\n"
                   .encode())
        words = " ".join(f"word{rng.randint(0, 9999)}" for _ in range(rng.randint(20, 120)))
        out.append(text_part(inner, f"Note {n}: {words}"))
        if not plain_only:
            out.append((f"--{inner}\nContent-Type: text/html; charset=us-ascii\n\n"
                        f"<html><body><p>Note {n}: {words}</p></body></html>\n\n").encode())
        out.append(f"--{inner}--\n\n".encode())
    out.append(small_b64_part(top, filename, data))
    out.append(f"--{top}--\n".encode())
    with open(os.path.join(root, "input", f"{name}.eml"), "wb") as mail:
        mail.write(b"".join(out))


# One mail whose header block holds one header line of 100 MB (long) or 10 million
# short header lines (many), then a multipart body with a 64 KiB attachment.
def make_hostile_headers(root, rng, name, long_line):
    boundary = "=_hostile"
    filename = f"{name}.bin"
    data = rng.randbytes(64 * 1024)
    with open(os.path.join(root, "expected", filename), "wb") as f:
        f.write(data)
    with open(os.path.join(root, "input", f"{name}.eml"), "wb") as mail:
        mail.write(mail_head(name, f"{name}: hostile headers", [])[:-2] + b"\n")
        if long_line:
            mail.write(b"X-Long: " + b"h" * (100 * 1000 * 1000) + b"\n")
        else:
            block = b"X-Short: v\n" * 100000
            for _ in range(100):
                mail.write(block)
        mail.write((f"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"{boundary}\"\n\n")
                   .encode())
        mail.write(small_b64_part(boundary, filename, data))
        mail.write(f"--{boundary}--\n".encode())


# Word list with Zipf-like weights, so text compresses as ordinary prose does.
def prose_vocabulary(rng):
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = ["".join(rng.choice(letters) for _ in range(rng.randint(1, 10))) for _ in range(20000)]
    words += [w + p for w in words[:2000] for p in (",", ".")]
    rng.shuffle(words)
    weights = [1.0 / (rank + 1) for rank in range(len(words))]
    return words, list(itertools.accumulate(weights))


# Lines of prose of about size bytes, wrapped at about 72 columns; quote prefixes
# some lines as replies do.
def prose(rng, vocab, size, quote=""):
    words, cum = vocab
    out = []
    total = 0
    while total < size:
        line = quote + " ".join(rng.choices(words, cum_weights=cum, k=rng.randint(6, 12)))
        out.append(line)
        total += len(line) + 1
        if rng.random() < 0.12:
            out.append("")
    return "\n".join(out) + "\n"


# Writes mbox_real: about 1 GB of ordinary mail in one mbox file. Most mails are
# plain text (some with quoted replies), some multipart/alternative with an HTML
# copy, about a fifth multipart/mixed with one to three base64 attachments: text
# documents (CSV and logs of words, which compress) and images (random bytes, which
# do not). Each attachment's original is kept under expected/ by its unique name.
def make_mbox_real(root, rng, size):
    vocab = prose_vocabulary(rng)
    total = 0
    n = 0
    with open(os.path.join(root, "input", "real.mbox"), "wb") as box:
        while total < size:
            n += 1
            tag = f"real{n:06d}"
            roll = rng.random()
            body = prose(rng, vocab, rng.randint(300, 6000))
            if rng.random() < 0.3:
                body += "\n" + prose(rng, vocab, rng.randint(200, 3000), "> ")
            if roll < 0.6:
                mail = mail_head(tag, f"note {n}", ["MIME-Version: 1.0",
                                                    "Content-Type: text/plain; charset=us-ascii"]) + body.encode()
            elif roll < 0.8:
                boundary = f"=_alt_{n:06d}"
                html = "<html><body>\n" + body.replace("\n\n", "\n<p>\n") + "</body></html>\n"
                mail = (mail_head(tag, f"newsletter {n}",
                                  ["MIME-Version: 1.0",
                                   f"Content-Type: multipart/alternative; boundary=\"{boundary}\""])
                        + text_part(boundary, body)
                        + (f"--{boundary}\nContent-Type: text/html; charset=us-ascii\n\n{html}\n"
                           f"--{boundary}--\n").encode())
            else:
                boundary = f"=_mix_{n:06d}"
                parts = [mail_head(tag, f"files {n}",
                                   ["MIME-Version: 1.0",
                                    f"Content-Type: multipart/mixed; boundary=\"{boundary}\""]),
                         text_part(boundary, body)]
                for k in range(rng.choice([1, 1, 1, 2, 3])):
                    if rng.random() < 0.5:
                        filename = f"{tag}_{k}.jpg"
                        data = rng.randbytes(rng.randint(20 * 1024, 600 * 1024))
                    else:
                        filename = f"{tag}_{k}.csv"
                        data = prose(rng, vocab, rng.randint(10 * 1024, 400 * 1024)).replace(" ", ";").encode()
                    with open(os.path.join(root, "expected", filename), "wb") as f:
                        f.write(data)
                    parts.append(small_b64_part(boundary, filename, data))
                parts.append(f"--{boundary}--\n".encode())
                mail = b"".join(parts)
            record = (b"\n" if n > 1 else b"") + b"From bench@example.org Mon Jun  3 09:00:00 2024\n" + mail
            box.write(record)
            total += len(record)


# A compressed mailbox: mbox_real's file through the workload's compressor; the
# originals are mbox_real's (hard links).
def make_compressed(root, work, seed, name):
    source = os.path.join(work, "mbox_real")
    ensure(work, "mbox_real", seed, False)
    for filename in os.listdir(os.path.join(source, "expected")):
        os.link(os.path.join(source, "expected", filename), os.path.join(root, "expected", filename))
    suffix, command, _ = COMPRESSED[name]
    with open(os.path.join(source, "input", "real.mbox"), "rb") as src, \
            open(os.path.join(root, "input", f"real.mbox.{suffix}"), "wb") as dst:
        subprocess.run(command, stdin=src, stdout=dst, check=True)


# Makes workload name under work unless it is there with the same seed.
def ensure(work, name, seed, force):
    root = os.path.join(work, name)
    stamp = os.path.join(root, "done")
    if not force and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == str(seed):
                return
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "input"))
    os.makedirs(os.path.join(root, "expected"))
    print(f"gen.py: making {name} in {root}", file=sys.stderr, flush=True)
    rng = rng_for(seed, name)
    if name == "big_b64":
        make_big_b64(root, rng, name, 256 * MIB, True)
    elif name == "big_b64_nomd5":
        make_big_b64_nomd5(root, work, seed)
    elif name == "big_smime":
        make_big_smime(root, work, seed)
    elif name == "big_qp":
        make_big_qp(root, rng, name, 64 * MIB)
    elif name == "big_uu":
        make_big_uu(root, rng, name, 64 * MIB)
    elif name == "big_yenc":
        make_big_yenc(root, rng, name, 256 * MIB)
    elif name == "big_binhex":
        make_big_binhex(root, rng, name, 64 * MIB)
    elif name == "nested":
        make_nested(root, rng, name)
    elif name == "nested_md5":
        make_nested(root, rng_for(seed, "nested"), name, with_md5=True)
    elif name == "many":
        make_many(root, rng, name)
    elif name == "many_mbox":
        make_many(root, rng_for(seed, "many"), "many", mbox=True)
    elif name.startswith("partial-"):
        kind, count = name.rsplit("-", 1)
        make_partial(root, rng, name, int(count), kind == "partial-reverse")
    elif name.startswith("uu-pieces-"):
        make_uu_pieces(root, rng, name, int(name.rsplit("-", 1)[1]))
    elif name in ("alternatives", "alternatives_plain"):
        make_alternatives(root, rng, name, name == "alternatives_plain")
    elif name in ("hostile_headers_long", "hostile_headers_many"):
        make_hostile_headers(root, rng, name, name == "hostile_headers_long")
    elif name in ("unique_same", "unique_distinct"):
        make_unique(root, rng, name, name == "unique_same")
    elif name == "mbox_real":
        make_mbox_real(root, rng, 1000 * 1000 * 1000)
    elif name in COMPRESSED:
        make_compressed(root, work, seed, name)
    elif name == "mem_1m":
        make_big_b64(root, rng, name, MIB, True)
    elif name == "mem_1g":
        make_big_b64(root, rng, name, 1024 * MIB, True)
    with open(stamp, "w") as f:
        f.write(f"{seed}\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Make the vexfold benchmark corpus.")
    parser.add_argument("--work", default=os.path.join(here, "work"),
                        help="scratch directory (default: bench/work)")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--force", action="store_true", help="make workloads again")
    parser.add_argument("workloads", nargs="*", default=DEFAULT_SET,
                        help=f"any of {', '.join(DEFAULT_SET + MEMORY_SET)}")
    args = parser.parse_args()
    for name in args.workloads:
        if name not in DEFAULT_SET + MEMORY_SET:
            parser.error(f"unknown workload {name}")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    for name in args.workloads:
        ensure(work, name, args.seed, args.force)


if __name__ == "__main__":
    main()
