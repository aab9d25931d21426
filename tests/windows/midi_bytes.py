#!/usr/bin/env python3
"""MIDI byte streams for the Windows window's test on ALSA ports (scripts/test-windows-alsa-window):
what is written into a virmidi cable, and what came out of the other one, compared message for
message (running status written out: the sequencer's raw side may use it).

  midi_bytes.py song FILE            the song: short messages, a 2,000-byte sysex, more notes
  midi_bytes.py burst N FILE         N Note Ons numbered by their note and velocity
  midi_bytes.py compare WANT GOT     exit 0 when GOT holds the same messages as WANT
  midi_bytes.py burst-check N GOT    the burst's notes in GOT: how many, in order, unchanged
  midi_bytes.py show GOT             every message in GOT, one a line, in hex
"""
import sys


def messages(data):
    """The messages of a byte stream, running status written out; a byte that belongs to no
    message is a message of its own (so that it shows in a comparison)."""
    out, status, i = [], None, 0
    while i < len(data):
        b = data[i]
        if b == 0xF0:
            end = data.find(0xF7, i + 1)
            end = len(data) - 1 if end < 0 else end
            out.append(bytes(data[i:end + 1]))
            i = end + 1
            continue
        if b >= 0xF8:  # real-time: anywhere, no effect on running status
            out.append(bytes([b]))
            i += 1
            continue
        if b >= 0x80:
            status, i = b, i + 1
        elif status is None:
            out.append(bytes([b]))
            i += 1
            continue
        size = {0xC0: 1, 0xD0: 1}.get(status & 0xF0, 2)
        if status >= 0xF0:
            size = {0xF1: 1, 0xF2: 2, 0xF3: 1}.get(status, 0)
            msg = bytes([status]) + bytes(data[i:i + size])
            status = None
        else:
            msg = bytes([status]) + bytes(data[i:i + size])
        out.append(msg)
        i += size
    return out


def song():
    s = bytes([0x90, 0x3C, 0x40, 0x40, 0x50, 0x43, 0x60,  # notes, running status
               0xB0, 0x07, 0x64, 0x0A, 0x40,              # volume, pan
               0xC0, 0x05,                                # program
               0xE0, 0x00, 0x40, 0x7F, 0x7F, 0x00, 0x00,  # bends
               0xD0, 0x30, 0xA0, 0x3C, 0x22,              # pressures
               0x80, 0x3C, 0x00, 0x40, 0x00, 0x43, 0x00])
    s += bytes([0xF0]) + bytes(i % 0x7F for i in range(1, 1999)) + bytes([0xF7])
    for k in range(16):
        s += bytes([0x90 | k, k, 0x7F, k, 0x00])
    return s


def burst(n):
    return b"".join(bytes([0x90, i >> 7 & 0x7F, i & 0x7F]) for i in range(n))


def hexed(msg):
    text = msg.hex(" ").upper()
    return text if len(text) <= 60 else f"{text[:24]} ... {text[-9:]} ({len(msg)} bytes)"


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "song" and len(argv) == 3:
        open(argv[2], "wb").write(song())
        return 0
    if cmd == "burst" and len(argv) == 4:
        open(argv[3], "wb").write(burst(int(argv[2])))
        return 0
    if cmd == "compare" and len(argv) == 4:
        want = messages(open(argv[2], "rb").read())
        got = messages(open(argv[3], "rb").read())
        if got == want:
            print(f"{len(got)} messages, {sum(map(len, got))} bytes, the same")
            return 0
        at = next((i for i, (w, g) in enumerate(zip(want, got)) if w != g), min(len(want), len(got)))
        print(f"{len(got)} messages where {len(want)} were sent; the first difference is message {at}:")
        for name, ms in (("sent", want), ("came", got)):
            for i in range(at, min(at + 3, len(ms))):
                print(f"  {name} {i}: {hexed(ms[i])}")
        return 1
    if cmd == "burst-check" and len(argv) == 4:
        sent = int(argv[2])
        notes = [m for m in messages(open(argv[3], "rb").read()) if m[0] == 0x90 and len(m) == 3]
        numbers = [m[1] << 7 | m[2] for m in notes]
        changed = sum(1 for n in numbers if n >= sent)
        ordered = all(a < b for a, b in zip(numbers, numbers[1:]))
        print(f"{len(numbers)} of {sent} notes came out, {'in order' if ordered else 'OUT OF ORDER'}, "
              f"{changed} unknown")
        return 0 if ordered and changed == 0 and len(numbers) <= sent else 1
    if cmd == "show" and len(argv) == 3:
        for m in messages(open(argv[2], "rb").read()):
            print(hexed(m))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
