# The Si8 input (simple-cubic cell, a = 10.26 bohr, the tabulated GTH silicon, 20 Ry), the Al4
# input of ensemble DFT (al4.in, with tarvel's al4_pw.in) and the run helper of the swirl
# whole-run checks; sourced after check-lib.sh, with $swirl set.

# si8_input FILE [KEY=VALUE ...]: the Si8 input with the named settings replaced (nstep, iprint,
# isave, dt, mode, edyn, efric, idyn, vel, ampre, wfc, conv, extra_control, extra_system,
# extra_electrons, extra_ions, pos1, cards). A restart with ampre not 0 perturbs the restored
# states. The defaults of isave and ampre are si8_isave and si8_ampre when a script sets them.
si8_input() {
  local file=$1
  shift
  local nstep=20 iprint=10 isave=${si8_isave:-20} dt=5.0 mode=from_scratch edyn=damp efric=0.05
  local idyn=none
  local conv="ekin_conv_thr = 1.0d-30, etot_conv_thr = 1.0d-30" extra_control="" extra_ions=""
  local extra_system="" extra_electrons="" pos1="0.00 0.00 0.00" cards="" vel=default
  local ampre=${si8_ampre:-0.01}
  local wfc=random
  local kv
  for kv in "$@"; do
    local k=${kv%%=*} v=${kv#*=}
    printf -v "$k" '%s' "$v"
  done
  cat > "$file" <<IN
&control
  title = 'Si8'
  calculation = 'cp'
  restart_mode = '$mode'
  prefix = 'si8'
  pseudo_dir = './'
  outdir = './out/'
  nstep = $nstep, iprint = $iprint, isave = $isave
  dt = $dt
  $conv
  $extra_control
/
&system
  ibrav = 1, celldm(1) = 10.26, nat = 8, ntyp = 1,
  ecutwfc = 20.0, nr1 = 24, nr2 = 24, nr3 = 24
  $extra_system
/
&electrons
  emass = 400.0, emass_cutoff = 2.5
  electron_dynamics = '$edyn', electron_damping = $efric
  startingwfc = '$wfc', ampre = $ampre
  $extra_electrons
/
&ions
  ion_dynamics = '$idyn', ion_velocities = '$vel', iesr = 2, ion_radius(1) = 1.2
  $extra_ions
/
ATOMIC_SPECIES
 Si 28.086 Si_gth_tab.upf
ATOMIC_POSITIONS bohr
 Si $pos1
 Si 5.13 5.13 0.00
 Si 5.13 0.00 5.13
 Si 0.00 5.13 5.13
 Si 2.565 2.565 2.565
 Si 7.695 7.695 2.565
 Si 7.695 2.565 7.695
 Si 2.565 7.695 7.695
$cards
IN
}

# run_swirl NAME NP [ARGS...]: swirl -i NAME.in on NP processes into NAME.out; a failure names the
# first error of its report.
run_swirl() {
  local name=$1 np=$2
  shift 2
  launch "$np" "$swirl" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" -eq 0 ] && return 0
  fail "swirl $name on $np processes: status $status: $(cat CRASH 2> /dev/null | head -5)"
  return 1
}

# The Al4 input of swirl (nbnd 12, ensemble DFT) and of tarvel, one atom off its lattice site.
al4_input() {
  cat > al4.in <<'IN'
&control
  title = 'Al4', calculation = 'cp', restart_mode = 'from_scratch', prefix = 'al4',
  pseudo_dir = './', outdir = './out/', nstep = 1, iprint = 1, isave = 100, dt = 5.0,
  refg = 0.002
/
&system
  ibrav = 1, celldm(1) = 7.65, nat = 4, ntyp = 1, ecutwfc = 15.0, nr1 = 20, nr2 = 20, nr3 = 20,
  nbnd = 12, occupations = 'ensemble', degauss = 0.01, smearing = 'fd'
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'cg', conv_thr = 1.0d-10,
  maxiter = 300, startingwfc = 'random', ampre = 0.01, n_inner = 4
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.0
/
ATOMIC_SPECIES
 Al 26.98 Al_gth_tab.upf
ATOMIC_POSITIONS crystal
 Al 0.0 0.0 0.0
 Al 0.51 0.49 0.01
 Al 0.5 0.0 0.5
 Al 0.0 0.5 0.5
IN
  cat > al4_pw.in <<'IN'
&control
  calculation = 'scf', prefix = 'pw', pseudo_dir = './', outdir = './pw/'
/
&system
  ibrav = 1, celldm(1) = 7.65, nat = 4, ntyp = 1, ecutwfc = 15.0, nr1 = 20, nr2 = 20, nr3 = 20,
  nbnd = 12, occupations = 'smearing', smearing = 'fd', degauss = 0.02
/
&electrons
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
 Al 26.98 Al_gth_tab.upf
ATOMIC_POSITIONS crystal
 Al 0.0 0.0 0.0
 Al 0.51 0.49 0.01
 Al 0.5 0.0 0.5
 Al 0.0 0.5 0.5
K_POINTS gamma
IN
}
