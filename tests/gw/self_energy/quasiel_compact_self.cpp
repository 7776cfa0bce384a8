// The compact matrices of the self-energy Lanczos bases (calculate_compact_self_lanczos) on the
// exact model of gwmodel.hpp: for every state i, "q_lanczos." + i read back equals V_i T_i^T of
// the model arrays and the product of the state with the self-energy t vectors,
// <P|i t> = sum_m xs(t, m) <P|i m>, formed here from the states' products; a state beyond the
// prepared ones stops with the reader's message. On 1 and 3 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "gw/quasiel/prepared_readers.hpp"
#include "gw/screening/lanczos_matrices.hpp"
#include "gw/self_energy/self_lanczos_frequency.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

input_options model_run() {
  input_options o;
  o.outdir = "gw_compact_self_np" + std::to_string(world_size()) + "/";
  o.prefix = "model";
  if (world_rank() == 0) {
    fs::remove_all(o.outdir);
    fs::create_directories(o.outdir + "scratch/");
    gwmodel::write_model(gwmodel::make_model(1), o.outdir, o.prefix);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(o.outdir + "scratch/", io_files::name_length);
  io_files::prefix = fixed_text("cs", io_files::name_length);
  return o;
}

}  // namespace

TEST(quasiel_compact_self, every_state_holds_v_t_transposed) {
  input_options o = model_run();
  const gwmodel::model m = gwmodel::make_model(1);
  o.max_i = m.nums;
  calculate_compact_self_lanczos(o);
  MPI_Barrier(MPI_COMM_WORLD);
  for (int i = 1; i <= m.nums; ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    compact_q_lanczos c;
    read_compact_q_lanczos(c, i);
    EXPECT_EQ(c.ii, i);
    ASSERT_EQ(c.numpw, m.numpw);
    ASSERT_EQ(c.numt, m.numt_s);
    for (int t = 1; t <= m.numt_s; ++t)
      for (int p = 1; p <= m.numpw; ++p) {
        double vt = 0, vt_size = 0, b = 0, b_size = 0;
        for (int l = 1; l <= m.numl; ++l) {
          const double x = m.svt[0][i - 1](p, l) * m.stt[0][i - 1](t, l);
          vt += x;
          vt_size += std::abs(x);
        }
        for (int k = 1; k <= m.nums; ++k) {
          const double x = m.xs(t, k) * m.prods(p, i, k);
          b += x;
          b_size += std::abs(x);
        }
        EXPECT_NEAR(c.qlm(p, t), vt, 4 * m.numl * eps * vt_size + 1e-16);
        EXPECT_NEAR(c.qlm(p, t), b, 64 * m.numl * eps * (b_size + vt_size) + 1e-15);
      }
    free_memory_compact_q_lanczos(c);
  }
}

TEST(quasiel_compact_self, a_state_beyond_the_data_stops) {
  input_options o = model_run();
  o.max_i = gwmodel::make_model(1).nums + 1;
  const fatal_stop_info stop = stop_of([&] { calculate_compact_self_lanczos(o); });
  EXPECT_NE(stop.message.find("s_mat_lanczos0007"), std::string::npos) << stop.message;
}
