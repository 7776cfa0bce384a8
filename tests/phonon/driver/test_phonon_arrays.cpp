// The (k, k+q) list of a band calculation, the arrays of a q point over a two-point q list
// (Gamma, then a general q), the run's bookkeeping arrays and the saved input values.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/allocate_phq.hpp"
#include "phonon/driver/ph_driver.hpp"
#include "phonon/driver/phcom.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;

namespace {

// The defaults are what a caller sees when nothing stopped: routine "none", an empty message and
// code 0, so comparing with an expected message simply fails.
struct stop_facts {
  std::string routine = "none", message;
  int code = 0;
};
// Works only while throwing_fatal_stop_handler is installed, since that is what delivers a fatal
// stop as fatal_stop_error. Other exceptions pass through to the test.
stop_facts stop_of(const std::function<void()>& f) {
  stop_facts s;
  try {
    f();
  } catch (const fatal_stop_error& e) {
    s = {e.info.routine, e.info.message, e.info.code};
  }
  return s;
}

// The settings and arrays are globals that outlive a test, so SetUp assigns the ones the tests
// rely on afresh and TearDown frees the arrays again.
class PhononArrays : public testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    // A small collinear run: 2 atoms of one species, 4 bands, 4 k points in the pool.
    ions_base::nat = 2, ions_base::nsp = 1;
    band_set::nbnd = 4;
    kpoint_basis::npwx = 10;
    noncollin_module::noncolin = false, noncollin_module::npol = 1;
    noncollin_module::lspinorb = false;
    spin_layout::nspin = 1, spin_layout::nspin_mag = 1;
    gvect::ngm = 20;
    fft_base::dfft_dense.nnr = 30;
    kpoint_set::nkstot = 4;
    uspp::nkb = 8, uspp::okvan = false;
    uspp_param::nh_max = 4;
    paw_variables::paw_enabled = false;
    control_flags::gamma_only = false;
    freq_ph::nfreq = 1;
    el_phon::elph = false;
    // npwx = 10 plane waves by nbnd = 4 bands. These must exist before allocate_phq, which at
    // Gamma points evc_kq and igkq at them instead of creating its own.
    wavefunctions_module::evc.allocate({1, 10}, {1, 4});
    kpoint_basis::igk.allocate({1, 10});
  }
  void TearDown() override {
    // Runs even when the test already cleaned up or stopped half way, so it depends on
    // deallocate_phq accepting a state with nothing left to free. It comes before evc and igk go,
    // because evc_kq and igkq may still point at them.
    deallocate_phq();
    deallocate_part();
    // clean_input_variables stops fatally when nothing is saved, hence the guard.
    if (save_ph::atomo_save.allocated()) save_ph::clean_input_variables();
    wavefunctions_module::evc.deallocate();
    kpoint_basis::igk.deallocate();
    // Reset last, so that a fatal stop during the clean-up above still arrives as an exception.
    set_fatal_stop_handler({});
  }
};

}  // namespace

