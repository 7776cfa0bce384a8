// Spin and spin-orbit partners of the states of a configuration.
#include <algorithm>
#include <cmath>

#include "atomic/state/configurations.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// Walks the states present on entry and appends missing partners at the end, so an added state is
// not itself visited. An occupation above 2l+1 is cut to it: a p state with 4 electrons keeps 3
// and its partner gets 1. psi is touched only when enl is not empty.
void spin_partners(int& nwf, int nwfx, config_view c, std::string_view rname, fview<double, 1> enl,
                   fview<double, 3> psi) {
  const int n0 = nwf;
  const long limit = std::min<long>(nwfx, c.capacity());
  for (int i = 1; i <= n0; ++i) {
    const int l = c.ll(i);
    bool add = false;
    double occ_new = 0.0;
    if (c.oc(i) > 2 * l + 1) {
      for (int m = i + 1; m <= n0; ++m)
        if (c.el(m) == c.el(i)) errore(rname, "wrong occupations", 1);
      add = true;
      occ_new = c.oc(i) - (2 * l + 1);
      c.oc(i) = 2 * l + 1;
    } else {
      // The search covers the original n0 states. An added partner is empty, except that a
      // negative occupation is passed on unchanged.
      bool partner = false;
      for (int m = 1; m <= n0; ++m)
        if (m != i && c.el(m) == c.el(i)) partner = true;
      if (!partner) {
        add = true;
        occ_new = c.oc(i) < 0.0 ? c.oc(i) : 0.0;
      }
    }
    if (!add) continue;
    if (nwf + 1 > limit) errore(rname, "too many wavefunctions", 1);
    ++nwf;
    c.el(nwf) = c.el(i);
    c.nn(nwf) = c.nn(i);
    c.ll(nwf) = l;
    c.oc(nwf) = occ_new;
    c.isw(nwf) = c.isw(i) == 1 ? 2 : 1;
    c.jj(nwf) = c.jj(i);
    if (enl.size() > 0) {
      enl(nwf) = enl(i);
      for (long r = psi.lbound(1); r <= psi.ubound(1); ++r) psi(r, 1, nwf) = psi(r, 1, i);
    }
  }
}

// Inserts the j = l + 1/2 partner directly after its state, so both stay adjacent. States that
// already have a j are left alone, and an s state only gets j = 1/2 in place.
void spinorb_partners(int& nwf, int nwfx, config_view c, std::string_view rel_dist,
                      std::string_view rname, bool pseudo_states) {
  // The final number of states is fixed before anything moves: 3s and 3p without a j give 1 + 2 =
  // 3.
  int count = 0;
  for (int i = 1; i <= nwf; ++i) count += (c.ll(i) > 0 && std::abs(c.jj(i)) < 0.01) ? 2 : 1;
  const long limit = std::min<long>(nwfx, c.capacity());
  const std::string_view dist = rel_dist.substr(0, std::min<std::size_t>(rel_dist.size(), 20));
  const bool average =
      dist.starts_with("average") || dist.starts_with("AVERAGE") || dist.starts_with("Average");
  // Only the exact words, trailing blanks aside.
  const bool exact_average = average && dist.find_first_not_of(' ', 7) == std::string_view::npos;
  int n = nwf;
  for (int i = 1; i <= count; ++i) {
    if (i > n) break;
    const int l = c.ll(i);
    if (std::abs(c.jj(i)) >= 0.01) continue;
    if (l == 0) {
      c.jj(i) = 0.5;
      continue;
    }
    if (n + 1 > limit) errore(rname, "too many wfc", 1);
    ++n;
    // Runs from the top down so that no entry is overwritten before it has been moved up.
    for (int m = n; m > i + 1; --m) {
      c.el(m) = c.el(m - 1);
      c.nn(m) = c.nn(m - 1);
      c.ll(m) = c.ll(m - 1);
      c.oc(m) = c.oc(m - 1);
      c.isw(m) = c.isw(m - 1);
      c.jj(m) = c.jj(m - 1);
      if (pseudo_states) {
        c.enl(m) = c.enl(m - 1);
        c.rcut(m) = c.rcut(m - 1);
        c.rcutus(m) = c.rcutus(m - 1);
      }
    }
    const double h = c.oc(i);
    c.el(i + 1) = c.el(i);
    c.nn(i + 1) = c.nn(i);
    c.ll(i + 1) = l;
    c.isw(i + 1) = c.isw(i);
    c.jj(i) = l - 0.5;
    c.jj(i + 1) = l + 0.5;
    if (pseudo_states) {
      c.enl(i + 1) = c.enl(i);
      c.rcut(i + 1) = c.rcut(i);
      c.rcutus(i + 1) = c.rcutus(i);
    }
    // Outside pseudo states a negative occupation goes to both partners; oc(i) still holds it.
    if (!pseudo_states && h <= -0.001) {
      c.oc(i + 1) = h;
    } else if (exact_average) {
      // For l = 1 and h = 3 the lower j gets 3*2/6 = 1 and the upper 3*4/6 = 2.
      c.oc(i) = h * 2.0 * l / (2.0 * (2 * l + 1));
      c.oc(i + 1) = h * (2.0 * l + 2.0) / (2.0 * (2 * l + 1));
    } else {
      // The lower j holds at most 2l electrons: for l = 1 and h = 3 it takes 2 and leaves 1.
      c.oc(i) = std::min(h, 2.0 * l);
      c.oc(i + 1) = std::max(h - std::min(h, 2.0 * l), 0.0);
    }
    ++i;  // the scan goes on after the new state
  }
  nwf = count;
}

}  // namespace

void occ_spin(int& nwf, int nwfx, config_view c) {
  spin_partners(nwf, nwfx, c, "occ_spin", {}, {});
}

void occ_spin_tot(int& nwf, int nwfx, config_view c, fview<double, 1> enl, fview<double, 3> psi) {
  spin_partners(nwf, nwfx, c, "occ_spin_tot", enl, psi);
}

void occ_spinorb(int& nwf, int nwfx, config_view c, std::string_view rel_dist) {
  spinorb_partners(nwf, nwfx, c, rel_dist, "occ_spinorb", false);
}

void occ_spinorbps(int& nwf, int nwfx, config_view c, std::string_view rel_dist) {
  spinorb_partners(nwf, nwfx, c, rel_dist, "occ_spinorbps", true);
}

}  // namespace sorvane
