// The restart machinery of cubrix: the "recv_d3" file (labels with and without the tensor, the
// replacement through a temporary file, missing and broken files), the table of resume points,
// and the chain of steps followed with recording computation steps that add known amounts to the
// tensor: a run stopped by istop and resumed with recv gives the tensor of a straight run, for a
// stop inside the mode loop beyond mode 98 too, at q = 0 the k+q steps are left out, and a
// resumed run prints the label it found; the blocks of modes of the pools; the "igk" records.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "phonon_tools/cubrix/cubrix.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3_setup.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/file_units.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace dc = d3com;
using cplx = std::complex<double>;

namespace {

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// A scratch directory of its own per test and process count (the counts run concurrently).
std::string scratch(const std::string& name) {
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  const std::string d = fs::absolute("cubrix_np" + std::to_string(size()) + "/" + name).string();
  if (rank() == 0) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(d + "/", io_files::name_length);
  io_files::prefix = fixed_text("si", io_files::name_length);
  io_files::proc_suffix = std::to_string(rank() + 1);
  return d;
}

// The chain's state for a tensor of (3 nat')^3 with nmodes modes (the chain takes its mode count
// from d3com, the tensor may be smaller than 3 nat).
void setup_state(int nmodes, int tensor_dim, bool lgamma) {
  dc::nmodes = nmodes;
  dc::d3dyn = farray<cplx, 3>(tensor_dim, tensor_dim, tensor_dim);
  dc::d3dyn.fill(0.0);
  dc::q0mode.fill(false);
  for (int nu = 1; nu <= nmodes; ++nu) dc::q0mode(nu) = true;
  dc::lgamma = lgamma;
  dc::recv = false;
  dc::istop = 0;
  dc::wraux = false;
  init_clocks(true);
  start_clock("CUBRIX");
}

struct stopped {
  int istop;
};

// Computation steps that log their calls and add to the tensor an amount that tells the steps
// apart: step k adds k (i + 2 j + 3 l) + i k^2 to every element (i, j, l). The wavefunction and
// product steps (labels 1 to 4) only write work files, as the real ones do: they add nothing.
// The step `killed_in`, when set, throws `killed` in place of its work.
struct killed {};
struct recording_steps {
  std::vector<std::string> log;
  std::optional<cubrix_step> killed_in;
  cubrix_step_runner steps;
  explicit recording_steps() {
    steps = [this](cubrix_step step, int arg) { run(step, arg); };
  }
  void add(int k) {
    auto& t = dc::d3dyn;
    for (long l = 1; l <= t.extent(3); ++l)
      for (long j = 1; j <= t.extent(2); ++j)
        for (long i = 1; i <= t.extent(1); ++i)
          t(i, j, l) += cplx(k * (i + 2 * j + 3 * l), i * k * k);
  }
  void run(cubrix_step step, int arg) {
    using enum cubrix_step;
    if (killed_in == step) throw killed{};
    const std::string a = std::to_string(arg);
    switch (step) {
      case gen_dwfc:
        log.push_back("gen_dwfc(" + a + ")");
        break;
      case gen_dpdvp:
        log.push_back("gen_dpdvp");
        break;
      case dpsidvdpsi:
        log.push_back("dpsidvdpsi(" + a + ")");
        add(1000 + arg);
        break;
      case dpsidpsidv:
        log.push_back("dpsidpsidv");
        add(6);
        break;
      case drhod2v:
        log.push_back("drhod2v");
        add(7);
        break;
      case d3vrho:
        log.push_back("d3vrho");
        add(8);
        break;
      case d3ionq:
        log.push_back("d3ionq");
        add(9);
        break;
      case d3_valence:
        log.push_back("d3_valence");
        add(10);
        break;
      case drho_cc:
        // The core densities are work files too: nothing added (a resumed run reads them).
        log.push_back("drho_cc(" + a + ")");
        break;
      case d3_exc:
        log.push_back("d3_exc");
        add(12);
        break;
      case d3dyn_cc:
        log.push_back("d3dyn_cc");
        add(13);
        break;
      case write_aux:
        log.push_back("write_aux(" + a + ")");
        break;
      case d3matrix:
        log.push_back("d3matrix");
        break;
      case stop_at_request:
        log.push_back("stop");
        throw stopped{arg};
    }
  }
};

farray<cplx, 3> straight_run(int nmodes, int dim, bool lgamma,
                             std::vector<std::string>* log = nullptr) {
  setup_state(nmodes, dim, lgamma);
  recording_steps r;
  cubrix_chain(r.steps);
  if (log) *log = r.log;
  return dc::d3dyn;
}

bool contains(const std::vector<std::string>& log, const std::string& name) {
  for (const auto& s : log)
    if (s == name) return true;
  return false;
}

void expect_same_tensor(const farray<cplx, 3>& a, const farray<cplx, 3>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.data()[i], b.data()[i]) << "element " << i;
}

