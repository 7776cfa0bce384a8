#!/usr/bin/env bash
# Whole runs of swirl with exact exchange on Wannier orbitals (PBE0, calculation "cp-wf"), H2O
# in a 20-bohr box:
#   gs     from scratch on 4 processes: the set-up report, exact exchange switched on by the step
#          loop ("Exact Exchange is turned on ..."), the pair line "nj_max nj_min nj_avg :" of the
#          four states (every pair within the cut-off: 2 1 1.50), the ".ncg" records, the step
#          table with its "exx" column equal to minus the fraction times the energy line, and
#          damped electron dynamics that lowers etot + ekinc step by step once exact exchange
#          acts (a wrong exchange force raises it by 1e-2); the converged state is kept in DIR.
#   tasks  restarts of that state, exact exchange on from the first step: the energy and the exx
#          column the same on 1, 2 and 4 processes (1e-8 Ha), a pair cut-off of 16 instead of
#          8 bohr changes the energy by less than 1e-6 Ha, and the "EXX Pressure (GPa)" line
#          equals the scaling of the exchange energy with the cell, exx/(3L) (5e-3 relative);
#          conjugate-gradient electrons with a hybrid functional refused at the set-up; a
#          variable-cell restart of a moved cell builds its spheres from the input's cell.
#   tgroups more processes than states: H2O in a cell 8 bohr thick (nr3 = 8), a restart on 4
#          processes and on 16 with 2 task groups (4 copies of every state): the same energies,
#          exx column and kinetic energy of the electrons (1e-8 Ha) over 3 steps, the pairs
#          split over the copies; the layouts that cannot work (task groups on 4 processes,
#          4 states on 8 processes, 16 processes without task groups, 2 band groups with
#          Wannier orbitals) refused at the set-up with their messages.
# Usage: check_swirl_exx.sh CASE MPIEXEC SWIRL DIR
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3 dir=$4
check_label="swirl exx $case_name"
py=/usr/bin/python3

# run_swirl NAME NP [OPTIONS...]
run_swirl() {
  local name=$1 np=$2
  shift 2
  launch "$np" "$swirl" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" -eq 0 ] && return 0
  fail "swirl $name on $np processes: status $status: $(cat CRASH 2> /dev/null | head -5)"
  return 1
}

# refused NAME NP MESSAGE [OPTIONS...]: swirl stops at the set-up with MESSAGE in its report.
refused() {
  local name=$1 np=$2 message=$3
  shift 3
  launch "$np" "$swirl" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" -ne 0 ] || fail "swirl $name on $np processes ($*): status 0"
  has "$name.out" "$message"
}

# h2o_input FILE KEY=VALUE...: mode, nstep, ampre, outdir, cutoff, iprint, extra (&control
# keys), cell (&system keys of the cell), ecut, radii (&wannier keys), oz and hz (heights of O
# and H).
h2o_input() {
  local file=$1
  shift
  local mode=from_scratch nstep=200 ampre=0.01 outdir=./out/ cutoff=8.0 iprint=10 extra=
  local cell="ibrav = 1, celldm(1) = 20.0" ecut=20.0 radii= oz=9.70 hz=10.81
  local kv
  for kv in "$@"; do
    printf -v "${kv%%=*}" '%s' "${kv#*=}"
  done
  cat > "$file" <<IN
&control
  title = 'h2o', calculation = 'cp-wf', restart_mode = '$mode', prefix = 'h2o',
  pseudo_dir = './', outdir = '$outdir', nstep = $nstep, iprint = $iprint, isave = 10000,
  dt = 6.0, ekin_conv_thr = 1.0d-8, etot_conv_thr = 1.0d-7 $extra
/
&system
  $cell, nat = 3, ntyp = 2, ecutwfc = $ecut, input_dft = 'pbe0'
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.15,
  startingwfc = 'random', ampre = $ampre
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.0, ion_radius(2) = 1.0
/
&wannier
  calwf = 3, wfsd = 3, nit = 60, tolw = 1.0d-10, exx_dis_cutoff = $cutoff $radii
/
ATOMIC_SPECIES
 O 15.999 O_gth_tab.upf
 H 1.008 H_gth_tab.upf
ATOMIC_POSITIONS bohr
 O 10.00 10.00 $oz
 H 11.43 10.00 $hz
 H 8.57 10.00 $hz
IN
}

