// The report of one all-electron calculation, with its wavefunction and charge files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "atomic/allelectron/all_electron.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;

template <class... A>
void out(std::string_view format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
}

// One energy in Ry, Ha and eV with the given line layout.
void energy_line(std::string_view format, double e) { out(format, e, 0.5 * e, e * rytoev_fact); }

// Gives exactly w characters: a longer string is cut and a shorter one filled with blanks, so a
// two-letter string at width 4 gains two blanks.
std::string padded(const std::string& s, std::size_t w) {
  std::string t = s.substr(0, std::min(s.size(), w));
  t.resize(w, ' ');
  return t;
}

void heading() {
  out("(5x,27('-'),' All-electron run ',28('-'),/)");
  out("(5x,a75)", padded(title, 75));
  if (rel == 1) out("(5x,'scalar relativistic calculation')");
  if (rel == 2) out("(5x,'dirac relativistic calculation')");
  if (zed != 0.0) out("(/5x,'atomic number is',f6.2)", zed);
  std::string name = funct::get_dft_name().substr(0, 20);
  // For a name of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
  // goes.
  name.erase(name.find_last_not_of(' ') + 1);
  out("(5x,'dft =',a,'   lsd =',i1,' sic =',i1,' latt =',i1, '  beta=',f4.2,' tr2=',1pe7.1)", name,
      lsd, isic, latt, beta, tr2);
  funct::write_dft_name();
  out("(5x,'mesh =',i4,' r(mesh) =',f10.5,' a.u. xmin =',f6.2,' dx =',f8.5)", grid.mesh,
      grid.r(grid.mesh), grid.xmin, grid.dx);
  // The speed of light is printed when relativity enters the run, through rel or through relpert.
  if (rel == 0 && !relpert)
    out("(5x,\"1 Ry = \",f12.8, \" eV\" )", rytoev_fact);
  else
    out("(5x,\"1 Ry = \",f12.8, \" eV, c = \",f12.8 )", rytoev_fact, cau_fact);
}

const char* row_layout() {
  return verbosity == "high" ? "(4x,2i2,5x,a2,i2,'(',f5.2,')',f18.9,f18.9,f15.7)"
                             : "(4x,2i2,5x,a2,i2,'(',f5.2,')',f15.4,f15.4,f15.4)";
}

void state_row(int n, double occ, double e) {
  out(row_layout(), nn(n), ll(n), el(n), isw(n), occ, e, 0.5 * e, e * rytoev_fact);
}

void eigenvalues_nonrel() {
  out("(/5x, 'n l     nl                  e(Ry) ','         e(Ha)          e(eV)')");
  const bool oep = funct::get_iexch() == 4;
  // The OEP shift is taken off enl for printing and put back below, because
  // relativistic_corrections reads enl afterwards. add_exchange sets the shift so that the local
  // potential reproduces the exchange of the last occupied state of that spin; with enl -1.0 and a
  // shift of 0.2 the row shows -1.2 Ry.
  if (oep)
    for (int n = 1; n <= nwf; ++n) enl(n) -= eig_shift(isw(n));
  for (int n = 1; n <= nwf; ++n) {
    // A negative occupation marks a state that scf skipped and zeroed; an empty state with
    // occupation 0 is still listed.
    if (!(oc(n) > -1e-6)) continue;
    state_row(n, oc(n), enl(n));
    if (verbosity == "high" && relpert && rel == 0) {
      const char* f = "(18x,a6,f15.4,f15.4,f15.4)";
      // The labels carry a minus sign because relativistic_corrections subtracts evel and edar
      // from the eigenvalue.
      out(f, std::string("-E_vel"), evel(n), 0.5 * evel(n), evel(n) * rytoev_fact);
      out(f, std::string("-E_Dar"), edar(n), 0.5 * edar(n), edar(n) * rytoev_fact);
      if (ll(n) > 0) out(f, std::string("-E_S-O"), eso(n), 0.5 * eso(n), eso(n) * rytoev_fact);
    }
  }
  if (oep) {
    for (int n = 1; n <= nwf; ++n) enl(n) += eig_shift(isw(n));
    out("()");
    out("(5x,a)", std::string("OEP WARNING: printed eigenvalues were shifted by"));
    if (nspin == 1) {
      out("(17x,a,3f15.4)", std::string("shift :"), eig_shift(1), 0.5 * eig_shift(1),
          eig_shift(1) * rytoev_fact);
    } else {
      for (int s = 1; s <= 2; ++s)
        out("(8x,a,i2,3x,a,3f15.4)", std::string("spin"), s, std::string("shift :"), eig_shift(s),
            0.5 * eig_shift(s), eig_shift(s) * rytoev_fact);
    }
  }
}

