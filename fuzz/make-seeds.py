#!/usr/bin/env python3
# Writes the seed corpora in fuzz/corpus/<target>/: real memory images (the
# simulator's default image, a format-1 tag, an erased memory), scripts of
# the device_replies target (READ, PROG and the tag write answered rightly,
# late or wrongly, a scan among four ports, the checks of the poll cycle and
# the production loop), command lines, dates, VK47_PORTS values and vk47-sim
# input. Run it again when a target's input format changes; the files are
# small and kept in the repository.
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
def put(target, name, data):
    d = os.path.join(root, target); os.makedirs(d, exist_ok=True)
    open(os.path.join(d, name), 'wb').write(bytes(data))

# The simulator's default image (sim::DeviceModel::defaultImage).
def default_image():
    m = [0]*128
    m[0:16] = [0xA6,0x3C,0x41,0x12,0x0A,0x80,0x11,0x22,0x33,0x44,0x55,0x66,0x77,0x88,0x99,0x19]
    for a in range(16,72): m[a] = (0x10+a) & 0xFF
    m[72:94] = [0x02,ord('V'),ord('K'),ord('4'),ord('7'),0x01,0x00,ord('A'),ord('0'),ord('0'),ord('0'),ord('4'),ord('2'),0,0,0xB2,0x9E,0,0,0xB4,0x5E,0x58]
    for a in range(94,120): m[a] = 0xC0 + a - 94
    m[120:128] = list(b'HX62C9WP')
    return m

def crc8(data):
    r = 0
    for b in data:
        r ^= b
        for _ in range(8):
            r = ((r << 1) ^ 0x27) & 0xFF if r & 0x80 else (r << 1) & 0xFF
    return r

img = default_image()
assert crc8(img[0:15]) == img[15], hex(crc8(img[0:15]))
# A format-1 tag: VK47 1.2, serial AB + 0x1234 (4660), made/changed dates, checksum.
f1 = list(img)
tag1 = [0x01] + list(b'VK47') + [1,2] + list(b'AB') + [0x12,0x34] + [0,0,0xB2,0x9E] + [0,0,0xB4,0x5E]
tag1.append((-sum(tag1)) & 0xFF)
f1[72:72+len(tag1)] = tag1
f1[92:94] = [0xC0, 0xC1]
unsealed = list(img); unsealed[15] ^= 0x01
erased = [0xFF]*128
other = list(img); other[0] = 0xA0 | 0x1F  # a resolution code with no item
put('memory_image', 'default-image', img)
put('memory_image', 'format-1-tag', f1)
put('memory_image', 'crc-fails', unsealed)
put('memory_image', 'no-encoder', erased)
put('memory_image', 'unknown-resolution', other)
put('memory_image', 'short-span', img[:80])

# restore_file: the encoder's own image, another encoder's, a file too short.
put('restore_file', 'own-image', img)
o = list(img); o[120:128] = list(b'QQ00ZZ11'); put('restore_file', 'other-encoder', o)
put('restore_file', 'too-short', img[:127])

# device_replies scripts. Header bits: 1 honest, 2 sliced, 4 tick near wrap,
# 8 today, 0x30 ports-1, 0x40 hold the first port.
# Port: kind byte, name index, [128 bytes], status. Then count-1, procedures.
READ, PROGW, PROGC, TAG, RESTORE, QUERY, ANSWERS, PRODUCT, ATTACH, VK47, PROBE, SCAN, LIST, SELECT, BLOCK, PULSE = range(16)
def port(kind=0, name=0, status=0x80, memory=None):
    b = [kind | (0x08 if memory else 0), name]
    if memory: b += memory
    return b + [status]
tagfields = list(b'QW12') + [4,5] + list(b'C00001') + [0,0,0xB3,0x00] + [0,0,0xB4,0x5E]
# Honest, everything done: READ, PROG as the window does, the tag, restore.
put('device_replies', 'honest-read-prog-tag-restore',
    [0x41] + port() + [3, READ, PROGW, TAG, RESTORE] + [0]*8 + [0x07, 3, 2, 1] + [0]*30 + [0x00] + tagfields + [0]*5 + [0x02] + [0]*100)
# The same with slow replies (up to 478 ms), sliced waits and the tick about to wrap.
put('device_replies', 'honest-slow-wrap-prog',
    [0x47, 0x01, 0x00] + port() + [1, READ, PROGC] + [0xF0]*8 + [0x07, 5, 1, 1] + [0xFE]*60)
# Scripted, every reply right and at once: vk47ctl's prog, then READ.
put('device_replies', 'prog-ctl-right', [0x40] + port() + [1, PROGC, READ] + [0x07, 3, 2, 1])
# PROG whose fifth page is refused.
put('device_replies', 'prog-page-refused', [0x40] + port() + [0, PROGC] + [0x01, 6] + [0]*14 + [0, 0, 0, 0, 0x06, 0x00])
# PROG whose third page gets its acknowledgement 600 ms late.
put('device_replies', 'prog-ack-late', [0x40] + port() + [0, PROGC] + [0x01, 6] + [0]*12 + [0x01, 0xEA, 0x60])
# PROG with a worn cell: a page acknowledged but one byte not stored.
put('device_replies', 'prog-worn-cell', [0x40] + port() + [0, PROGC] + [0x01, 6] + [0]*10 + [0x07, 0x00])
# The tag write with a lost acknowledgement, then restore with a bit error in a read.
put('device_replies', 'tag-lost-ack-restore-bit-error',
    [0x40] + port() + [1, TAG, RESTORE] + [0x00] + tagfields + [0x42, 0x00, 0x00] + [0x00, 0x06, 0x05, 0x10])
