"""The exciton plots of excitor: check_bse_plot.py ONE FIRST SECOND AVERAGE.

Each file holds one DATAGRID_3D of n1+1 x n2+1 x n3+1 values (x fastest), the closed periodic
grid: the last plane of each direction repeats the first. ONE is not all zero and has no negative
value; AVERAGE is the mean of FIRST and SECOND to the five digits of the file: each printed value
is within half a unit of its fifth digit, so the printed average and the mean of the two printed
plots differ by at most one unit of the fifth digit of the largest value.
"""
import sys

import numpy as np


def grid(path):
    lines = open(path).read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.strip().startswith(("DATAGRID_3D_", "BEGIN_DATAGRID_3D_")))
    dims = [int(t) for t in lines[start + 1].split()]
    values = []
    for l in lines[start + 6:]:
        if l.strip().startswith("END_DATAGRID_3D"):
            break
        values += [float(t) for t in l.split()]
    n1, n2, n3 = dims
    assert len(values) == n1 * n2 * n3, (path, len(values), dims)
    g = np.array(values).reshape(n3, n2, n1)
    for axis in range(3):
        first = np.take(g, 0, axis=axis)
        last = np.take(g, -1, axis=axis)
        assert np.array_equal(first, last), (path, "the grid is not closed along", axis)
    return g


def main():
    one, first, second, average = (grid(p) for p in sys.argv[1:5])
    print("grid", one.shape, "largest", one.max(), "smallest", one.min())
    assert one.max() > 0.0 and one.min() >= 0.0
    largest = max(first.max(), second.max())
    unit = 10.0 ** (np.floor(np.log10(largest)) - 4)
    dev = np.abs(average - 0.5 * (first + second)).max()
    print("average against the mean of the two plots:", dev, "unit of the fifth digit:", unit)
    assert dev <= unit * (1 + 1e-9)


if __name__ == "__main__":
    main()
