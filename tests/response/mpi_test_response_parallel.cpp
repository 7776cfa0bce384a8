// The response density of two k points and its potential change at finite q, computed on one
// process, with the k points split over two pools (summed over the pools, as the callers do),
// and with two band groups: the same density change, projection products and potential change
// to 1e-12 whatever the layout.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "groundstate/density/scf_state.hpp"
#include "pseudo/local_potential.hpp"
#include "response/dv_of_drho.hpp"
#include "response/incdrhoscf.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/response/response_density_support.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

struct result {
  std::vector<cplx> drho, dv;  // global grid arrays
  std::vector<cplx> dbecsum;   // (pairs, nat)
};

const std::array<std::array<double, 3>, 2> kpoints = {{{0.13, -0.07, 0.21}, {-0.2, 0.1, 0.05}}};
const double weights[2] = {0.3, 0.7};

// The k points ks on comm; the pools' sum over cross (MPI_COMM_NULL: none).
result compute(MPI_Comm comm, const std::vector<int>& ks, MPI_Comm cross) {
  result res;
  for (int k : ks) {
    hamtest::model_options o;
    o.comm = comm;
    o.k = kpoints[k];
    rdtest::load(o, 4, 3);
    const auto& d = fft_base::dffts;
    const int nhm = uspp_param::nh_max, npair = nhm * (nhm + 1) / 2, nat = ions_base::nat;
    const farray<cplx, 2> dpsi = hamtest::make_bands(4, 11);
    farray<cplx, 1> drho(d.nnr);
    farray<cplx, 2> dbecsum(npair, nat);
    incdrhoscf(drho.view(), weights[k], 1, dbecsum.view(), dpsi.view());
    MPI_Allreduce(MPI_IN_PLACE, dbecsum.data(), static_cast<int>(dbecsum.size()),
                  MPI_C_DOUBLE_COMPLEX, MPI_SUM, comm);
    const auto g = rdtest::gather(drho.data(), comm);
    if (res.drho.empty()) res.drho.assign(g.size(), 0.0);
    if (res.dbecsum.empty()) res.dbecsum.assign(dbecsum.size(), 0.0);
    for (std::size_t i = 0; i < g.size(); ++i) res.drho[i] += g[i];
    for (std::size_t i = 0; i < dbecsum.size(); ++i) res.dbecsum[i] += dbecsum.data()[i];
    rdtest::unload();
  }
  if (cross != MPI_COMM_NULL) {
    MPI_Allreduce(MPI_IN_PLACE, res.drho.data(), static_cast<int>(res.drho.size()),
                  MPI_C_DOUBLE_COMPLEX, MPI_SUM, cross);
    MPI_Allreduce(MPI_IN_PLACE, res.dbecsum.data(), static_cast<int>(res.dbecsum.size()),
                  MPI_C_DOUBLE_COMPLEX, MPI_SUM, cross);
  }

  // The potential change on the dense grid of comm, of a ground state given per grid point.
  hamtest::model_options o;
  o.comm = comm;
  rdtest::load(o, 4, 3);
  const auto& d = fft_base::dfft_dense;
  potgrid::use_functional("PZ");
  spin_layout::nspin = spin_layout::nspin_mag = spin_layout::nspin_channels = 1;
  scf_state::rho.r_space.allocate(d.nnr, 1);
  local_potential::rho_core.allocate(d.nnr);
  farray<cplx, 2> dvscf(d.nnr, 1);
  int i, j, k;
  for (int r = 1; r <= d.nnr; ++r)
    if (rdtest::grid_index(r, i, j, k)) {
      scf_state::rho.r_space(r, 1) = 0.05 + 0.02 * std::cos(0.7 * i + 0.3 * j - 0.5 * k);
      dvscf(r, 1) = res.drho[i + std::size_t(d.nr1) * (j + std::size_t(d.nr2) * k)];
    }
  setup_dmuxc();
  qpoint::xq = {0.05, 0.1, -0.07};
  qpoint::lgamma = false;
  dv_of_drho(dvscf.view(), false);
  res.dv = rdtest::gather(dvscf.data(), comm);
  scf::destroy_scf_type(scf_state::rho);
  local_potential::rho_core.deallocate();
  eqv::dmuxc.deallocate();
  qpoint::xq = {0, 0, 0};
  rdtest::unload();
  return res;
}

double difference(const std::vector<cplx>& a, const std::vector<cplx>& b, double& scale) {
  double w = 0;
  scale = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    w = std::max(w, std::abs(a[i] - b[i]));
    scale = std::max(scale, std::abs(a[i]));
  }
  return w;
}

}  // namespace

TEST(ResponseParallel, PoolsAndBandGroupsGiveTheSameDensityAndPotential) {
  const int size = world_size(), rank = world_rank();
  if (size < 2 || size % 2 != 0) GTEST_SKIP() << "two pools or band groups need an even count";
  const result serial = compute(MPI_COMM_SELF, {0, 1}, MPI_COMM_NULL);
  const int half = size / 2;
  MPI_Comm group, cross;
  MPI_Comm_split(MPI_COMM_WORLD, rank / half, rank, &group);
  MPI_Comm_split(MPI_COMM_WORLD, rank % half, rank, &cross);
  const int index = rank / half;
  const result pools = compute(group, {index}, cross);         // -nk 2: one k point per pool
  const result bands = compute(group, {0, 1}, MPI_COMM_NULL);  // -nb 2: each group all bands
  for (const auto* r : {&pools, &bands}) {
    SCOPED_TRACE(r == &pools ? "two pools" : "two band groups");
    ASSERT_EQ(r->drho.size(), serial.drho.size());
    double scale = 0;
    const double d_drho = difference(serial.drho, r->drho, scale);
    EXPECT_LT(d_drho, 1e-12 * scale);
    EXPECT_GT(scale, 1e-3);
    const double d_dv = difference(serial.dv, r->dv, scale);
    EXPECT_LT(d_dv, 1e-12 * scale);
    EXPECT_GT(scale, 1e-3);
    const double d_dbecsum = difference(serial.dbecsum, r->dbecsum, scale);
    EXPECT_LT(d_dbecsum, 1e-12 * scale);
    EXPECT_GT(scale, 1e-3);
  }
  MPI_Comm_free(&group);
  MPI_Comm_free(&cross);
}
