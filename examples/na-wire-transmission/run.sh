#!/usr/bin/env bash
# The complex bands and the transmission of a one-atom Na wire: tarvel saves the ground state,
# ballistra finds every Bloch state of the wire from Ef - 0.4 eV to Ef + 1.1 eV (the band files
# na_bands.re, .im, .co_re, .co_im, .3d) and the transmission of the perfect wire, the lead used as
# its own scattering region (na_tran.dat): one open channel, T = 2 with both spins.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example na-wire-transmission}"
run tarvel na.scf.in
run ballistra na.bands.in
run ballistra na.tran.in
echo "run-example: complex bands in $PWD/na_bands.re (gnuplot: plot 'na_bands.re', 'na_bands.im')"
echo "run-example: transmission in $PWD/na_tran.dat"
