// Perturbations on bands: cft_wave against the plane-wave sum evaluated on this process's grid
// planes (on the whole world's distributed layout), its round trip and the rows it leaves alone;
// apply_dpot against the 2 x 2 spin form; adddvscf against the explicit sum over projectors.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "response/lr_state.hpp"
#include "response/perturbations.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

// Each test that needs bands opens a model_scope, which builds the model and points the k+q index
// list at that of k, as at q = 0, and then checks one perturbation routine against a sum written
// out in the test. The destructor clears the pointer before releasing the model, so it never
// refers to released data. ApplyDpot works on plain arrays and needs only the spin flags, which it
// sets and resets itself.
struct model_scope {
  explicit model_scope(const hamtest::model_options& o) {
    hamtest::single_band_group(o.comm);
    hamtest::build_model(o);
    eqv::igkq = &kpoint_basis::igk;
    eqv::npw_kq = kpoint_basis::npw;
  }
  ~model_scope() {
    eqv::igkq = nullptr;
    hamtest::release();
  }
};

}  // namespace

TEST(CftWave, PlaneWaveSumOnTheGridAndBack) {
  hamtest::model_options o;
  o.comm = MPI_COMM_WORLD;
  model_scope scope(o);
  const auto& d = fft_base::dffts;
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  farray<cplx, 2> psi = hamtest::make_bands(1, 0, cplx(5.0, 5.0));  // spare rows hold 5 + 5i
  farray<cplx, 2> r(d.nnr, 1);
  cft_wave(fview<cplx, 1>(&psi(1, 1), lda), r.view(), 1);
  // The sum over the plane waves of every process on a subset of all grid points.
  const int first_plane = d.plane_offset(d.my_rank + 1);
  // Each process holds only part of the plane waves, so it adds its share at every sampled point,
  // including points on planes it does not own. The loop order is the same everywhere, which lets
  // the reduction add matching entries.
  std::vector<cplx> sum;
  for (int kz = 1; kz <= d.nr3; kz += 3)
    for (int j = 1; j <= d.nr2; j += 2)
      for (int i = 1; i <= d.nr1; i += 2) {
        cplx s = 0;
        for (int p = 1; p <= npw; ++p) {
          const auto m = hamtest::mill_of(p);
          const double ph =
              2 * std::numbers::pi *
              (m[0] * (i - 1.0) / d.nr1 + m[1] * (j - 1.0) / d.nr2 + m[2] * (kz - 1.0) / d.nr3);
          s += psi(p, 1) * cplx(std::cos(ph), std::sin(ph));
        }
        sum.push_back(s);
      }
  MPI_Allreduce(MPI_IN_PLACE, sum.data(), static_cast<int>(sum.size()), MPI_C_DOUBLE_COMPLEX,
                MPI_SUM, MPI_COMM_WORLD);
  double err = 0;
  int checked = 0;
  std::size_t at = 0;
  // This must repeat the sampling loops above exactly, since the position in sum identifies the
  // point. The increment of at sits in the loop header so that skipping a plane held elsewhere
  // still advances it.
  for (int kz = 1; kz <= d.nr3; kz += 3)
    for (int j = 1; j <= d.nr2; j += 2)
      for (int i = 1; i <= d.nr1; i += 2, ++at) {
        // first_plane counts the planes before this process's own: with 12 of them, kz = 13 is
        // local plane 1.
        const int kl = kz - first_plane;
        if (kl < 1 || kl > d.my_npp) continue;
        ++checked;
        err = std::max(err,
                       std::abs(r(i + (j - 1) * d.nr1x + (kl - 1) * d.nr1x * d.nr2x, 1) - sum[at]));
      }
  int total = 0;
  MPI_Allreduce(&checked, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  // A process may own none of the sampled planes, so the count is checked over all processes; it
  // keeps the error bound from passing on no points.
  EXPECT_GT(total, 100);
  EXPECT_LT(err, 1e-11);
  // Back onto the k+q list (the same at q = 0, cut to fewer plane waves): added to what was there.
  farray<cplx, 2> out = psi;
  // Five plane waves are cut from the k+q list, so the last five rows of the k list must come back
  // unchanged.
  eqv::npw_kq = npw - 5;
  cft_wave(fview<cplx, 1>(&out(1, 1), lda), r.view(), -1);
  for (int p = 1; p <= lda; ++p) {
    // The inverse transform adds to its output, which starts as psi, so listed rows become 2 psi.
    // The loop runs to lda to cover the spare rows as well.
    const cplx expect = p <= npw - 5 ? 2.0 * psi(p, 1) : psi(p, 1);
    EXPECT_LT(std::abs(out(p, 1) - expect), 1e-12) << p;
  }
  // Only 1 and -1 are valid directions, and any other value must reach the fatal stop; both
  // expected texts begin with a blank.
  const auto st = stop_of([&] { cft_wave(fview<cplx, 1>(&out(1, 1), lda), r.view(), 2); });
  EXPECT_EQ(st.routine, " cft_wave");
  EXPECT_EQ(st.message, " Wrong value for isw");
}

// The task-group form on two task groups: the round trip of a group of bands adds each band to
// itself, and the last group leaves the bands above last_band alone.
TEST(CftWaveTg, RoundTripOfAGroup) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size % 2 != 0) GTEST_SKIP() << "two task groups need an even number of processes";
  hamtest::model_options o;
  o.comm = MPI_COMM_WORLD;
  o.ntg = 2;
  model_scope scope(o);
  auto& d = fft_base::dffts;
  ASSERT_EQ(d.ntg, 2);
  d.use_tg = true;
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  const farray<cplx, 2> psi = hamtest::make_bands(3);
  const long v_size = 2L * d.tg_nnr;
  farray<cplx, 2> r(v_size, 1);
  // With three bands and groups of two, first = 1 carries bands 1 and 2, while first = 3 carries
  // band 3 alone and leaves a group slot without a band.
  for (int first : {1, 3}) {
    farray<cplx, 2> out = psi;
    cft_wave_tg(out.view(), r.view(), 1, v_size, first, 3);
    cft_wave_tg(out.view(), r.view(), -1, v_size, first, 3);
    for (int b = 1; b <= 3; ++b) {
      // The upper end is cut at the last band: for first = 3 it is min(4, 3) = 3, so bands 1 and 2
      // must keep their old values.
      const bool in_group = b >= first && b <= std::min(first + 1, 3);
      for (int j = 1; j <= npw; ++j)
        EXPECT_LT(std::abs(out(j, b) - (in_group ? 2.0 : 1.0) * psi(j, b)), 1e-12)
            << "band " << b << " group " << first;
    }
  }
  d.use_tg = false;
  (void)lda;
}

