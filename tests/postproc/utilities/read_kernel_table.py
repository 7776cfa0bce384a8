#!/usr/bin/env python3
"""Reads a kernel table back through its layout and checks it.

The first line holds the counts (20, 1024) in two 5-column fields, the second r_c = 100 after
three blanks, then the q mesh in 23-column fields, four per line; then 210 kernel blocks and 210
second-derivative blocks of 1025 values, each of 256 full lines and one line of one value, every
block starting on a new line.
Usage: read_kernel_table.py <table> vdw|rvv10
"""
import sys

Q_MESH = {
    "vdw": [1.0e-5, 0.0449420825586261, 0.0975593700991365, 0.159162633466142,
            0.231286496836006, 0.315727667369529, 0.414589693721418, 0.530335368404141,
            0.665848079422965, 0.824503639537924, 1.01025438252095, 1.22772762136457,
            1.48234092117491, 1.78043705835953, 2.12944202813364, 2.53805003653458,
            3.01644008535668, 3.57652954544246, 4.23227103519872, 5.0],
    "rvv10": [1.0e-4, 3.0e-4, 0.0005893850845618885, 0.001008103720396345,
              0.00161395835958931, 0.002490584839564653, 0.003758997979748929,
              0.005594297198907115, 0.008249838297569416, 0.01209220822453922,
              0.01765183095571029, 0.02569619042667097, 0.03733577865542191,
              0.05417739477463518, 0.07854595729872216, 0.113805449932145, 0.164823306218807,
              0.238642339497217, 0.345452975434964, 0.5],
}


def fields(line):
    assert len(line) % 23 == 0, f"line of {len(line)} characters"
    return [float(line[i:i + 23]) for i in range(0, len(line), 23)]


def main():
    path, kind = sys.argv[1], sys.argv[2]
    lines = open(path).read().split("\n")
    assert lines[-1] == "", "the file must end with a newline"
    lines = lines[:-1]
    assert len(lines) == 107947, f"{len(lines)} lines"
    assert lines[0] == "   20 1024", repr(lines[0])
    assert lines[1] == "   1.00000000000000E+02", repr(lines[1])
    nq, nr = int(lines[0][:5]), int(lines[0][5:10])
    q = [v for line in lines[2:7] for v in fields(line)]
    assert len(q) == nq and all(abs(a - b) <= 1e-14 * b for a, b in zip(q, Q_MESH[kind])), q
    at = 7
    blocks = []
    for _ in range(2 * nq * (nq + 1) // 2):
        block = lines[at:at + 257]
        assert all(len(l) == 92 for l in block[:256]) and len(block[256]) == 23
        blocks.append([v for l in block for v in fields(l)])
        at += 257
    assert at == len(lines)
    npairs = nq * (nq + 1) // 2
    for d2 in blocks[npairs:]:
        assert d2[0] == 0.0 and d2[-1] == 0.0, "spline ends must be 0"
    assert all(len(b) == nr + 1 for b in blocks)
    print(f"{path}: {nq} q values, {nr} intervals, {len(blocks)} blocks read")


if __name__ == "__main__":
    main()