# The rows of the step table: nfi ekinc exx etot econt (exx 0 before exact exchange acts).
table() {
  awk '$1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+\.[0-9]+$/ && NF == 13 {print $1, $2, $5, $6, $9}
       $1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+\.[0-9]+$/ && NF == 12 {print $1, $2, 0, $5, $8}' "$1"
}

case $case_name in
  gs)
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir" || exit 1
    for f in H_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
    h2o_input gs.in
    run_swirl gs 4 || finish
    for line in "Exact Exchange Using Wannier Function Initialization" \
      "This is an exact exchange calculation from scratch." \
      "   Exact Exchange is turned on ..." "   nj_max nj_min nj_avg :     2     1  1.50" \
      "MAIN: convergence achieved for system relaxation" "Called by EXACT_EXCHANGE:"; do
      has gs.out "$line"
    done
    # The step when exact exchange starts, and the table from there on.
    table gs.out > table.txt
    $py - <<'PY' || fail "step table with exact exchange"
import re
rows = [list(map(float, l.split())) for l in open("table.txt")]
on = [r for r in rows if r[2] != 0.0]
off = [r for r in rows if r[2] == 0.0]
ok = len(on) > 5 and len(off) > 5 and off[-1][0] < on[0][0]
# etot + ekinc of damped dynamics never rises beyond the solver's noise once exchange acts.
rise = max(b[4] - a[4] for a, b in zip(on, on[1:]))
print("steps without / with exact exchange: %d / %d, largest rise of econt %.2e Ha" % (len(off), len(on), rise))
ok = ok and rise < 2e-7
# The exx column is minus the fraction (0.25) times the energy of the last "exx energy" line.
text = open("gs.out").read()
e = [float(x) for x in re.findall(r"exx energy =\s+(-?[0-9.]+)", text)]
ok = ok and len(e) > 0 and abs(e[-1] - on[-1][2]) < 1e-5 and on[-1][2] < 0
raise SystemExit(0 if ok else 1)
PY
    # ".ncg": a step line (I8,F16.8) on each iprint step with exchange, then the solver counts
    # of the pairs and self terms of the first process (states 1 and 2 of 4).
    ncg=out/h2o.ncg
    [ -s "$ncg" ] || fail "no .ncg file"
    $py - "$ncg" <<'PY' || fail ".ncg lines not in their formats"
