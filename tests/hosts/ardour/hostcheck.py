#!/usr/bin/env python3
"""Helpers of gate-check.sh: puts a Quillfern state into an Ardour session and reads the
exports against the track's input. Standard library only.

  hostcheck.py inject FORMAT SESSION_DIR SESSION_NAME STATE_BYTES STATE_TEXT
  hostcheck.py steps --input L.wav R.wav --mask HEX [--expect-db DB] [--send] \
                     --result vst3 first.wav reloaded.wav --result lv2 first.wav reloaded.wav
  hostcheck.py onset --input L.wav --at SAMPLE --block N [--grid vst3] --result vst3 out.wav ...

inject: VST3 keeps the plugin's state as the component-state chunk of a preset stream in the
session file (<chunk>, base64); the chunk is rebuilt around the new bytes. LV2 keeps it in
plugins/<processor id>/<state-dir>/state.ttl under <plugin URI>:StateString, as the text the
framework's wrapper wrote; that text is replaced.

steps: per step of the 32-step grid (1/16 at 120 bpm and 48 kHz: 6000 samples), the gain of the
output against the input on the on-steps (RMS of the middle half of the step, in dB) and, on the
off-steps, from where to where the output is bit for bit the input. Exit status 1 when a build
misses what is expected, the builds disagree, or an export after reloading differs.

onset: the first sample from which the output is no longer bit for bit the input (a parameter
automated at --at switched the effect in), against the host's block grid (taken from the build
named by --grid, which changes at a block start).
"""

import array
import base64
import math
import os
import re
import struct
import sys

RATE = 48000
STEP = 6000          # samples in a 1/16 step at 120 bpm
STEPS = 32
RELEASE = 1920       # Quillfern's default lane release, 40 ms
SLACK = 48           # 1 ms either side of a step edge
GAIN_TOLERANCE = 0.1 # dB, against the expected gain
AGREEMENT = 0.05     # dB, between the builds
FADE = 64            # Ardour's default region fade-in


# --- WAV ------------------------------------------------------------------------------------

