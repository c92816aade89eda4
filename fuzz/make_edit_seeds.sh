#!/usr/bin/env bash
# Seeds for the edit-list fuzz target: lists as the viewer writes them and the forms a reader
# must also take (class words with a high byte, deletion bytes above 2, runs of count 0 and
# past the last index, a node twice, bytes after the last node).
set -euo pipefail
out=${1:?usage: make_edit_seeds.sh OUT_DIR}
mkdir -p "$out"
python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
def header(nodes, size=1000, time=1700000000, version=1):
    return b'FERLOEDT' + struct.pack('<IQQI', version, size, time, nodes)
def node(key, runs):
    return struct.pack('<iiiiI', *key, len(runs)) + b''.join(struct.pack('<IIHB', *r) for r in runs)
seeds = {
    'empty': header(0),
    'viewer': header(2) + node((0, 0, 0, 0), [(1, 3, 2, 0), (4, 1, 2, 2), (6, 1, 2, 0)])
              + node((3, -1, 5, 5), [(100, 10, 0xFFFF, 1)]),
    'lenient': header(2) + node((1, 0, 0, 1), [(3, 1, 0x0107, 7), (5, 0, 2, 0),
                                               (4294967290, 100, 6, 0), (10, 3, 0xFFFF, 0)])
               + node((1, 0, 0, 1), [(2, 1, 4, 1)]) + b'\x01\x02\x03',
    'overlap': header(1) + node((2, 1, 1, 1), [(0, 4294967295, 2, 2)] +
                                [(7 * i, 3, i % 256, i % 3) for i in range(40)]),
    'version2': header(0, version=2),
    'short': header(3)[:30],
}
for name, b in seeds.items():
    open(os.path.join(out, name), 'wb').write(b)
PY