std::string recv_name(const std::string& dir) { return dir + "/si.recv_d3"; }

}  // namespace

TEST(cubrix_resume, table_of_labels) {
  const int nmodes = 6;
  const std::vector<std::pair<int, int>> steps = {
      {1, 9},   {2, 10},  {3, 12},  {4, 13},  {5, 15}, {6, 16}, {7, 17}, {8, 18}, {9, 19},
      {10, 20}, {11, 21}, {12, 22}, {13, 24}, {0, 7},  {14, 7}, {-3, 7}, {400, 7}};
  for (const auto& [label, step] : steps) {
    const cubrix_resume r = cubrix_resume_point(label);
    EXPECT_EQ(r.step, step) << "label " << label;
    EXPECT_EQ(r.first_mode, 1) << "label " << label;
  }
  EXPECT_EQ(cubrix_resume_point(4).first_mode, 1);
  for (int nu = 1; nu <= nmodes; ++nu) {
    const cubrix_resume s = cubrix_resume_point(401 + nu);
    if (nu < nmodes) {
      EXPECT_EQ(s.step, 13);
      EXPECT_EQ(s.first_mode, nu + 1);
    }
  }
  // Labels up to 498 resume in the mode loop; above, after mode 98 of a larger crystal, the run
  // starts again.
  EXPECT_EQ(cubrix_resume_point(498).step, 13);
  EXPECT_EQ(cubrix_resume_point(498).first_mode, 98);
  EXPECT_EQ(cubrix_resume_point(499).step, 7);
  EXPECT_EQ(cubrix_resume_point(401 + 100).step, 7);
}

TEST(cubrix_recover, labels_with_and_without_the_tensor) {
  const std::string dir = scratch("labels");
  setup_state(6, 6, false);
  for (std::size_t i = 0; i < dc::d3dyn.size(); ++i)
    dc::d3dyn.data()[i] = cplx(0.5 * static_cast<double>(i), -1.0 * static_cast<double>(i));
  const farray<cplx, 3> written = dc::d3dyn;

  // Label 3: one record of the label alone.
  int ilab = 3;
  d3_recover(ilab, +1);
  MPI_Barrier(MPI_COMM_WORLD);
  std::uintmax_t size3 = 0;
  if (rank() == 0) {
    ASSERT_TRUE(fs::exists(recv_name(dir)));
    EXPECT_FALSE(fs::exists(dir + "/si.recv_d3_new"));
    size3 = fs::file_size(recv_name(dir));
  }
  dc::d3dyn.fill(cplx(7.0, 7.0));
  ilab = -1;
  d3_recover(ilab, -1);
  EXPECT_EQ(ilab, 3);
  for (std::size_t i = 0; i < dc::d3dyn.size(); ++i) ASSERT_EQ(dc::d3dyn.data()[i], cplx(7.0, 7.0));

  // Label 13: the label and the tensor, replacing the old record.
  dc::d3dyn = written;
  ilab = 13;
  d3_recover(ilab, +1);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    EXPECT_EQ(fs::file_size(recv_name(dir)), size3 + written.size() * sizeof(cplx));
    EXPECT_FALSE(fs::exists(dir + "/si.recv_d3_new"));
  }
  dc::d3dyn.fill(0.0);
  ilab = -1;
  d3_recover(ilab, -1);
  EXPECT_EQ(ilab, 13);
  expect_same_tensor(dc::d3dyn, written);

  // Other isw values touch nothing.
  ilab = 5;
  d3_recover(ilab, 0);
  d3_recover(ilab, 2);
  EXPECT_EQ(ilab, 5);
  ilab = -1;
  d3_recover(ilab, -1);
  EXPECT_EQ(ilab, 13);
}

