#!/usr/bin/env bash
# Seeds for the LAZ fuzz target from the real sample files: every file whole (reader mode)
# and the point data region of every LAZ file (chunked-reader mode), each behind the
# target's 4-byte selector.
set -euo pipefail
data=${1:?usage: make_seeds.sh SHARED_DATA_DIR OUT_DIR}
out=${2:?usage: make_seeds.sh SHARED_DATA_DIR OUT_DIR}
mkdir -p "$out"
python3 - "$data" "$out" <<'PY'
import os, struct, sys
data, out = sys.argv[1], sys.argv[2]
for root, _, files in os.walk(data):
    for name in files:
        if not name.lower().endswith(('.las', '.laz')):
            continue
        b = open(os.path.join(root, name), 'rb').read()
        if len(b) > 400_000:
            b = b[:400_000]
        stem = name.replace('.', '_')
        open(os.path.join(out, 'file_' + stem), 'wb').write(bytes([0x40, 0, 0, 0]) + b)
        if len(b) < 227 or b[:4] != b'LASF':
            continue
        fmt = b[104] & 0x3F
        length = struct.unpack('<H', b[105:107])[0]
        offset = struct.unpack('<I', b[96:100])[0]
        if fmt > 10 or not (b[104] & 0x80):
            continue
        core = [20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67][fmt]
        extra = max(0, length - core) % 8
        count = struct.unpack('<I', b[107:111])[0] or 1000
        sel = bytes([0xC0 | fmt, extra, count & 0xFF, (count >> 8) & 0xFF])
        open(os.path.join(out, 'region_' + stem), 'wb').write(sel + b[offset:])
PY