TEST(SetKplusq, PairsWithZeroWeightsAndTheUnchangedCases) {
  struct row {
    std::array<double, 3> xq;
    int nks, capacity;
    bool doubled;
  };
  // Doubling needs a capacity of 2 nks. The second row has only 3 places for 3 points and must
  // still pass, because q = 0 adds none. The small values bracket the threshold per component:
  // 1e-13 counts as zero, 2e-12 does not.
  const row table[] = {
      {{0.0, 0.0, 0.0}, 3, 6, false},       // q = 0
      {{0.0, 0.0, 0.0}, 3, 3, false},       // q = 0 with too small a capacity
      {{1e-13, -1e-13, 0.0}, 3, 6, false},  // below the threshold
      {{0.5, -0.25, 1.0}, 3, 6, true},      // exactly enough room
      {{0.0, 0.0, 2e-12}, 1, 7, true},      // one component above the threshold
  };
  for (const row& r : table) {
    SCOPED_TRACE(testing::Message() << r.xq[0] << " " << r.xq[2] << " nks " << r.nks);
    farray<double, 2> xk(3, r.capacity);
    farray<double, 1> wk(r.capacity);
    // Every coordinate and weight is distinct (point 2 is 0.21, 0.22, 0.23 with weight 0.25), so a
    // swapped point or component shows up.
    for (int ik = 1; ik <= r.nks; ++ik) {
      for (int i = 1; i <= 3; ++i) xk(i, ik) = 0.1 * ik + 0.01 * i;
      wk(ik) = 0.5 / ik;
    }
    const farray<double, 2> xk0 = xk;
    const farray<double, 1> wk0 = wk;
    int nks = r.nks;
    set_kplusq(xk.view(), wk.view(), r.xq, nks, r.capacity);
    if (!r.doubled) {
      EXPECT_EQ(nks, r.nks);
      // Runs to the capacity rather than nks, so a write into the unused places is caught as well.
      for (int ik = 1; ik <= r.capacity; ++ik) {
        EXPECT_EQ(wk(ik), wk0(ik));
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(xk(i, ik), xk0(i, ik));
      }
      continue;
    }
    ASSERT_EQ(nks, 2 * r.nks);
    // The list is expanded in place: point ik moves to 2 ik - 1 and its k+q partner follows with
    // zero weight, leaving weighted sums unchanged. With the fourth row, point 2 lands in column 3
    // and column 4 becomes (0.71, -0.03, 1.23).
    for (int ik = 1; ik <= r.nks; ++ik) {
      EXPECT_EQ(wk(2 * ik - 1), wk0(ik));
      EXPECT_EQ(wk(2 * ik), 0.0);
      for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(xk(i, 2 * ik - 1), xk0(i, ik));
        EXPECT_DOUBLE_EQ(xk(i, 2 * ik), xk0(i, ik) + r.xq[i - 1]);
      }
    }
  }
}

// Three points need 6 places and there are 5, one short. The stop must leave nks at 3.
TEST(SetKplusq, TooSmallACapacity) {
  // No fixture here, so the test installs and removes the handler itself.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  farray<double, 2> xk(3, 5);
  farray<double, 1> wk(5);
  int nks = 3;
  const stop_facts s = stop_of([&] { set_kplusq(xk.view(), wk.view(), {0.0, 0.5, 0.0}, nks, 5); });
  set_fatal_stop_handler({});
  EXPECT_EQ(s.routine, "set_kplusq");
  EXPECT_EQ(s.message, "too many k points");
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(nks, 3);
}

