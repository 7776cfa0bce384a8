#!/usr/bin/env bash
# Full runs of absorbix (STEP 1 and STEP 2) on saved ground states of tarvel: diamond C (GTH,
# 20 Ry) whose first atom is a species of its own, and a C2 dimer in an orthorhombic box with
# the same box turned by 90 degrees about x. The reconstruction data of the absorbing species
# (channels l = 0, 1, 1, 2) and the hydrogen-like core orbitals (Z = 6) are written by python on
# the mesh of the pseudopotential; the chains are judged by absorption_chains.py.
# Usage: check_absorbix_chains.sh CASE ABSORBIX TARVEL MPIEXEC PYTHON DATA_DIR PROBE
#   kedge: the K edge prints the convergence lines, writes xanes.sav of kind "xanes_dipole" and
#     xanes.dat; a plot-only rerun from the save file writes the same xanes.dat byte for byte;
#     the quadrupole with xkvec not orthogonal to xepsilon stops with status 1.
#   dense: the dense H of absorbix_dense_probe (113 plane waves at Gamma): the continued fraction equals
#     the Lorentzians of its eigenstates weighted by |<n|psi>|^2 (1e-6 of the peak) and xnorm^2 =
#     sum |<n|psi>|^2 (1e-10); eps = x, z and (1,1,1) give the same K edge (1e-6, Td site); a
#     Gamma-only ground state (half the G sphere) gives the K edge of the k = 0 run (1e-5, the
#     difference of the two SCF potentials).
#   pools: a 2 x 1 x 1 grid on one process and with -nk 2: the same xanes.sav but its date line.
#   restart: time_limit = 0 prints "Calculation not finished", writes kind "unfinished" and no
#     xanes.dat (status 0); restart_mode = 'restart' then ends with the chains (1e-10) and the
#     xanes.dat of an uninterrupted run.
#   ledges: complete chains (xniter beyond the plane waves): sigma(L3) = 2 sigma(L2) (1e-8 of the
#     peak) without spin-orbit bands; the quadrupole K edge with eps = x, k = z equals eps = z,
#     k = x (1e-6).
#   rotation: the dimer and its box turned by 90 degrees about x, the polarization (and wave
#     vector) with them: K, L2, L3 and quadrupole spectra of complete chains unchanged (1e-6 of
#     the peak at a broadening of 0.1 Ry; at 0.02 Ry the two runs' rounding reaches 1e-4).
#   hubbard: a DFT+U ground state (U on the 2p shells): each projection type prints its line;
#     'ortho-atomic' Hubbard projectors of the H that the chains use (written by the probe) are
#     orthonormal (1e-10).
#   refusals: an absorbing species without a channel of l = 2 for the quadrupole, or of l = 1
#     for the dipole: status 1 and the message.
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 absorbix=$2 tarvel=$3 mpiexec=$4 python=$5 data=$6 probe=$7
check_label="absorbix chains $case_name"
chains="$(cd "$(dirname "$0")" && pwd)/absorption_chains.py"
make_work "xray_chains_$case_name"
cd "$work" || exit 1
cp "$data/pseudo/C_gth_tab.upf" .

# scf NAME CELL_AND_ATOMS K_POINTS: a tarvel run of prefix NAME in ./NAME.
scf() {
  cat > "$1.scf.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.'
/
&SYSTEM
  $2
  ntyp = 2, ecutwfc = 20.0, occupations = 'smearing', degauss = 0.02
/
&ELECTRONS
  conv_thr = 1.0d-11
/
ATOMIC_SPECIES
  C1  12.0  C_gth_tab.upf
  C2  12.0  C_gth_tab.upf
$3
IN
  launch 1 "$tarvel" -i "$1.scf.in" < /dev/null > "$1.scf.out" 2>&1 || die "tarvel $1 ended with status $?"
}
# diamond [GRID]: the diamond run (the loaded run needs as many k points as pools).
diamond() {
  scf diamond "ibrav = 2, celldm(1) = 6.74, nat = 2" "ATOMIC_POSITIONS alat
  C1  0.00  0.00  0.00
  C2  0.25  0.25  0.25
K_POINTS automatic
  ${1:-1 1 1} 0 0 0"
}
# The reconstruction files (all channels; without l = 2; without l = 1) and the core orbitals.
"$python" - <<'PY' || die "python could not write the reconstruction data"
import re
import numpy as np
t = open("C_gth_tab.upf").read()
r = np.array(re.search(r"<PP_R [^>]*>(.*?)</PP_R>", t, re.S).group(1).split(), float)
Z = 6.0
orb = {(1, 0): 2 * Z**1.5 * r * np.exp(-Z * r),
       (2, 0): (Z / 2)**1.5 * 2 * (1 - Z * r / 2) * r * np.exp(-Z * r / 2),
       (2, 1): (Z / 2)**1.5 / np.sqrt(3) * Z * r * r * np.exp(-Z * r / 2)}
