// The augmentation integrals at finite q of the ultrasoft silicon fixture (with a
// norm-conserving silicon species between its atoms) over 1, 2 and 4 processes: a potential
// change made of a few plane waves G_t at q, whose integral with Q_ij(r - tau) is, term by term,
// exp(i (q+G).tau) times the Fourier integral of Q_ij at q+G; that integral is taken directly
// from the file's radial functions (a Simpson sum with the spherical Bessel functions of the
// standard library at the exact |q+G|) instead of the interpolation table.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <string>

#include "numeric/ylmr2.hpp"
#include "platform/file_units.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

// Builds a distributed grid, reads two silicon datasets, prepares the projector tables and calls
// newdq once, then checks each int3 entry against an integral made from the radial functions.
// set_counts_and_allocate supplies the sizes that the later steps read, and fourier_q yields one
// plane-wave term of the reference, with simpson_sum as its radial quadrature. Nearly all data
// passes through module variables, so the order matters: datasets, counts and tables, init_us_1,
// structure factors and atom phases, then newdq. TearDown resets the module state for whatever
// runs next in the same process.
constexpr double pi = std::numbers::pi;
const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors fcc = {{{-0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}, {-0.5, 0.5, 0.0}}};
constexpr double alat = 10.2, ecutwfc = 15.0, ecutrho = 60.0;

// Counts and arrays the run's initialization provides before init_us_1.
void set_counts_and_allocate() {
  using namespace uspp_param;
  const int ntyp = ions_base::nsp;
  // The maxima are module variables and may hold values of an earlier run, so they restart here.
  // Starting l_max_beta at -1 lets a species with only l = 0 raise it to 0.
  nh_max = nbeta_max = 0;
  l_max_beta = -1;
  for (int nt = 1; nt <= ntyp; ++nt) {
    nh(nt) = 0;
    for (int nb = 1; nb <= upf(nt).number_of_proj; ++nb) {
      // A beta function of angular momentum l gives 2l + 1 projectors, one per m: one s and one p
      // function make 1 + 3 = 4.
      nh(nt) += 2 * upf(nt).lll(nb) + 1;
      l_max_beta = std::max(l_max_beta, upf(nt).lll(nb));
    }
    nh_max = std::max(nh_max, nh(nt));
    nbeta_max = std::max(nbeta_max, upf(nt).number_of_proj);
  }
  // Products of two projectors reach L = 2 l_max_beta, and lmaxq counts the values from L = 0.
  // With l_max_beta = 1 that is L = 0, 1, 2, so lmaxq = 3 and there are 9 harmonics LM.
  lmaxq = 2 * l_max_beta + 1;
  uspp::deallocate_uspp();
  uspp::indv.allocate(nh_max, ntyp);
  uspp::nhtol.allocate(nh_max, ntyp);
  uspp::nhtolm.allocate(nh_max, ntyp);
  uspp::nhtoj.allocate(nh_max, ntyp);
  uspp::ijtoh.allocate(nh_max, nh_max, ntyp);
  uspp::indv_ijkb0.allocate(ions_base::nat);
  uspp::qq.allocate(nh_max, nh_max, ntyp);
  uspp::dvan.allocate(nh_max, nh_max, ntyp);
  spin_orbit::fcoef.deallocate();
  // Dividing by tpiba2 turns the density cutoff into units of (2 pi/alat)^2, those of the squared
  // G vectors; the wavefunction cutoff is passed as it is.
  interpolation_tables::allocate_tables(ecutwfc, ecutrho / cell_base::tpiba2, 1.0);
}

// Simpson sum of f on the species' mesh (an odd number of points, weights rab).
double simpson_sum(const std::vector<double>& f, const radial_grids::radial_grid_type& g) {
  // Simpson's rule needs an even number of intervals, so an even-sized f loses its last point: 100
  // values are summed as 99.
  const int n = static_cast<int>(f.size()) % 2 == 1 ? static_cast<int>(f.size())
                                                    : static_cast<int>(f.size()) - 1;
  double s = 0;
  for (int i = 0; i < n; ++i) {
    // The index counts from 0 here, so odd i are the midpoints. Five points get the weights 1, 4,
    // 2, 4, 1, which sum to 12 and, after the division by 3, to the 4 intervals covered.
    const double w = (i == 0 || i == n - 1) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    s += w * f[i] * g.rab(i + 1);
  }
  return s / 3.0;
}

