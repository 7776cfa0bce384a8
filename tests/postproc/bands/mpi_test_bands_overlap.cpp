// The S overlap of two states against a dense S matrix built from the projector layout
// (ultrasoft and norm-conserving species mixed; spinors, spin-orbit), the plane waves shared out
// over the processes of the band group.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <random>

#include "postproc/bands/bands_punch.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

TEST(OverlapS, AgreesWithTheDenseOverlapMatrix) {
  // Atoms 1..3 of species 2, 1, 1: the projectors of species 1 (ultrasoft, 2 each) come first
  // for atoms 2 and 3 (rows 1..4), then species 2 (norm-conserving, 1) for atom 1 (row 5).
  const int nkb = 5, npw = 7, nhm = 2, ntyp = 2, nat = 3;
  farray<pseudo_types::pseudo_upf, 1> upf(2);
  upf(1).is_ultrasoft = true;
  upf(2).is_ultrasoft = false;
  farray<int, 1> nh(2), ityp(3);
  nh(1) = 2, nh(2) = 1;
  ityp(1) = 2, ityp(2) = 1, ityp(3) = 1;
  farray<double, 3> qq(nhm, nhm, ntyp);
  qq(1, 1, 1) = 0.7, qq(1, 2, 1) = qq(2, 1, 1) = -0.3, qq(2, 2, 1) = 0.4;
  qq(1, 1, 2) = 9.0;  // a norm-conserving species has no augmentation, whatever qq says
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  auto random = [&](long n) {
    farray<cplx, 1> v(n);
    for (long i = 1; i <= n; ++i) v(i) = cplx(u(gen), u(gen));
    return v;
  };
  const auto a = random(2 * npw), b = random(2 * npw), ba = random(2 * nkb), bb = random(2 * nkb);
  // Dense S over the projectors.
  farray<double, 2> s(nkb, nkb);
  for (int off : {0, 2})
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 2; ++j) s(off + i, off + j) = qq(i, j, 1);
  auto dense = [&](int npol, int ncomp) {
    cplx r = 0;
    for (int i = 1; i <= npol * npw; ++i) r += std::conj(a(i)) * b(i);
    for (int c = 0; c < ncomp; ++c)
      for (int i = 1; i <= nkb; ++i)
        for (int j = 1; j <= nkb; ++j) r += s(i, j) * std::conj(ba(c * nkb + i)) * bb(c * nkb + j);
    return r;
  };
  // This process's share of the plane waves: the others are zero here.
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  farray<cplx, 1> pa(2 * npw), pb(2 * npw);
  for (int i = 1; i <= 2 * npw; ++i)
    if ((i - 1) % world_size() == world_rank()) pa(i) = a(i), pb(i) = b(i);
  const cplx one = cgracsc(nkb, ba.view(), bb.view(), nhm, ntyp, nh.view(), qq.view(), nat,
                           ityp.view(), npw, pa.view(), pb.view(), upf.view());
  EXPECT_NEAR(std::abs(one - dense(1, 1)), 0.0, 1e-13);
  // Spinors without spin-orbit: the same S on each component.
  uspp::qq = qq;
  noncollin_module::lspinorb = false;
  const fview<const cplx, 2> sa(ba.data(), nkb, 2), sb(bb.data(), nkb, 2);
  const cplx two = cgracsc_nc(nkb, sa, sb, nhm, ntyp, nh.view(), nat, ityp.view(), npw, 2,
                              pa.view(), pb.view(), upf.view());
  EXPECT_NEAR(std::abs(two - dense(2, 2)), 0.0, 1e-13);
  // Spin-orbit: qq_so(ih, jh, 2 (s - 1) + s') couples the components; with qq on the spin-
  // diagonal blocks and i qq on (1, 2), -i qq on (2, 1), the dense sum gains the cross terms.
  uspp::qq_so = farray<cplx, 4>(nhm, nhm, 4, ntyp);
  const cplx w[4] = {1.0, cplx(0, 1), cplx(0, -1), 1.0};
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 2; ++j) uspp::qq_so(i, j, k, 1) = w[k - 1] * qq(i, j, 1);
  noncollin_module::lspinorb = true;
  const cplx so = cgracsc_nc(nkb, sa, sb, nhm, ntyp, nh.view(), nat, ityp.view(), npw, 2, pa.view(),
                             pb.view(), upf.view());
  noncollin_module::lspinorb = false;
  cplx want = 0;
  for (int i = 1; i <= 2 * npw; ++i) want += std::conj(a(i)) * b(i);
  for (int c = 0; c < 2; ++c)
    for (int c2 = 0; c2 < 2; ++c2)
      for (int i = 1; i <= nkb; ++i)
        for (int j = 1; j <= nkb; ++j)
          want += w[2 * c + c2] * s(i, j) * std::conj(ba(c * nkb + i)) * bb(c2 * nkb + j);
  EXPECT_NEAR(std::abs(so - want), 0.0, 1e-13);
  mp_bands::bgrp_comm = MPI_COMM_NULL;
}