with open("Core.wfc", "w") as f:
    for nl in [(1, 0), (2, 0), (2, 1), (3, 0), (3, 1), (3, 2)]:
        f.write("# n, l = %d %d\n" % nl)
        v = orb.get(nl, 0.1 * r * np.exp(-r))
        f.writelines("%.17e %.17e\n" % (a, x) for a, x in zip(r, v))
k = int(np.searchsorted(r, 3.0))
waves = [(0, r * np.exp(-1.2 * r), r * np.exp(-r * r)),
         (1, r**2 * np.exp(-1.1 * r), r**2 * np.exp(-r * r)),
         (1, r**2 * (1 - r) * np.exp(-1.3 * r), r**2 * (1 - r) * np.exp(-1.5 * r * r)),
         (2, r**3 * np.exp(-1.0 * r), r**3 * np.exp(-r * r))]
def write(name, chosen):
    lines = ["<PP_PAW>", str(len(chosen)), "</PP_PAW>"]
    for l, ae, ps in chosen:
        lines += ["<PP_REC>", "<PP_kkbeta>", str(k), "</PP_kkbeta>", "<PP_L>", str(l), "</PP_L>"]
        for tag, v in (("REC_AE", ae), ("REC_PS", ps)):
            lines.append("<PP_%s>" % tag)
            lines += [" ".join("%.15e" % x for x in v[i:i + 4]) for i in range(0, k, 4)]
            lines.append("</PP_%s>" % tag)
        lines.append("</PP_REC>")
    open(name, "w").write("\n".join(lines) + "\n")
write("C.recon", waves)
write("C_nod.recon", [w for w in waves if w[0] != 2])
write("C_nop.recon", [w for w in waves if w[0] != 1])
PY

# input NAME PREFIX INPUT_ABSORBIX [GRID] [RECON]: NAME.in for a full run.
input() {
  printf "&input_absorbix\n  prefix = '%s', outdir = './%s/', xiabs = 1, xcoordcrys = .false.,\n  %s\n/\n&plot\n  xnepoint = 120, xemin = -10.0, xemax = 30.0, xgamma = 0.8\n/\n&pseudos\n  filerecon(1) = '%s', filecore = 'Core.wfc'\n/\n&cut_occ\n/\n%s\n" \
    "$2" "$2" "$3" "${5:-C.recon}" "${4:-1 1 1 0 0 0}" > "$1.in"
}
# run NAME [NP [OPTIONS]]: absorbix -i NAME.in; fails unless status 0; xanes.dat and xanes.sav
# kept as NAME.dat, NAME.sav.
run() {
  rm -f xanes.dat xanes.sav
  launch "${2:-1}" "$absorbix" ${3-} -i "$1.in" < /dev/null > "$1.out" 2> "$1.err"
  local status=$?
  [ "$status" -eq 0 ] || { fail "$1: status $status: $(first_error "$1.out")"; return 1; }
  [ -e xanes.sav ] && cp xanes.sav "$1.sav"
  [ -e xanes.dat ] && cp xanes.dat "$1.dat"
  return 0
}
# dense_probe NAME: absorbix_dense_probe -i NAME.in writes hook.r1.k<k> (and hook.hub.k<k>).
dense_probe() {
  launch 1 "$probe" -i "$1.in" < /dev/null > "$1.probe.out" 2>&1 ||
    fail "the probe on $1: status $?: $(first_error "$1.probe.out")"
}
stops() {
  launch 1 "$absorbix" -i "$1.in" < /dev/null > "$1.out" 2> "$1.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$1: status $status, expected 1"
  has "$1.out" "$2"
}
# same A B TOL [SCALE [GAMMA]]: the spectra of A.sav and SCALE * B.sav (broadening GAMMA Ry)
# agree within TOL of the peak.
same() {
  "$python" "$chains" same "$1.sav" "$2.sav" "$3" "${4:-1}" "${5:-0.02}" > "$1-$2.cmp" ||
    fail "$1 against $2: $(cat "$1-$2.cmp")"
}
complete="xniter = 400, xerror = 1.0d-14"