// The Fourier integral of Q_ih,jh of species nt at K (Cartesian, 2 pi/alat): the sum over the
// harmonics LM of ap(LM, ih, jh) 4 pi i^L Y_LM(K) times the Bessel integral of the radial
// function of the pair.
cplx fourier_q(int nt, int ih, int jh, const std::array<double, 3>& K) {
  const auto& u = uspp_param::upf(nt);
  const auto& g = read_pseudo_mod::rgrid(nt);
  const int lmaxq = uspp_param::lmaxq;
  farray<double, 2> kv(3, 1), ylm(1, lmaxq * lmaxq);
  farray<double, 1> kk(1);
  for (int c = 1; c <= 3; ++c) kv(c, 1) = K[c - 1];
  kk(1) = K[0] * K[0] + K[1] * K[1] + K[2] * K[2];
  ylmr2(lmaxq * lmaxq, 1, kv.view(), kk.view(), ylm.view());
  // K is in units of 2 pi/alat, while the mesh radii are lengths; the factor tpiba makes the
  // Bessel argument dimensionless.
  const double kmod = std::sqrt(kk(1)) * cell_base::tpiba;
  const int nb = uspp::indv(ih, nt), mb = uspp::indv(jh, nt);
  // Radial functions are stored once per unordered pair of beta functions, at hi(hi-1)/2 + lo:
  // (1,1) is 1, (1,2) and (2,1) are 2, (2,2) is 3.
  const int lo = std::min(nb, mb), hi = std::max(nb, mb), ijv = hi * (hi - 1) / 2 + lo;
  const int li = uspp::nhtolm(ih, nt), lj = uspp::nhtolm(jh, nt);
  cplx sum = 0;
  for (int LM = 1; LM <= lmaxq * lmaxq; ++LM) {
    const double a = uspp::ap(LM, li, lj);
    // Harmonics that do not couple the two projectors contribute nothing, so their Bessel integral
    // is skipped.
    if (std::abs(a) < 1e-12) continue;
    // Degree L occupies LM = L^2 + 1 to (L + 1)^2. LM = 4 gives sqrt(3) = 1.73, hence L = 1, and
    // LM = 5 gives exactly 2; the small shift keeps a root rounded just below an integer from
    // losing a degree.
    const int L = static_cast<int>(std::sqrt(LM - 1.0) + 1e-9);
    std::vector<double> f(static_cast<std::size_t>(u.kkbeta));
    for (int ir = 1; ir <= u.kkbeta; ++ir)
      f[ir - 1] = u.qfunc(ir, ijv) * std::sph_bessel(L, kmod * g.r(ir));
    // The factor i^L belongs to the expansion of exp(+iK.r), the sign of the waves in the
    // potential change. Repeated multiplication keeps it exact, for example -1 for L = 2.
    cplx il = 1;
    for (int k = 0; k < L; ++k) il *= cplx(0, 1);
    sum += a * 4 * pi * il * ylm(1, LM) * simpson_sum(f, g);
  }
  return sum;
}

struct NewdqUltrasoft : testing::Test {
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    // The image communicator is set up only while it is still null, so a later test in the same
    // process reuses it.
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(world);
    use_functional("PZ");
    funct::dft = "not set";
    funct::dft_defined = false;
    io_files::pseudo_dir = fixed_text(std::string(SORVANE_TEST_DATA) + "/pseudo/", 256);
    io_files::pseudo_dir_saved = std::string(256, ' ');
    io_files::species_file[0] = fixed_text("Si_us_pz.UPF", 256);
    io_files::species_file[1] = fixed_text("Si_nc_pz.UPF", 256);
    read_pseudo_mod::printout_flag = false;
  }
  // Everything set here is module state that outlives the fixture; a leftover qnorm or q would
  // enter the setup of a later test.
  void TearDown() override {
    set_fatal_stop_handler({});
    file_units::close(read_pseudo_mod::pseudo_unit);
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    io_files::species_file.fill(fixed_text("UPF", 256));
    interpolation_tables::deallocate_tables();
    uspp::deallocate_uspp();
    uspp_param::upf.deallocate();
    phus::int3.deallocate();
    qpoint::eigqts.deallocate();
    gvect::eigts1.deallocate();
    gvect::eigts2.deallocate();
    gvect::eigts3.deallocate();
    ions_base::nat = ions_base::nsp = 0;
    qpoint::xq = {0, 0, 0};
    qpoint::lgamma = false;
    interpolation_tables::qnorm = 0.0;
    use_functional("PZ");
  }
};

}  // namespace

