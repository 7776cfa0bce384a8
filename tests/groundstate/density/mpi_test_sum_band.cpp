// The density from the bands on the Hamiltonian test model: the electron count and the band
// energy for k points, Gamma (odd and even band counts) and spinors (the magnetization against
// Parseval sums of the coefficients), the band classes, Gamma against k = 0, band and task
// groups against the one-process density, and the projection products of sum_bec against
// plain sums.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/sum_band.hpp"
#include "groundstate/density/sum_bec.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/sym_rho.hpp"
#include "tests/support/hamiltonian_model.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using hamtest::cplx;
using hamtest::miller;

namespace {

// Read anew at each call, because the layout test replaces the band group between runs.
MPI_Comm plane_comm() { return mp_bands::bgrp_comm; }

// Collective: every process of c has to make the same call. The by-value argument doubles as the
// reduction buffer.
double sum_over(double v, MPI_Comm c) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_SUM, c);
  return v;
}

// Coefficients of band b, component c at Miller index m: real in real space for the Gamma
// comparison (c(-G) = conj(c(G))), plain otherwise.
cplx band_coefficient(const miller& m, int b, int c, bool hermitian) {
  const cplx f = hamtest::coefficient(m, b, c);
  if (!hermitian) return f;
  // At m = 0 both terms coincide and the sum is 2 Re c(0), real as the Gamma storage requires.
  return f + std::conj(hamtest::coefficient({-m[0], -m[1], -m[2]}, b, c));
}

// Settings of one run. The electron count has to fit the bands: 7 bands of weight 2 hold up to 14,
// but as spinors only 7, which is why the spinor runs lower nelec.
struct run_options {
  hamtest::model_options model;
  int nbnd = 7;
  double nelec = 5.3;
  bool hermitian = false;
};

// The model loaded as the pool's only k point with normalized bands, smearing occupations and
// an empty density record. The band group's communicator is the model's.
void set_up(const run_options& r) {
  // The model comes first, since the sizes, index lists and Miller indices used below belong to
  // it. The caller must already have set the band group, because the normalization sums over it.
  hamtest::build_model(r.model);
  const bool nc = r.model.noncolin;
  spin_layout::lsda = false;
  spin_layout::nspin_mag = nc ? (r.model.domag ? 4 : 1) : 1;
  namespace kp = kpoint_set;
  kp::nks = kp::nkstot = 1;
  // A band without spinor components holds two electrons, a spinor band one.
  kp::wk(1) = nc ? 1.0 : 2.0;
  kp::ngk.allocate(1);
  kp::ngk(1) = kpoint_basis::npw;
  kp::igk_k.allocate(kpoint_basis::npwx, 1);
  for (int i = 1; i <= kpoint_basis::npw; ++i) kp::igk_k(i, 1) = kpoint_basis::igk(i);
  mp_pools::npool = 1;
  // With one pool and a communicator of this process alone, sums across pools add nothing.
  mp_pools::pool_cross_comm = MPI_COMM_SELF;
  namespace bs = band_set;
  bs::nbnd = r.nbnd;
  bs::et.allocate(r.nbnd, 1);
  bs::wg.allocate(r.nbnd, 1);
  bs::btype.allocate(r.nbnd, 1);
  // The levels run from -0.32 to 0.58 for 7 bands, with spacings growing from 0.10 to 0.20. They
  // are nondegenerate and wide against the smearing of 0.05, so the upper bands stay nearly empty.
  for (int b = 1; b <= r.nbnd; ++b) bs::et(b, 1) = -0.4 + 0.07 * b + 0.01 * b * b;
  bs::smearing_on = true;
  bs::degauss = 0.05;
  bs::smearing_kind = 0;
  bs::fixed_occupations = bs::tetrahedra_on = bs::two_fermi = false;
  bs::one_atom_occupations = false;
  kp::nelec = r.nelec;
  funct::ismeta = false;
  // The expected values are plain sums over the bands with no symmetrization, so the density must
  // not be symmetrized either.
  symme::rho_sym_off = true;

  const int lda = kpoint_basis::npwx, npol = noncollin_module::npol, npw = kpoint_basis::npw;
  auto& evc = wavefunctions_module::evc;
  evc.allocate(long(lda) * npol, r.nbnd);
  for (int b = 1; b <= r.nbnd; ++b) {
    double norm = 0;
    for (int c = 0; c < npol; ++c)
      for (int i = 1; i <= npw; ++i) {
        const cplx v = band_coefficient(hamtest::mill_of(i), b, c, r.hermitian);
        // The second spinor component starts at row lda + 1, not npw + 1; the rows between are
        // padding.
        evc(i + c * lda, b) = v;
        norm += std::norm(v);
        // A Gamma-point run stores one of each pair G and -G, so every nonzero vector counts twice
        // in the norm and G = 0 once.
        if (control_flags::gamma_only && hamtest::mill_of(i) != miller{0, 0, 0})
          norm += std::norm(v);
      }
    // The squares are summed over all processes before the root is taken, so each process divides
    // by the same norm.
    norm = std::sqrt(sum_over(norm, plane_comm()));
    for (int c = 0; c < npol; ++c)
      for (int i = 1; i <= npw; ++i) evc(i + c * lda, b) /= norm;
  }
  // An earlier record is dropped first, so that the new one is created under the spin settings of
  // this run.
  scf::destroy_scf_type(scf_state::rho);
  scf::create_scf_type(scf_state::rho);
}