TEST(cubrix_recover, missing_or_broken_file_reads_as_nothing_done) {
  const std::string dir = scratch("broken");
  setup_state(6, 6, false);
  int ilab = -1;
  d3_recover(ilab, -1);
  EXPECT_EQ(ilab, 0);
  // A record cut short (a run killed while the file was written by an older writer).
  dc::d3dyn.fill(cplx(1.0, 2.0));
  ilab = 13;
  d3_recover(ilab, +1);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) fs::resize_file(recv_name(dir), fs::file_size(recv_name(dir)) / 2);
  MPI_Barrier(MPI_COMM_WORLD);
  {
    capture_unit6 out;
    ilab = -1;
    d3_recover(ilab, -1);
    EXPECT_EQ(ilab, 0);
    if (rank() == 0) {
      EXPECT_NE(out.text().find("holds no complete record"), std::string::npos);
    }
  }
  // An empty file.
  if (rank() == 0) std::ofstream(recv_name(dir), std::ios::trunc).close();
  MPI_Barrier(MPI_COMM_WORLD);
  ilab = -1;
  d3_recover(ilab, -1);
  EXPECT_EQ(ilab, 0);
}

TEST(cubrix_chain, stop_and_resume_gives_the_straight_tensor) {
  scratch("resume");
  std::vector<std::string> straight_log;
  const farray<cplx, 3> straight = straight_run(6, 6, false, &straight_log);
  EXPECT_EQ(straight_log.front(), "gen_dwfc(1)");
  EXPECT_EQ(straight_log.back(), "d3matrix");
  EXPECT_FALSE(contains(straight_log, "write_aux(2)"));

  for (int istop : {1, 2, 4, 5, 6, 7, 8, 9, 10, 403}) {
    SCOPED_TRACE("istop " + std::to_string(istop));
    setup_state(6, 6, false);
    dc::istop = istop;
    recording_steps first;
    bool stopped_here = false;
    try {
      cubrix_chain(first.steps);
    } catch (const stopped& s) {
      stopped_here = true;
      EXPECT_EQ(s.istop, istop);
    }
    EXPECT_TRUE(stopped_here);
    EXPECT_FALSE(contains(first.log, "d3matrix"));

    // The resumed run: the tensor of the file, not what this process holds.
    dc::d3dyn.fill(cplx(99.0, 99.0));
    dc::istop = 0;
    dc::recv = true;
    recording_steps second;
    {
      capture_unit6 out;
      cubrix_chain(second.steps);
      const int label = istop > 400 ? istop + 1 : istop;
      if (rank() == 0) {
        const std::regex line(" Recover Run             index: +([0-9]+)\n");
        std::smatch m;
        const std::string text = out.text();
        ASSERT_TRUE(std::regex_search(text, m, line)) << text;
        EXPECT_EQ(std::stoi(m[1]), label);
      }
    }
    expect_same_tensor(dc::d3dyn, straight);
    // Nothing done before the stop is done again.
    for (const auto& s : first.log)
      if (s != "stop") {
        EXPECT_FALSE(contains(second.log, s)) << s;
      }
  }
}