TEST(ApplyDpot, SpinForms) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 7;
  farray<cplx, 2> a(n, 2), dv(n, 4);
  for (auto& z : a) z = cplx(u(rng), u(rng));
  for (auto& z : dv) z = cplx(u(rng), u(rng));
  const cplx I(0, 1);
  noncollin_module::noncolin = true;
  noncollin_module::domag = true;
  // apply_dpot overwrites its argument, so a keeps the input spinor for the reference product.
  farray<cplx, 2> b = a;
  apply_dpot(n, b.view(), dv.view(), 1);
  for (int r = 1; r <= n; ++r) {
    // [d0 + d3, d1 - i d2; d1 + i d2, d0 - d3] times (up, down)
    const cplx m11 = dv(r, 1) + dv(r, 4), m12 = dv(r, 2) - I * dv(r, 3);
    const cplx m21 = dv(r, 2) + I * dv(r, 3), m22 = dv(r, 1) - dv(r, 4);
    EXPECT_LT(std::abs(b(r, 1) - (m11 * a(r, 1) + m12 * a(r, 2))), 1e-14);
    EXPECT_LT(std::abs(b(r, 2) - (m21 * a(r, 1) + m22 * a(r, 2))), 1e-14);
  }
  // With the three magnetization components zero the 2 x 2 matrix is dv(r, 1) times the identity,
  // so both spin components are scaled alike although domag stays on.
  for (int r = 1; r <= n; ++r) dv(r, 2) = dv(r, 3) = dv(r, 4) = 0.0;
  b = a;
  apply_dpot(n, b.view(), dv.view(), 1);
  for (int r = 1; r <= n; ++r)
    for (int s = 1; s <= 2; ++s) EXPECT_LT(std::abs(b(r, s) - dv(r, 1) * a(r, s)), 1e-14);
  noncollin_module::noncolin = noncollin_module::domag = false;
  b = a;
  // In the collinear case the last argument selects the spin component of the potential, here
  // column 2, and just the first column of the band is compared.
  apply_dpot(n, b.view(), dv.view(), 2);
  for (int r = 1; r <= n; ++r) EXPECT_LT(std::abs(b(r, 1) - dv(r, 2) * a(r, 1)), 1e-14);
}

