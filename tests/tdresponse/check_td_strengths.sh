#!/usr/bin/env bash
# The transition strengths of the occupied-virtual band pairs (lr_calc_r) through td_probe (mode
# strengths, with the Davidson start that reads the virtual bands) on the saves of make_saves.sh:
#   product   h2o (4 occupied, 8 virtual bands): every strength equals the probe's full-sphere
#             complex product of the virtual band with the dipole (G and -G unfolded), weighted
#             and halved (1e-12 relative), and is real.
#   complete  h2full (H2 with every band of its 4-plane-wave basis in the save): the squared
#             products of one occupied band's dipole with all virtual bands sum to the dipole's
#             norm (completeness of the basis, 1e-6).
#   layouts   h2o on 1 process, on 3, and on 4 with 2 band groups: the same strengths (1e-12).
# Usage: check_td_strengths.sh CASE MPIEXEC PROBE SAVES
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 probe=$3 saves=$4
check_label=td_strengths_$case_name
make_work td_strengths
cd "$work" || exit 1

# prepare NAME: a copy of the save and the input NAME.in (Davidson namelist: reads virtual bands).
prepare() {
  cp -r "$saves/$1/out" "$1.out.d" || die "no save $1 (made by the test tdresponse_td_saves)"
  printf "&lr_input\n  prefix = '%s', outdir = './%s.out.d/'\n/\n&lr_dav\n  num_eign = 1, num_init = 2\n/\n" \
    "$1" "$1" > "$1.in"
}

# run NAME REPORT NP [OPTIONS]
run() {
  local name=$1 report=$2 np=$3
  shift 3
  TD_DAVIDSON=1 launch "$np" "$probe" strengths -i "$name.in" "$@" > "$report" 2> "$report.err" ||
    fail "$report: status $? $(first_error "$report")"
}

# judge REPORT CHECKS...: every CHECK line within its tolerance, and each named one present.
judge() {
  local report=$1
  shift
  awk '/^CHECK/ {d = $3 + 0; t = $4 + 0; if (!(d <= t) || $3 ~ /nan|inf/) print $2, $3, $4}' \
    "$report" > bad.txt
  while read -r n d t; do fail "$report: $n deviates by $d (tolerance $t)"; done < bad.txt
  for c in "$@"; do grep -q "^CHECK $c " "$report" || fail "$report: no check $c"; done
  has "$report" DONE
}

value() { awk -v n="$2" '$1 == "VALUE" && $2 == n {print $3 + 0}' "$1"; }

case $case_name in
  product)
    prepare h2o
    run h2o h2o.out 1
    judge h2o.out strengths_full_product strengths_real
    near "$(value h2o.out virtual_bands)" 8 0 || fail "h2o: not 8 virtual bands"
    # 4 occupied x 8 virtual pairs, and not all of them vanish.
    [ "$(grep -c '^R ' h2o.out)" -eq 32 ] || fail "h2o: not 32 strengths"
    above "h2o: largest strength" "$(value h2o.out strength_size)" 1e-3
    ;;
  complete)
    prepare h2full
    TD_COMPLETE=1 run h2full h2full.out 1
    judge h2full.out strengths_full_product strengths_completeness
    near "$(value h2full.out virtual_bands)" 3 0 || fail "h2full: not 3 virtual bands"
    ;;
  layouts)
    prepare h2o
    run h2o np1.out 1
    run h2o np3.out 3
    run h2o nb2.out 4 -nb 2
    for r in np3.out nb2.out; do
      judge $r strengths_full_product
      awk 'FNR == NR && /^R / {want[$2" "$3" "$4] = $5; next}
           /^R / {k = $2" "$3" "$4; seen++; d = $5 - want[k]; if (d < 0) d = -d;
                  if (!(k in want) || d > 1e-12) print k, $5, want[k]}
           END {if (seen != 32) print "count", seen}' np1.out $r > diff.txt
      [ -s diff.txt ] && fail "$r: strengths differ from one process: $(head -3 diff.txt)"
    done
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "strengths $case_name"