case $case_name in
kedge)
  diamond
  input k diamond "xepsilon = 1 0 0"
  run k || finish
  has_match k.out '!   => CONVERGED at iter \|!   XANES not converged after\|!   The Krylov space is exhausted'
  has k.out "Results of STEP 1 successfully written in x_save_file"
  has k.out "Cross-section successfully written in xanes.dat"
  has k.out "END JOB Absorbix"
  [ "$("$python" "$chains" kind k.sav)" = xanes_dipole ] || fail "kind of the K-edge save file"
  input plot diamond "xepsilon = 1 0 0, xonly_plot = .true., x_save_file = 'k.sav'"
  run plot
  lacks plot.out "Begin STEP 1"
  cmp -s k.dat plot.dat || fail "the plot-only rerun writes another xanes.dat"
  input oblique diamond "calculation = 'xanes_quadrupole', xepsilon = 1 0 0, xkvec = 1 1 0"
  stops oblique "ERROR: xkvec and xepsilon are not orthogonal"
  has oblique.out "scalar product=  0.707107"
  ;;
dense)
  diamond
  input d diamond "xepsilon = 1 0 0, $complete"
  run d || finish
  dense_probe d
  has d.out "|   Hilbert space is saturated"
  "$python" "$chains" dense hook.r1.k1 d.sav 0.02 > dense.cmp || fail "$(cat dense.cmp)"
  input z diamond "xepsilon = 0 0 1, $complete"
  input e111 diamond "xepsilon = 1 1 1, $complete"
  run z && same d z 1e-6
  run e111 && same d e111 1e-6
  scf gamma "ibrav = 2, celldm(1) = 6.74, nat = 2" "ATOMIC_POSITIONS alat
  C1  0.00  0.00  0.00
  C2  0.25  0.25  0.25
K_POINTS gamma"
  input g gamma "xepsilon = 1 0 0, $complete"
  # The two SCF potentials differ by about 1e-7 Ry (their a(1) by 3e-8 relative), which moves
  # the narrow peaks by that much: 1e-5 of the peak at 0.02 Ry.
  run g && same d g 1e-5
  ;;
pools)
  diamond "2 2 2"
  input one diamond "xepsilon = 1 0 0" "2 1 1 0 0 0"
  run one || finish
  input two diamond "xepsilon = 1 0 0" "2 1 1 0 0 0"
  run two 2 "-nk 2" || finish
  has two.out "k-point are not all listed below because npool="
  diff <(sed 3d one.sav) <(sed 3d two.sav) > pools.diff || fail "-nk 2 writes another xanes.sav"
  ;;
restart)
  diamond
  input full diamond "xepsilon = 1 0 0" "2 1 1 0 0 0"
  run full || finish
  input cut diamond "xepsilon = 1 0 0, time_limit = 0.0, x_save_file = 'r.sav'" "2 1 1 0 0 0"
  run cut || finish
  cp r.sav cut.sav
  has cut.out "Calculation not finished"
  lacks cut.out "Begin STEP 2"
  absent cut.dat
  [ "$("$python" "$chains" kind cut.sav)" = unfinished ] || fail "kind of the stopped run"
  input again diamond "xepsilon = 1 0 0, restart_mode = 'restart', x_save_file = 'r.sav'" "2 1 1 0 0 0"
  run again || finish
  cp r.sav again.sav
  "$python" "$chains" chains full.sav again.sav 1e-10 > restart.cmp || fail "$(cat restart.cmp)"
  cmp -s full.dat again.dat || fail "the restarted run writes another xanes.dat"
  ;;
