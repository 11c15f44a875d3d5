#!/usr/bin/python3
"""Independent reader of a DataSet index file.

Checks that every region lies where the header says, then prints the
channels, their hour entries with their record references (file:record),
and the event and calibration lists, one line each."""
import struct
import sys


def main(path):
    data = open(path, 'rb').read()
    assert len(data) >= 1200, 'short header'
    (zero, version) = struct.unpack_from('<BB', data, 0)
    assert zero == 0 and version == 7, 'version'
    sl = data[2]
    station = data[3:3 + sl].decode('latin-1')
    nl = data[8]
    network = data[9:9 + nl].decode('latin-1')
    (area, start, end, ev_off, ev_size, cal_off, cal_size, names, sources) = struct.unpack_from('<9I', data, 12)
    dl = data[48]
    description = data[49:49 + dl].decode('latin-1')
    assert names == 256 * sources and 1 <= sources <= 64, 'name block'
    assert ev_off == 1200 + names + area, 'event list offset'
    assert cal_off == ev_off + ev_size, 'calibration list offset'
    assert ev_size % 16 == 0 and cal_size % 16 == 0, 'list sizes'
    print('header %s %s sources=%d start=%d end=%d' % (network, station, sources, start, end))
    print('description %s' % description)
    for i in range(sources):
        (age, blocks, name_off, exponent, volume) = struct.unpack_from('<IIHHB', data, 304 + 14 * i)
        assert name_off == 256 * i, 'name slot'
        pl = data[1200 + name_off]
        name = data[1201 + name_off:1201 + name_off + pl].decode('latin-1')
        print('source %d %s blocks=%d exponent=%d volume=%d' % (i, name, blocks, exponent, volume))
    runs_from = cal_off + cal_size
    expected_run = [runs_from]

    def run_text(entry_off):
        (y, mo, d, h, mi, s, one, off, size) = struct.unpack_from('<HBBBBBBII', data, entry_off)
        assert one == 1, 'entry marker'
        assert off == expected_run[0], 'runs are consecutive in write order'
        assert size % 4 == 0 and off + size <= len(data), 'run inside the file'
        expected_run[0] += size
        refs = struct.unpack_from('<%dI' % (size // 4), data, off)
        return '%04d-%02d-%02d %02d (%02d:%02d) %s' % (
            y, mo, d, h, mi, s, ' '.join('%d:%d' % (r >> 26, r & 0x3FFFFFF) for r in refs))

    pos = 1200 + names
    while pos < 1200 + names + area:
        loc = data[pos:pos + 2].decode('latin-1')
        chan = data[pos + 2:pos + 5].decode('latin-1')
        (one, flags, zero) = struct.unpack_from('<BBB', data, pos + 5)
        (rate, first, size, t0, t1) = struct.unpack_from('<iIIII', data, pos + 8)
        assert one == 1 and zero == 0, 'channel record'
        assert first == pos + 28 and size % 16 == 0, 'hour entries follow their channel'
        print('channel [%s] %s flags=%d rate=%d first=%d last=%d' % (loc, chan, flags, rate, t0, t1))
        for k in range(size // 16):
            print('  hour ' + run_text(first + 16 * k))
        pos = first + size
    assert pos == ev_off, 'channel area size'
    for k in range(ev_size // 16):
        print('event ' + run_text(ev_off + 16 * k))
    for k in range(cal_size // 16):
        print('calibration ' + run_text(cal_off + 16 * k))
    assert expected_run[0] == len(data), 'runs end the file'


if __name__ == '__main__':
    main(sys.argv[1])
