#!/usr/bin/env bash
# Absorption of H2: tarvel for the ground state, echorec for the Lanczos chains of the three polarizations, echoplot for chi and S(E); the static polarizability also from tarvel in sawtooth fields +-E.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example h2-absorption}"
run tarvel h2.scf.in
# The dipole from the commutator [H, r] (the default): three chains, then the spectrum.
run echorec h2.echorec.in
run echoplot h2.echoplot.in 1
# The dipole from the position in real space, on a copy of the save under its own prefix, so
# that its chain and spectrum (h2_rs.plot_chi.dat) stand beside the main ones: the x chain only.
rm -rf out_rs
mkdir out_rs
cp -r out/h2.save out_rs/h2_rs.save
for f in out/h2.wfc*; do cp "$f" "out_rs/h2_rs${f#out/h2}"; done
run echorec h2_rs.echorec.in
run echoplot h2_rs.echoplot.in 1
# The same molecule in a sawtooth field of +-E along x (the molecule in the linear part).
for sign in plus minus; do
  amp=0.002
  [ "$sign" = minus ] && amp=-0.002
  sed -e "s/prefix = 'h2'/prefix = 'h2$sign'/" \
    -e "s/pseudo_dir = '.'/pseudo_dir = '.', tefield = .true./" \
    -e "s/ecutwfc = 25.0/ecutwfc = 25.0, edir = 1, emaxpos = 0.7, eopreg = 0.1, eamp = $amp/" \
    h2.scf.in > "h2$sign.in"
  run tarvel "h2$sign.in"
done
echo "run-example: chi and S(E) in $PWD/h2.plot_chi.dat"