TEST_F(NewdqUltrasoft, PlaneWavesAtFiniteQAgainstDirectFourierIntegrals) {
  cell_base::alat = alat;
  grid gr(alat, fcc, ecutrho, false, world);
  mp_bands::bgrp_comm = world;
  ions_base::nsp = 2;
  read_pseudo_mod::readpp("none", false);
  // The reference below treats species 1 as the only one with augmentation, so the test stops here
  // if the datasets do not have that form.
  ASSERT_TRUE(uspp_param::upf(1).is_ultrasoft);
  ASSERT_FALSE(uspp_param::upf(2).is_ultrasoft);
  ions_base::nat = 3;
  ions_base::ityp.allocate(3);
  ions_base::tau.allocate(3, 3);
  // The norm-conserving atom sits between the two ultrasoft ones, so a result filed under a
  // running count of ultrasoft atoms instead of the atom index would show.
  const int ityp[3] = {1, 2, 1};
  const double tau[3][3] = {{0.02, -0.03, 0.01}, {0.6, 0.1, 0.2}, {0.27, 0.24, 0.26}};
  for (int na = 1; na <= 3; ++na) {
    ions_base::ityp(na) = ityp[na - 1];
    for (int c = 1; c <= 3; ++c) ions_base::tau(c, na) = tau[na - 1][c - 1];
  }
  qpoint::xq = {0.13, -0.21, 0.08};
  // |q| is about 0.26 here. It is set before the tables are sized and filled, because |q+G| can
  // exceed the largest |G| by up to |q|.
  interpolation_tables::qnorm =
      std::sqrt(qpoint::xq[0] * qpoint::xq[0] + qpoint::xq[1] * qpoint::xq[1] +
                qpoint::xq[2] * qpoint::xq[2]);
  set_counts_and_allocate();
  init_us_1();
  const auto& d = grid::d();
  // Miller indices take both signs, so each phase table runs from -nr to nr along its axis.
  gvect::eigts1.allocate({-d.nr1, d.nr1}, 3);
  gvect::eigts2.allocate({-d.nr2, d.nr2}, 3);
  gvect::eigts3.allocate({-d.nr3, d.nr3}, 3);
  farray<cplx, 2> strf(std::max(gvect::ngm, 1), 2);
  struc_fact(3, ions_base::tau.view(), 2, ions_base::ityp.view(), gvect::ngm, gvect::g.view(),
             cell_base::bg.view(), d.nr1, d.nr2, d.nr3, strf.view(), gvect::eigts1.view(),
             gvect::eigts2.view(), gvect::eigts3.view());

  spin_layout::nspin = spin_layout::nspin_mag = 1;
  qpoint::lgamma = false;
  qpoint::eigqts.allocate(3);
  for (int na = 1; na <= 3; ++na) {
    double qt = 0;
    for (int c = 1; c <= 3; ++c) qt += qpoint::xq[c - 1] * ions_base::tau(c, na);
    // q is in 2 pi/alat and tau in alat, so 2 pi times their product is the angle. Atom 1 has
    // q.tau = 0.0026 + 0.0063 + 0.0008 = 0.0097, a phase of about -0.061.
    qpoint::eigqts(na) = std::polar(1.0, -2 * pi * qt);
  }
  const int nhm = uspp_param::nh_max;
  phus::int3.allocate(nhm, nhm, 3, 1, 1);

  // dV(r) = sum_t c_t exp(i G_t.r), the periodic part of the change at q.
  const int waves[4][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 1, 0}, {1, 1, -1}};
  // The coefficients are complex and no nonzero wave has its -G partner in the list, so the
  // potential change is not real and a lost conjugation would be visible.
  const cplx coef[4] = {{0.3, 0.1}, {-0.2, 0.25}, {0.15, -0.05}, {0.1, 0.2}};
  farray<cplx, 3> dv(d.nnr, 1, 1);
  for (int r = 1; r <= grid::npoints(); ++r) {
    // x runs fastest over the padded dimensions: with nr1x = nr2x = 20, r = 45 gives i = 4 and j =
    // 2. The phase divides by nr1, nr2 and nr3 instead, since padding is not part of the period.
    const int i = (r - 1) % d.nr1x, j = ((r - 1) / d.nr1x) % d.nr2x;
    const int k = (r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1);
    for (int t = 0; t < 4; ++t) {
      const double ph = 2 * pi *
                        (double(waves[t][0]) * i / d.nr1 + double(waves[t][1]) * j / d.nr2 +
                         double(waves[t][2]) * k / d.nr3);
      dv(r, 1, 1) += coef[t] * std::polar(1.0, ph);
    }
  }
  newdq(dv.view(), 1);

  double worst = 0, scale = 0;
  for (int na = 1; na <= 3; ++na) {
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
    // The loops run to nhm for every atom, so int3 must also be zero for the norm-conserving atom
    // and beyond a species' own projectors.
    for (int ih = 1; ih <= nhm; ++ih)
      for (int jh = 1; jh <= nhm; ++jh) {
        cplx want = 0;
        if (nt == 1 && ih <= nh && jh <= nh)
          for (int t = 0; t < 4; ++t) {
            std::array<double, 3> K{};
            for (int c = 1; c <= 3; ++c)
              K[c - 1] = qpoint::xq[c - 1] + waves[t][0] * cell_base::bg(c, 1) +
                         waves[t][1] * cell_base::bg(c, 2) + waves[t][2] * cell_base::bg(c, 3);
            double kt = 0;
            for (int c = 1; c <= 3; ++c) kt += K[c - 1] * ions_base::tau(c, na);
            // Q_ij is centred on the atom, so moving it from the origin to tau multiplies its
            // integral by exp(i 2 pi K.tau).
            want += coef[t] * fourier_q(nt, ih, jh, K) * std::polar(1.0, 2 * pi * kt);
          }
        worst = std::max(worst, std::abs(phus::int3(ih, jh, na, 1, 1) - want));
        scale = std::max(scale, std::abs(want));
      }
  }
  // The bound is relative to the largest integral and leaves room for the interpolation error of
  // the table, which the reference does not have.
  EXPECT_LT(worst, 1e-6 * scale);
  EXPECT_GT(scale, 1e-2);
}