ledges)
  diamond
  input l2 diamond "edge = 'L2', xepsilon = 1 0 0, $complete"
  input l3 diamond "edge = 'L3', xepsilon = 1 0 0, $complete"
  run l2 && run l3 && same l3 l2 1e-8 2
  has l3.out "Lanczos Number                 4  of            4"
  input qxz diamond "calculation = 'xanes_quadrupole', xepsilon = 1 0 0, xkvec = 0 0 1"
  input qzx diamond "calculation = 'xanes_quadrupole', xepsilon = 0 0 1, xkvec = 1 0 0"
  run qxz && run qzx && same qxz qzx 1e-6
  ;;
rotation)
  # The box (a, b, c) = (5, 6, 7) bohr and the dimer; then both turned by 90 degrees about x:
  # (x, y, z) -> (x, -z, y).
  scf box "ibrav = 0, nat = 2" "CELL_PARAMETERS bohr
  5.0 0.0 0.0
  0.0 6.0 0.0
  0.0 0.0 7.0
ATOMIC_POSITIONS bohr
  C1  0.30  0.40  0.50
  C2  1.50  1.20  1.40
K_POINTS automatic
  1 1 1 0 0 0"
  scf turned "ibrav = 0, nat = 2" "CELL_PARAMETERS bohr
  5.0  0.0 0.0
  0.0  0.0 6.0
  0.0 -7.0 0.0
ATOMIC_POSITIONS bohr
  C1  0.30 -0.50  0.40
  C2  1.50 -1.40  1.20
K_POINTS automatic
  1 1 1 0 0 0"
  for e in K L2 L3; do
    input "b$e" box "edge = '$e', xepsilon = 1 2 3, $complete"
    input "t$e" turned "edge = '$e', xepsilon = 1 -3 2, $complete"
    run "b$e" && run "t$e" && same "b$e" "t$e" 1e-6 1 0.1
  done
  input bq box "calculation = 'xanes_quadrupole', xepsilon = 1 1 0, xkvec = 1 -1 1, $complete"
  input tq turned "calculation = 'xanes_quadrupole', xepsilon = 1 0 1, xkvec = 1 -1 -1, $complete"
  run bq && run tq && same bq tq 1e-6 1 0.1
  ;;
hubbard)
  for kind in atomic ortho-atomic norm-atomic; do
    scf "u$kind" "ibrav = 2, celldm(1) = 6.74, nat = 2,
  lda_plus_u = .true., Hubbard_U(1) = 2.0, Hubbard_U(2) = 2.0, U_projection_type = '$kind'," \
      "ATOMIC_POSITIONS alat
  C1  0.00  0.00  0.00
  C2  0.25  0.25  0.25
K_POINTS automatic
  1 1 1 0 0 0"
    input "u$kind" "u$kind" "xepsilon = 1 0 0"
  done
  run uortho-atomic || finish
  dense_probe uortho-atomic
  has uortho-atomic.out "! Atomic wfc used for LDA+U Projector are orthogonalized"
  "$python" "$chains" hub hook.hub.k1 > hub.cmp || fail "$(cat hub.cmp)"
  run uatomic && has uatomic.out "! Atomic wfc used for LDA+U Projector are NOT orthogonalized"
  run unorm-atomic &&
    has unorm-atomic.out "! Atomic wfc used for LDA+U Projector are normalized but NOT orthogonalized"
  ;;
refusals)
  diamond
  input noq diamond "calculation = 'xanes_quadrupole', xepsilon = 1 0 0, xkvec = 0 0 1" "" C_nod.recon
  stops noq "has no reconstruction channel of angular momentum 2"
  input nop diamond "xepsilon = 1 0 0" "" C_nop.recon
  stops nop "has no reconstruction channel of angular momentum 1"
  ;;
*) die "unknown case $case_name" ;;
esac
finish
