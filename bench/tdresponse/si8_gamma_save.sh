# Sourced by the benches of the time-dependent response (tdresponse_lanczos.sh,
# tdresponse_liouvillian.sh), which set build, src and mpiexec first. si8_gamma_save NAME: the
# ground state of Si8 at Gamma (the cubic 8-atom cell of diamond silicon, Si.gth, LDA, ecutwfc
# 20 Ry) from NAME.scf.in, saved by tarvel on 4 processes into ./NAME.out/, its report in
# NAME.scf.out.
si8_gamma_save() {
  local name=$1
  local out=$name.out
  cp "$src"/examples/si-scf/Si.gth .
  cat > "$name".scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si8', outdir = './$out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 10.20, nat = 8, ntyp = 1, ecutwfc = 20.0
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.50 0.50 0.00
  Si 0.50 0.00 0.50
  Si 0.00 0.50 0.50
  Si 0.25 0.25 0.25
  Si 0.75 0.75 0.25
  Si 0.75 0.25 0.75
  Si 0.25 0.75 0.75
K_POINTS gamma
IN
  "$mpiexec" -n 4 "$build"/bin/tarvel -i "$name".scf.in > "$name".scf.out 2>&1
}
