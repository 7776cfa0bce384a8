// The transferability test driver: each test configuration installed on both sides, its
// all-electron atom, its pseudo-atom and the report; the all-electron states of configuration 1
// are the start of every later one.
#include <cmath>
#include <string>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/configurations.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

using namespace atomic_state;

namespace {

// prefix + tag + suffix, cut to the length of a file name.
std::string test_file_name(const std::string& tag, std::string_view suffix) {
  std::string name = std::string(trim_trailing(prefix)) + tag + std::string(suffix);
  if (name.size() > file_name_length) name.resize(file_name_length);
  return name;
}

// The radius of the outermost maximum of |psi(:, 1, m)|.
double outermost_maximum(int m) {
  int k = 2;
  for (int i = 2; i <= grid.mesh; ++i)
    if (std::abs(psi(i - 1, 1, m)) < std::abs(psi(i, 1, m))) k = i;
  return grid.r(k);
}

// Matching radii of test state n: those of the generation state of the same label, else from
// the outermost maximum of its all-electron function.
void set_test_radii(int n) {
  for (int p = 1; p <= nproj; ++p)
    if (els(p) == el_test(n) && (rcut(p) > 0.001 || rcutus(p) > 0.001)) {
      rcut_test(n) = rcut(p);
      rcutus_test(n) = rcutus(p);
      return;
    }
  const int m = ae_state_test(n);
  const double rmax = outermost_maximum(m);
  const int l = ll(m);
  const std::string& label = el(m);
  double f = 0.0, fus = 0.0;
  if (pseudotype == 1 || pseudotype == 2) {
    f = fus = (label == "6S" || label == "5S") ? 1.2 : 1.1;
  } else if (l == 0) {
    f = 1.6, fus = 1.7;
  } else if (l == 1) {
    if (label == "2P")
      f = 1.7, fus = 1.8;
    else
      f = 1.6, fus = 1.7;
  } else if (l == 2) {
    if (label == "3D")
      f = 2.5, fus = zed > 28.0 ? 3.4 : 3.0;
    else
      f = 2.0, fus = 2.2;
  } else {
    // No rule for l >= 3: the radii stay as they were, and a state pseudized without any would
    // be matched at the first grid points.
    if (oc_test(n) > 0.0 && (rcut_test(n) <= 0.001 || rcutus_test(n) <= 0.001))
      errore("run_test",
             "test state " + el_test(n) +
                 " has no generation state of the same label to take its matching radii from",
             n);
    return;
  }
  rcut_test(n) = f * rmax;
  rcutus_test(n) = fus * rmax;
}

}  // namespace

void save_ae(saved_ae_states& s, int mode) {
  auto copy = [mode](auto& state, auto& saved) {
    if (mode == 1)
      saved = state;
    else
      state = saved;
  };
  copy(nwf, s.nwf);
  copy(lsd, s.lsd);
  copy(nn, s.nn);
  copy(ll, s.ll);
  copy(jj, s.jj);
  copy(oc, s.oc);
  copy(isw, s.isw);
  copy(enl, s.enl);
  copy(psi, s.psi);
}

void set_conf(int iconf) {
  // 1. Spin layout.
  if (lsdts(iconf) == 1) {
    config_view c{el.view(), nn.view(), ll.view(), oc.view(), isw.view(), jj.view()};
    if (frozen_core && iconf > 1)
      occ_spin_tot(nwf, nwf_max, c, enl.view(), psi.view());
    else
      occ_spin(nwf, nwf_max, c);
    lsd = 1;
    nspin = 2;
  } else {
    lsd = 0;
    nspin = 1;
  }
  // 2, 3. The all-electron partners of the test states are valence, the rest core.
  for (int m = 1; m <= nwf; ++m) core_state(m) = true;
  for (int n = 1; n <= nwfts(iconf); ++n) {
    int found = 0;
    for (int m = 1; m <= nwf; ++m) {
      const bool same_channel =
          lsdts(iconf) == 1 ? isw(m) == iswts(n, iconf) : jj(m) == jjts(n, iconf);
      if (el(m) == elts(n, iconf) && same_channel) {
        core_state(m) = false;
        found = m;
      }
    }
    if (found == 0)
      errore("set_conf",
             "all electron wfc corresponding to pseudo-state " + elts(n, iconf) + " not found",
             iconf);
    ae_state_test(n) = found;
  }
  // 4. The configuration under test.
  for (int n = 1; n <= nwf_test; ++n) {
    el_test(n) = elts(n, iconf);
    nn_test(n) = nnts(n, iconf);
    ll_test(n) = llts(n, iconf);
    isw_test(n) = iswts(n, iconf);
    jj_test(n) = jjts(n, iconf);
    oc_test(n) = octs(n, iconf);
    oc(ae_state_test(n)) = octs(n, iconf);
  }
}

void run_test() {
  // 1. The test file stays open on the root for the whole loop.
  file_tests = test_file_name("", ".test");
  int ios = 0;
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = file_tests;
    spec.status = "unknown";
    spec.form = "formatted";
    ios = file_units::open(tests_unit, spec);
  }
  mp::mp_bcast(ios, io_roles.run_io_rank, mp_world::run_comm);
  errore("run_test", "opening file_tests", std::abs(ios));

  saved_ae_states saved;
  farray<bool, 1> core_copy = core_state;
  for (int iconf = 1; iconf <= nconf; ++iconf) {
    // 2.1 Radial file names, tagged by the configuration when there are several.
    std::string tag;
    if (nconf > 1) tag = iconf < 10 ? std::to_string(iconf) : "0";
    file_wavefunctions = test_file_name(tag, ".wfc");
    file_wavefunctionsps = test_file_name(tag, "ps.wfc");
    file_logder = test_file_name(tag, ".dlog");
    file_logderps = test_file_name(tag, "ps.dlog");
    // 2.2 - 2.6
    nwf_test = nwfts(iconf);
    if (iconf > 1) save_ae(saved, 2);
    core_copy = core_state;
    set_conf(iconf);
    all_electron(true, iconf);
    if (iconf == 1) {
      etot0 = etot;
      save_ae(saved, 1);
    }
    // 2.7 - 2.10
    for (int n = 1; n <= nwf_test; ++n) set_test_radii(n);
    run_pseudo();
    if (iconf == 1) etots0 = etots;
    write_resultsps();
    test_bessel();
  }
  // 3, 4.
  if (io_roles.run_io) file_units::close(tests_unit);
  if (use_paw_as_gipaw) core_state = core_copy;
}

}  // namespace sorvane
