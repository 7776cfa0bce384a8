// The response's H and S at Gamma with everything in real space (realus::real_space_debug above
// 2) on the ultrasoft model with analytic projectors, over 1, 2 and 4 processes: for an odd
// number of bands they equal the plane-wave path, and they are computed from the real-space
// projector tables (scaling those tables changes S psi and H psi, not the plane-wave result).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "response/h_psiq.hpp"
#include "response/lr_state.hpp"
#include "tests/support/realspace_model.hpp"

using namespace sorvane;
using hamtest::cplx;
using realspace_test::RealSpace;

namespace {

struct applied {
  farray<cplx, 2> h, s;
};

applied apply(int nbnd, const farray<cplx, 2>& psi, int level) {
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  applied r{farray<cplx, 2>(lda, nbnd), farray<cplx, 2>(lda, nbnd)};
  farray<cplx, 2> x = psi;
  realus::real_space_debug = level;
  h_psiq(lda, npw, nbnd, x.view(), r.h.view(), r.s.view());
  realus::real_space_debug = 0;
  return r;
}

double largest_difference(const farray<cplx, 2>& a, const farray<cplx, 2>& b, int nbnd) {
  double d = 0.0;
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= kpoint_basis::npw; ++i) d = std::max(d, std::abs(a(i, j) - b(i, j)));
  MPI_Allreduce(MPI_IN_PLACE, &d, 1, MPI_DOUBLE, MPI_MAX, realspace_test::world);
  return d;
}

}  // namespace

TEST_F(RealSpace, ResponseOperatorsInRealSpaceEqualThePlaneWaveOnes) {
  build(true, 1);
  analytic_vkb();
  realus::betapointlist();
  const int nbnd = 5;
  const farray<cplx, 2> psi = hamtest::make_bands(nbnd);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, realspace_test::world);
  eqv::igkq = &kpoint_basis::igk;
  eqv::npw_kq = kpoint_basis::npw;

  const applied pw = apply(nbnd, psi, 0), rs = apply(nbnd, psi, 3);
  // The model's projectors are sampled finely enough for the two paths to agree (1e-9 in the
  // ground-state operators on the same model).
  EXPECT_LT(largest_difference(pw.h, rs.h, nbnd), 1e-9);
  EXPECT_LT(largest_difference(pw.s, rs.s, nbnd), 1e-9);
  EXPECT_GT(largest_difference(pw.s, psi, nbnd), 1e-4);  // the augmentation is not negligible

  // The real-space path reads the projector tables on the points, the plane-wave path does not.
  for (long i = 0; i < static_cast<long>(realus::betasave.size()); ++i)
    realus::betasave.data()[i] *= 2.0;
  const applied pw2 = apply(nbnd, psi, 0), rs2 = apply(nbnd, psi, 3);
  EXPECT_LT(largest_difference(pw.h, pw2.h, nbnd), 1e-12);
  EXPECT_GT(largest_difference(rs.s, rs2.s, nbnd), 1e-4);
  EXPECT_GT(largest_difference(rs.h, rs2.h, nbnd), 1e-4);
  eqv::igkq = nullptr;
  becmod::deallocate_bec_type(becmod::becp);
}
