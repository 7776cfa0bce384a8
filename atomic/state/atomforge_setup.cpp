/*
 * Checks the chosen functional against the run, then fills the state that later steps read: the
 * Legendre table, the links from test and generation states to all-electron states, the core flags
 * and the output names. How far the linking goes depends on iswitch: up to 2 there is none, at 4
 * only test states are linked, and otherwise the generation states and the local channel follow.
 * set_rc_rv belongs after the all-electron solution, since it needs psi, and uses the core flags
 * to divide the density between rhoc and rhov.
 */
#include "atomic/state/atomforge_setup.hpp"

#include <cmath>
#include <string>

#include "atomic/state/atomic_state.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "xc/funct.hpp"

namespace sorvane {

using namespace atomic_state;

void set_sl3(farray<double, 3>& sl3, int lmax) {
  // The Legendre recursion in b raises c by one per step, so the work table runs c up to 4 lmax:
  // every entry with indices up to 2 lmax then comes out exact, whatever a + b + c.
  const int L = 2 * lmax;
  farray<double, 3> w({0, L}, {0, L}, {0, 2 * L});
  // Outside the table the integral counts as zero: b - 2 is -1 at b = 1, and c + 1 reaches 2 L + 1
  // at a = b = L, c = 2 L.
  auto at = [&](int a, int b, int c) { return (b < 0 || c < 0 || c > 2 * L) ? 0.0 : w(a, b, c); };
  for (int a = 0; a <= L; ++a) {
    // The seeds come from orthogonality: with one index 0 the integral is 2 / (2 a + 1) when the
    // other two agree and zero otherwise.
    w(a, 0, a) = 2.0 / (2 * a + 1);
    if (a <= L) w(a, a, 0) = 2.0 / (2 * a + 1);
    for (int b = 1; b <= L; ++b) {
      for (int c = (a == b ? 1 : std::abs(a - b)); c <= a + b; ++c) {
        // Lowers b with the recursion for P_b, after writing x P_c through P_(c+1) and P_(c-1).
        // For a = b = 1, c = 2 this gives (3 * 0 + 2 * 2/3) / 5 = 4/15. Entries outside the
        // triangle |a-b| to a+b are not assigned, so a new farray has to start at zero.
        w(a, b, c) = (2.0 * b - 1.0) / b *
                         ((c + 1) * at(a, b - 1, c + 1) + c * at(a, b - 1, c - 1)) / (2 * c + 1) -
                     (b - 1.0) / b * at(a, b - 2, c);
      }
    }
  }
  sl3 = farray<double, 3>({0, L}, {0, L}, {0, L});
  for (int a = 0; a <= L; ++a)
    for (int b = 0; b <= L; ++b)
      for (int c = 0; c <= L; ++c) sl3(a, b, c) = w(a, b, c);
}

namespace {

// prefix + suffix, refused (never cut) when longer than a file name may be.
std::string output_name(std::string_view var, std::string_view suffix) {
  std::string name = std::string(trim_trailing(prefix)) + std::string(suffix);
  if (name.size() > file_name_length)
    errore("atomforge_setup", std::string(var) + " is longer than 256 characters", 1);
  return name;
}

}  // namespace

void atomforge_setup() {
  static constexpr std::string_view rname = "atomforge_setup";
  // 1. The functional against the run.
  if (funct::dft_is_meta()) {
    if (rel >= 2) errore(rname, "meta-GGA not implemented for fully-relativistic case", 1);
    if (lsd == 1) errore(rname, "meta-GGA not implemented for LSDA", 2);
    if (iswitch >= 2) errore(rname, "meta-GGA implemented only for all-electron case", 3);
  }
  if (funct::get_iexch() == 5) errore(rname, "HF not implemented yet", 1);
  if (funct::get_iexch() == 4) {
    if (iswitch >= 2) errore(rname, "OEP is implemented only for all-electron calc.", 1);
    if (rel >= 1) errore(rname, "OEP is implemented only for non-relativistic calc.", 1);
    // Started only once both OEP restrictions have passed; reset clears exx_started, so a later
    // run in the same process comes through here again.
    funct::start_exx();
  }
  if (funct::dft_is_nonlocc()) errore(rname, "non-local functionals not implemented yet", 1);

  // 2.
  set_sl3(sl3, lmaxx);

  if (iswitch <= 2) {
    new_state.fill(false);
  } else {
    // 4. Each test state to its all-electron state.
    for (int nc = 1; nc <= nconf; ++nc) {
      for (int f = 1; f <= nwfts(nc); ++f) {
        ae_state_ts(f, nc) = 0;
        for (int m = 1; m <= nwf; ++m) {
          const bool same_label = el(m) == elts(f, nc);
          // With lsd 1 the spin decides, otherwise j. The card readers leave jj at 0 unless rel is
          // 2, so then the label alone selects the state. The loop has no break: the last match
          // stands.
          const bool same_channel =
              lsd == 1 ? isw(m) == iswts(f, nc) : std::abs(jj(m) - jjts(f, nc)) < 1e-7;
          if (same_label && same_channel) ae_state_ts(f, nc) = m;
        }
        if (ae_state_ts(f, nc) == 0)
          errore(rname,
                 "all electron wfc corresponding to pseudo-state " + elts(f, nc) + " not found",
                 nc);
      }
    }
    if (iswitch == 4) {
      new_state.fill(false);
    } else {
      // 6.1 Test configuration 1 is the one under test.
      nwf_test = nwfts(1);
      for (int f = 1; f <= nwfs_max; ++f) {
        el_test(f) = elts(f, 1);
        nn_test(f) = nnts(f, 1);
        ll_test(f) = llts(f, 1);
        isw_test(f) = iswts(f, 1);
        jj_test(f) = jjts(f, 1);
        oc_test(f) = octs(f, 1);
        ae_state_test(f) = ae_state_ts(f, 1);
      }
      // 6.2, 6.3 Generation states to all-electron states; the rest is core.
      new_state.fill(false);
      isws.fill(1);
      // Every all-electron state starts as core and each generation state takes its partner out,
      // so whatever is left unclaimed counts as core in set_rc_rv.
      for (int m = 1; m <= nwf; ++m) core_state(m) = true;
      for (int n = 1; n <= nwfs; ++n) {
        ae_state(n) = 0;
        // With rel 2 the two j values must be exactly equal, while the test states above are
        // matched within 1e-7.
        for (int m = 1; m <= nwf; ++m)
          if (el(m) == els(n) && (rel != 2 || jj(m) == jjs(n))) ae_state(n) = m;
        if (ae_state(n) == 0) errore(rname, "no all electron for this ps", n);
        core_state(ae_state(n)) = false;
        // A nonzero enls marks the state as new, which exempts it from the occupation comparison
        // in 6.5.
        if (enls(n) != 0.0) new_state(n) = true;
      }
      // 6.4 The local channel.
      if (lloc < 0) {
        loc_state = -1;
        nproj = nwfs;
      } else if (rel != 2 || lloc == 0) {
        loc_state = nwfs;
        nproj = nwfs - 1;
        if (lls(nwfs) != lloc)
          errore(rname,
                 rel != 2 ? "mismatch between lloc and l of the wavefunction chosen for local "
                            "potential"
                          : "mismatch between lloc and l of spin-orbit split wfc chosen for local "
                            "potential",
                 std::max(loc_state, 1));
      } else {
        // With spin-orbit and lloc > 0 the local channel is a pair of j partners, which must be
        // the last two states. With nwfs = 6, loc_state is 5 and nproj is 4.
        loc_state = nwfs - 1;
        nproj = nwfs - 2;
        if (loc_state < 1 || lls(nwfs) != lloc || lls(nwfs - 1) != lloc)
          errore(rname,
                 "mismatch between lloc and l of spin-orbit split wfc chosen for local potential",
                 std::max(loc_state, 1));
      }
      if (lpaw && loc_state > 0) {
        double occ = ocs(loc_state);
        if (rel == 2 && lloc > 0) occ += ocs(loc_state + 1);
        if (occ > 0.0)
          errore(rname, "Paw generation with electronsin the local channel is not available", 1);
      }
      // 6.5
      for (int n = 1; n <= nwfs; ++n)
        if (!new_state(n) && std::abs(oc(ae_state(n)) - ocs(n)) > 1e-8)
          errore(rname, "mismatched all-electron/pseudo occupations", n);
    }
  }

  // 7. Accumulators cleared for every run.
  vxt.fill(0.0);
  vtau.fill(0.0);
  tau.fill(0.0);
  etot0 = etots0 = 0.0;
  enl.fill(0.0);

  // 8. Output names.
  file_wavefunctions = output_name("file_wavefunctions", ".wfc");
  file_wavefunctionsps = output_name("file_wavefunctionsps", "ps.wfc");
  file_logder = output_name("file_logder", ".dlog");
  file_logderps = output_name("file_logderps", "ps.dlog");
  file_pwe = output_name("file_pwe", ".pwe");
}

void set_rc_rv() {
  rhoc.fill(0.0);
  rhov.fill(0.0);
  for (int i = 1; i <= grid.mesh; ++i) {
    for (int n = 1; n <= nwf; ++n) {
      // Empty states and those with negative occupation add nothing to either density.
      if (oc(n) <= 0.0) continue;
      double d = psi(i, 1, n) * psi(i, 1, n);
      if (rel == 2) d += psi(i, 2, n) * psi(i, 2, n);
      // Core states of both spins go into the single rhoc, while the others are kept apart by isw.
      if (core_state(n))
        rhoc(i) += oc(n) * d;
      else
        rhov(i, isw(n)) += oc(n) * d;
    }
  }
}

}  // namespace sorvane
