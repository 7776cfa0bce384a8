#!/usr/bin/env bash
# Whole-program cases of atomforge, each input run under mpiexec in a fresh directory and judged
# by its exit status, report lines and the CRASH file.
# Usage: check_atomforge.sh CASE MPIEXEC ATOMFORGE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 atomforge=$3
make_work atomforge_case
cd "$work" || exit 1

run() {
  rm -f CRASH
  "$mpiexec" -n "$1" "$atomforge" -i in.txt > out.txt 2> err.txt
  status=$?
}

# A run that must stop: status 1, the framed message with routine and code, the CRASH record.
bad() {
  check_label=$case_name/$1 routine=$2 message=$3 code=$4 np=${5:-1}
  cat > in.txt
  run "$np"
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  has out.txt "Program ATOMFORGE"
  has out.txt "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%"
  has out.txt "     Error in routine $routine ($code):"
  has out.txt "     $message"
  [ -f CRASH ] || { fail "no CRASH file"; return; }
  grep -qF -- "from $routine : error #" CRASH || fail "CRASH lacks the routine"
  grep -qF -- "$message" CRASH || fail "CRASH lacks the message"
}

si_gen='&input
 atom='"'"'Si'"'"', config='"'"'[Ne] 3s2 3p2'"'"', iswitch=3
/'

case $case_name in
  bad-inputs)
    bad iswitch atomforge_readin "wrong iswitch" 1 <<'EOF'
&input
 atom='C', config='1s2 2s2 2p2', iswitch=5
/
EOF
    bad z-atom atomforge_readin "inconsistent Z/atom specification" 26 <<'EOF'
&input
 atom='Fe', zed=25.0
/
EOF
    bad zed atomforge_readin "wrong nuclear charge zed: 104.00" 1 <<'EOF'
&input
 zed=104
/
EOF
    bad occupancy el_config "wrong occupancy:15" 12 <<'EOF'
&input
 atom='Gd', config='[Xe] 4f15'
/
EOF
    bad no-occupancy el_config "no occupancy field?" 6 <<'EOF'
&input
 atom='K', config='[Ar] 4s'
/
EOF
    bad n-l el_config "main/angular quantum number mismatch" 2 <<'EOF'
&input
 atom='B', config='1s2 2d1'
/
EOF
    bad core el_config "wrong core: aR" 1 <<'EOF'
&input
 atom='Na', config='[aR] 3s1'
/
EOF
    bad relpert atomforge_readin "perturbative SO-splitting for AE calculations with rel=0 only" 1 <<'EOF'
&input
 atom='C', config='1s2 2s2 2p2', relpert=.true.
/
EOF
    bad rel atomforge_readin "wrong rel" 1 <<'EOF'
&input
 atom='C', config='1s2 2s2 2p2', rel=3
/
EOF
    bad xmin atomforge_readin "wrong xmin" 1 <<'EOF'
&input
 atom='C', config='1s2 2s2 2p2', xmin=-1.5
/
EOF
    bad namelist atomforge_readin "reading input namelist" 18 <<'EOF'
&input
 atom='C', config='1s2 2s2 2p2', nosuchvariable=1
/
EOF
    bad long-name atomforge_readin "file_charge is longer than 256 characters" 1 <<EOF
&input
 atom='C', config='1s2 2s2 2p2', file_charge='$(printf 'f%.0s' $(seq 300))'
/
EOF
    # Cards, read on the root of three processes.
    bad card-label read_config "3d wrong?" 1 3 <<'EOF'
&input
 atom='Sc', iswitch=1, rel=0
/
1
3d 3 1 1.0
EOF
    bad card-count read_config "too many wfcs" 1 3 <<'EOF'
&input
 atom='H', iswitch=1
/
39
EOF
    bad zval atomforge_readin "supplied (  4.00) and calculated (  6.00) valence charge do not match" 1 <<EOF
$si_gen
&inputp
 pseudotype=2, lloc=-1, rcloc=2.2, zval=4.0, lgipaw_reconstruction=.false.
