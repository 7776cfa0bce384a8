"""Sequential unformatted files of the GW programs, read by the whole-run checks: records with a
4-byte length before and after each, and their entries as little-endian arrays."""
import struct
import sys

import numpy as np


def records(path):
    """The records of the file; stops the check when a record's two lengths disagree."""
    with open(path, "rb") as f:
        data = f.read()
    out, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from("<i", data, pos)
        body = data[pos + 4:pos + 4 + n]
        if len(body) != n or pos + 8 + n > len(data) or \
                struct.unpack_from("<i", data, pos + 4 + n)[0] != n:
            sys.exit(f"{path}: broken record markers at byte {pos}")
        out.append(body)
        pos += 8 + n
    return out


def ints(r):
    return np.frombuffer(r, "<i4")


def reals(r):
    return np.frombuffer(r, "<f8")


def cplxs(r):
    return np.frombuffer(r, "<c16")