const char* row_layout_j() {
  return verbosity == "high" ? "(4x,2i2,f4.1,1x,a2,i2,'(',f5.2,')',f18.9,f18.9,f15.7)"
                             : "(4x,2i2,f4.1,1x,a2,i2,'(',f5.2,')',f15.4,f15.4,f15.4)";
}

void eigenvalues_dirac() {
  out("(/5x, 'n l j   nl                  e(Ry) ','         e(Ha)          e(eV)')");
  out("(5x,\"Spin orbit split results\")");
  for (int n = 1; n <= nwf; ++n)
    if (oc(n) > -1e-6)
      out(row_layout_j(), nn(n), ll(n), jj(n), el(n), isw(n), oc(n), enl(n), 0.5 * enl(n),
          enl(n) * rytoev_fact);
  out("(5x,\"Averaged results\")");
  // The two j partners of a shell must be neighbours in the state list, j = l - 1/2 first. The
  // flag tells the first partner, where the average is printed, from the second, which is passed
  // over.
  bool starts_pair = true;
  for (int n = 1; n <= nwf; ++n) {
    if (ll(n) > 0 && starts_pair) {
      // The test on n comes first so that oc(n + 1) stays inside the list.
      if (n < nwf && oc(n) + oc(n + 1) > -1e-6) {
        const int l = ll(n);
        // The weights are the degeneracies 2j + 1, that is 2l and 2l + 2. For l = 1 with -1.0 and
        // -0.7 the average is (2 * -1.0 + 4 * -0.7) / 6 = -0.8.
        const double e = (2.0 * l * enl(n) + (2.0 * l + 2.0) * enl(n + 1)) / (4.0 * l + 2.0);
        state_row(n, oc(n) + oc(n + 1), e);
      }
      starts_pair = false;
    } else if (ll(n) > 0) {
      starts_pair = true;
    } else if (oc(n) > -1e-6) {
      state_row(n, oc(n), enl(n));
      starts_pair = true;
    }
  }
}

void relativistic_corrections() {
  out("(/,5x,a)", std::string("relativistic eigenvalues in first order perturbation theory"));
  out("(/5x, 'n l j   nl                  e(Ry) ','         e(Ha)          e(eV)')");
  const char* f = verbosity == "high" ? "(4x,2i2,f4.1,1x,a2,i2,7x,f18.9,f18.9,f15.7)"
                                      : "(4x,2i2,f4.1,1x,a2,i2,7x,f15.4,f15.4,f15.4)";
  for (int n = 1; n <= nwf; ++n) {
    if (!(oc(n) > -1e-6)) continue;
    const double base = enl(n) - evel(n) - edar(n);
    const int l = ll(n);
    auto row = [&](double j, double e) {
      out(f, nn(n), l, j, el(n), isw(n), e, 0.5 * e, e * rytoev_fact);
    };
    if (l > 0) {
      // The spin-orbit term moves the levels by (l + 1) eso and -l eso, which cancel when weighted
      // by 2j + 1: for l = 1 and eso 0.01 the shifts are 0.02 and -0.01, and 2 * 0.02 - 4 * 0.01 =
      // 0.
      row(l - 0.5, base + (l + 1) * eso(n));
      row(l + 0.5, base - l * eso(n));
    } else {
      row(0.5, base);
    }
  }
}