// Undoes set_up. It also frees becsum, which set_up does not allocate but the projection test
// does. The next set_up allocates the same arrays again, so each run has to end here.
void tear_down() {
  scf::destroy_scf_type(scf_state::rho);
  wavefunctions_module::evc.deallocate();
  kpoint_set::ngk.deallocate();
  kpoint_set::igk_k.deallocate();
  band_set::et.deallocate();
  band_set::wg.deallocate();
  band_set::btype.deallocate();
  uspp::becsum.deallocate();
  hamtest::release();
}

// Integral of column s of the density over the cell.
double integral(int s) {
  const auto& d = fft_base::dfft_dense;
  double q = 0;
  for (long p = 1; p <= long(d.plane_size) * d.my_npp; ++p) q += scf_state::rho.r_space(p, s);
  // Each grid point stands for the volume omega / (nr1 nr2 nr3) of the whole grid, not of the
  // local planes. The conversion to double keeps the product from overflowing an int.
  return sum_over(q, plane_comm()) * cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
}

struct charge_case {
  const char* name;
  bool gamma, noncolin;
  int nbnd;
};

}  // namespace

TEST(SumBand, ChargeBandEnergyMagnetizationAndBandClasses) {
  const charge_case cases[] = {{"k point", false, false, 7},
                               {"Gamma, odd band count", true, false, 7},
                               {"Gamma, even band count", true, false, 6},
                               {"spinors with magnetization", false, true, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_options r;
    r.model.comm = MPI_COMM_WORLD;
    r.model.gamma = c.gamma;
    r.model.noncolin = c.noncolin;
    r.model.domag = c.noncolin;
    r.model.ultrasoft = false;
    r.nbnd = c.nbnd;
    r.nelec = c.noncolin ? 3.4 : 5.3;
    // Must precede set_up, which already sums over the band group's communicator.
    hamtest::single_band_group(MPI_COMM_WORLD);
    set_up(r);
    sum_band();
    // Holds because the bands are normalized and the weights add up to nelec, so an error in
    // either the transforms or the weights shows here.
    EXPECT_NEAR(integral(1), r.nelec, 1e-10);
    double band = 0, wsum = 0;
    for (int b = 1; b <= r.nbnd; ++b) {
      band += band_set::wg(b, 1) * band_set::et(b, 1);
      wsum += band_set::wg(b, 1);
      // Dividing by the k-point weight gives the occupation between 0 and 1. With weight 2, wg =
      // 0.015 is an occupation of 0.0075, below 0.01, and so class 0.
      EXPECT_EQ(band_set::btype(b, 1), band_set::wg(b, 1) / kpoint_set::wk(1) < 0.01 ? 0 : 1);
    }
    EXPECT_NEAR(wsum, r.nelec, 1e-10);
    EXPECT_NEAR(scf_state::energy_terms.band, band, 1e-12);
    EXPECT_EQ(band_set::btype(r.nbnd, 1), 0);  // the highest band is nearly empty
    if (c.noncolin) {
      // Magnetization by Parseval: sum_b wg sum_G of the spinor products.
      const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
      const auto& evc = wavefunctions_module::evc;
      double mx = 0, my = 0, mz = 0;
      for (int b = 1; b <= r.nbnd; ++b)
        for (int i = 1; i <= npw; ++i) {
          // With u and d the two spinor components, the x, y and z parts are 2 Re(u* d), 2 Im(u*
          // d) and |u|^2 - |d|^2. For u = d = 1/sqrt(2) that is (1, 0, 0).
          const cplx u = evc(i, b), d = evc(i + lda, b), x = std::conj(u) * d;
          mx += band_set::wg(b, 1) * 2 * x.real();
          my += band_set::wg(b, 1) * 2 * x.imag();
          mz += band_set::wg(b, 1) * (std::norm(u) - std::norm(d));
        }
      EXPECT_NEAR(integral(2), sum_over(mx, plane_comm()), 1e-10);
      EXPECT_NEAR(integral(3), sum_over(my, plane_comm()), 1e-10);
      EXPECT_NEAR(integral(4), sum_over(mz, plane_comm()), 1e-10);
    }
    tear_down();
  }
}

TEST(SumBand, GammaAndKZeroGiveTheSameDensity) {
  std::vector<double> ref;
  // Gamma runs first, because its density is the reference the k = 0 pass compares with.
  for (bool gamma : {true, false}) {
    run_options r;
    r.model.comm = MPI_COMM_WORLD;
    r.model.gamma = gamma;
    r.model.k = {0.0, 0.0, 0.0};
    r.model.ultrasoft = false;
    // Gamma storage implies c(-G) = conj(c(G)). Without this symmetry the k = 0 bands would be
    // different functions and the densities would not agree.
    r.hermitian = true;
    hamtest::single_band_group(MPI_COMM_WORLD);
    set_up(r);
    sum_band();
    const auto& d = fft_base::dfft_dense;
    const long n = long(d.plane_size) * d.my_npp;
    if (gamma) {
      for (long p = 1; p <= n; ++p) ref.push_back(scf_state::rho.r_space(p, 1));
    } else {
      // The point-by-point comparison needs the same local grid in both runs.
      ASSERT_EQ(static_cast<long>(ref.size()), n);
      double w = 0, scale = 0;
      for (long p = 1; p <= n; ++p) {
        w = std::max(w, std::abs(scf_state::rho.r_space(p, 1) - ref[p - 1]));
        scale = std::max(scale, std::abs(ref[p - 1]));
      }
      MPI_Allreduce(MPI_IN_PLACE, &w, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      EXPECT_LT(w, 1e-12 * scale);
      EXPECT_GT(scale, 0.0);
    }
    tear_down();
  }
}

namespace {

using density_map = std::map<miller, cplx>;

// Local positions of G vectors change with the distribution over processes, so Miller indices
// serve as the key. The map holds only the vectors of this process.
density_map density_by_miller(int s) {
  density_map m;
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    m[{gvect::mill(1, ig), gvect::mill(2, ig), gvect::mill(3, ig)}] = scf_state::rho.g_space(ig, s);
  return m;
}

}  // namespace

// Each process first computes the full density alone on MPI_COMM_SELF and then compares its own
// share of each parallel run with it. No gathering is needed, since the reference holds the
// vectors of every process.
TEST(SumBandLayouts, BandAndTaskGroupsReproduceTheOneProcessDensity) {
  int nproc = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  struct layout {
    const char* name;
    int nbgrp, ntg;
  };
  const layout layouts[] = {{"-nb 2", 2, 1}, {"-nt 2", 1, 2}, {"-nb 2 -nt 2", 2, 2}};
  struct kind {
    bool gamma, noncolin;
    int nbnd;
  };
  int run = 0;
  for (const kind& k :
       {kind{false, false, 7}, kind{true, false, 7}, kind{true, false, 8}, kind{false, true, 5}}) {
    run_options r;
    r.model.gamma = k.gamma;
    r.model.noncolin = k.noncolin;
    r.model.domag = k.noncolin;
    r.model.ultrasoft = false;
    r.nbnd = k.nbnd;
    r.nelec = k.noncolin ? 2.6 : 5.3;
    const int ncomp = k.noncolin ? 4 : 1;
    std::vector<density_map> ref(ncomp);
    double ref_band = 0;
    {
      r.model.comm = MPI_COMM_SELF;
      hamtest::single_band_group(MPI_COMM_SELF);
      set_up(r);
      sum_band();
      for (int s = 1; s <= ncomp; ++s) ref[s - 1] = density_by_miller(s);
      ref_band = scf_state::energy_terms.band;
      tear_down();
    }
    for (const auto& l : layouts) {
      // A layout needs a process count divisible by its groups: with 2 processes the first two
      // run, with 4 all three.
      if (nproc < l.nbgrp * l.ntg || nproc % (l.nbgrp * l.ntg) != 0) continue;
      SCOPED_TRACE(std::string(l.name) + (k.gamma ? " Gamma" : " k") +
                   (k.noncolin ? " spinors" : "") + " bands " + std::to_string(k.nbnd));
      ++run;
      mp_bands::mp_start_bands(l.nbgrp, std::nullopt, MPI_COMM_WORLD);
      // single_band_group below sets up a single group, so the values of the real split are saved
      // here and put back after it.
      const MPI_Comm group = mp_bands::bgrp_comm, cross = mp_bands::bgrp_cross_comm;
      const int nbgrp = mp_bands::nbgrp, index = mp_bands::bgrp_index;
      r.model.comm = group;
      r.model.ntg = l.ntg;
      hamtest::single_band_group(group);
      mp_bands::nbgrp = nbgrp;
      mp_bands::bgrp_index = index;
      mp_bands::bgrp_cross_comm = cross;
      set_up(r);
      // Checked on both sides of sum_band, which may change the flag while it works but has to
      // restore it.
      EXPECT_EQ(fft_base::dffts.use_tg, l.ntg > 1);
      sum_band();
      EXPECT_EQ(fft_base::dffts.use_tg, l.ntg > 1);  // restored
      double w = 0, scale = 0;
      for (int s = 1; s <= ncomp; ++s)
        for (const auto& [m, v] : density_by_miller(s)) {
          const auto it = ref[s - 1].find(m);
          if (it == ref[s - 1].end()) {
            // A vector absent from the reference counts as a huge error, so it fails the bound
            // instead of being skipped.
            w = 1e30;
            continue;
          }
          w = std::max(w, std::abs(v - it->second));
          scale = std::max(scale, std::abs(it->second));
        }
      MPI_Allreduce(MPI_IN_PLACE, &w, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      // The floor keeps the bound positive where scale is zero; otherwise an exact match would be
      // tested as 0 < 0 and fail.
      EXPECT_LT(w, 1e-13 * std::max(scale, 1e-300)) << w;
      EXPECT_NEAR(scf_state::energy_terms.band, ref_band, 1e-12);
      tear_down();
      r.model.ntg = 1;
      // The split's communicators are freed only after tear_down has finished with the model on
      // them, and the band group is then reset to this process alone.
      mp::mp_comm_free(mp_bands::bgrp_comm);
      mp::mp_comm_free(mp_bands::bgrp_cross_comm);
      hamtest::single_band_group(MPI_COMM_SELF);
    }
  }
  if (nproc == 4) {
    // Four kinds times three layouts, so that no combination is skipped unnoticed.
    EXPECT_EQ(run, 12);
  }
}

namespace {

// Projection of band b (component c) on projector column col by a plain sum over this
// process's plane waves, summed over the plane-wave communicator.
cplx projection(int col, int b, int c) {
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  const auto& evc = wavefunctions_module::evc;
  cplx s = 0;
  for (int i = 1; i <= npw; ++i) s += std::conj(uspp::vkb(i, col)) * evc(i + c * lda, b);
  if (control_flags::gamma_only) {
    const bool g0 = hamtest::mill_of(1) == miller{0, 0, 0};
    // The half sphere gives 2 Re(s), which counts G = 0 twice, so the process holding it subtracts
    // it once. With 3 at G = 0 and 1 + 2i at one other vector: 2 * 4 - 3 = 5 = 3 + 1 + 1.
    s = 2.0 * s.real() - (g0 ? (std::conj(uspp::vkb(1, col)) * evc(1, b)).real() : 0.0);
  }
  double re = s.real(), im = s.imag();
  re = sum_over(re, plane_comm());
  im = sum_over(im, plane_comm());
  return {re, im};
}

}  // namespace

// Rebuilds every becsum entry from explicit projections. The calls to projection are collective,
// so all processes must walk the loops in the same order.
TEST(SumBec, ProjectionProductsEqualPlainSums) {
  struct bcase {
    const char* name;
    bool gamma, noncolin;
  };
  for (const bcase& c : {bcase{"k point", false, false}, bcase{"Gamma", true, false},
                         bcase{"spinors with magnetization", false, true}}) {
    SCOPED_TRACE(c.name);
    run_options r;
    r.model.comm = MPI_COMM_WORLD;
    r.model.gamma = c.gamma;
    r.model.noncolin = c.noncolin;
    r.model.domag = c.noncolin;
    r.model.ultrasoft = true;
    hamtest::single_band_group(MPI_COMM_WORLD);
    set_up(r);
    // sum_band does not run here, so the weights are set by hand, 0.4 to 1.0. Different values
    // expose a weight applied to the wrong band.
    for (int b = 1; b <= r.nbnd; ++b) band_set::wg(b, 1) = 0.3 + 0.1 * b;
    const int nhm = uspp_param::nh_max, ns = c.noncolin ? 4 : 1;
    // Pairs i <= j are stored packed, nhm (nhm + 1) / 2 of them per atom and component.
    uspp::becsum.allocate(nhm * (nhm + 1) / 2, ions_base::nat, ns);
    becmod::allocate_bec_type(uspp::nkb, r.nbnd, becmod::becp);
    sum_bec(1, 1, 1, r.nbnd, r.nbnd);
    double w = 0, scale = 0;
    const int npol = noncollin_module::npol;
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
      // Runs through the packed pairs row by row: for nh = 3, (1,1), (1,2), (1,3) are 1 to 3 and
      // (2,2) is 4. Projector columns of the atom start at off + 1.
      int ijh = 0;
      for (int i = 1; i <= nh; ++i)
        for (int j = i; j <= nh; ++j) {
          ++ijh;
          double want[4] = {0, 0, 0, 0};
          // For other species the expected value stays zero, so becsum must hold no contribution
          // there.
          if (uspp_param::upf(nt).is_ultrasoft)
            for (int b = 1; b <= r.nbnd; ++b) {
              // An off-diagonal entry stands for (i,j) and (j,i) together, hence the factor 2.
              const double f = (i == j ? 1.0 : 2.0) * band_set::wg(b, 1);
              cplx B[2][2];
              for (int s1 = 0; s1 < npol; ++s1)
                for (int s2 = 0; s2 < npol; ++s2)
                  B[s1][s2] = std::conj(projection(off + i, b, s1)) * projection(off + j, b, s2);
              if (npol == 1) {
                want[0] += f * B[0][0].real();
              } else {
                // Charge and the x, y, z components follow from the spin products by the Pauli
                // matrices. For i = j, B[1][0] is the conjugate of B[0][1], so the y part becomes
                // 2 Im B[0][1].
                want[0] += f * (B[0][0] + B[1][1]).real();
                want[1] += f * (B[0][1] + B[1][0]).real();
                want[2] += f * (B[0][1] - B[1][0]).imag();
                want[3] += f * (B[0][0] - B[1][1]).real();
              }
            }
          for (int s = 1; s <= ns; ++s) {
            w = std::max(w, std::abs(uspp::becsum(ijh, na, s) - want[s - 1]));
            scale = std::max(scale, std::abs(want[s - 1]));
          }
        }
    }
    // Guards against a pass in which all expected values are zero.
    EXPECT_GT(scale, 0.0);
    EXPECT_LT(w, 1e-12 * scale);
    becmod::deallocate_bec_type(becmod::becp);
    tear_down();
  }
}

TEST(SumBand, CallsTheOperationsOfOtherSubsystems) {
  const auto previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
  run_options r;
  r.model.comm = MPI_COMM_WORLD;
  r.model.ultrasoft = false;
  hamtest::single_band_group(MPI_COMM_WORLD);
  set_up(r);
  // DFT+U: the occupations of the density record are rebuilt by new_ns.
  ldaU::lda_plus_u = true;
  bool called = false;
  // Comparing addresses shows that the hook receives the occupations of the density record itself
  // and not a copy.
  sum_band_seam.new_ns = [&called](farray<double, 4>& ns) { called = &ns == &scf_state::rho.ns; };
  sum_band();
  EXPECT_TRUE(called);
  // The hook refers to a local variable, so it is removed as soon as its check is done.
  sum_band_seam = {};
  ldaU::lda_plus_u = false;
  // One-atom occupations: the bands are aligned after the occupations are known.
  band_set::one_atom_occupations = true;
  // The earlier call already left valid weights, so they are overwritten with an impossible value.
  // A nonnegative weight inside new_evc then proves that this call computed them first.
  band_set::wg.fill(-1.0);
  bool weights_first = false;
  sum_band_seam.new_evc = [&weights_first] { weights_first = band_set::wg(1, 1) >= 0.0; };
  sum_band();
  EXPECT_TRUE(weights_first);
  sum_band_seam = {};
  band_set::one_atom_occupations = false;
  tear_down();
  set_fatal_stop_handler(previous);
}