TEST(Adddvscf, UltrasoftTermAgainstExplicitSum) {
  // Without ultrasoft species the expected change is zero, so dvpsi must come back as it was.
  for (bool ultrasoft : {false, true}) {
    SCOPED_TRACE(ultrasoft);
    hamtest::model_options o;
    o.ultrasoft = ultrasoft;
    model_scope scope(o);
    const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw, nb = 3;
    band_set::nbnd = nb;
    const int nhm = uspp_param::nh_max, nat = ions_base::nat;
    phus::int3.allocate(nhm, nhm, nat, 1, 2);
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1, 1);
    // Both perturbations get different random values, so reading the first in place of the second
    // shows. The values are not symmetric in the projector pair either, which exposes swapped
    // indices.
    for (auto& z : phus::int3) z = cplx(u(rng), u(rng));
    const farray<cplx, 2> psi = hamtest::make_bands(nb);
    phus::becp1.allocate(1);
    becmod::allocate_bec_type(uspp::nkb, nb, phus::becp1(1));
    // adddvscf takes the projections of the bands from becp1, so they must be computed from the
    // same psi and vkb before the call.
    becmod::calbec(npw, uspp::vkb.view(), psi.view(), phus::becp1(1), nb);
    qpoint::ikks.allocate(1);
    // ikks maps the k-point argument of adddvscf to a stored k index; here the single point maps
    // to itself.
    qpoint::ikks(1) = 1;
    eqv::dvpsi = hamtest::make_bands(nb, 5);
    const farray<cplx, 2> before = eqv::dvpsi;
    adddvscf(2, 1);
    for (int b = 1; b <= nb; ++b)
      for (int j = 1; j <= lda; ++j) {
        cplx s = before(j, b);
        if (ultrasoft && j <= npw)
          for (int na = 1; na <= nat; ++na) {
            const int nt = ions_base::ityp(na);
            if (!uspp_param::upf(nt).is_ultrasoft) continue;
            // The projectors of atom na occupy columns off + 1 to off + nh of vkb.
            const int off = uspp::indv_ijkb0(na);
            for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
              for (int jh = 1; jh <= uspp_param::nh(nt); ++jh) {
                // The projection is summed anew from vkb and psi, so the reference does not depend
                // on becp1.
                cplx proj = 0;
                for (int p = 1; p <= npw; ++p)
                  proj += std::conj(uspp::vkb(p, off + jh)) * psi(p, b);
                s += uspp::vkb(j, off + ih) * phus::int3(ih, jh, na, 1, 2) * proj;
              }
          }
        EXPECT_LT(std::abs(eqv::dvpsi(j, b) - s), 1e-11) << j << " " << b;
      }
    // The contents of the element are released before the array that holds it.
    becmod::deallocate_bec_type(phus::becp1(1));
    phus::becp1.deallocate();
    phus::int3.deallocate();
    qpoint::ikks.deallocate();
    eqv::dvpsi.deallocate();
  }
}
