# The Si64 cell of the molecular-dynamics benches, sourced by md_step.sh and md_cg_si64.sh: 64
# atoms of diamond silicon in the cubic cell (a = 20.52 bohr, the first atom displaced by 0.05
# bohr along x), the tabulated GTH silicon, ecutwfc 25 Ry, the Gamma point.

# The 64 positions in crystal coordinates.
si64_positions() {
  awk 'BEGIN {
    split("0 0 0  0 .5 .5  .5 0 .5  .5 .5 0  .25 .25 .25  .25 .75 .75  .75 .25 .75  .75 .75 .25", b, " ");
    n = 0
    for (i = 0; i < 2; ++i) for (j = 0; j < 2; ++j) for (k = 0; k < 2; ++k)
      for (a = 0; a < 8; ++a) {
        x = (b[3*a+1] + i) / 2; if (n++ == 0) x += 0.05 / 20.52
        printf "  Si  %.8f  %.8f  %.8f\n", x, (b[3*a+2] + j) / 2, (b[3*a+3] + k) / 2 }
  }'
}

# The &system namelist of swirl's input.
si64_swirl_system() {
  cat <<IN
&system
  ibrav = 1, celldm(1) = 20.52, nat = 64, ntyp = 1, ecutwfc = 25.0
/
IN
}

# The species and positions that end swirl's input.
si64_swirl_atoms() {
  cat <<IN
ATOMIC_SPECIES
 Si 28.086 Si_gth_tab.upf
ATOMIC_POSITIONS crystal
IN
  si64_positions
}

# tarvel's SCF input of the cell (conv_thr 1e-8 Ry), the pseudopotential in the working folder.
si64_scf_input() {
  cat <<IN
&CONTROL
  calculation = 'scf', prefix = 'si64scf', outdir = './scf_out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 1, celldm(1) = 20.52, nat = 64, ntyp = 1, ecutwfc = 25.0
/
&ELECTRONS
  conv_thr = 1.0d-8, mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.086  Si_gth_tab.upf
ATOMIC_POSITIONS crystal
IN
  si64_positions
  echo "K_POINTS gamma"
}
