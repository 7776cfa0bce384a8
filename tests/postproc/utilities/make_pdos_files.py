"""Projected-DOS files in the layout orbitcast writes, for the orbtotal checks.
argv: DIR NSPIN KRESOLVED(0/1) NK NE NFILES"""
import os
import sys

import numpy as np

d, nspin, kres, nk, ne, nfiles = sys.argv[1], *map(int, sys.argv[2:])
rng = np.random.default_rng(17 + nspin + 2 * kres)
energies = np.round(np.linspace(-6.0, 4.0, ne), 3)
labels = ["s", "p", "d"]
for f in range(nfiles):
    nm = 1 + 2 * (f % 3)
    name = os.path.join(d, f"si.pdos_atm#{f // 3 + 1}(Si)_wfc#{f % 3 + 1}({labels[f % 3]})")
    head = "# ik   " if kres else "#"
    if nspin == 1:
        head += " E (eV)   ldos(E)  " + "".join(" pdos(E)   " for j in range(nm))
    else:
        head += " E (eV)  ldosup(E)  ldosdw(E)" + "".join(" pdosup(E)  pdosdw(E) " for j in range(nm))
    lines = [head]
    for k in range(nk if kres else 1):
        for e in energies:
            comps = rng.uniform(0.0, 2.0, (nspin, nm))
            vals = list(comps.sum(axis=1)) + list(comps.T.ravel())
            line = (f"{k + 1:5d} " if kres else "") + f"{e:7.3f}" + "".join(f"{v:11.3E}" for v in vals)
            lines.append(line)
        if kres:
            lines.append("")
    open(name, "w").write("\n".join(lines) + "\n")
# The total file, whose first density column is dos(E).
open(os.path.join(d, "si.pdos_tot"), "w").write("# E (eV)  dos(E)    pdos(E)\n  1.000  0.100E+01  0.100E+01\n")
