/*
 * Gives the spin components of spin-angle functions, builds the spin blocks of the augmentation
 * integrals, and averages j = l +- 1/2 pairs into single channels. `spinor` and `sph_ind` take the
 * same labels and are meant to be used together, one for the coefficient and one for the harmonic
 * it multiplies. The averaging rewrites the species' records in place: pairs are merged towards
 * the front of the arrays and the counts shrink, so it relies on both members of a pair being
 * neighbours.
 */
#include "pseudo/spin_orbit.hpp"

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/list_io.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::spin_orbit {

namespace {

bool is_j_plus(int l, double j) { return std::abs(j - l - 0.5) < 1.0e-8; }
bool is_j_minus(int l, double j) { return std::abs(j - l + 0.5) < 1.0e-8; }

// The label range has 2l + 2 values, enough for j = l + 1/2; for l = 1 it is -2..1. The smaller j
// = l - 1/2 set is narrowed by the callers.
void check_spin_and_label(const char* routine, int l, int m, int spin) {
  if (spin != 1 && spin != 2) errore(routine, "spin direction unknown", 1);
  if (m < -l - 1 || m > l) errore(routine, "m not allowed", 1);
}

}  // namespace

double spinor(int l, double j, int m, int spin) {
  check_spin_and_label("spinor", l, m, spin);
  const double d = 1.0 / (2 * l + 1);
  // The squares of the two components add up to 1: l = 1, m = 0 gives sqrt(2/3) up and sqrt(1/3)
  // down. At the ends of the range one component vanishes, up at m = -l - 1 and down at m = l.
  if (is_j_plus(l, j)) return spin == 1 ? std::sqrt((l + m + 1) * d) : std::sqrt((l - m) * d);
  if (is_j_minus(l, j)) {
    // Besides marking labels without a state, this keeps the square roots real: l = 1, m = -2
    // would give l + m = -1 below.
    if (m < 1 - l) return 0.0;
    // The minus sign makes this function orthogonal to the j = l + 1/2 one of equal m_j. For l =
    // 1, m_j = 1/2 the pairs are (sqrt(2/3), sqrt(1/3)) at m = 0 there and (sqrt(1/3), -sqrt(2/3))
    // at m = 1 here.
    return spin == 1 ? std::sqrt((l - m + 1) * d) : -std::sqrt((l + m) * d);
  }
  errore("spinor", "j and l not compatible", 1);
  return 0.0;
}

int sph_ind(int l, double j, int m, int spin) {
  check_spin_and_label("sph_ind", l, m, spin);
  int r = 0;
  if (is_j_plus(l, j)) {
    r = spin == 1 ? m : m + 1;
  } else if (is_j_minus(l, j)) {
    if (m < 1 - l) return 0;
    r = spin == 1 ? m - 1 : m;
  } else {
    listio::writel(io_roles.out_unit, l, j);
    errore("sph_ind", "l and j not compatible", 1);
  }
  // 0 is also a valid index, so the result alone does not tell that a harmonic is absent. `spinor`
  // is zero in exactly those cases, for example l = 1, j = 3/2, m = -2, spin up, so a product with
  // it drops the term.
  return (r < -l || r > l) ? 0 : r;
}

void transform_qq_so(fview<const std::complex<double>, 3> q, fview<std::complex<double>, 4> q_so,
                     bool lspinorb) {
  const int ntyp = ions_base::nsp;
  const int nhm = uspp_param::nh_max;
  // The whole table is cleared, including the entries beyond a species' nh, so species skipped
  // below keep zero blocks.
  for (int nt = 1; nt <= ntyp; ++nt)
    for (int ijs = 1; ijs <= 4; ++ijs)
      for (int jh = 1; jh <= nhm; ++jh)
        for (int ih = 1; ih <= nhm; ++ih) q_so(ih, jh, ijs, nt) = 0.0;
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    if (!upf.is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt);
    if (upf.has_so) {
      for (int is1 = 1; is1 <= 2; ++is1)
        for (int is2 = 1; is2 <= 2; ++is2) {
          const int ijs = 2 * (is1 - 1) + is2;
          for (int lh = 1; lh <= nh; ++lh)
            for (int kh = 1; kh <= nh; ++kh) {
              // A matrix product fcoef * q * fcoef for each spin block. q carries no spin, so the
              // two factors share one intermediate spin `is`.
              std::complex<double> s = 0.0;
              for (int jh = 1; jh <= nh; ++jh)
                for (int ih = 1; ih <= nh; ++ih)
                  for (int is = 1; is <= 2; ++is)
                    s += q(ih, jh, nt) * fcoef(kh, ih, is1, is, nt) * fcoef(jh, lh, is, is2, nt);
              q_so(kh, lh, ijs, nt) += s;
            }
        }
    } else if (lspinorb) {
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh)
          for (int ijs : {1, 4}) {
            // Only q with ih <= jh is read and the other triangle is filled from it. Blocks 1 and
            // 4 are up-up and down-down; 2 and 3 stay zero.
            q_so(ih, jh, ijs, nt) = q(ih, jh, nt);
            q_so(jh, ih, ijs, nt) = q(ih, jh, nt);
          }
    }
  }
}