// Two q points: Gamma shares the bands of k, a general q has its own; between them every array
// is freed, and a second creation without the clean-up is refused by name.
TEST_F(PhononArrays, TwoQPointsNormConserving) {
  qpoint::lgamma = true;
  // At Gamma k+q is k, so each of the 4 k points of the pool counts; the general q below has 2,
  // one for each (k, k+q) pair.
  qpoint::nksq = 4;
  allocate_phq();
  EXPECT_EQ(eqv::evc_kq, &wavefunctions_module::evc);
  EXPECT_EQ(eqv::igkq, &kpoint_basis::igk);
  EXPECT_FALSE(eqv::evc_kq_storage.allocated());
  // The expected sizes follow from SetUp: 10 = npwx npol, 4 = nbnd, 30 = nnr, and 6 = 3 nat
  // displacement patterns.
  EXPECT_EQ(eqv::dvpsi.ubound(1), 10);
  EXPECT_EQ(eqv::dvpsi.ubound(2), 4);
  EXPECT_EQ(eqv::dmuxc.ubound(1), 30);
  EXPECT_EQ(eqv::eprec.ubound(2), 4);
  EXPECT_EQ(modes::u.ubound(1), 6);
  EXPECT_EQ(qpoint::xk_col.ubound(2), 4);
  EXPECT_EQ(modes::name_rap_mode(6), std::string(15, ' '));
  EXPECT_TRUE(ramanm::ramtns.allocated() && freq_ph::polar.allocated() &&
              efield_mod::zstarue0.allocated());
  // A norm-conserving run has no ultrasoft arrays.
  EXPECT_FALSE(phus::int1.allocated() || phus::int2.allocated() || phus::alphasum.allocated() ||
               units_ph::this_dvkb3_is_on_file.allocated());
  EXPECT_FALSE(el_phon::el_ph_mat.allocated());
  // Fatal assertions, because the lines below index element 4. Each entry holds nkb = 8 projectors
  // by 4 bands.
  ASSERT_EQ(phus::becp1.ubound(1), 4);
  ASSERT_EQ(phus::alphap.ubound(2), 4);
  EXPECT_EQ(phus::becp1(4).k.ubound(1), 8);
  EXPECT_EQ(phus::becp1(4).k.ubound(2), 4);
  EXPECT_EQ(phus::alphap(3, 4).k.ubound(1), 8);
  EXPECT_TRUE(becmod::is_allocated_bec_type(phus::bec_work));

  // The refusal names evc_kq although its own storage was not allocated at Gamma; there it is only
  // a pointer to evc.
  const stop_facts twice = stop_of(allocate_phq);
  EXPECT_EQ(twice.routine, "allocate_phq");
  EXPECT_EQ(twice.message, "evc_kq is already allocated");

  deallocate_phq();
  // The pointer is cleared but its target is kept, since at Gamma evc_kq does not own the bands.
  EXPECT_EQ(eqv::evc_kq, nullptr);
  EXPECT_TRUE(wavefunctions_module::evc.allocated());  // the bands of k stay
  EXPECT_TRUE(kpoint_basis::igk.allocated());
  EXPECT_FALSE(eqv::dvpsi.allocated() || modes::u.allocated() || phus::becp1.allocated() ||
               ramanm::ramtns.allocated());
  EXPECT_FALSE(becmod::is_allocated_bec_type(phus::bec_work));

  qpoint::lgamma = false;
  qpoint::nksq = 2;
  allocate_phq();
  EXPECT_EQ(eqv::evc_kq, &eqv::evc_kq_storage);
  EXPECT_EQ(eqv::igkq, &eqv::igkq_storage);
  EXPECT_EQ(eqv::evc_kq->ubound(1), 10);
  EXPECT_EQ(eqv::evc_kq->ubound(2), 4);
  EXPECT_EQ(phus::becp1.ubound(1), 2);
  // Arrays the later stages of a q point create are freed with the rest.
  qpoint::ikks.allocate({1, 2});
  // The extents match this run: npertx = 3 perturbations, nh_max = 4, 2 atoms and one magnetic
  // component.
  modes::npertx = 3;
  allocate_pert();
  phus::int3.allocate({1, 4}, {1, 4}, {1, 2}, {1, 1}, {1, 3});
  // Small sizes are enough, as only the allocation status is checked afterwards.
  gc_lr::dvxc_rr.allocate(3, 1, 1);
  gc_lr::grho.allocate(3, 3, 1);
  gc_lr::segni.allocate(3);
  gc_lr::vsgga.allocate(3);
  deallocate_phq();
  EXPECT_FALSE(eqv::evc_kq_storage.allocated() || qpoint::ikks.allocated() ||
               modes::rep_sym.allocated() || modes::rep_sym_minus_q.allocated() ||
               phus::int3.allocated());
  // The gradient-correction kernels too: the next q point sets them up again.
  EXPECT_FALSE(gc_lr::dvxc_rr.allocated() || gc_lr::grho.allocated() || gc_lr::segni.allocated() ||
               gc_lr::vsgga.allocated());
  deallocate_phq();  // a second clean-up frees nothing twice
}

