// set_efsh on a grid spread over the processes: the shift of each mode is minus its change of
// the electron count (Omega times the mean of its density response) over the density of states
// at the Fermi energy, taken as the Fermi-energy derivative of the smeared electron count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <span>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/smearing.hpp"
#include "phonon_tools/cubrix/d3_response.hpp"
#include "phonon_tools/cubrix/d3_valence.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "response/lr_state.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"

using namespace potgrid;
namespace dc = sorvane::d3com;

TEST(D3Efsh, ShiftIsElectronCountOverDensityOfStates) {
  const MPI_Comm world = MPI_COMM_WORLD;
  const cell_vectors cell = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};
  grid gr(6.0, cell, 40.0, false, world);
  mp_pools::pool_comm = world;
  mp_pools::pool_cross_comm = MPI_COMM_NULL;

  const int nbnd = 3, npe = 2;
  band_set::nbnd = nbnd;
  band_set::degauss = 0.05;
  band_set::smearing_kind = 1;
  scf_state::energy_terms.fermi = 0.3;
  band_set::et = farray<double, 2>(nbnd, 2);
  const double e[2][3] = {{0.21, 0.28, 0.45}, {0.1, 0.33, 0.36}};
  for (int k = 1; k <= 2; ++k)
    for (int b = 1; b <= nbnd; ++b) band_set::et(b, k) = e[k - 1][b - 1];
  kpoint_set::wk(1) = 0.6;
  kpoint_set::wk(2) = 0.4;
  qpoint::ikks = farray<int, 1>(2);
  qpoint::ikks(1) = 1;
  qpoint::ikks(2) = 2;
  dc::nkpair = 2;
  dc::npert_max = npe;
  dc::nsym_q0 = 1;
  dc::small_ops(1) = 1;
  *dc::npert0 = farray<int, 1>(1);
  (*dc::npert0)(1) = npe;
  *dc::irr_mat0 = farray<cplx, 4>(npe, npe, 48, 1);
  dc::irr_mat0->fill(cplx{});
  for (int p = 1; p <= npe; ++p) (*dc::irr_mat0)(p, p, 1, 1) = 1.0;
  dc::ef_sh = farray<double, 1>(4);
  dc::ef_sh.fill(9.0);
  d3_efsh::dos_ef_known = false;

  // Density responses: a constant plus zero-mean noise.
  const cplx c[npe] = {{0.013, 0.004}, {-0.007, 0.02}};
  const int np = grid::npoints();
  farray<cplx, 2> drho(grid::nnr(), npe);
  drho.fill(cplx{});
  for (int p = 1; p <= npe; ++p) {
    cplx s{};
    for (int r = 1; r <= np; ++r) {
      const double x = std::sin(1.7 * r + 3.1 * p + 0.9 * mp_images::image_rank);
      drho(r, p) = cplx(x, 0.5 * x * x);
      s += drho(r, p);
    }
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_C_DOUBLE_COMPLEX, MPI_SUM, world);
    const double ntot = double(grid::d().nr1) * grid::d().nr2 * grid::d().nr3;
    for (int r = 1; r <= np; ++r) drho(r, p) += c[p - 1] - s / ntot;
  }
  set_efsh(drho.view(), 1, 1, npe);

  // N(E_F) = d/dE_F of the smeared electron count.
  auto count = [&](double ef) {
    double n = 0.0;
    for (int k = 0; k < 2; ++k)
      for (int b = 0; b < nbnd; ++b)
        n += kpoint_set::wk(k + 1) * wgauss((ef - e[k][b]) / band_set::degauss, 1);
    return n;
  };
  const double h = 1e-5;
  const double dos = (count(0.3 + h) - count(0.3 - h)) / (2 * h);
  EXPECT_NEAR(d3_efsh::dos_ef, dos, 1e-6 * dos);
  EXPECT_EQ(dc::ef_sh(1), 9.0);
  EXPECT_EQ(dc::ef_sh(4), 9.0);
  for (int p = 1; p <= npe; ++p)
    EXPECT_NEAR(dc::ef_sh(1 + p), -cell_base::omega * c[p - 1].real() / dos, 1e-9) << p;
  band_set::degauss = 0.0;
  mp_pools::pool_comm = MPI_COMM_NULL;
}
