#!/usr/bin/env bash
# The dipole perturbation (lr_solve_e) through td_probe (mode dipole) on the saves of
# make_saves.sh:
#   routes   h2soft (H2 on a soft local potential in a 32-bohr box), ipol 4: the commutator
#            route and the real-space route (d0psi_rs) give the same dipole vectors in bohr
#            (difference 1e-3, norms 1e-4, 1 - cosine 1e-5);
#            "lr_solve_e: alpha_pv=" printed; prefix.d0psi.1 ... .3 each one record of
#            16 npwx nbnd bytes holding the slice; the dipoles in the unoccupied manifold.
#   single   h2o with ipol 2: one file, prefix.d0psi.2, the same dipole as slot 2 of ipol 4.
#   us       the ultrasoft molecule: the commutator route (S^-1 applied, in the unoccupied
#            manifold); with d0psi_rs the run stops with status 1 and "At this moment d0psi_rs
#            is not available for USPP !!!".
#   layouts  h2o with ipol 4 on 1 process and on 4 with 2 band groups: the same dipole norms.
# Usage: check_td_dipole.sh CASE MPIEXEC PROBE SAVES
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 probe=$3 saves=$4
check_label=td_dipole_$case_name
make_work td_dipole
cd "$work" || exit 1

# prepare NAME TAG CONTROL: a copy of the save in ./TAG/ and the input TAG.in.
prepare() {
  mkdir -p "$2"
  cp -r "$saves/$1/out" "$2/" || die "no save $1 (made by the test tdresponse_td_saves)"
  printf "&lr_input\n  prefix = '%s', outdir = './%s/out/', lr_verbosity = 2\n/\n&lr_control\n  %s\n/\n" \
    "$1" "$2" "$3" > "$2.in"
}

# run TAG NP [OPTIONS]: the probe into $report; every CHECK line judged.
run() {
  local tag=$1 np=$2
  shift 2
  report=$tag.np$np.out
  launch "$np" "$probe" dipole -i "$tag.in" "$@" > "$report" 2> "$report.err"
}

judge() {
  awk '/^CHECK/ {d = $3 + 0; t = $4 + 0; if (!(d <= t) || $3 ~ /nan|inf/) print $2, $3, $4}' \
    "$1" > bad.txt
  while read -r n d t; do fail "$1: $n deviates by $d (tolerance $t)"; done < bad.txt
  grep -q "^CHECK d0psi_unoccupied " "$1" || fail "$1: no check d0psi_unoccupied"
}

value() { awk -v n="$2" '$1 == "VALUE" && $2 == n {print $3 + 0}' "$1"; }

# files TAG PREFIX POLS...: exactly these d0psi files, each of 16 npwx nbnd bytes.
files() {
  local tag=$1 prefix=$2
  local report=$tag.np1.out
  shift 2
  local npwx nbnd
  npwx=$(value "$report" npwx) nbnd=$(value "$report" nbnd)
  local want=$((16 * npwx * nbnd))
  for p in "$@"; do
    local f
    f=$(ls "$tag/out/$prefix.d0psi.$p"* 2> /dev/null | head -1)
    [ -n "$f" ] || { fail "$tag: no file $prefix.d0psi.$p"; continue; }
    [ "$(stat -c %s "$f")" -eq "$want" ] || fail "$f: $(stat -c %s "$f") bytes, not $want"
  done
  local count
  count=$(ls "$tag/out/" | grep -c "^$prefix\.d0psi\.")
  [ "$count" -eq $# ] || fail "$tag: $count d0psi files, not $#"
}

case $case_name in
  routes)
    prepare h2soft h2soft "ipol = 4"
    TD_ROUTES=1 run h2soft 1 || fail "h2soft: status $? $(first_error "$report")"
    judge "$report"
    has "$report" DONE
    has "$report" "lr_solve_e: alpha_pv="
    has "$report" "Calculating d0psi in the real space."
    for c in 1 2 3; do
      for k in routes norms cosine; do
        grep -q "^CHECK dipole_${k}_$c " "$report" || fail "$report: no check dipole_${k}_$c"
      done
    done
    files h2soft h2soft 1 2 3
    ;;
  single)
    prepare h2o one "ipol = 2"
    run one 1 || fail "one: status $? $(first_error "$report")"
    judge "$report"
    files one h2o 2
    prepare h2o all "ipol = 4"
    run all 1 || fail "all: status $? $(first_error "$report")"
    a=$(value one.np1.out dipole_norm_1) b=$(value all.np1.out dipole_norm_2)
    awk -v a="$a" -v b="$b" 'BEGIN {d = a - b; if (d < 0) d = -d; exit !(a > 0 && d <= 1e-8 * a)}' ||
      fail "ipol 2 gives $a, slot 2 of ipol 4 $b"
    ;;
  us)
    prepare us us "ipol = 4"
    run us 1 || fail "us: status $? $(first_error "$report")"
    judge "$report"
    has "$report" DONE
    files us us 1 2 3
    prepare us usrs "ipol = 4, d0psi_rs = .true."
    run usrs 1
    status=$?
    [ $status -eq 1 ] || fail "us with d0psi_rs: status $status, not 1"
    has "$report" "          At this moment d0psi_rs is not available for USPP !!!"
    grep -q "Error in routine" "$report" && fail "us with d0psi_rs: a framed error"
    grep -q "^SOLVED" "$report" && fail "us with d0psi_rs: the run went on"
    ;;
  layouts)
    prepare h2o h2o "ipol = 4"
    run h2o 1 || fail "h2o: status $? $(first_error "$report")"
    cp h2o.np1.out one.out
    run h2o 4 -nb 2 || fail "h2o on 4: status $? $(first_error "$report")"
    for c in 1 2 3; do
      a=$(value one.out dipole_norm_$c) b=$(value h2o.np4.out dipole_norm_$c)
      awk -v a="$a" -v b="$b" 'BEGIN {d = a - b; if (d < 0) d = -d; exit !(a > 0 && d <= 1e-8 * a)}' ||
        fail "polarization $c: $b on 4 processes, $a on one"
    done
    judge h2o.np4.out
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "td_dipole $case_name"