TEST_F(PhononArrays, UltrasoftPawSpinOrbitAndElectronPhonon) {
  struct row {
    bool paw, noncolin, lspinorb, elph;
  };
  // Each row sets its flags before allocate_phq, which chooses the arrays from them, and frees
  // everything at the end; otherwise the next row would be refused as already allocated.
  for (const row r : {row{false, false, false, false}, row{true, false, false, true},
                      row{false, true, false, false}, row{false, true, true, false}}) {
    SCOPED_TRACE(testing::Message() << r.paw << r.noncolin << r.lspinorb << r.elph);
    uspp::okvan = true;
    paw_variables::paw_enabled = r.paw;
    noncollin_module::noncolin = r.noncolin, noncollin_module::npol = r.noncolin ? 2 : 1;
    noncollin_module::lspinorb = r.lspinorb;
    spin_layout::nspin = r.noncolin ? 4 : 1;
    el_phon::elph = r.elph;
    qpoint::lgamma = false;
    qpoint::nksq = 2;
    allocate_phq();
    EXPECT_TRUE(phus::int1.allocated() && phus::int2.allocated() && phus::int4.allocated() &&
                phus::int5.allocated() && phus::dpqq.allocated() && phus::alphasum.allocated());
    EXPECT_EQ(phus::int4.ubound(1), 10);  // nhm (nhm + 1) / 2 packed pairs
    EXPECT_EQ(units_ph::this_dvkb3_is_on_file.ubound(1), 2);
    EXPECT_FALSE(units_ph::this_dvkb3_is_on_file(1) || units_ph::this_dvkb3_is_on_file(2));
    // Comparing with the flag checks both directions: the array exists when the feature is on and
    // is absent when it is off.
    EXPECT_EQ(phus::becsumort.allocated(), r.paw);
    EXPECT_EQ(phus::int1_nc.allocated(), r.noncolin);
    EXPECT_EQ(phus::becsum_nc.allocated(), r.noncolin);
    EXPECT_EQ(phus::int2_so.allocated(), r.lspinorb);
    EXPECT_EQ(phus::dpqq_so.allocated(), r.lspinorb);
    EXPECT_EQ(el_phon::el_ph_mat.allocated(), r.elph);
    if (r.noncolin) {
      // npwx npol = 10 * 2.
      EXPECT_EQ(eqv::dpsi.ubound(1), 20);  // two spinor components
    }
    deallocate_phq();
    EXPECT_FALSE(phus::int1.allocated() || phus::becsumort.allocated() ||
                 phus::int1_nc.allocated() || phus::int5_so.allocated() ||
                 el_phon::el_ph_mat.allocated() || units_ph::this_dvkb3_is_on_file.allocated());
  }
}

TEST_F(PhononArrays, RunBookkeepingAndSavedInput) {
  el_phon::elph = true;
  allocate_part(2);
  // Representations count from 0, so the bounds are 0 to 3 nat = 6.
  EXPECT_EQ(partial::comp_irr.shape().lo[0], 0);
  EXPECT_EQ(partial::done_irr.ubound(1), 6);
  EXPECT_EQ(el_phon::comp_elph.ubound(1), 6);
  EXPECT_EQ(partial::atomo.ubound(1), 2);
  const stop_facts twice = stop_of([] { allocate_part(2); });
  EXPECT_EQ(twice.message, "comp_irr is already allocated");
  deallocate_part();
  EXPECT_FALSE(partial::comp_irr.allocated() || el_phon::done_elph.allocated() ||
               partial::atomo.allocated());
  el_phon::elph = false;
  // These arrays stay allocated for the rest of the test, which uses atomo.
  allocate_part(2);
  EXPECT_FALSE(el_phon::comp_elph.allocated());

  // The values a q point changes come back as the input gave them.
  partial::atomo(1) = 2;
  partial::nat_todo = 1;
  control_ph::search_sym = true;
  control_ph::saved_tmp_dir = fixed_text("./in/", 256);
  save_ph::save_ph_input_variables();
  EXPECT_EQ(stop_of(save_ph::save_ph_input_variables).message, "atomo_save is already allocated");
  partial::atomo(1) = 1;
  partial::nat_todo = 0;
  control_ph::search_sym = false;
  // The restored directory is taken from saved_tmp_dir; tmp_dir itself was not set before the
  // save.
  io_files::tmp_dir = fixed_text("./elsewhere/", 256);
  save_ph::restore_ph_input_variables();
  EXPECT_EQ(partial::atomo(1), 2);
  EXPECT_EQ(partial::nat_todo, 1);
  EXPECT_TRUE(control_ph::search_sym);
  EXPECT_EQ(io_files::tmp_dir, control_ph::saved_tmp_dir);
  save_ph::clean_input_variables();
  // After the clean-up a second one is refused, which also shows that atomo_save was really freed.
  EXPECT_EQ(stop_of(save_ph::clean_input_variables).message, "atomo_save is not allocated");
}
