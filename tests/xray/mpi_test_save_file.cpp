// The absorption save file written on one pool and on one pool per process: the same file, and
// read back into every pool's own k points as written (steps beyond a chain's count zero); the
// flags of an unfinished STEP 1 come back too; no temporary file stays behind; the report names
// the file.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/capture_unit6.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/absorbix_save_file.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::absorbix;
namespace ks = kpoint_set;

void free_comm(MPI_Comm& c) {
  if (c != MPI_COMM_NULL && c != MPI_COMM_WORLD && c != MPI_COMM_SELF) MPI_Comm_free(&c);
  c = MPI_COMM_NULL;
}

struct layout {
  explicit layout(int npool) {
    mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_pools::mp_start_pools(npool, mp_images::image_comm);
    io_roles.image_io = mp_world::world_rank == 0;
  }
  ~layout() {
    free_comm(mp_pools::pool_comm);
    free_comm(mp_pools::pool_cross_comm);
    mp_pools::npool = 1;
    mp_pools::pool_index = mp_pools::pool_rank = 0;
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

// The value a chain holds, from its run, its k point in the full list and its step.
double coefficient(int which, int j, int k, int i) {
  return which + 0.25 * j + 0.001 * k + 1e-5 * i;
}
int count_of(int j, int k) { return 4 + (3 * j + 5 * k) % 9; }  // 4 .. 12 steps

std::string text_of(const std::string& name) {
  std::ifstream f(name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes the chains of 4 k points and 2 runs on npool pools, reads them back, returns the file.
std::string round_trip(int npool, const std::string& kind) {
  layout run(npool);
  const int nproc = mp_world::nproc;
  n_lanczos = 2;
  xnitermax = 12;
  xang_mom = 1;
  save_file_version = 2;
  save_file_kind = kind;
  ef = 4.5;
  spin_layout::lsda = false;
  spin_layout::nspin = 1;
  ks::nkstot = 4;
  int nks = 4;
  for (int k = 1; k <= 4; ++k) ks::wk(k) = 0.5;
  divide_et_impera(ks::xk.view(), ks::wk.view(), spin_layout::kpoint_spin.view(), false, 4, nks);
  ks::nks = nks;
  farray<double, 3> a(12, 2, nks), b(12, 2, nks);
  farray<double, 2> xnorm(2, nks);
  farray<int, 2> ncalcv(2, nks);
  calculated.allocate(2, nks);
  for (int ik = 1; ik <= nks; ++ik) {
    const int k = find_current_k(ik, 4, nks);
    for (int j = 1; j <= 2; ++j) {
      ncalcv(j, ik) = count_of(j, k);
      xnorm(j, ik) = 1.0 + 0.1 * k + 0.01 * j;
      calculated(j, ik) = (j + k) % 2;
      for (int i = 1; i <= ncalcv(j, ik); ++i)
        a(i, j, ik) = coefficient(0, j, k, i), b(i, j, ik) = coefficient(1, j, k, i);
    }
  }
  const std::string name = "rt_" + std::to_string(nproc) + ".sav";
  {
    capture_unit6 cap;
    write_save_file(a, b, xnorm, ncalcv, name, 291.0);
    // The name stands left-adjusted in its 65 columns after the arrow.
    if (mp_world::world_rank == 0) {
      EXPECT_NE(cap.text().find("     x_save_file name: \n     ->  " + name + "   "),
                std::string::npos)
          << cap.text();
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));

  n_lanczos = 0;
  ks::nkstot = 0;
  read_header_save_file(name);
  EXPECT_EQ(n_lanczos, 2);
  EXPECT_EQ(ks::nkstot, 4);
  EXPECT_EQ(save_file_kind, kind);
  farray<double, 3> ra(12, 2, nks), rb(12, 2, nks);
  farray<double, 2> rx(2, nks);
  farray<int, 2> rn(2, nks);
  const farray<int, 2> flags = calculated;
  calculated.fill(7);
  double core = 0.0;
  ef = 0.0;
  read_save_file(ra, rb, rx, rn, name, core);
  EXPECT_EQ(core, 291.0);
  EXPECT_EQ(ef, 4.5);
  for (int ik = 1; ik <= nks; ++ik)
    for (int j = 1; j <= 2; ++j) {
      EXPECT_EQ(rn(j, ik), ncalcv(j, ik));
      EXPECT_EQ(rx(j, ik), xnorm(j, ik));
      EXPECT_EQ(calculated(j, ik), kind == "unfinished" ? flags(j, ik) : 0);
      for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(ra(i, j, ik), a(i, j, ik)) << i << " " << j << " " << ik;
        EXPECT_EQ(rb(i, j, ik), b(i, j, ik));
      }
    }
  calculated.deallocate();
  std::string text = text_of(name);
  MPI_Barrier(MPI_COMM_WORLD);
  if (mp_world::world_rank == 0) std::filesystem::remove(name);
  return text;
}

TEST(SaveFile, SameFileOnEveryPoolLayoutAndReadBack) {
  const int nproc = mp_world::nproc;
  for (const std::string kind : {"xanes_dipole", "unfinished"}) {
    const std::string one = round_trip(1, kind);
    const std::string many = round_trip(nproc == 3 ? 1 : nproc, kind);
    EXPECT_EQ(one, many);
    // The fixed records, then the spin layout.
    std::istringstream lines(one);
    std::string l;
    std::getline(lines, l);
    EXPECT_EQ(l, "# save_file_version=       2");
    std::getline(lines, l);
    EXPECT_EQ(l, "# save_file_kind   =" + kind + std::string(32 - kind.size(), ' '));
    std::getline(lines, l);
    EXPECT_EQ(l.substr(0, 7), "# date=");
    EXPECT_EQ(l.size(), 15u);
    std::getline(lines, l);
    EXPECT_EQ(l, "# number of lanczos stored=   2");
  }
}

}  // namespace