void energies() {
  // elsd_highv is called at high verbosity and returns at once for iswitch 1, so outside this
  // condition the core and valence terms hold nothing from this run.
  const bool detailed = verbosity == "high" && iswitch > 1;
  // snprintf puts the label in place of %s before the layout is used, so the layout may hold no
  // other percent sign and must fit buf together with its label.
  const char* ry = "(5x,'%s',f15.6,' Ry,',f15.6,' Ha,',f15.6,' eV')";
  auto line = [&](const std::string& label, double e) {
    char buf[128];
    std::snprintf(buf, sizeof buf, ry, label.c_str());
    energy_line(buf, e);
  };
  out("(/5x,'final scf error: ',1pe8.1,' reached in ',i3,' iterations')", eps0, iter);
  out("()");
  if (detailed) {
    std::string valence;
    for (int n = 1; n <= nwf; ++n)
      if (!core_state(n)) valence += el(n) + ",";
    out("(5x,\"The valence states are: \", a60,/)", padded(valence, 60));
    out("(5x,'Total energy of the atom:',/)");
  }
  line("Etot =", etot);
  if (lsd == 1) {
    // Spin up counts plus and spin down minus: 3 electrons up and 2 down give 1.00.
    double mag = 0.0;
    for (int n = 1; n <= nwf; ++n)
      if (oc(n) > 0.0) mag += isw(n) == 1 ? oc(n) : (isw(n) == 2 ? -oc(n) : 0.0);
    out("(5x,'Total magnetization:',f8.2,' Bohr mag. ')", mag);
  }
  if (detailed) out("(/,5x,\"Kinetic energy:\")");
  energy_line("(/,5x,'Ekin =',f15.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", ekin);
  if (detailed) {
    line("Ekinc=", ekinc);
    line("Ekinv=", ekinv);
    out("()");
    out("(/,5x,\"Interaction between the nucleus and the electrons:\",/)");
  }
  line("Encl =", encl);
  if (detailed) {
    line("Enclc=", enclc);
    line("Enclv=", enclv);
    out("()");
    out("(/,5x,\"Hartree energy:\",/)");
  }
  line("Eh   =", ehrt);
  if (detailed) {
    line("Ehcc =", ehcc);
    line("Ehcv =", ehcv);
    line("Ehvv =", ehvv);
    out("()");
    out("(/,5x,'Exchange and correlation energy:',/)");
  }
  line("Exc  =", ecxc);
  if (detailed) out("()");
  if (std::abs(evxt) > 0.0) {
    if (verbosity == "high") out("(/,5x,'Interaction with the external potential:')");
    line("Evxt =", evxt);
  }
  if (detailed) {
    out("(/,5x,'Estimated frozen-core energy from all-electron calculation:')");
    out("(5x,'Efc = Ekinv + Enclv + Ehvv + Ehcv + Exc')");
    out("(5x,'Ed = Etot - Efc',/)");
    line("Efc  =", etotfc);
    line("Ed   =", etot - etotfc);
  }
  if (isic != 0) {
    out("()");
    out("(5x,\"SIC information:\")");
    line("Esich=", esich);
    energy_line("(5x,'Esicxc=',f14.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", esicxc);
    energy_line("(5x,'Esictot=',f13.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", esich + esicxc);
    out("()");
    energy_line("(5x,'tot-Exc=',f13.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", ecxc - esicxc - esich);
    energy_line("(5x,'int-Exc=',f13.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", ecxc - esich);
    energy_line("(5x,'int-Eh=',f14.6,' Ry,',f15.6,' Ha,',f15.6,' eV')", ehrt + esich);
  }
}

void overlaps() {
  const int mesh = grid.mesh;
  out("(//5x,'normalization and overlap integrals'/)");
  farray<int, 1> ikmax(std::max(nwf, 1));
  for (int n = 1; n <= nwf; ++n) {
    double m = 0.0;
    // The comparison below uses >=, so the outermost of equal maxima wins, and a function that is
    // zero throughout ends at the last mesh point.
    ikmax(n) = 1;
    for (int i = 1; i <= mesh; ++i)
      if (std::abs(psi(i, 1, n)) >= m) {
        m = std::abs(psi(i, 1, n));
        ikmax(n) = i;
      }
  }
  double lc_charge = 0.0, sc_charge = 0.0;
  farray<double, 1> f(ndmx);
  for (int n = 1; n <= nwf; ++n)
    for (int m = n; m <= nwf; ++m) {
      // States that differ in l, j or spin are orthogonal through their angular or spin part, so a
      // radial overlap means nothing for them.
      if (ll(m) != ll(n) || jj(m) != jj(n) || isw(m) != isw(n)) continue;
      if (!(oc(n) >= -1e-12 && oc(m) >= -1e-12)) continue;
      for (int i = 1; i <= mesh; ++i) {
        f(i) = psi(i, 1, n) * psi(i, 1, m);
        if (rel == 2) f(i) += psi(i, 2, n) * psi(i, 2, m);
      }
      const int l = ll(n);
      // The radial function starts as r^(l+1), so the product starts as r^(2l+2); each factor r
      // below raises that power by one.
      const double s = int_0_inf_dr(f.view(), grid, mesh, 2 * l + 2);
      if (m != n) {
        out("(5x,'s(',a2,'/',a2,') =',f10.6)", el(n), el(m), s);
        continue;
      }
      // f is changed in place: after this loop it holds r psi^2 and after the next r^2 psi^2, so
      // the order of the three integrals matters.
      for (int i = 1; i <= mesh; ++i) f(i) *= grid.r(i);
      const double r1 = int_0_inf_dr(f.view(), grid, mesh, 2 * l + 3);
      for (int i = 1; i <= mesh; ++i) f(i) *= grid.r(i);
      const double r2 = int_0_inf_dr(f.view(), grid, mesh, 2 * l + 4);
      out("(5x,'s(',a2,'/',a2,') =',f10.6,2x, '<r> =',f9.4,2x,'<r2> =',f10.4,2x,'r(max) =',f9.4)",
          el(n), el(n), s, r1, r2, grid.r(ikmax(n)));
      if (rel == 2 && verbosity == "high") {
        for (int i = 1; i <= mesh; ++i) f(i) = psi(i, 1, n) * psi(i, 1, n);
        const double lc = int_0_inf_dr(f.view(), grid, mesh, 2 * l + 2);
        for (int i = 1; i <= mesh; ++i) f(i) = psi(i, 2, n) * psi(i, 2, n);
        const double sc = int_0_inf_dr(f.view(), grid, mesh, 2 * l + 2);
        out("(5x,\"LC norm =\",f12.8,\" + SC norm =\",f12.8,\" =\",f12.8 )", lc, sc, lc + sc);
        lc_charge += oc(n) * lc;
        sc_charge += oc(n) * sc;
      }
    }
  if (rel == 2 && verbosity == "high" && !noscf)
    out("(/,5x,\"LC charge =\",f12.8,\" + SC charge =\", f12.8,\" =\",f12.8)", lc_charge, sc_charge,
        lc_charge + sc_charge);
}