TEST(cubrix_chain, resumed_after_the_core_densities_reads_them) {
  scratch("core");
  const farray<cplx, 3> straight = straight_run(6, 6, false);
  // A run killed inside the xc term (label 11 written) or the core term (label 12).
  for (int label : {11, 12}) {
    SCOPED_TRACE("label " + std::to_string(label));
    setup_state(6, 6, false);
    recording_steps first;
    const cubrix_step victim = label == 11 ? cubrix_step::d3_exc : cubrix_step::d3dyn_cc;
    first.killed_in = victim;
    EXPECT_THROW(cubrix_chain(first.steps), killed);
    // Killed again at the same place, then resumed to the end: the core-corrected densities
    // are those the first run made, and the label stays where it was.
    dc::recv = true;
    for (bool again : {true, false}) {
      dc::d3dyn.fill(cplx(99.0, 99.0));
      recording_steps second;
      if (again) second.killed_in = victim;
      {
        capture_unit6 out;
        if (again) {
          EXPECT_THROW(cubrix_chain(second.steps), killed);
        } else {
          cubrix_chain(second.steps);
        }
      }
      // The resumed run starts with the step it was killed in (and is killed there again).
      EXPECT_FALSE(contains(second.log, "drho_cc(1)"));
      EXPECT_FALSE(contains(second.log, "d3_valence"));
      if (again) {
        EXPECT_TRUE(second.log.empty());
      } else {
        ASSERT_GE(second.log.size(), 1u);
        EXPECT_EQ(second.log[0], label == 11 ? "d3_exc" : "d3dyn_cc");
        expect_same_tensor(dc::d3dyn, straight);
      }
    }
  }
}

TEST(cubrix_chain, a_label_beyond_mode_98_starts_again) {
  scratch("modes");
  const int nmodes = 102;  // 34 atoms
  const farray<cplx, 3> straight = straight_run(nmodes, 2, false);
  setup_state(nmodes, 2, false);
  dc::istop = 400 + 100;
  recording_steps first;
  EXPECT_THROW(cubrix_chain(first.steps), stopped);
  EXPECT_EQ(first.log[first.log.size() - 2], "dpsidvdpsi(100)");
  dc::istop = 0;
  dc::recv = true;
  recording_steps second;
  cubrix_chain(second.steps);
  // Label 501 names no step: the run starts again, with the restored tensor cleared.
  EXPECT_EQ(second.log.front(), "gen_dwfc(1)");
  expect_same_tensor(dc::d3dyn, straight);
}

TEST(cubrix_chain, gamma_skips_the_k_plus_q_steps) {
  scratch("gamma");
  std::vector<std::string> log;
  straight_run(6, 6, true, &log);
  EXPECT_FALSE(contains(log, "gen_dwfc(1)"));
  EXPECT_FALSE(contains(log, "gen_dwfc(2)"));
  EXPECT_EQ(log.front(), "gen_dwfc(3)");
  // istop 1 still stops, before the first computation.
  setup_state(6, 6, true);
  dc::istop = 1;
  recording_steps r;
  {
    capture_unit6 out;
    EXPECT_THROW(cubrix_chain(r.steps), stopped);
    if (rank() == 0) {
      EXPECT_EQ(out.text().find("Calculating for the wavevector q\n"), std::string::npos);
      EXPECT_NE(out.text().find("Nscf calculating of the perturbed wavefunctions"),
                std::string::npos);
    }
  }
  EXPECT_EQ(r.log, std::vector<std::string>{"stop"});
}

TEST(cubrix_chain, stop_in_an_unselected_mode_runs_to_the_end) {
  scratch("unselected");
  setup_state(6, 6, false);
  dc::q0mode(2) = false;
  dc::istop = 402;
  recording_steps r;
  cubrix_chain(r.steps);
  EXPECT_FALSE(contains(r.log, "dpsidvdpsi(2)"));
  EXPECT_FALSE(contains(r.log, "stop"));
  EXPECT_EQ(r.log.back(), "d3matrix");
}

