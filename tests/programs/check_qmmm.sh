#!/usr/bin/env bash
# tarvel as the QM engine of a QM/MM run, driven by the test partner qmmm_partner (world rank 0;
# tarvel runs on the other ranks), on H2 in a 12 bohr cube at Gamma:
#   electrostatic: the partner moves a smeared point charge by +delta, -delta, 0; the x force on
#     it that tarvel sends equals minus the central difference of the total energy (tarvel's
#     energy plus the smeared Coulomb energy of the charge with the ions) (2e-4 Ry/bohr); an atom
#     outside the coupling (qa_tag 0) gets no force; the progress and set-up lines; the step
#     count taken from the partner.
#     The same for a QM ion moved by +delta, -delta, 0; a second step with one MM atom more.
#   mechanical: mechanical (1) and dummy (0) coupling, one step: the QM forces sent are tarvel's
#     forces times 592.9110208772718, the MM forces zero, no potential added; an MM atom at
#     0.5 + 0.6 L folds to 0.5 - 0.4 L.
#   errors: an 'scf' run prints "QMMM Error: 'md' calculation required." and aborts; a tilted
#     partner box stops with "Only support orthogonal MM box".
# Usage: check_qmmm.sh CASE MPIEXEC PARTNER PSEUDO_DIR PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 partner=$3 pseudo=$4 python=$5
check_label=$case_name
make_work qmmm
cd "$work" || exit 1
cp "$pseudo"/H_nc_pz.UPF .
input() { # NAME CALCULATION
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2', prefix = '$1', outdir = './out', pseudo_dir = '.', tqmmm = .true.
  tprnfor = .true., nstep = 7
/
&SYSTEM
  ibrav = 1, celldm(1) = 12.0, nat = 2, ntyp = 1, ecutwfc = 20.0, input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-11
/
&IONS
/
ATOMIC_SPECIES
  H 1.008 H_nc_pz.UPF
ATOMIC_POSITIONS angstrom
  H 2.8 3.1 3.2
  H 3.55 3.2 3.15
K_POINTS gamma
IN
}
run() { # NAME MODE SCENARIO: the status in $status
  timeout 600 "$mpiexec" -n 3 "$partner" "$2" "$3" "$1.log" -i "$1.in" < /dev/null > "$1.out" 2> "$1.err"
  status=$?
}

# check OUT LOG KIND: the forces the partner received against the energies of the run
check() {
  local out
  out=$("$python" - "$@" <<'PY'
import re, sys
out, log, kind = sys.argv[1:4]
text = open(out).read()
energies = [float(x) for x in re.findall(r"^!\s+total energy\s+=\s+(-?[\d.]+) Ry", text, re.M)]
steps, cur = [], None
for line in open(log):
    w = line.split()
    if w[0] == "step":
        cur = {"cs": float(w[1]), "qs": float(w[2]), "eionmm": float(w[4]), "fqm": [], "fmm": []}
        steps.append(cur)
    elif w[0] in ("fqm", "fmm"):
        cur[w[0]].append(float(w[1]))
kcal = 592.9110208772718
def done(msg=None):
    if msg:
        print(msg); sys.exit(1)
    sys.exit(0)
if kind in ("fd", "fdqm"):
    if len(energies) != 3 or len(steps) != 3:
        done(f"{len(energies)} energies and {len(steps)} steps, expected 3")
    total = [e + s["eionmm"] for e, s in zip(energies, steps)]
    delta = steps[0]["cs"] if kind == "fd" else steps[0]["qs"]
    fd = -(total[0] - total[1]) / (2 * delta) * 0.52917720859   # Ry/bohr
    sent = (steps[2]["fmm"] if kind == "fd" else steps[2]["fqm"])[0] / kcal
    if abs(fd - sent) > 2e-4 or abs(sent) < 1e-3:
        done(f"x force {sent:.6f} Ry/bohr, energy difference {fd:.6f}")
    if any(f != 0.0 for f in steps[2]["fmm"][3:]):
        done(f"atoms outside the coupling have forces {steps[2]['fmm'][3:]}")
elif kind in ("plain", "grow"):
    rows = re.findall(r"atom\s+\d+ type\s+\d+\s+force =\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)", text)
    printed = [float(v) for row in rows[-2:] for v in row]
    if len(printed) != 6 or not steps:
        done(f"{len(printed)} printed forces, {len(steps)} steps")
    fqm = steps[-1]["fqm"]
    worst = max(abs(a / kcal - b) for a, b in zip(fqm, printed))
    if kind == "plain" and (worst > 2e-8 or max(abs(f) for f in printed) < 1e-3):
        done(f"sent forces differ from the printed ones by {worst:.2e}")
    if kind == "plain" and any(f != 0.0 for s in steps for f in s["fmm"]):
        done("MM forces without the electrostatic coupling")
    if kind == "grow" and (len(steps) != 2 or len(steps[1]["fmm"]) != 9 or steps[1]["fmm"][0] == 0.0
                           or any(f != 0.0 for f in steps[1]["fmm"][3:])):
        done(f"grown step: MM forces {steps[-1]['fmm']}")
done()
PY
) || fail "$out"
}

