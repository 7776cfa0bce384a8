"""Primitive vectors (rows, units of celldm(1)) of the Bravais lattices 1-14, built from the
table of lattice definitions, and a celldm set for each that has no accidental higher
symmetry."""
import numpy as np

S3 = 1.732050807569
S2 = 1.414213562373

CELLDM = {
    1: [1, 0, 0, 0, 0, 0], 2: [1, 0, 0, 0, 0, 0], 3: [1, 0, 0, 0, 0, 0],
    4: [1, 0, 1.6, 0, 0, 0], 5: [1, 0, 0, 0.3, 0, 0], 6: [1, 0, 1.4, 0, 0, 0],
    7: [1, 0, 1.4, 0, 0, 0], 8: [1, 1.3, 1.7, 0, 0, 0], 9: [1, 1.3, 1.7, 0, 0, 0],
    10: [1, 1.3, 1.7, 0, 0, 0], 11: [1, 1.3, 1.7, 0, 0, 0], 12: [1, 1.3, 1.7, 0.2, 0, 0],
    13: [1, 1.3, 1.7, 0.2, 0, 0], 14: [1, 1.3, 1.7, 0.1, 0.2, 0.3],
}


def vectors(ibrav, celldm):
    a = celldm[0]
    b, c = a * celldm[1], a * celldm[2]
    g4, g5, g6 = celldm[3], celldm[4], celldm[5]
    if ibrav == 1:
        v = [(a, 0, 0), (0, a, 0), (0, 0, a)]
    elif ibrav == 2:
        v = [(-a / 2, 0, a / 2), (0, a / 2, a / 2), (-a / 2, a / 2, 0)]
    elif ibrav == 3:
        v = [(a / 2, a / 2, a / 2), (-a / 2, a / 2, a / 2), (-a / 2, -a / 2, a / 2)]
    elif ibrav == 4:
        v = [(a, 0, 0), (-a / 2, a * S3 / 2, 0), (0, 0, c)]
    elif ibrav == 5:
        q = np.sqrt(1 - g4)
        tx, tz = a * q / S2, a * np.sqrt(1 + 2 * g4) / S3
        v = [(tx, -tx / S3, tz), (0, a * S2 * q / S3, tz), (-tx, -tx / S3, tz)]
    elif ibrav == 6:
        v = [(a, 0, 0), (0, a, 0), (0, 0, c)]
    elif ibrav == 7:
        v = [(a / 2, -a / 2, c / 2), (a / 2, a / 2, c / 2), (-a / 2, -a / 2, c / 2)]
    elif ibrav == 8:
        v = [(a, 0, 0), (0, b, 0), (0, 0, c)]
    elif ibrav == 9:
        v = [(a / 2, b / 2, 0), (-a / 2, b / 2, 0), (0, 0, c)]
    elif ibrav == 10:
        v = [(a / 2, 0, c / 2), (a / 2, b / 2, 0), (0, b / 2, c / 2)]
    elif ibrav == 11:
        v = [(a / 2, b / 2, c / 2), (-a / 2, b / 2, c / 2), (-a / 2, -b / 2, c / 2)]
    elif ibrav == 12:
        v = [(a, 0, 0), (b * g4, b * np.sqrt(1 - g4 ** 2), 0), (0, 0, c)]
    elif ibrav == 13:
        v = [(a / 2, 0, -c / 2), (b * g4, b * np.sqrt(1 - g4 ** 2), 0), (a / 2, 0, c / 2)]
    elif ibrav == 14:
        sin6 = np.sqrt(1 - g6 ** 2)
        t = 1 + 2 * g4 * g5 * g6 - g4 ** 2 - g5 ** 2 - g6 ** 2
        v = [(a, 0, 0), (b * g6, b * sin6, 0),
             (c * g5, c * (g4 - g5 * g6) / sin6, c * np.sqrt(t / (1 - g6 ** 2)))]
    else:
        raise ValueError(ibrav)
    return np.array(v, dtype=float)