import re, sys
lines = open(sys.argv[1]).read().splitlines()
step = re.compile(r"^[ 0-9]{8}[ 0-9.]{16}$")
count = re.compile(r"^   \(i,[ij],cgsteps\)[ 0-9]{18}$")
bad = [l for l in lines if not (step.match(l) or count.match(l))]
print("%d .ncg lines, %d not in format" % (len(lines), len(bad)), bad[:3])
raise SystemExit(0 if lines and not bad else 1)
PY
    grep -q "(i,i,cgsteps)     1     1" "$ncg" || fail ".ncg lacks the self term of state 1"
    grep -q "(i,j,cgsteps)     1     2" "$ncg" || fail ".ncg lacks the pair (1, 2)"
    ;;
  tasks)
    [ -d "$dir/out" ] || { fail "no converged state in $dir"; finish; }
    make_work swirl_exx_tasks
    cd "$work" || exit 1
    for f in H_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
    for np in 1 2 4; do
      cp -r "$dir/out" out$np
      h2o_input rs$np.in mode=restart nstep=1 ampre=0.0 outdir=./out$np/
      run_swirl rs$np $np || finish
      has rs$np.out "   nj_max nj_min nj_avg :     2     1  1.50"
      table rs$np.out | tail -1 > row.$np
    done
    cp -r "$dir/out" out16
    h2o_input rs16.in mode=restart nstep=1 ampre=0.0 outdir=./out16/ cutoff=16.0
    run_swirl rs16 4 || finish
    table rs16.out | tail -1 > row.16
    # The stress: the exchange energy of orbitals scaled with the cell goes as 1/L, so its
    # pressure line (-trace X / 3 in GPa, X = -0.25 dE/dh) is exx / (3 L) times 29421.01.
    cp -r "$dir/out" outp
    h2o_input rsp.in mode=restart nstep=2 ampre=0.0 outdir=./outp/ iprint=2 \
      "extra=, tstress = .true., verbosity = 'high'"
    run_swirl rsp 4 || finish
    grep "EXX Pressure (GPa)" rsp.out | tail -1 | awk '{print $4, $5}' > pressure
    table rsp.out > rows.p
    # Conjugate-gradient electrons evaluate their energies without the pair kernel: refused at
    # the set-up, saying why.
    cp -r "$dir/out" outcg
    h2o_input rscg.in mode=restart nstep=1 ampre=0.0 outdir=./outcg/
    sed -i "s/electron_dynamics = 'damp'/electron_dynamics = 'cg'/" rscg.in
    launch 1 "$swirl" -i rscg.in < /dev/null > rscg.out 2> rscg.err
    status=$?
    [ "$status" -ne 0 ] || fail "conjugate gradients with exact exchange: status 0"
    has rscg.out "exact exchange is not part of the conjugate-gradient minimisation"
    # A variable-cell restart: four steps under 500 GPa shrink the cell (to about 17.5 bohr),
    # and a restart of that state builds its spheres from the input's cell: "cell from input:"
    # of 20 bohr and the sphere counts of the fixed-cell run, not those of the saved cell.
    cp -r "$dir/out" outvc
    h2o_input vc1.in mode=restart nstep=4 ampre=0.0 outdir=./outvc/
    sed -i -e "s/calculation = 'cp-wf'/calculation = 'vc-cp-wf'/" \
      -e "s|^&wannier|\&cell\n  cell_dynamics = 'pr', press = 500.0, wmass = 100.0\n/\n\&wannier|" vc1.in
    run_swirl vc1 4 || finish
    sed -e "s/nstep = 4/nstep = 1/" -e "s/ibrav = 1, celldm(1) = 20.0/ibrav = 0/" vc1.in > vc2.in
    printf 'CELL_PARAMETERS bohr\n 20.0 0.0 0.0\n 0.0 20.0 0.0\n 0.0 0.0 20.0\n' >> vc2.in
    run_swirl vc2 4 || finish
    grep -A1 "cell at current step : h(t)" vc2.out | tail -1 |
      awk '{exit !($1 > 15 && $1 < 19.5)}' || fail "the variable-cell restart does not start from a moved cell"
    grep -A3 "cell from input:" vc2.out | tail -3 > vc2.cell
    printf '%s\n' "      20.000000    0.000000    0.000000" "       0.000000   20.000000    0.000000" \
      "       0.000000    0.000000   20.000000" | cmp -s - vc2.cell ||
      fail "cell from input of the restart: $(cat vc2.cell)"
    for what in "Poisson spehere" "multipole expansion spehere"; do
      [ "$(grep -A1 "$what" vc2.out | tail -1)" = "$(grep -A1 "$what" "$dir/gs.out" | tail -1)" ] ||
        fail "the $what counts of the restart differ from those of the input cell"
    done
    $py - <<'PY' || fail "energies on 1, 2 and 4 processes and with the cut-off 16"
rows = {k: list(map(float, open("row.%s" % k).read().split())) for k in ("1", "2", "4", "16")}
for k, r in rows.items():
    print(k, "nfi %d exx %.12f etot %.12f" % (r[0], r[2], r[3]))
ok = all(len(r) == 5 for r in rows.values())
ok = ok and all(abs(rows[k][3] - rows["1"][3]) < 1e-8 and abs(rows[k][2] - rows["1"][2]) < 1e-8
                for k in ("2", "4"))
