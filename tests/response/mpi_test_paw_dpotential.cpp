// The first-order PAW one-centre terms on the dataset of the ground-state tests: int3_paw against
// central differences of the D coefficients along the first-order sums.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "response/paw_dpotential.hpp"
#include "tests/groundstate/paw_test_inputs.hpp"

using namespace sorvane;
using namespace paw_test;
using cplx = std::complex<double>;
namespace pv = paw_variables;
namespace po = paw_onecenter;

namespace {

// Runs each functional with one and two spin components, and compares paw_dpotential with finite
// differences of paw_potential about the same projection sums. set_run builds the module state
// that both calls and the index tables rely on, and clear_run drops it; TearDown repeats that so a
// test that ends early leaves nothing behind.
class PawRun : public testing::Test {
 protected:
  void TearDown() override { clear_run(); }
};

}  // namespace

// The first-order D coefficients int3_paw are the derivative of the D coefficients along the
// first-order sums, real and imaginary parts apart; symmetric in the projector indices; real for
// a real dbecsum.
TEST_F(PawRun, ResponseTermsAreCoefficientDerivatives) {
  for (const char* f : {"PZ", "PBE"})
    for (int nspin : {1, 2}) {
      SCOPED_TRACE(std::string(f) + " nspin " + std::to_string(nspin));
      set_run(1, f, nspin);
      const int npair = static_cast<int>(pv::ddd_paw.extent(1)), nhm = uspp_param::nh_max;
      const int npe = 2;
      // The sums are packed by projector pair: five projectors give 5 * 6 / 2 = 15 entries, the
      // range of the q loops.
      farray<double, 3> b = sample_becsum(nspin);
      farray<cplx, 4> db(npair, 1, nspin, npe);
      for (int p = 1; p <= npe; ++p)
        for (int s = 1; s <= nspin; ++s)
          for (int q = 1; q <= 15; ++q)
            db(q, 1, s, p) = cplx(0.1 * std::sin(q + 2.0 * s + p), 0.07 * std::cos(1.3 * q + p));
      farray<cplx, 5> int3(nhm, nhm, 1, nspin, npe);
      po::paw_dpotential(db.view(), b.view(), int3.view(), npe);
      // A central difference has an error of order h^2, while rounding grows as 1/h; this step
      // keeps both below the 1e-5 tolerance used later.
      const double h = 1e-4;
      farray<double, 3> dp(npair, 1, nspin), dm(npair, 1, nspin);
      for (int p = 1; p <= npe; ++p) {
        farray<cplx, 3> fd(npair, 1, nspin);
        // paw_potential takes real sums only. The response is linear in db, so the derivative
        // along its real part plus i times the one along its imaginary part gives the complex
        // result.
        for (int part = 0; part < 2; ++part) {
          farray<double, 3> bp = b, bm = b;
          for (int s = 1; s <= nspin; ++s)
            for (int q = 1; q <= 15; ++q) {
              const double x = part == 0 ? db(q, 1, s, p).real() : db(q, 1, s, p).imag();
              bp(q, 1, s) += h * x;
              bm(q, 1, s) -= h * x;
            }
          po::paw_potential(bp.view(), dp.view());
          po::paw_potential(bm.view(), dm.view());
          for (int s = 1; s <= nspin; ++s)
            for (int q = 1; q <= 15; ++q)
              fd(q, 1, s) +=
                  (part == 0 ? cplx(1, 0) : cplx(0, 1)) * (dp(q, 1, s) - dm(q, 1, s)) / (2 * h);
        }
        for (int s = 1; s <= nspin; ++s)
          for (int nb = 1; nb <= 5; ++nb)
            for (int mb = 1; mb <= 5; ++mb) {
              // int3 is a full matrix over projectors, whereas fd is packed; ijtoh maps both (nb,
              // mb) and (mb, nb) to the same packed entry.
              const cplx got = int3(nb, mb, 1, s, p), want = fd(uspp::ijtoh(nb, mb, 1), 1, s);
              EXPECT_NEAR(got.real(), want.real(), 1e-5) << nb << " " << mb << " " << s;
              EXPECT_NEAR(got.imag(), want.imag(), 1e-5) << nb << " " << mb << " " << s;
              EXPECT_EQ(got, int3(mb, nb, 1, s, p));
            }
      }
      for (auto& z : db) z = cplx(z.real(), 0.0);
      po::paw_dpotential(db.view(), b.view(), int3.view(), npe);
      for (const cplx& z : int3) EXPECT_EQ(z.imag(), 0.0);
      // TearDown runs once per test, not per loop pass, so the state is dropped here before the
      // next set_run.
      clear_run();
    }
}