void wavefunction_files() {
  if (trim_trailing(file_wavefunctions).empty()) return;
  struct file_kind {
    std::string suffix;
    int spin;       // 0: every state
    int component;  // 1 large, 2 small
  };
  // Dirac files take states of either spin index and differ by component, while polarized files
  // split the states by isw. The suffix keeps the names apart.
  std::vector<file_kind> files;
  if (rel == 2) {
    files.push_back({"", 0, 1});
    if (lsmall) files.push_back({".small", 0, 2});
  } else if (nspin == 2) {
    files.push_back({".up", 1, 1});
    files.push_back({".dw", 2, 1});
  } else {
    files.push_back({"", 1, 1});
  }
  // At most one column per state, however many the input asks for.
  const int maxcol = std::clamp(max_out_wfc, 0, nwf);
  for (const file_kind& k : files) {
    farray<double, 2> dat(ndmx, std::max(maxcol, 1));
    farray<std::string, 1> labels(std::max(maxcol, 1));
    int ncol = 0;
    // Columns are filled from the last state back: with nwf 5 and maxcol 3 an unpolarized file
    // holds states 5, 4 and 3 in that order.
    for (int n = nwf; n >= 1 && ncol < maxcol; --n) {
      if (k.spin != 0 && isw(n) != k.spin) continue;
      ++ncol;
      labels(ncol) = el(n);
      for (int i = 1; i <= ndmx; ++i) dat(i, ncol) = psi(i, k.component, n);
    }
    write_wfcfile(std::string(trim_trailing(file_wavefunctions)) + k.suffix, dat.view(),
                  labels.view(), ncol);
  }
}

void charge_file() {
  if (trim_trailing(file_charge).empty()) return;
  int ios = 0;
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = std::string(trim_trailing(file_charge));
    spec.status = "unknown";
    ios = file_units::open(20, spec);
  }
  // The open status is shared before it is tested, so the ranks fail together instead of some
  // waiting for a rank that has stopped.
  mp::mp_bcast(ios, io_roles.run_io_rank, mp_world::run_comm);
  errore("write_results", "opening file" + std::string(trim_trailing(file_charge)), std::abs(ios));
  if (!io_roles.run_io) return;
  for (int i = 1; i <= grid.mesh; ++i) {
    if (lsd <= 0)
      edit::writef(20, "(2e20.9)", grid.r(i), rho(i, 1));
    else
      edit::writef(20, "(3e20.9)", grid.r(i), rho(i, 1), rho(i, 2));
  }
  file_units::close(20);
}

}  // namespace

// Reads what scf, elsd, elsd_highv, compute_relpert and esic left in the shared state, so it has
// to follow them. Without self-consistency the energies are skipped, since elsd has returned
// without setting them.
void write_results() {
  heading();
  if (rel == 2)
    eigenvalues_dirac();
  else
    eigenvalues_nonrel();
  if (relpert) relativistic_corrections();
  if (!noscf) energies();
  overlaps();
  wavefunction_files();
  charge_file();
  out("(/,5x,24('-'), ' End of All-electron run ',24('-'),/)");
}

}  // namespace sorvane