# Discovery among four ports: absent, in use, a silent one and a device, honest.
put('device_replies', 'scan-four-ports',
    [0x31] + port(4, 0) + port(5, 2) + port(7, 3) + port(0, 5, 0x80) + [3, SCAN, LIST, SELECT, PROBE, 3, 1])
# The poll cycle's and the loop's checks on a format-1 memory, scripted.
put('device_replies', 'checks-format-1', [0x40] + port(0, 0, 0x80, f1) + [3, QUERY, PRODUCT, ATTACH, VK47])
# Checks against a device that echoes garbage and is late.
put('device_replies', 'checks-garbage', [0x40] + port() + [3, QUERY, ANSWERS, ATTACH, BLOCK] + [0x04, 5, 1, 2, 3, 4, 5, 0x00, 0x10, 0x05, 2, 0xAA, 0x00, 0x20])
# A count that fails now and then, while reading.
put('device_replies', 'counts-fail', [0x40] + port(0x30) + [1, READ, BLOCK] + [0]*4 + [73, 4])

# ctl_values: the parser's number, then the text.
for i, (k, t) in enumerate([(0, '2025-03-10'), (0, '0001-01-01'), (0, '9999-12-31'), (0, '2024-02-30'),
                            (1, '10B'), (1, '1024'), (1, ' 03B '), (1, '10B (1024)'),
                            (2, '0.12'), (2, '1us'), (2, '4 \u00b5s'), (2, '.5'),
                            (3, 'positive'), (3, 'Negative'),
                            (4, 'VK47'), (4, 'Q\u00e9\u00f612'), (5, '1.0'), (5, '9-9'),
                            (6, 'A00042'), (6, '\u00c5B0123')]):
    put('ctl_values', '%02d-%d' % (i, k), bytes([k]) + t.encode('utf-8'))

# ctl_command_line: arguments separated by NUL bytes.
lines = [
    ['ports'], ['--json', 'read'], ['read', '--save', 'encoder.bin'], ['--port', '/dev/ttyUSB0', 'read'],
    ['prog', '--resolution', '1024', '--edge', '1us', '--direction', 'positive'],
    ['prog', '--resolution', '10B', '--repeat', '--log', 'line3.csv'], ['prog', '--backup', 'b.bin', '--force'],
    ['tag', '--name', 'VK47', '--product-version', '1.0', '--serial', 'A00042', '--date', '2025-03-10'],
    ['tag', '--name', 'VK47', '--version', '1.0', '--serial', 'A00042'],
    ['restore', 'encoder.bin', '--force'], ['--help'], ['--version', '--json'], ['read', '--bogus', '--json'],
    ['-json', 'prog', '--edge=0.5'],
]
for i, l in enumerate(lines):
    put('ctl_command_line', '%02d' % i, '\0'.join(l).encode('utf-8'))

# qt_dates: locale (en_US, de_DE, en_GB, C), current year (2 bytes), any day (4 bytes), text.

dates = [(0, 2026, 45306, '1/15/2024'), (1, 2026, 0, '30.12.1899'), (2, 2026, 45306, '15/01/2024'),
         (3, 2026, 45306, '15 Jan 2024'), (0, 2026, -693593, '2/29/00'), (1, 2099, 2958465, '29.02.48'),
         (0, 2026, 2147483647, ' 1/15/24 '), (2, 2026, -2147483648, '32/01/2024')]
for i, (loc, year, day, text) in enumerate(dates):
    put('qt_dates', '%02d' % i, bytes([loc]) + struct.pack('>H', year - 1) + struct.pack('>i', day) + text.encode('utf-8'))

# ports_env: VK47_PORTS values.
for i, v in enumerate(['/dev/ttyUSB0', '/dev/ttyUSB0:/dev/ttyACM1', '::/tmp/vk47-port::COM3:', '',
                       'COM10:COM2:com1', '/dev/pts/7:\u00e9t\u00e9:/dev/pts/10']):
    put('ports_env', '%02d' % i, v.encode('utf-8'))

# sim_input: records, even first byte a command line, odd a chunk of frame bytes
# (length, bytes, 10-us time step).
def cmd(line): return [0] + list(line.encode()) + [10]
def frame(b, step=100): return [1, len(b)] + list(b) + list(struct.pack('>H', step))
read = [0x55, 0xA1, 0, 32]
page = [0x55, 0xA0, 8, 8] + list(range(8))
status = [0x5A, 1, 0, 0]
put('sim_input', 'commands', cmd('status 0x10') + cmd('ack 0') + cmd('drop 3 write') + cmd('loseack 2') +
    cmd('away 8') + cmd('weak 40') + cmd('set 84 0x37 1 2') + cmd('corrupt 100 0x04') + cmd('echo on') +
    cmd('silent off') + cmd('dump') + cmd('help') + cmd('bogus') + cmd('set 127 1 2') + cmd('quit'))
put('sim_input', 'read-and-prog-frames', frame(status) + frame(read) + frame([0x55, 0xA1, 32, 32]) +
    frame([0x55, 0xA1, 64, 32]) + frame([0x55, 0xA1, 96, 32]) + frame(page) + frame([0x5A, 0x10, 0x0F, 0]))
put('sim_input', 'faults-then-frames', cmd('echo on') + cmd('corrupt 3') + frame(read) + cmd('detach') +
    frame(page[:6]) + frame(page[6:]) + cmd('weak 9') + cmd('attach') + frame(page) + frame([0x55, 0xA0, 0, 9] + [1]*9))
