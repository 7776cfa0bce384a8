// The report of one transferability test: eigenvalues of the pseudo-atom against those of the
// all-electron atom, total energies and their changes from the first configuration, the energy
// terms, the test file and the pseudo-wavefunction file.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "atomic/allelectron/all_electron.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_world.hpp"
#include "xc/funct.hpp"

namespace sorvane {

using namespace atomic_state;

namespace {

// Has no run_io check of its own, unlike to_tests, so each process that calls it reaches
// edit::writef.
template <class... A>
void out(std::string_view format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
}
template <class... A>
void to_tests(std::string_view format, const A&... args) {
  // run_test opens unit 13 only where run_io is set, so a write from another process would go to a
  // unit that was not opened for it.
  if (io_roles.run_io) edit::writef(tests_unit, format, args...);
}

// The format must take three reals: e in Ry, its half in Ha and its value in eV. An e of -2.0 is
// printed as -2.0 Ry and -1.0 Ha.
void energy_line(std::string_view format, double e) { out(format, e, 0.5 * e, e * rytoev_fact); }

std::string padded(const std::string& s, std::size_t w) {
  std::string t = s.substr(0, std::min(s.size(), w));
  t.resize(w, ' ');
  return t;
}

// The layout of one comparison row: with j for the Dirac atom, more digits of the difference
// with 'high' verbosity, the marker for an error of 0.005 Ry or more.
std::string row_layout(bool high, bool marker) {
  // The Dirac form takes nine values and the other eight, in the order comparison_row passes them,
  // so both must change together. The j field with its blank (f4.1,1x) fills the same five columns
  // as 5x, which keeps the labels aligned.
  std::string f = rel == 2 ? "(4x,2i2,f4.1,1x,a2,i4,'(',f5.2,')',f15.5,f15.5,"
                           : "(4x,2i2,5x,a2,i4,'(',f5.2,')',f15.5,f15.5,";
  f += high ? "f15.8" : "f15.5";
  f += marker ? ",\"  !\")" : ")";
  return f;
}

void comparison_row(int unit, int n, bool high, bool marker) {
  // ae_state_test(n) is the index of the all-electron partner, set by set_conf; n itself counts
  // test states.
  const double eae = enl(ae_state_test(n)), eps = enl_test(n);
  const std::string f = row_layout(high, marker);
  if (rel == 2)
    edit::writef(unit, f, nn_test(n), ll_test(n), jj_test(n), el_test(n), isw_test(n), oc_test(n),
                 eae, eps, eae - eps);
  else
    edit::writef(unit, f, nn_test(n), ll_test(n), el_test(n), isw_test(n), oc_test(n), eae, eps,
                 eae - eps);
}

// The pseudo-wavefunctions, then the all-electron ones of the same label and j with the sign
// that makes them agree in the tail.
void write_pseudo_wavefunctions() {
  if (file_wavefunctionsps.find_first_not_of(' ') == std::string::npos) return;
  // At most max_out_wfc states go to the file; with none left, the file is still written, with a
  // column count of 0.
  const int m = std::min(nwf_test, max_out_wfc);
  if (m <= 0) {
    farray<double, 2> none(ndmx, 1);
    farray<std::string, 1> no_label(1);
    write_wfcfile(file_wavefunctionsps, none.view(), no_label.view(), 0);
    return;
  }
  // Columns 1..m hold the pseudo functions and m+1..2m their all-electron partners: with m = 3,
  // state 2 fills columns 2 and 5.
  farray<double, 2> cols(ndmx, 2 * m);
  farray<std::string, 1> labels(2 * m);
  for (int n = 1; n <= m; ++n) {
    for (int k = 1; k <= ndmx; ++k) cols(k, n) = phi_test(k, n);
    labels(n) = el_test(n);
    labels(m + n) = "  ";
    for (int i = nwf; i >= 1; --i) {
      if (el(i) != el_test(n) || jj(i) != jj_test(n)) continue;
      double sign = 1.0;
      // The first product above 1e-12, coming inwards from the last mesh point, decides the sign.
      // Smaller ones carry no reliable sign, and if no point qualifies the function is left
      // unturned.
      for (int j = grid.mesh; j >= 1; --j) {
        const double p = psi(j, 1, i) * phi_test(j, n);
        if (std::abs(p) > 1e-12) {
          sign = p > 0.0 ? 1.0 : -1.0;
          break;
        }
      }
      for (int k = 1; k <= ndmx; ++k) cols(k, m + n) = sign * psi(k, 1, i);
      labels(m + n) = el(i);
      break;
    }
  }
  write_wfcfile(file_wavefunctionsps, cols.view(), labels.view(), 2 * m);
}

}  // namespace

void write_resultsps() {
  const bool high = verbosity == "high";
  // 1 - 4.
  out("(/,5x,22('-'),' Testing the pseudopotential ',22('-'),/)");
  out("(5x,a75)", padded(title, 75));
  if (rel == 1) out("(5x,'scalar relativistic calculation')");
  if (rel == 2) out("(5x,'dirac relativistic calculation')");
  out("(/5x,'atomic number is',f6.2,'   valence charge is',f6.2)", zed, zval);
  std::string name = funct::get_dft_name().substr(0, 20);
  // For an all-blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole name
  // is erased.
  name.erase(name.find_last_not_of(' ') + 1);
  out("(5x,'dft =',a,'   lsd =',i1,' sic =',i1,' latt =',i1, '  beta=',f4.2,' tr2=',1pe7.1)", name,
      lsd, isic, latt, beta, tr2);
  out("(5x,'mesh =',i4,' r(mesh) =',f10.5,' xmin =',f6.2,' dx =',f8.5)", grid.mesh,
      grid.r(grid.mesh), grid.xmin, grid.dx);

  // 5. The comparison table; the test file gets every state.
  if (rel == 2)
    out("(/5x,'n l  j  nl             e AE (Ry)',  '       e PS (Ry)    De AE-PS (Ry) ')");
  else
    out("(/5x,'n l     nl             e AE (Ry) ',  '       e PS (Ry)    De AE-PS (Ry) ')");
  for (int n = 1; n <= nwf_test; ++n) {
    // A negative occupation keeps a state out of the printed table, while an empty state with
    // occupation 0 is still listed. The negated test also drops a NaN.
    if (!(oc_test(n) > -1e-6)) continue;
    const double d = enl(ae_state_test(n)) - enl_test(n);
    // Written as a negation so that a NaN difference gets the marker too. A difference of 0.0049
    // has none, one of 0.0051 has it.
    comparison_row(io_roles.out_unit, n, high, !(std::abs(d) < 0.005));
  }
  // The layout is fixed to five decimals without marker, so rows of the test file do not depend on
  // the verbosity.
  if (io_roles.run_io)
    for (int n = 1; n <= nwf_test; ++n) comparison_row(tests_unit, n, false, false);

  // 6 - 9.
  out("(/5x,'eps =',1pe8.1,'  iter =',i3)", eps0, iter);
  out("()");
  energy_line("(5x,'Etot =',f15.6,' Ry,',f15.6, ' Ha,',f15.6,' eV')", etot);
  energy_line("(5x,'Etotps =',f13.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", etots);
  if (frozen_core || (high && lpaw))
    energy_line("(5x,'Etotfc =',f13.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", etotfc);
  // run_test sets etot0 and etots0 from configuration 1 before this call, so both changes are 0
  // there and the test file gets the totals. Later configurations give the changes: dae = 0.5000
  // and dps = 0.4992 print a Delta E of 0.0008 Ry.
  const double dae = etot - etot0, dps = etots - etots0;
  const char* dps_line = "(5x,'dEtot_ps =',f15.6,' Ry,','   Delta E=',f15.6,' Ry' )";
  if (std::abs(dae) > 1e-9) {
    out("(5x,'dEtot_ae =',f15.6,' Ry')", dae);
    out(dps_line, dps, dae - dps);
    to_tests("(5x,'dEtot_ae =',f15.6,' Ry')", dae);
    to_tests(dps_line, dps, dae - dps);
  } else {
    to_tests("(5x,'Etot =',f15.6,' Ry,',f15.6, ' Ha,',f15.6,' eV')", etot, 0.5 * etot,
             etot * rytoev_fact);
    to_tests("(5x,'Etotps =',f13.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", etots, 0.5 * etots,
             etots * rytoev_fact);
  }

  // 10 - 14.
  energy_line("(/,5x,'Ekin =',f15.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", ekin);
  energy_line("(5x,'Encl =',f15.6,' Ry,',f15.6, ' Ha,',f15.6,' eV')", encl);
  energy_line("(5x,'Ehrt =',f15.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", ehrt);
  energy_line("(5x,'Ecxc =',f15.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", ecxc);
  if (nlcc) energy_line("(5x,'(Ecc =',f15.6,' Ry,',f15.6,' Ha,',f15.6,' eV)')", ecc);
  // The external and pseudopotential terms are printed only when they differ from zero.
  if (std::abs(evxt) > 0.0)
    energy_line("(5x,'Evxt =',f15.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", evxt);
  if (std::abs(epseu) > 0.0)
    energy_line("(5x,'Epseu=',f15.6,' Ry,',f15.6, ' Ha,',f15.6,' eV')", epseu);
  if (isic != 0) out("(5x,'desic:'/5x,0pf12.4,24x,2(0pf12.4))", esich + esicxc, esich, esicxc);
  out("(/,5x,22('-'), ' End of pseudopotential test ',22('-'),/)");
  // The test file stays open over all configurations; this blank line separates their blocks.
  to_tests("()");

  write_pseudo_wavefunctions();
}

}  // namespace sorvane