TEST(cubrix_chain, label_13_goes_to_the_output_and_unknown_labels_start_again) {
  scratch("label13");
  const farray<cplx, 3> straight = straight_run(6, 6, false);
  // The straight run left label 13 with its tensor.
  setup_state(6, 6, false);
  dc::recv = true;
  dc::wraux = true;
  recording_steps r;
  cubrix_chain(r.steps);
  EXPECT_EQ(r.log, (std::vector<std::string>{"d3matrix", "write_aux(3)"}));
  expect_same_tensor(dc::d3dyn, straight);

  // A label of no step (above 498) starts from the beginning with the tensor it restored
  // cleared, and gives the straight tensor again.
  int ilab = 499;
  dc::d3dyn.fill(cplx(5.0, 5.0));
  d3_recover(ilab, +1);
  setup_state(6, 6, false);
  dc::recv = true;
  recording_steps again;
  cubrix_chain(again.steps);
  EXPECT_EQ(again.log.front(), "gen_dwfc(1)");
  expect_same_tensor(dc::d3dyn, straight);
}

TEST(cubrix_setup, mode_blocks_of_the_pools) {
  int first = 0, last = 0;
  d3_mode_block(9, 2, 0, first, last);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 5);
  d3_mode_block(9, 2, 1, first, last);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(last, 9);
  // Every mode in exactly one block, in order, for any pool count.
  for (int npool = 1; npool <= 7; ++npool) {
    int next = 1;
    for (int ip = 0; ip < npool; ++ip) {
      d3_mode_block(6, npool, ip, first, last);
      EXPECT_EQ(first, next);
      EXPECT_GE(last, first - 1);
      next = last + 1;
    }
    EXPECT_EQ(next, 7) << npool << " pools";
  }
}

TEST(cubrix_files, igk_records_of_every_pair) {
  scratch("igk");
  namespace ks = kpoint_set;
  kpoint_basis::npwx = 5;
  ks::nks = 4;
  ks::ngk = farray<int, 1>(4);
  ks::igk_k = farray<int, 2>(5, 4);
  for (int ik = 1; ik <= 4; ++ik) {
    ks::ngk(ik) = 2 + ik % 3;
    for (int ig = 1; ig <= 5; ++ig) ks::igk_k(ig, ik) = 100 * ik + ig;
  }
  for (bool lgamma : {false, true}) {
    SCOPED_TRACE(lgamma ? "q = 0" : "q not zero");
    dc::lgamma = lgamma;
    dc::nkpair = lgamma ? 4 : 2;
    qpoint::ikks = farray<int, 1>(dc::nkpair);
    qpoint::ikqs = farray<int, 1>(dc::nkpair);
    for (int i = 1; i <= dc::nkpair; ++i) {
      qpoint::ikks(i) = lgamma ? i : 2 * i - 1;
      qpoint::ikqs(i) = lgamma ? i : 2 * i;
    }
    bool exists = false;
    io_files::seqopn(units_d3::iuigk, "igk", "unformatted", exists);
    write_igk();
    file_units::rewind(units_d3::iuigk);
    // Pair by pair, k then (q not zero) k+q: the order the response solver reads them in.
    for (int ik = 1; ik <= 4; ++ik) {
      std::int32_t npw = 0;
      std::vector<int> list(5);
      ASSERT_EQ(file_units::read_items(units_d3::iuigk, npw, list), 0) << "k point " << ik;
      EXPECT_EQ(npw, ks::ngk(ik));
      for (int ig = 1; ig <= 5; ++ig) EXPECT_EQ(list[ig - 1], 100 * ik + ig);
    }
    std::int32_t npw = 0;
    EXPECT_NE(file_units::read_items(units_d3::iuigk, npw), 0) << "a record too many";
    file_units::close(units_d3::iuigk, "delete");
  }
}
