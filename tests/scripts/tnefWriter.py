#!/usr/bin/env python3
"""tnefWriter.py - writes TNEF streams (winmail.dat) for the tests.

An independent writer from the format's description, so that the reader is never
tested against itself: a stream is the signature 0x223E9F78 and a key, then
attributes (level, id, length, data, 16-bit sum of the data), all little-endian.

    tnefWriter.py OUT [--body FILE] [--rtf FILE] [--unicode-body FILE]
                      [--attach FILE[,title=NAME][,long=NAME][,mime=TYPE][,unicode][,in-props]]...
                      [--embed TNEF[,title=NAME]]...

--body puts FILE in attBody; --unicode-body in PidTagBody as UTF-16; --rtf in
PidTagRtfCompressed, compressed (literals and dictionary references found by a
plain search). --attach adds an attachment: its bytes in attAttachData (or with
in-props in PidTagAttachDataBinary), its 8.3 name in attAttachTitle, its long
name and MIME tag as properties (unicode: as UTF-16). --embed adds an attachment
holding another stream as an embedded message.
"""

import struct
import sys

SIGNATURE = 0x223E9F78
MESSAGE, ATTACHMENT = 1, 2
IID_IMESSAGE = bytes.fromhex("0703020000000000C000000000000046")
RTF_PREAMBLE = (b"{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
                b"\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0"
                b"\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx")
assert len(RTF_PREAMBLE) == 207


def attribute(level, ident, data):
    return struct.pack("<BII", level, ident, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def variable_property(prop_type, prop_id, value):
    return struct.pack("<HHII", prop_type, prop_id, 1, len(value)) + padded(value)


def int_property(prop_id, value):
    return struct.pack("<HHI", 0x0003, prop_id, value)


def named_property(prop_id, name, value):
    """A named string property: GUID, kind 1 and a UTF-16 name, then the value."""
    encoded = (name + "\0").encode("utf-16-le")
    return (struct.pack("<HH", 0x001E, prop_id) + bytes(range(16)) + struct.pack("<II", 1, len(encoded)) +
            padded(encoded) + struct.pack("<II", 1, len(value)) + padded(value))


def property_list(props):
    return struct.pack("<I", len(props)) + b"".join(props)


def text_value(text, unicode):
    return (text + "\0").encode("utf-16-le") if unicode else text.encode("latin-1", "replace") + b"\0"


def crc(data):
    value = 0
    for byte in data:
        value ^= byte
        for _ in range(8):
            value = (value >> 1) ^ (0xEDB88320 if value & 1 else 0)
    return value


def compress_rtf(raw):
    """LZFu: the longest match (2 to 17 bytes) in the 4096-byte window, else a literal."""
    window = bytearray(4096)
    window[:207] = RTF_PREAMBLE
    write = 207
    out = bytearray()
    tokens, control, count = bytearray(), 0, 0
    i = 0

    def flush():
        nonlocal tokens, control, count
        out.append(control)
        out.extend(tokens)
        tokens, control, count = bytearray(), 0, 0

    while i <= len(raw):
        if count == 8:
            flush()
        if i == len(raw):
            control |= 1 << count
            tokens += struct.pack(">H", write << 4)  # the end mark
            count += 1
            break
        best_len, best_at = 0, 0
        for start in range(4096):
            if start == write:
                continue
            length = 0
            while (length < 17 and i + length < len(raw) and
                   window[(start + length) % 4096] == raw[i + length] and (start + length) % 4096 != write):
                length += 1
            if length > best_len:
                best_len, best_at = length, start
        if best_len >= 2:
            control |= 1 << count
            tokens += struct.pack(">H", best_at << 4 | (best_len - 2))
            for k in range(best_len):
                window[write] = raw[i + k]
                write = (write + 1) % 4096
            i += best_len
        else:
            tokens.append(raw[i])
            window[write] = raw[i]
            write = (write + 1) % 4096
            i += 1
        count += 1
    flush()
    return struct.pack("<IIII", len(out) + 12, len(raw), 0x75465A4C, crc(out)) + bytes(out)


def write_stream(args):
    out = struct.pack("<IH", SIGNATURE, 0x4D2)
    out += attribute(MESSAGE, 0x00089006, struct.pack("<I", 0x00010000))  # attTnefVersion
    out += attribute(MESSAGE, 0x00069007, struct.pack("<II", 1252, 0))     # attOemCodepage
    out += attribute(MESSAGE, 0x00078008, b"IPM.Microsoft Mail.Note\0")    # attMessageClass
    props = []
    attachments = []
    i = 0
    while i < len(args):
        option, value = args[i], args[i + 1]
        i += 2
        if option == "--body":
            out += attribute(MESSAGE, 0x0002800C, open(value, "rb").read())
        elif option == "--unicode-body":
            text = open(value, "rb").read().decode("utf-8")
            props.append(variable_property(0x001F, 0x1000, text_value(text, True)))
        elif option == "--rtf":
            props.append(variable_property(0x0102, 0x1009, compress_rtf(open(value, "rb").read())))
        elif option in ("--attach", "--embed"):
            attachments.append((option, value))
        else:
            sys.exit("tnefWriter.py: unknown option " + option)
    if props:
        props.append(named_property(0x8001, "x-note", b"named\0"))
        out += attribute(MESSAGE, 0x00069003, property_list(props))
    for kind, described in attachments:
        path, *fields = described.split(",")
        options = dict(f.split("=", 1) if "=" in f else (f, "") for f in fields)
        unicode = "unicode" in options
        out += attribute(ATTACHMENT, 0x00069002, struct.pack("<HIIIHI", 1, 0xFFFFFFFF, 0, 0, 0, 0))
        if "title" in options:
            out += attribute(ATTACHMENT, 0x00018010, options["title"].encode("latin-1") + b"\0")
        data = open(path, "rb").read()
        att_props = [int_property(0x0E21, 0)]
        if kind == "--embed":
            att_props.append(int_property(0x3705, 5))
            att_props.append(variable_property(0x000D, 0x3701, IID_IMESSAGE + data))
        elif "in-props" in options:
            att_props.append(variable_property(0x0102, 0x3701, data))
        else:
            out += attribute(ATTACHMENT, 0x0006800F, data)
        if "long" in options:
            att_props.append(variable_property(0x001F if unicode else 0x001E, 0x3707,
                                               text_value(options["long"], unicode)))
        if "mime" in options:
            att_props.append(variable_property(0x001E, 0x370E, text_value(options["mime"], False)))
        out += attribute(ATTACHMENT, 0x00069005, property_list(att_props))
    return out


def main():
    if len(sys.argv) < 2 or len(sys.argv) % 2 == 1:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as f:
        f.write(write_stream(sys.argv[2:]))


if __name__ == "__main__":
    main()
