#!/usr/bin/env python3
"""Writes a 5-second 44.1 kHz stereo 16-bit WAVE sample: a chord with a little noise."""
import math, random, struct, sys

rate, secs = 44100, 5
random.seed(1)
frames = bytearray()
for n in range(rate * secs):
    t = n / rate
    env = 0.5 + 0.5 * math.sin(2 * math.pi * 0.5 * t)
    l = 0.3 * math.sin(2 * math.pi * 440 * t) + 0.2 * env * math.sin(2 * math.pi * 660 * t)
    r = 0.3 * math.sin(2 * math.pi * 554.37 * t) + 0.05 * (random.random() - 0.5)
    frames += struct.pack('<hh', int(l * 32767), int(r * 32767))
with open(sys.argv[1], 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVE')
    f.write(b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16))
    f.write(b'data' + struct.pack('<I', len(frames)) + frames)
