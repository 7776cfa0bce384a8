#!/usr/bin/env bash
# The electron-phonon coupling of aluminium: tarvel scf (la2F), vibrax at X and at L ('interpolated'), lambda (lambda, alpha2F, omega_log, T_c).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example al-elph}"
# The ground state on an 8x8x8 grid; la2F = .true. saves its bands for the coupling sums.
run tarvel al.scf.in
# Each vibrax run writes its coupling file as elph_dir/elph.inp_lambda.1 and keeps its response
# data in its outdir: the run at L works on a copy of the ground state.
rm -rf outL
cp -r out outL
run vibrax al.elphX.in
mv elph_dir/elph.inp_lambda.1 elph.inp_lambda.X
run vibrax al.elphL.in
mv elph_dir/elph.inp_lambda.1 elph.inp_lambda.L
# X and L with the weights of their stars (3 and 4) as a coarse sample of the zone; mu* = 0.10.
run_stdin lambda al.lambda.in
echo "run-example: lambda per broadening in $PWD/lambda.dat, alpha2F in $PWD/alpha2F.dat"
