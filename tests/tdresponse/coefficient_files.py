"""The Lanczos coefficient files of echorec, read by the whole-run checks."""
import re

import numpy as np


def records(path):
    """The free-format records of a coefficient file: one value per line."""
    vals = []
    for line in open(path):
        t = line.strip()
        if not t:
            continue
        m = re.fullmatch(r"\(([^,]+),([^)]+)\)", t)
        vals.append(complex(float(m.group(1)), float(m.group(2))) if m else float(t))
    return vals


def chain(path, n_ipol, exact=True):
    """steps, header, beta, gamma, zeta (n_ipol, steps) of a coefficient file, as the reader
    stores them: entry k holds block k. With exact, the file holds nothing past its steps."""
    v = records(path)
    steps = int(v[0].real)
    size = 9 + steps * (2 + n_ipol)
    assert len(v) == size if exact else len(v) >= size, (path, len(v), steps)
    body = np.array(v[9:size]).reshape(steps, 2 + n_ipol)
    return steps, np.array(v[1:9]).real, body[:, 0].real, body[:, 1].real, body[:, 2:].T