/
3
3S 1 0 2.00 0.00 1.30 1.30
3P 2 1 2.00 0.00 1.30 1.30
3D 3 2 2.00 0.00 1.30 1.30
EOF
    bad paw-from-nc atomforge_readin "please start from a US for generating a PAW dataset" 2 <<EOF
$si_gen
&inputp
 pseudotype=2, lloc=-1, rcloc=2.2, lpaw=.true., lgipaw_reconstruction=.false.
/
2
3S 1 0 2.00 0.00 1.30 1.30
3P 2 1 2.00 0.00 1.30 1.30
EOF
    bad pseudotype atomforge_readin "specify correct pseudotype" 1 <<EOF
$si_gen
&inputp
 lloc=-1, rcloc=2.2
/
EOF
    bad same-l atomforge_readin "Two wavefunctions for the same l" 1 <<EOF
$si_gen
&inputp
 pseudotype=1, lloc=-1, rcloc=2.2, lgipaw_reconstruction=.false.
/
2
3S 1 0 2.00 0.00 1.30 1.30
3S 1 0 0.00 0.10 1.30 1.30
EOF
    bad ps-card read_psconfig "rcut or rcutus is wrong" 1 3 <<EOF
$si_gen
&inputp
 pseudotype=3, lloc=-1, rcloc=2.2, lgipaw_reconstruction=.false.
/
1
3S 1 0 2.00 0.00 2.20 1.80
EOF
    bad local-channel atomforge_setup \
      "mismatch between lloc and l of the wavefunction chosen for local potential" 2 <<EOF
$si_gen
&inputp
 pseudotype=2, lloc=2, lgipaw_reconstruction=.false.
/
2
3S 1 0 2.00 0.00 1.30 1.30
3P 2 1 2.00 0.00 1.30 1.30
EOF
    bad bessel-norm gener_pseudo "no norm-conserving pseudo-wavefunction of 3S at this rcut" 1 <<EOF
$si_gen
&inputp
 pseudotype=2, lloc=-1, rcloc=1.3, lgipaw_reconstruction=.false.
/
2
3S 1 0 2.00 0.00 1.30 1.30
3P 2 1 2.00 0.00 1.40 1.40
EOF
    has out.txt "negative determinant"
    bad test-file atomforge_readin "file_pseudo is needed" 1 <<'EOF'
&input
 atom='Si', config='[Ne] 3s2 3p2', iswitch=2
/
&test
 configts(1)='3s2 3p2'
/
EOF
    ;;
  dispatch)
    # Each run kind reaches its first operation; none prints the closing lines.
    check_label=$case_name/all-electron
    printf "&input\n atom='He', config='1s2'\n/\n" > in.txt
    run 1
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    has out.txt "Program ATOMFORGE"
    has out.txt "Reading input from in.txt"
    has out.txt "------------------------ End of All-electron run ------------------------"
    lacks out.txt "JOB DONE."
    lacks out.txt "This run was terminated on:"
    [ "$(tail -n 1 out.txt)" = "" ] || fail "the report does not end with the closing rule"
    check_label=$case_name/generation
    cat > in.txt <<EOF
$si_gen
&inputp
 pseudotype=2, lloc=-1, rcloc=1.3, lgipaw_reconstruction=.false.
