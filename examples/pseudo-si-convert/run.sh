#!/usr/bin/env bash
# One silicon generation in every older format, converted into the unified format and back from CASINO tables.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example pseudo-si-convert}"
# The semilocal Troullier-Martins silicon (local channel p) written by atomforge in the unified
# format, the norm-conserving table format and the CPMD format.
run atomforge si.upf.in 1
run atomforge si.ncpp.in 1
run atomforge si.psp.in 1
# The same generation as an FHI98PP table (Hartree potentials): Si.fhi, shipped.
tool potconve.out potconve Si.ncpp                   # -> Si.ncpp.UPF (version 1)
tool potconvb.out potconvb Si.psp < potconvb.in      # -> Si.psp.UPF (version 2)
tool potconvd.out potconvd Si.fhi < potconvd.in      # -> Si.fhi.UPF (version 2)
# The unified file into a CASINO table and back, with the CASINO wavefunctions Si.awfn.
# potconva reads the whole file on standard input, more than the launcher forwards: it runs
# without it (a serial tool).
"$BIN/potconva" < Si.UPF > Si.tab 2> potconva.out || { cat potconva.out; exit 1; }
echo "run-example: potconva < Si.UPF finished; the table in $PWD/Si.tab"
tool potconvc.out potconvc < potconvc.in             # -> Si_back.UPF
mkdir -p dump
(cd dump && tool potdump.out potdump < ../potdump.in) # -> dump/filepot, filebeta, filewfc
# An ultrasoft silicon in the unified format and in RRKJ3.
run atomforge si.us.in 1
run atomforge si.rrkj3.in 1
tool potconvi.out potconvi Si.rrkj3                  # -> Si.rrkj3.UPF (version 1)
