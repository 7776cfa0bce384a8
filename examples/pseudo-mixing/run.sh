#!/usr/bin/env bash
# The virtual atom halfway between silicon and aluminium (virtual), and silicon on a coarser mesh (interpolate).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example pseudo-mixing}"
# Two Troullier-Martins norm-conserving atoms (local channel p), in unified format version 1.
run atomforge si.ncpp.in 1
run atomforge al.ncpp.in 1
tool potconve-si.out potconve Si.ncpp                # -> Si.ncpp.UPF
tool potconve-al.out potconve Al.ncpp                # -> Al.ncpp.UPF
tool virtual.out virtual < virtual.in                # x = 0.5 -> NewPseudo.UPF
mv NewPseudo.UPF SiAl.UPF
tool interpolate.out interpolate < interpolate.in    # dx = 0.02 -> NewPseudo.UPF
mv NewPseudo.UPF Si.remeshed.UPF
echo "run-example: the virtual atom in $PWD/SiAl.UPF, the re-meshed silicon in $PWD/Si.remeshed.UPF"
