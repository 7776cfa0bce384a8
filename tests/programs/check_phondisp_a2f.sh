#!/usr/bin/env bash
# The whole electron-phonon chain on fcc aluminium (Al_nc_pz.UPF, a = 7.5 bohr, 12 Ry,
# Methfessel-Paxton 0.05 Ry, unshifted 4x4x4 k grid with la2F, the settings of
# check_vibrax_elphsum.sh): vibrax over the 2x2x2 q grid with electron_phonon = 'interpolated'
# and ten broadenings, realfold with la2f (force constants and elph_dir/a2Fphondisp.61 to .70),
# then phondisp with dos and la2f on a 16x16x16 grid:
# - "a2F.dos1" to "a2F.dos10" hold ndos energies each with alpha^2 F >= 0 (total and every
#   mode) and a finite lambda > 0, equal to 2 sum a2F / E deltae recomputed here from the file
#   (to 1e-3, the print precision of a2F)
#   and to the value of the summary file "lambda", whose dos(Ef) are those of the linewidth
#   files;
# - the density of states of the same run integrates to 3 (one atom; 100 energies, to 1e-2).
# Usage: check_phondisp_a2f.sh MPIEXEC TARVEL VIBRAX REALFOLD PHONDISP PSEUDO_DIR PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 realfold=$4 phondisp=$5 pseudo=$6 python=$7
make_work phondisp_a2f
cp "$pseudo"/Al_nc_pz.UPF "$work"/
cd "$work" || exit 1

cat > scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'al', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 7.5, nat = 1, ntyp = 1, ecutwfc = 12.0, occupations = 'smearing',
  smearing = 'mp', degauss = 0.05, la2F = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
ATOMIC_POSITIONS alat
  Al 0.0 0.0 0.0
K_POINTS automatic
  4 4 4 0 0 0
IN
"$mpiexec" -n 2 "$tarvel" -i scf.in < /dev/null > scf.out 2>&1 || fail "tarvel: status $?: $(tail -3 scf.out)"
cat > ph.in <<IN
phonons of aluminium
&inputph
  prefix = 'al', outdir = './out', fildyn = 'al.dyn', tr2_ph = 1.0d-14, fildvscf = 'dv',
  ldisp = .true., nq1 = 2, nq2 = 2, nq3 = 2,
  electron_phonon = 'interpolated', el_ph_sigma = 0.005, el_ph_nsigma = 10
/
IN
"$mpiexec" -n 2 "$vibrax" -i ph.in < /dev/null > ph.out 2>&1 || fail "vibrax: status $?: $(tail -5 ph.out)"
nq=$(awk 'NR == 2 {print $1}' al.dyn0 2> /dev/null)
[ "$nq" = 3 ] || fail "al.dyn0: $nq irreducible q, not 3"
for iq in 1 2 3; do
  for s in 51 60; do
    [ -f elph_dir/a2Fgrid.$s.$iq ] || fail "no elph_dir/a2Fgrid.$s.$iq"
  done
done
printf "&input\n  fildyn = 'al.dyn', flfrc = 'al.fc', zasr = 'simple', la2f = .true.\n/\n" > rf.in
"$mpiexec" -n 2 "$realfold" -i rf.in < /dev/null > rf.out 2>&1 || fail "realfold: status $?: $(tail -5 rf.out)"
for s in $(seq 61 70); do
  [ -f elph_dir/a2Fphondisp.$s ] || fail "no elph_dir/a2Fphondisp.$s"
done
printf "&input\n  flfrc = 'al.fc', asr = 'simple', dos = .true., nk1 = 16, nk2 = 16, nk3 = 16,\n  ndos = 100, la2f = .true., flvec = ''\n/\n" > pd.in
"$mpiexec" -n 2 "$phondisp" -i pd.in < /dev/null > pd.out 2>&1 || fail "phondisp: status $?: $(tail -5 pd.out)"

"$python" - <<'PY' || fail "Eliashberg function checks"
import math, sys
import numpy as np
bad = 0
def check(label, ok, detail):
    global bad
    print(f"{label}: {detail}")
    if not ok:
        print(f"FAIL: {label}")
        bad += 1

d = np.loadtxt("phondisp.dos")
check("DOS integrates to 3", abs(np.trapz(d[:, 1], d[:, 0]) - 3.0) < 3e-2,
      f"{np.trapz(d[:, 1], d[:, 0]):.5f} (100 energies)")
summary = [l.split() for l in open("lambda") if "Broadening" in l]
check("summary lines", len(summary) == 10, f"{len(summary)}")
for isig in range(1, 11):
    lines = [l for l in open(f"a2F.dos{isig}") if l.strip() and not l.lstrip().startswith("#")]
    lam_line = [l for l in lines if "lambda =" in l]
    body = [l for l in lines if "lambda =" not in l]
    rows = [[float(x) for x in l.split()] for l in body]
    e = np.array([r[0] for r in rows[0::2]])
    total = np.array([r[1] for r in rows[0::2]])
    modes = np.array(rows[1::2])
    lam = float(lam_line[0].split("=")[1].split()[0]) if lam_line else float("nan")
    delta = float(lam_line[0].split("=")[2]) if lam_line else float("nan")
    ref = float(np.sum(2.0 * total[e > 0] / e[e > 0]) * delta)
    with open(f"elph_dir/a2Fphondisp.{60 + isig}") as f:
        deg, ef, dosef = (float(x) for x in f.readline().split())
    s = summary[isig - 1] if len(summary) >= isig else ["?"] * 6
    check(f"a2F.dos{isig}",
          len(e) == 100 and total.min() >= 0.0 and modes.min() >= 0.0 and total.max() > 0.0
          and math.isfinite(lam) and lam > 0.0 and abs(lam - ref) < 1e-3 * lam
          and abs(float(s[3]) - lam) < 1e-4 and abs(float(s[5]) - dosef) < 1e-4,
          f"{len(e)} energies, min a2F {total.min():.2e} (modes {modes.min():.2e}), "
          f"max {total.max():.4f}, lambda {lam:.4f} (sum {ref:.4f}, summary {s[3]}), "
          f"dos(Ef) {dosef:.4f} ({s[5]})")
sys.exit(1 if bad else 0)
PY
finish "PASS: aluminium through vibrax, realfold and phondisp"
