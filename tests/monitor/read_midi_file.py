# Reads a MIDI file with Debian's python3-mido (run by /usr/bin/python3) and prints one line per
# event: its time in microseconds from the file's ticks and tempo, then its bytes in hex; meta
# events as "meta TYPE". mido 1.2 reads an F7 escape event as a system-exclusive message and
# refuses its bytes above 0x7F, so an escape is handed to mido's own message parser instead,
# or kept as raw bytes when they are no whole message.
import sys

import mido
from mido.midifiles import midifiles


class Escape:
    """The bytes of an F7 escape event that are no whole message (a cut block)."""

    is_meta = False

    def __init__(self, data, time):
        self.data = bytes(data)
        self.time = time

    def bytes(self):
        return list(self.data)


original_read_sysex = midifiles.read_sysex


def read_sysex(infile, delta, clip=False):
    infile.seek(-1, 1)
    status = midifiles.read_byte(infile)
    if status != 0xF7:
        return original_read_sysex(infile, delta, clip)
    length = midifiles.read_variable_int(infile)
    data = midifiles.read_bytes(infile, length)
    try:
        return mido.Message.from_bytes(data, time=delta)
    except ValueError:
        return Escape(data, delta)


midifiles.read_sysex = read_sysex

mid = mido.MidiFile(sys.argv[1])
print("type", mid.type, "tracks", len(mid.tracks), "division", mid.ticks_per_beat)
tempo = 500000
ticks = 0
micros = 0.0
for msg in mid.tracks[0]:
    ticks += msg.time
    micros += msg.time * tempo / mid.ticks_per_beat
    if msg.is_meta:
        if msg.type == "set_tempo":
            tempo = msg.tempo
        extra = " " + msg.name if msg.type == "track_name" else ""
        print("%.3f meta %s%s" % (micros, msg.type, extra))
    else:
        print("%.3f %s" % (micros, " ".join("%02X" % b for b in msg.bytes())))
