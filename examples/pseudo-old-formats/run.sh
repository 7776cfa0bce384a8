#!/usr/bin/env bash
# Pseudopotentials in the oldswirl, dravol and Vanderbilt formats converted into the unified format.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example pseudo-old-formats}"
# One analytic silicon (error functions and Gaussians, local channel d) in two formats.
tool potconvj.out potconvj si.pot < potconvj.in     # -> si.pot.UPF
tool potconvf.out potconvf -i potconvf.in           # -> fort.10
# An ultrasoft silicon in the formatted and the unformatted Vanderbilt form.
tool potconvg.out potconvg Si.vdb                    # -> Si.vdb.UPF
tool potconvh.out potconvh Si.uspp                   # -> Si.uspp.UPF