case $case_name in
  electrostatic)
    input es md
    run es 2 fd
    [ "$status" -eq 0 ] || fail "status $status: $(grep -m1 -A1 'Error in routine' es.out)"
    for text in "QMMM: Initializing QM/MM interface" "QMMM: Using MPI based communication" \
      "QMMM: Using electrostatic coupling" "QMMM: Adjusting number of steps from     7 to     3" \
      "QMMM: update positions" "QMMM: update forces" "QMMM: r0(new)   0.500000  0.500000  0.500000" \
      "****** END OF ADD_ESF COMPUTATION ******" "QMMM: Shutting down QM/MM coupling" \
      " charge_mm   0.600000   aradii   0.500000 QA *"; do
      has es.out "$text"
    done
    check es.out es.log fd
    # The forces on a QM ion: plain forces plus those of the smeared charge.
    input esq md
    run esq 2 fdqm
    [ "$status" -eq 0 ] || fail "status $status: $(grep -m1 -A1 'Error in routine' esq.out)"
    check esq.out esq.log fdqm
    # A second step with one MM atom more: the arrays grow with the partner's counts.
    input grow md
    run grow 2 grow
    [ "$status" -eq 0 ] || fail "grow: status $status: $(grep -m1 -A1 'Error in routine' grow.out)"
    check grow.out grow.log grow
    ;;
  mechanical)
    for mode in 1 0; do
      input m$mode md
      run m$mode $mode one
      [ "$status" -eq 0 ] || fail "mode $mode: status $status: $(grep -m1 -A1 'Error in routine' m$mode.out)"
      check m$mode.out m$mode.log plain
    done
    has m1.out "QMMM: Using mechanical coupling"
    has m0.out "QMMM: Running in dummy mode"
    # Without the centring shift of the electrostatic coupling an MM atom at 1.1 alat folds to
    # 0.1 alat (0.5 + 0.6 L to 0.5 - 0.4 L with L one lattice parameter).
    has m1.out "QMMM: tau_mm   0.100000"
    grep -q "END OF ADD_ESF" m1.out m0.out && fail "a potential added without the electrostatic coupling"
    ;;
  errors)
    input nomd scf
    run nomd 2 one
    # Every process aborts with code 255; the launcher's status is that of the aborted job.
    [ "$status" -ne 0 ] || fail "scf run: status 0"
    grep -qx "     QMMM Error: 'md' calculation required." nomd.out || fail "no 'md' message"
    grep -q "QMMM: Using MPI based communication" nomd.out || fail "no communication line before the stop"
    input tilt md
    run tilt 2 tilt
    [ "$status" -ne 0 ] || fail "tilted box: status 0"
    grep -A1 "Error in routine ms2_minimum_image" tilt.out | grep -qF "Only support orthogonal MM box" ||
      fail "no box message"
    ;;
  *)
    fail "unknown case" ;;
esac
finish "PASS [$case_name]"