def read_wav(path):
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        raise ValueError(path + ' is not a WAV file')
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        content = data[pos + 8:pos + 8 + size]
        if chunk == b'fmt ':
            tag, channels, rate, _, _, bits = struct.unpack('<HHIIHH', content[:16])
            if tag == 0xFFFE:
                tag = struct.unpack('<H', content[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b'data':
            body = content
        pos += 8 + size + (size & 1)
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        samples = array.array('f')
        samples.frombytes(body)
    elif tag == 1 and bits == 16:
        ints = array.array('h')
        ints.frombytes(body)
        samples = array.array('f', (x / 32768.0 for x in ints))
    else:
        raise ValueError('%s: unsupported WAV format %r' % (path, fmt))
    if rate != RATE:
        raise ValueError('%s: %d Hz, not %d' % (path, rate, RATE))
    return [samples[c::channels] for c in range(channels)]


# --- state ----------------------------------------------------------------------------------

def inject_vst3(session_file, state):
    text = open(session_file).read()
    match = re.search(r'<Processor [^>]*name="Quillfern"[^>]*type="vst3".*?<chunk>([^<]*)</chunk>', text, re.S)
    if not match:
        sys.exit('no Quillfern VST3 chunk in ' + session_file)
    old = base64.b64decode(match.group(1).strip())
    if old[:4] != b'VST3':
        sys.exit('the VST3 chunk in %s is not a preset stream' % session_file)
    class_id = old[8:40]
    # Header ("VST3", version 1, class id, offset of the list), the component state, the list.
    stream = b'VST3' + struct.pack('<i', 1) + class_id + struct.pack('<q', 48 + len(state)) + state
    stream += b'List' + struct.pack('<i', 1) + b'Comp' + struct.pack('<qq', 48, len(state))
    text = text[:match.start(1)] + base64.b64encode(stream).decode() + text[match.end(1):]
    open(session_file, 'w').write(text)


def inject_lv2(session_dir, session_file, state_text):
    text = open(session_file).read()
    match = re.search(r'<Processor id="(\d+)" [^>]*name="Quillfern"[^>]*type="lv2".*?<lv2 [^>]*state-dir="([^"]+)"', text, re.S)
    if not match:
        sys.exit('no Quillfern LV2 state in ' + session_file)
    ttl = os.path.join(session_dir, 'plugins', match.group(1), match.group(2), 'state.ttl')
    content = open(ttl).read()
    key = '<https://quillfern.org/plugins/quillfern:StateString>'
    new, count = re.subn(re.escape(key) + r'\s*"[^"]*"', lambda m: key + ' "' + state_text + '"', content)
    if count != 1:
        sys.exit('no StateString in ' + ttl)
    open(ttl, 'w').write(new)


def inject(args):
    fmt, session_dir, name, state_bytes, state_text = args
    session_file = os.path.join(session_dir, name + '.ardour')
    if fmt == 'vst3':
        inject_vst3(session_file, open(state_bytes, 'rb').read())
    else:
        inject_lv2(session_dir, session_file, open(state_text).read().strip())


# --- measuring ------------------------------------------------------------------------------

def rms(samples, start, end):
    return math.sqrt(sum(x * x for x in samples[start:end]) / (end - start))


def step_figures(inputs, output, mask):
    """Per step: ('on', gain dB per channel) or ('off', (dry from, dry until) per channel)."""
    figures = []
    for step in range(STEPS):
        start = step * STEP
        per_channel = []
        for c, dry in enumerate(inputs):
            wet = output[c]
            if (mask >> step) & 1:
                a, b = start + STEP // 4, start + 3 * STEP // 4
                level_in, level_out = rms(dry, a, b), rms(wet, a, b)
                per_channel.append(20 * math.log10(level_out / level_in) if level_out > 0 else -math.inf)
            else:
                first = max(start, FADE)
                differing = [i - start for i in range(first, start + STEP) if wet[i] != dry[i]]
                head = [i for i in differing if i < STEP // 2]
                tail = [i for i in differing if i >= STEP // 2]
                per_channel.append((head[-1] + 1 if head else 0, tail[0] if tail else STEP))
        figures.append(('on' if (mask >> step) & 1 else 'off', per_channel))
    return figures


def off_step_ok(span):
    return span[0] <= RELEASE + SLACK and span[1] >= STEP - SLACK


def describe(kind, per_channel):
    if kind == 'on':
        text = ' '.join('%+7.2f' % g for g in per_channel) + ' dB'
    else:
        spans = per_channel
        text = ' '.join('%5d..%-5d' % s for s in spans)
    return text


def steps(argv):
    inputs, results, mask, expect, send = [], [], None, None, False
    i = 0
    while i < len(argv):
        if argv[i] == '--input':
            inputs = [read_wav(p)[0] for p in argv[i + 1:i + 3]]
            i += 3
        elif argv[i] == '--mask':
            mask = int(argv[i + 1], 16)
            i += 2
        elif argv[i] == '--expect-db':
            expect = float(argv[i + 1])
            i += 2
        elif argv[i] == '--send':
            send = True
            i += 1
        elif argv[i] == '--result':
            results.append((argv[i + 1], [read_wav(p) for p in argv[i + 2:i + 4]]))
            i += 4
        else:
            sys.exit('unknown argument ' + argv[i])

    failures = []
    figures = {name: step_figures(inputs, exports[0], mask) for name, exports in results}
    names = [name for name, _ in results]

    print('  step       ' + ''.join('%-28s' % ('%s (L R)' % n.upper()) for n in names) + 'agree')
    for step in range(STEPS):
        kind = figures[names[0]][step][0]
        cells, values = [], []
        for n in names:
            _, per_channel = figures[n][step]
            cells.append('%-28s' % describe(kind, per_channel))
            values.append(per_channel)
            if kind == 'on':
                for g in per_channel:
                    if expect is not None and abs(g - expect) > GAIN_TOLERANCE:
                        failures.append('%s step %d: %+.2f dB, not %+.2f' % (n, step, g, expect))
                    if send and not g > -60:
                        failures.append('%s step %d: silent (%+.1f dB)' % (n, step, g))
            else:
                for span in per_channel:
                    if not off_step_ok(span):
                        failures.append('%s step %d: dry only from %d to %d' % (n, step, span[0], span[1]))
        agree = True
        for other in values[1:]:
            for a, b in zip(values[0], other):
                if kind == 'on':
                    agree &= abs(a - b) <= AGREEMENT
                else:
                    agree &= abs(a[0] - b[0]) <= SLACK and abs(a[1] - b[1]) <= SLACK
        if not agree:
            failures.append('step %d: the builds disagree' % step)
        print('  %2d  %-4s  %s%s' % (step, kind, ''.join(cells), 'yes' if agree else 'NO'))

    print('  (on-steps: output/input gain, middle half of the step; off-steps: the samples from..until'
          ' which the output is bit for bit the input, of %d)' % STEP)

    for n, exports in results:
        first, again = exports
        same = len(first[0]) == len(again[0]) and all(a == b for a, b in zip(first, again))
        print('  %s: export after save and reload %s' % (n.upper(), 'identical' if same else 'DIFFERS'))
        if not same:
            failures.append(n + ': the export after reloading differs')

    end = STEPS * STEP
    for other_name, other in results[1:]:
        a, b = results[0][1][0], other[0]
        count = sum(1 for c in range(2) for x, y in zip(a[c][:end], b[c][:end]) if x != y)
        largest = max((abs(x - y) for c in range(2) for x, y in zip(a[c][:end], b[c][:end])), default=0)
        print('  %s vs %s over the 32 steps: %d of %d samples differ, largest difference %.3g'
              % (names[0].upper(), other_name.upper(), count, 2 * end, largest))

    for f in failures[:20]:
        print('  FAIL ' + f)
    if len(failures) > 20:
        print('  ... and %d more' % (len(failures) - 20))
    print('  result: ' + ('PASS' if not failures else 'FAIL'))
    return 1 if failures else 0


def onset(argv):
    dry, at, block, grid, results = None, None, None, None, []
    i = 0
    while i < len(argv):
        if argv[i] == '--input':
            dry = read_wav(argv[i + 1])[0]
            i += 2
        elif argv[i] == '--at':
            at = int(argv[i + 1])
            i += 2
        elif argv[i] == '--block':
            block = int(argv[i + 1])
            i += 2
        elif argv[i] == '--grid':
            grid = argv[i + 1]
            i += 2
        elif argv[i] == '--result':
            results.append((argv[i + 1], read_wav(argv[i + 2])[0]))
            i += 3
        else:
            sys.exit('unknown argument ' + argv[i])
    end = len(dry) - FADE  # the region's fade-out
    onsets = {name: next((i for i in range(FADE, end) if wet[i] != dry[i]), None) for name, wet in results}
    # The host's blocks: where the build named by --grid changed, which the framework's VST3
    # wrapper does at the start of a block; else blocks from sample 0.
    offset = onsets.get(grid, None)
    offset = offset % block if offset is not None else 0
    block_start = (at - offset) // block * block + offset
    print('  change at %d; the host\'s blocks start at %d + %d k: the change is %d samples into the'
          ' block from %d, the next starts at %d' % (at, offset, block, at - block_start, block_start, block_start + block))
    for name, wet in results:
        first = onsets[name]
        if first is None:
            print('    %-6s the output stays the input' % name.upper())
            continue
        a, b = first - STEP // 8, first + STEP // 8
        before, after = rms(wet, max(FADE, a), first), rms(wet, first, min(end, b))
        where = (first - offset) % block
        print('    %-6s the output leaves the input at %d: %+d samples from the change, %s'
              ' (level %s)' % (name.upper(), first, first - at,
                               'at a block start' if where == 0 else '%d into a block' % where,
                               'to silence' if after < 1e-6 else '%+.1f dB' % (20 * math.log10(after / max(before, 1e-12)))))
    return 0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command, rest = sys.argv[1], sys.argv[2:]
    if command == 'inject':
        inject(rest)
        return 0
    if command == 'steps':
        return steps(rest)
    if command == 'onset':
        return onset(rest)
    sys.exit(__doc__)


if __name__ == '__main__':
    sys.exit(main())