/
2
3S 1 0 2.00 0.00 1.50 1.50
3P 2 1 2.00 0.00 1.40 1.40
EOF
    run 3
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    has out.txt "End of All-electron run"
    has out.txt "End of pseudopotential generation"
    has out.txt "End of pseudopotential test"
    lacks out.txt "Error in routine"
    lacks out.txt "JOB DONE."
    check_label=$case_name/test-run
    printf "&input\n atom='Si', config='[Ne] 3s2 3p2', iswitch=2\n/\n&test\n file_pseudo='Si.UPF', configts(1)='3s2 3p2'\n/\n" > in.txt
    run 1
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    has out.txt "     open error on file Si.UPF"
    has out.txt "Error in routine import_upf ("
    ;;
  all-electron)
    # Hydrogen-like levels -Z^2/n^2 without self-consistency; no energy block.
    check_label=$case_name/noscf
    printf "&input\n zed=10, config='1s1 2s0 2p0 3d0', noscf=.true., verbosity='high'\n/\n" > in.txt
    run 1
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    awk '/^ +[0-9] [0-9] +[0-9][SPD] 1\(/ { sub(/.*\)/, ""); print $1 }' out.txt > levels.txt
    printf "%s\n" -100 -25 -25 -11.1111111111 | paste levels.txt - |
      awk 'NF != 2 || ($1 / $2 - 1) ^ 2 > 1e-12 { bad = 1 } END { exit bad || NR != 4 }' ||
      fail "levels $(tr '\n' ' ' < levels.txt)"
    lacks out.txt "final scf error"
    lacks out.txt "Etot ="
    has out.txt "normalization and overlap integrals"

    # Files of neon: every wavefunction column is normalized, the density holds zed electrons
    # (Simpson in x = ln r, and the r^2 start below the first point).
    check_label=$case_name/files
    printf "&input\n atom='Ne', config='[He] 2s2 2p6', file_charge='ne.rho'\n/\n" > in.txt
    run 1
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    [ "$(head -n 1 atomforge.wfc | awk '{ print $1, $2, $3, $4, $5 }')" = "# r 2P 2S 1S" ] ||
      fail "wavefunction header: $(head -n 1 atomforge.wfc)"
    norms=$(awk 'NR > 1 { n++; r[n] = $1; for (c = 2; c <= NF; c++) f[c, n] = $c * $c; nc = NF }
      END { dx = log(r[n] / r[1]) / (n - 1)  # the whole span: fewest digits lost
        for (c = 2; c <= nc; c++) { s = 0
          for (i = 1; i + 2 <= n; i += 2)
            s += f[c, i] * r[i] + 4 * f[c, i + 1] * r[i + 1] + f[c, i + 2] * r[i + 2]
          printf "%.12f ", s * dx / 3 + f[c, 1] * r[1] / 3 } }' atomforge.wfc)
    for v in $norms; do
      awk -v v="$v" 'BEGIN { exit (v - 1) ^ 2 > 1e-16 }' || fail "column norm $v"
    done
    [ "$(echo $norms | wc -w)" -eq 3 ] || fail "norms: $norms"
    charge=$(awk '{ n++; r[n] = $1; f[n] = $2 }
      END { dx = log(r[n] / r[1]) / (n - 1); s = 0
        for (i = 1; i + 2 <= n; i += 2) s += f[i] * r[i] + 4 * f[i + 1] * r[i + 1] + f[i + 2] * r[i + 2]
        printf "%.12f", s * dx / 3 + f[1] * r[1] / 3 }' ne.rho)
    awk -v q="$charge" 'BEGIN { exit (q - 10) ^ 2 > 1e-16 }' || fail "charge $charge"

    # Four processes print the report of one, apart from the banner, and write the same files.
    check_label=$case_name/processes
    sed -n '/Reading input from/,$p' out.txt > report1.txt
    cp atomforge.wfc wfc1.txt
    cp ne.rho rho1.txt
    run 4
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    sed -n '/Reading input from/,$p' out.txt > report4.txt
    [ -s report1.txt ] || fail "empty report"
    cmp -s report1.txt report4.txt || fail "reports differ: $(diff report1.txt report4.txt | head -5)"
    cmp -s wfc1.txt atomforge.wfc || fail "wavefunction files differ"
    cmp -s rho1.txt ne.rho || fail "charge files differ"

    # An unconverged run writes its report and files with the warning and ends with status 0.
    check_label=$case_name/unconverged
    rm -f atomforge.wfc
    printf "&input\n atom='He', config='1s2', tr2=1e-60\n/\n" > in.txt
    run 2
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    has out.txt "Etot ="
    has out.txt "End of All-electron run"
    has out.txt "warning: convergence not achieved"
    [ -s atomforge.wfc ] || fail "no wavefunction file"
    [ ! -f CRASH ] || fail "CRASH file written"
    ;;
  generation)
    # iswitch 3 generates, writes the files of the generation, tests and stops at the output. Every
    # channel of the files conserves the norm inside rc and equals the all-electron function
    # beyond it, without a node inside; the screened potential is the bare one plus screening.
    for pt in 1 2; do
      for variant in "lloc=-1, rcloc=1.6" "lloc=-1, rcloc=1.6, tm=.true." "lloc=2"; do
        check_label="$case_name/pseudotype $pt, $variant"
        rm -f ae.wfc nc.wfc beta.dat chi.dat screen.dat
        cat > in.txt <<EOF
&input
 atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=3
/
&inputp
 pseudotype=$pt, $variant, lgipaw_reconstruction=.false., file_wfcaegen='ae.wfc',
 file_wfcncgen='nc.wfc', file_beta='beta.dat', file_chi='chi.dat', file_screen='screen.dat'
/
3
3S 1 0 2.00 0.00 1.50 1.50
3P 2 1 2.00 0.00 1.40 1.40
3D 3 2 0.00 -0.10 1.70 1.70
EOF
        run 2
        [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
        has out.txt "Generating NC pseudopotential"
        has out.txt " The bmat matrix"
        has out.txt "End of pseudopotential generation"
        has out.txt "End of pseudopotential test"
        tm=0
        if [ "${variant#*tm}" != "$variant" ]; then tm=1; has out.txt "Using Troullier-Martins method"
        else has out.txt "Estimated cut-off energy="; fi
        for f in ae.wfc nc.wfc beta.dat chi.dat screen.dat; do
          [ -s $f ] || fail "no file $f"
        done
        # Column c of both files for each channel, its rc and l.
        # The local channel of lloc=2 (3D) is Troullier-Martins.
        for ch in "2 1.50 0 $tm" "3 1.40 1 $tm" "4 1.70 2 $([ "${variant#lloc=2}" != "$variant" ] && echo 1 || echo $tm)"; do
          set -- $ch
          # Fixed 20-column fields: values of a growing unbound tail run together.
          awk -v c="$1" -v rc="$2" -v l="$3" -v tm="$4" '
            FNR == 1 { f++; next }
            { v = substr($0, 20 * (c - 1) + 1, 20)
              if (f == 1) { n++; r[n] = substr($0, 1, 20) + 0; a[n] = v } else { m++; p[m] = v } }
            END { k = 0; for (i = 1; i <= n; i++) if (r[i] < rc) k = i
              if (k % 2 == 0) k++
              dx = log(r[n] / r[1]) / (n - 1); sa = 0; sp = 0
              for (i = 1; i + 2 <= k; i += 2) {
                sa += (a[i]+0)^2 * r[i] + 4 * (a[i+1]+0)^2 * r[i+1] + (a[i+2]+0)^2 * r[i+2]
                sp += (p[i]+0)^2 * r[i] + 4 * (p[i+1]+0)^2 * r[i+1] + (p[i+2]+0)^2 * r[i+2] }
              sa = sa * dx / 3 + (a[1]+0)^2 * r[1] / (2 * l + 3)
              sp = sp * dx / 3 + (p[1]+0)^2 * r[1] / (2 * l + 3)
              # Troullier-Martins stops its search at ln(ratio)^2 < 7e-10.
              tol = tm ? 2.7e-5 * sa : 1e-6
              if ((sa - sp)^2 > tol^2) { print "norm", sa, sp; bad = 1 }
              for (i = k + 1; i <= n; i++) if (a[i] != p[i]) { print "differs at", i; bad = 1; break }
              for (i = 1; i < k; i++) if ((p[i]+0) * (p[i + 1]+0) < 0) { print "node at", i; bad = 1; break }
              exit bad || m != n }' ae.wfc nc.wfc > chk.txt || fail "channel column $1: $(cat chk.txt)"
        done
        # Four digits in each of the three values.
        awk 'function abs(x) { return x < 0 ? -x : x }
             { if (abs($3 - $4 - $5) > 5e-4 * (abs($3) + abs($4) + abs($5))) { print "line", $1; exit 1 } }' \
          screen.dat > chk.txt ||
          fail "screen columns: $(cat chk.txt)"
      done
    done
    check_label=$case_name/same-l
    cat > in.txt <<EOF
$si_gen
&inputp
 pseudotype=1, lloc=-1, rcloc=2.2, lgipaw_reconstruction=.false.
/
2
3S 1 0 2.00 0.00 1.30 1.30
3S 1 0 0.00 0.10 1.30 1.30
EOF
    run 1
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    has out.txt "Two wavefunctions for the same l"
    ;;
  tests)
    # iswitch 3 tests the generation configuration: the pseudo-atom gives back the all-electron
    # eigenvalues (eight decimals with 'high'), the test file holds both rows and both totals.
    for variant in "lloc=-1, rcloc=1.6" "lloc=-1, rcloc=1.6, tm=.true."; do
      check_label="$case_name/generation configuration, $variant"
      rm -f si.test sips.wfc
      cat > in.txt <<EOF
&input
 atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=3, prefix='si', verbosity='high'
/
&inputp
 pseudotype=2, $variant, lgipaw_reconstruction=.false.
/
3
3S 1 0 2.00 0.00 1.50 1.50
3P 2 1 2.00 0.00 1.40 1.40
3D 3 2 0.00 -0.10 1.70 1.70
EOF
      run 3
      [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
      has out.txt "     ---------------------- Testing the pseudopotential ----------------------"
      has out.txt "     ---------------------- End of pseudopotential test ----------------------"
      lacks out.txt "  !"
      lacks out.txt "dEtot_ae"
      rows=$(grep -E '^ +[12] [01] +3[SP] +1\( 2\.00\)' out.txt |
        awk '{ d = $NF < 0 ? -$NF : $NF; if (d >= 1e-5) bad = 1 } END { print NR + 0, bad + 0 }')
      [ "$rows" = "2 0" ] || fail "eigenvalue rows (count, bad): $rows"
      [ -s si.test ] || fail "no si.test"
      [ "$(grep -c '( 2.00)' si.test)" -eq 2 ] || fail "test file rows: $(cat si.test)"
      grep -q "Etotps =" si.test || fail "test file lacks Etotps"
      [ -s sips.wfc ] || fail "no sips.wfc"
    done
    check_label=$case_name/frozen-core
    cat > in.txt <<EOF
$si_gen
&inputp
 pseudotype=2, lloc=-1, rcloc=1.6, lgipaw_reconstruction=.false.
/
2
3S 1 0 2.00 0.00 1.50 1.50
3P 2 1 2.00 0.00 1.40 1.40
&test
 frozen_core=.true., configts(1)='3s2 3p2'
/
EOF
    run 1
    has out.txt "End of pseudopotential test"
    has out.txt "Etotfc ="
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    [ -s atomforge.test ] || fail "no atomforge.test"
    bad partner atomforge_setup "all electron wfc corresponding to pseudo-state 4S not found" 1 <<EOF
$si_gen
&inputp
 pseudotype=2, lloc=-1, rcloc=1.6, lgipaw_reconstruction=.false.
/
2
3S 1 0 2.00 0.00 1.50 1.50
3P 2 1 2.00 0.00 1.40 1.40
&test
 configts(1)='3s2 3p1 4s1'
/
EOF
    ;;
  output)
    # iswitch 3 writes the unified file on three processes; it is well-formed whatever the texts
    # copied into it, and testing it (iswitch 2) gives back the rows of the generation's test.
    # An all-electron atom writes its bare-Coulomb file.
    check_label=$case_name/generation
    cat > in.txt <<EOF
&input
 atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=3, prefix='gen', dft='PZ', title='</PP_INFO>'
/
&inputp
 pseudotype=2, lloc=-1, rcloc=1.6, lgipaw_reconstruction=.false., file_pseudopw='Si_x.UPF',
 author='A <b> & C'
/
3
3S 1 0 2.00 0.00 1.50 1.50
3P 2 1 2.00 0.00 1.40 1.40
3D 3 2 0.00 -0.10 1.70 1.70
EOF
    run 3
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    [ -s Si_x.UPF ] || fail "no Si_x.UPF"
    # The information section holds the texts as they stand (a raw "&" of the copied input).
    sed '/<PP_INFO>/,/<\/PP_INFO>/d' Si_x.UPF | xmllint --noout - 2> lint.txt ||
      fail "xmllint: $(head -3 lint.txt)"
    [ "$(head -n 1 Si_x.UPF)" = '<UPF version="2.0.1">' ] || fail "first line $(head -n 1 Si_x.UPF)"
    check_label=$case_name/test-of-file
    cat > in.txt <<EOF
&input
 atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=2, prefix='tst', dft='PZ'
/
&test
 file_pseudo='Si_x.UPF', configts(1)='3s2 3p2'
/
EOF
    run 3
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    grep -F '( 2.00)' gen.test > rows_gen.txt
    grep -F '( 2.00)' tst.test > rows_tst.txt
    [ "$(wc -l < rows_gen.txt)" -eq 2 ] || fail "generation rows: $(cat rows_gen.txt)"
    cmp -s rows_gen.txt rows_tst.txt || fail "rows differ: $(diff rows_gen.txt rows_tst.txt)"
    check_label=$case_name/default-input
    # A generation with the defaults carries GIPAW data; with the energy scans asked for it
    # writes the logarithmic derivatives, the partial-wave expansion and the reconstruction file.
    cat > in.txt <<EOF
&input
 atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=3, prefix='dflt', dft='PZ',
 nld=3, rlderiv=2.6, eminld=-2.0, emaxld=1.0, deld=0.01
/
&inputp
 pseudotype=2, lloc=-1, rcloc=1.6, file_pseudopw='Si_d.UPF', file_recon='Si_d.recon'
/
3
3S 1 0 2.00 0.00 1.50 1.50
3P 2 1 2.00 0.00 1.40 1.40
3D 3 2 0.00 -0.10 1.70 1.70
EOF
    run 3
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    lacks out.txt "not yet available"
    has out.txt "Computing logarithmic derivative in"
    has out.txt "Computing the partial wave expansion"
    # The information section holds the texts as they stand (a raw "&" of the copied input).
    sed '/<PP_INFO>/,/<\/PP_INFO>/d' Si_d.UPF | xmllint --noout - 2> lint.txt ||
      fail "xmllint: $(head -3 lint.txt)"
    grep -qF 'has_gipaw="T"' Si_d.UPF || fail "has_gipaw"
    grep -qF '<PP_GIPAW_ORBITALS number_of_valence_orbitals="2">' Si_d.UPF || fail "orbitals"
    grep -qF '<PP_GIPAW_CORE_ORBITALS number_of_core_orbitals="3">' Si_d.UPF || fail "core"
    for f in dflt.dlog dfltps.dlog dflt.pwe; do
      [ "$(wc -l < $f)" -eq 301 ] || fail "$f: $(wc -l < $f) lines"
    done
    [ "$(grep -c '<PP_REC>' Si_d.recon)" -eq 2 ] || fail "Si_d.recon blocks"
    check_label=$case_name/coulomb
    printf "&input\n atom='He', config='1s2', iswitch=1, write_coulomb=.true.\n/\n" > in.txt
    run 1
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    # The information section holds the texts as they stand (a raw "&" of the copied input).
    sed '/<PP_INFO>/,/<\/PP_INFO>/d' He.UPF | xmllint --noout - 2> lint.txt ||
      fail "xmllint: $(head -3 lint.txt)"
    grep -qF '<PP_LOCAL type="1/r" comment="Coulomb 1/r potential"/>' He.UPF || fail "PP_LOCAL"
    ! grep -q PP_NONLOCAL He.UPF || fail "He.UPF has PP_NONLOCAL"
    ;;
  *)
    check_label=$case_name/-
    fail "unknown case"
    ;;
esac
finish