namespace {

// Copies of the per-wavefunction fields that move with a compacted wavefunction.
template <class A>
auto snapshot(const A& a) {
  using T = std::remove_cvref_t<decltype(*a.data())>;
  // Owns its values, so entries overwritten during the compaction can still be read from it. An
  // array of size zero gives an empty vector, which `move_entry` then skips.
  std::vector<T> v(a.data(), a.data() + a.size());
  return v;
}
template <class A, class V>
void move_entry(const A& a, const V& old, int to, int from) {
  if (a.allocated() && static_cast<std::size_t>(from) <= old.size()) a(to) = old[from - 1];
}

// The j-averaged projectors of one species.
void average_projectors(int nt, int mesh) {
  auto& upf = uspp_param::upf(nt);
  const int nbeta = upf.number_of_proj;
  int count = 0;
  for (int nb = 1; nb <= nbeta; ++nb) {
    const int l = upf.lll(nb);
    // Counts every l = 0 projector and one member of each pair, the one that is not j = l + 1/2: l
    // = 0, 1, 1 gives 2.
    if (l == 0 || std::abs(upf.jjj(nb) - l - 0.5) >= 1.0e-7) ++count;
  }
  upf.number_of_proj = nbeta < 1 ? 0 : count;
  // `nb` is the next slot to write and `read` the next projector to take. `nb` never passes
  // `read`, so no projector is overwritten before it has been used.
  int nb = 1, read = 1;
  std::vector<double> bplus(static_cast<std::size_t>(mesh)), bminus(bplus.size());
  while (read <= nbeta) {
    const int l = upf.lll(read);
    if (l == 0) {
      for (int ir = 1; ir <= mesh; ++ir) upf.beta(ir, nb) = upf.beta(ir, read);
      upf.dij(nb, nb) = upf.dij(read, read);
      upf.lll(nb) = 0;
      ++nb;
      ++read;
      continue;
    }
    if (read + 1 > nbeta) errore("average_pp", "wrong beta functions", 2);
    int plus = read, minus = read + 1;
    // The two members may come in either order; `plus` and `minus` record which is which, and a
    // neighbour with the wrong j stops the run.
    if (std::abs(upf.jjj(read) - l + 0.5) >= 1.0e-7) {
      if (std::abs(upf.jjj(read + 1) - l + 0.5) > 1.0e-7)
        errore("average_pp", "wrong beta functions", 2);
    } else {
      plus = read + 1;
      minus = read;
      if (std::abs(upf.jjj(read + 1) - l - 0.5) > 1.0e-7)
        errore("average_pp", "wrong beta functions", 1);
    }
    const double dp = upf.dij(plus, plus), dm = upf.dij(minus, minus);
    // Weights are the shares of the 2l + 2 and 2l states in the shell. With l = 1, dp = 3, dm = 6
    // the average is (2 * 3 + 1 * 6) / 3 = 4.
    const double d = ((l + 1.0) * dp + l * dm) / (2 * l + 1);
    double wp = 1.0, wm = 1.0;
    // Without a D to weigh by (zero average, or a vanishing channel pair) the plain average.
    if (std::abs(d) > 1.0e-12 * std::max(std::abs(dp), std::abs(dm))) {
      // A negative ratio would go into the square roots below.
      if (dp / d < 0.0 || dm / d < 0.0)
        errore("average_pp", "j channels with D of opposite signs cannot be averaged", nt);
      // Scaling a channel by sqrt(D_j / D) lets it keep its own strength under the common D, since
      // wp * wp * d = dp. In the example above wp = sqrt(0.75) and wm = sqrt(1.5).
      wp = std::sqrt(dp / d);
      wm = std::sqrt(dm / d);
    }
    // Both channels are copied out first because column nb may be one of the two being averaged.
    for (int ir = 1; ir <= mesh; ++ir) {
      bplus[ir - 1] = upf.beta(ir, plus);
      bminus[ir - 1] = upf.beta(ir, minus);
    }
    for (int ir = 1; ir <= mesh; ++ir)
      upf.beta(ir, nb) = ((l + 1.0) * wp * bplus[ir - 1] + l * wm * bminus[ir - 1]) / (2 * l + 1);
    upf.dij(nb, nb) = d;
    upf.lll(nb) = l;
    ++nb;
    read += 2;
  }
}

// The j-averaged atomic wavefunctions of one species; the occupation, label and other fields of
// each wavefunction move with it.
void average_wavefunctions(int nt, int mesh) {
  auto& upf = uspp_param::upf(nt);
  const int nwfc = upf.number_of_wfc;
  int count = 0;
  for (int nb = 1; nb <= nwfc; ++nb) {
    const int l = upf.lchi(nb);
    if (l == 0 || std::abs(upf.jchi(nb) - l - 0.5) >= 1.0e-7) ++count;
  }
  // Taken before any entry moves; the occupation sum further down also depends on the old values.
  const auto oc = snapshot(upf.oc);
  const auto label = snapshot(upf.chi_label);
  const auto nchi = snapshot(upf.nchi);
  const auto energy = snapshot(upf.pseudo_energy);
  const auto rcut = snapshot(upf.chi_rcut);
  const auto rcut_us = snapshot(upf.chi_rcut_us);
  auto move_fields = [&](int to, int from) {
    move_entry(upf.oc, oc, to, from);
    move_entry(upf.chi_label, label, to, from);
    move_entry(upf.nchi, nchi, to, from);
    move_entry(upf.pseudo_energy, energy, to, from);
    move_entry(upf.chi_rcut, rcut, to, from);
    move_entry(upf.chi_rcut_us, rcut_us, to, from);
  };
  upf.number_of_wfc = nwfc < 1 ? 0 : count;
  int nb = 1, read = 1;
  std::vector<double> cplus(static_cast<std::size_t>(mesh)), cminus(cplus.size());
  while (read <= nwfc) {
    const int l = upf.lchi(read);
    if (l == 0) {
      for (int ir = 1; ir <= mesh; ++ir) upf.chi(ir, nb) = upf.chi(ir, read);
      upf.lchi(nb) = 0;
      move_fields(nb, read);
      ++nb;
      ++read;
      continue;
    }
    if (read + 1 > nwfc) errore("average_pp", "wrong chi functions", 4);
    int plus = read, minus = read + 1;
    if (std::abs(upf.jchi(read) - l + 0.5) >= 1.0e-7) {
      if (std::abs(upf.jchi(read + 1) - l + 0.5) > 1.0e-7)
        errore("average_pp", "wrong chi functions", 4);
    } else {
      plus = read + 1;
      minus = read;
      if (std::abs(upf.jchi(read + 1) - l - 0.5) > 1.0e-7)
        errore("average_pp", "wrong chi functions", 3);
    }
    for (int ir = 1; ir <= mesh; ++ir) {
      cplus[ir - 1] = upf.chi(ir, plus);
      cminus[ir - 1] = upf.chi(ir, minus);
    }
    // Weighted by the number of states alone; unlike the projectors, no D enters.
    for (int ir = 1; ir <= mesh; ++ir)
      upf.chi(ir, nb) = ((l + 1.0) * cplus[ir - 1] + l * cminus[ir - 1]) / (2 * l + 1);
    upf.lchi(nb) = l;
    // The pair holds the occupation of the whole shell.
    move_fields(nb, read);
    // Uses the snapshot, as `move_fields` may already have changed one of the two entries:
    // occupations 2 and 4 give 6. If either is negative, the value of the first member stays.
    if (upf.oc.allocated() && oc[plus - 1] >= 0.0 && oc[minus - 1] >= 0.0)
      upf.oc(nb) = oc[plus - 1] + oc[minus - 1];
    ++nb;
    read += 2;
  }
}

}  // namespace

void average_pp(int ntyp) {
  for (int nt = 1; nt <= ntyp; ++nt) {
    auto& upf = uspp_param::upf(nt);
    if (!upf.has_so) continue;
    if (upf.is_ultrasoft) errore("average_pp", "FR-PP please use lspinorb=.true.", 1);
    // The grid table's point count is preferred when it has an entry for this species; otherwise
    // the record's own mesh size is used.
    const int mesh = read_pseudo_mod::rgrid.allocated() &&
                             read_pseudo_mod::rgrid.size() >= static_cast<std::size_t>(nt)
                         ? read_pseudo_mod::rgrid(nt).mesh
                         : upf.mesh_size;
    average_projectors(nt, mesh);
    average_wavefunctions(nt, mesh);
  }
  // With the flags cleared, a second call finds nothing to average and leaves the records alone.
  for (int nt = 1; nt <= ntyp; ++nt) uspp_param::upf(nt).has_so = false;
}

}  // namespace sorvane::spin_orbit
