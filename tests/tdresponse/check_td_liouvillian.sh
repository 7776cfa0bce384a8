#!/usr/bin/env bash
# The Liouvillian, the response density and the projection on the empty states through
# td_probe (mode liouville) on the saves of make_saves.sh:
#   table    {h2o (GTH), us (ultrasoft oxygen)} x {LDA, PBE} x {full, lrpa, no_hxc}: lr_ortho
#            idempotent, removing every psi_v and S psi_v (1e-12); <a|S D b> = <b|S D a> and the
#            same for C (1e-10); the response density carries no charge (1e-10) and no
#            charge-drift line is printed; the Hxc part of C x against central differences of
#            v_of_rho along rho'(x) (1e-5; 1e-3 for PBE, whose gradient cut-offs blur the
#            difference quotient), and "lr_apply_liouvillian" printing its interaction line.
#   layouts  h2o (4 bands) and h6 (3 bands) on -n 1, -n 4 -nb 2 and -n 3 -nb 3: the same
#            products of D x and C x with fixed vectors (1e-12 relative), the checks on each.
# Usage: check_td_liouvillian.sh CASE MPIEXEC PROBE SAVES
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 probe=$3 saves=$4
check_label=td_liouvillian_$case_name
make_work td_liouvillian
cd "$work" || exit 1

# prepare NAME VARIANT: a copy of the save and the input NAME.VARIANT.in.
prepare() {
  [ -d "$1" ] || { mkdir -p "$1" && cp -r "$saves/$1/out" "$1/"; } ||
    die "no save $1 (made by the test tdresponse_td_saves)"
  local control="&lr_control\n/\n"
  case $2 in
    lrpa) control="&lr_control\n  lrpa = .true.\n/\n" ;;
    no_hxc) control="&lr_control\n  no_hxc = .true.\n/\n" ;;
  esac
  printf "&lr_input\n  prefix = '%s', outdir = './%s/out/'\n/\n$control" "$1" "$1" > "$1.$2.in"
}

# run NAME VARIANT NP [OPTIONS]: the probe into $report; judges every CHECK line.
run() {
  local name=$1 variant=$2 np=$3
  shift 3
  report=$name.$variant.np$np$(echo "$@" | tr -d ' -').out
  launch "$np" "$probe" liouville -i "$name.$variant.in" "$@" > "$report" 2> "$report.err" ||
    { fail "$report: status $? $(first_error "$report")"; return 1; }
  has "$report" DONE
  for c in ortho_idempotent ortho_removes_occupied ortho_removes_s_occupied \
    ortho_direct_keeps_orthogonal ortho_s_orthogonal sd_symmetric sc_symmetric response_charge; do
    grep -q "^CHECK $c " "$report" || fail "$report: no check $c"
  done
  awk '/^CHECK/ {d = $3 + 0; t = $4 + 0; if (!(d <= t) || $3 ~ /nan|inf/) print $2, $3, $4}' \
    "$report" > bad.txt
  while read -r n d t; do fail "$report: $n deviates by $d (tolerance $t)"; done < bad.txt
  if grep -q "does not sum to zero\|Charge drift" "$report"; then
    fail "$report: a charge-drift line"
  fi
  has "$report" "lr_apply_liouvillian: not applying interaction"
  has "$report" "lr_apply_liouvillian:  applying interaction: normal"
}

case $case_name in
  table)
    for name in h2o us h2o_pbe us_pbe; do
      for variant in full lrpa no_hxc; do
        prepare $name $variant
        run $name $variant 1 || continue
        case $variant in
          no_hxc) grep -q "^CHECK hxc_central" "$report" && fail "$report: Hxc check with no_hxc" ;;
          lrpa) grep -q "^CHECK hxc_central_difference " "$report" ||
            fail "$report: no Hxc check" ;;
          full) case $name in
              *_pbe) grep -q "^CHECK hxc_central_difference_gga " "$report" ||
                fail "$report: no Hxc check" ;;
              *) grep -q "^CHECK hxc_central_difference " "$report" || fail "$report: no Hxc check" ;;
            esac ;;
        esac
      done
    done
    # no_hxc leaves only the one-particle part: C = D.
    for name in h2o us; do
      r=$name.no_hxc.np1.out
      for k in 1 2 3; do
        d=$(awk -v n=d_on_$k '$1 == "VALUE" && $2 == n {print $3}' $r)
        c=$(awk -v n=c_on_$k '$1 == "VALUE" && $2 == n {print $3}' $r)
        [ -n "$d" ] && [ "$d" = "$c" ] || fail "$r: C x differs from D x with no_hxc ($d, $c)"
      done
    done
    ;;
  layouts)
    for name in h2o h6; do
      prepare $name full
      run $name full 1
      run $name full 4 -nb 2
      run $name full 3 -nb 3
      for other in $name.full.np4nb2.out $name.full.np3nb3.out; do
        [ -s "$other" ] || continue
        awk '$1 == "VALUE"' $name.full.np1.out > a.txt
        awk '$1 == "VALUE"' "$other" > b.txt
        [ "$(wc -l < a.txt)" -eq "$(wc -l < b.txt)" ] && [ -s a.txt ] ||
          fail "$other: not the values of one process"
        paste a.txt b.txt | awk '{if ($2 != $5) {print "name", $2, $5; next}
          d = $3 - $6; if (d < 0) d = -d; s = ($3 < 0 ? -$3 : $3); if (s < 1) s = 1
          if (!(d <= 1e-12 * s)) print $2, $3, $6}' > diff.txt
        while read -r n a b; do fail "$other: $n = $b, on one process $a"; done < diff.txt
      done
    done
    grep -q "VALUE nbnd 3" h6.full.np1.out || fail "h6: not three bands"
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "td_liouvillian $case_name"