ok = ok and rows["1"][2] < -0.5 and abs(rows["16"][3] - rows["4"][3]) < 1e-6
# The virial of the finite-difference potentials on the Poisson spheres carries the
# discretisation of the sphere (1.8e-3 relative on this grid).
p, nfi = open("pressure").read().split()
p = float(p)
row = [l.split() for l in open("rows.p") if l.split()[0] == nfi]
truth = float(row[0][2]) / (3 * 20.0) * 29421.010803719048
print("EXX pressure %.5f GPa, exx/(3L) %.5f GPa" % (p, truth))
ok = ok and abs(p - truth) < 5e-3 * abs(truth)
raise SystemExit(0 if ok else 1)
PY
    ;;
  tgroups)
    # More processes than states needs task groups, and each process of a task group may hold
    # at most one plane (nr3 * ntg <= processes), while the Poisson spheres with their stencil
    # must fit in the cell: 4 states run on 16 processes with 2 task groups in a cell 8 bohr
    # thick (nr3 = 8), with spheres of one grid step.
    make_work swirl_exx_tgroups
    cd "$work" || exit 1
    for f in H_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
    thin=("cell=ibrav = 8, celldm(1) = 20.0, celldm(2) = 1.0, celldm(3) = 0.4" ecut=2.0
      "radii=, exx_ps_rcut_self = 1.0, exx_ps_rcut_pair = 1.0, exx_me_rcut_self = 4.0, exx_me_rcut_pair = 4.0"
      oz=3.70 hz=4.81)
    h2o_input gs.in nstep=120 "${thin[@]}"
    run_swirl gs 4 || finish
    has gs.out "   Exact Exchange is turned on ..."
    for run in "4 1" "16 2"; do
      set -- $run
      cp -r out out$1
      h2o_input rs$1.in mode=restart nstep=3 ampre=0.0 outdir=./out$1/ "${thin[@]}"
      run_swirl rs$1 "$1" -ntg "$2" -ndiag 4 || finish
      has rs$1.out "$(printf '     Taskgroups             %7d' "$2")"
      table rs$1.out > rows.$1
      grep "exx energy =" rs$1.out > exx.$1
    done
    # The 6 pairs of the 4 states are split between the 4 copies of each state: 16 columns.
    has rs4.out "   nj_max nj_min nj_avg :     2     1  1.50"
    has rs16.out "   nj_max nj_min nj_avg :     1     0  0.38"
    cmp -s exx.4 exx.16 || fail "exx energy lines differ on 4 and 16 processes"
    $py - <<'PY' || fail "energies on 4 processes and on 16 with 2 task groups"
rows = {k: [list(map(float, l.split())) for l in open("rows.%s" % k)] for k in ("4", "16")}
for a, b in zip(rows["4"], rows["16"]):
    print("nfi %d  ekinc %.3e %.3e  exx %.12f %.12f  etot %.12f %.12f" % (a[0], a[1], b[1], a[2], b[2], a[3], b[3]))
ok = len(rows["4"]) == 3 and len(rows["16"]) == 3
ok = ok and all(a[0] == b[0] and abs(a[2] - b[2]) < 1e-8 and abs(a[3] - b[3]) < 1e-8
                and abs(a[1] - b[1]) < 1e-10 and a[2] < 0 for a, b in zip(rows["4"], rows["16"]))
raise SystemExit(0 if ok else 1)
PY
    # The layouts that cannot work are refused at the set-up: task groups with no more processes
    # than states, 4 states on 8 processes (nr3 * ntg above the processes), more processes than
    # states without task groups, and band groups with Wannier orbitals.
    refused rs4 4 "use taskgroup (-ntg) = 1 when number of MPI tasks is less or equal" -ntg 2
    refused rs4 8 "(nr3x * number of taskgroups) is greater than the number of MPI tasks" \
      -ntg 2 -ndiag 4
    refused rs16 16 "One needs number of task groups =  2^n" -ndiag 4
    refused rs4 4 "wannier with band parallelization not implemented" -nb 2
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
finish
