// The scratch directory at the start of a run and the files a run leaves at its end: which are
// removed or kept for each exit status, and how the work buffers are closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/m_gth.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/bp.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace cf = control_flags;

namespace {

void barrier() { mp::mp_barrier(mp_world::run_comm); }
bool io() { return io_roles.image_io; }

// The names in directory, sorted.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class StopRun : public testing::Test {
 protected:
  const std::string scratch = "scratch_stop/";
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    io_files::proc_suffix = int_to_char(mp_images::image_rank + 1);
    io_files::prefix = fixed_text("run", io_files::name_length);
    io_files::tmp_dir = fixed_text(scratch, io_files::name_length);
    if (io()) fs::create_directories(scratch);
    barrier();
    cf::collect_wfc = false;
    cf::disk_level = 0;
  }
  void TearDown() override {
    barrier();
    if (io()) fs::remove_all(scratch);
    barrier();
  }

  // The files a run leaves behind: a restart file per process (made as the run makes it), the
  // ionic history and "para" on the I/O process, and the data directory.
  void make_run_files() {
    bool exists = false;
    const int unit = find_free_unit();
    io_files::seqopn(unit, "restart", "UNFORMATTED", exists);
    file_units::close(unit, "keep");
    if (io()) {
      for (const char* ext : {"update", "para"}) std::ofstream(scratch + "run." + ext) << "x\n";
      fs::create_directories(scratch + "run.save");
    }
    barrier();
  }
};

TEST_F(StopRun, SuccessRemovesRestartUpdateAndParaOtherStatusesKeepThem) {
  const int nproc = mp::mp_size(mp_images::image_comm);
  // Restart files: the first process's has no suffix, the others carry their number.
  std::set<std::string> restart_files = {"run.restart"};
  for (int p = 2; p <= nproc; ++p) restart_files.insert("run.restart" + std::to_string(p));

  for (int status : {0, 2, 3, 255, 1}) {
    SCOPED_TRACE("exit status " + std::to_string(status));
    make_run_files();
    std::set<std::string> before = names_in(scratch);
    std::string listing;
    for (const auto& n : before) listing += n + " ";
    for (const auto& r : restart_files) EXPECT_TRUE(before.count(r)) << r << " in " << listing;
    EXPECT_TRUE(before.count("run.update") && before.count("run.para")) << listing;
    barrier();  // every process has looked before any removes

    capture_unit6 out;
    finish_run(status);
    barrier();
    std::set<std::string> after = names_in(scratch);
    if (status == 0) {
      EXPECT_EQ(after, std::set<std::string>{"run.save"});
    } else {
      EXPECT_EQ(after, before);
    }
    barrier();
  }
}

TEST_F(StopRun, BuffersAreDeletedOrKeptByOutcomeCollectionAndDiskLevel) {
  using namespace work_buffers;
  const std::string wfc_dir = io_files::wfc_dir;
  io_files::wfc_dir = io_files::tmp_dir;
  // The file of a buffer on this process, and whether the buffer is open: held in memory with
  // records of nword words (I/O level <= 0), or connected to its file.
  auto file_of = [&](const buffer& b) {
    return scratch + "run." + b.extension + std::string(trim_trailing(io_files::proc_suffix));
  };
  auto open_with = [](const buffer& b, int level) {
    if (level <= 0) return buiol::buiol_check_unit(b.unit) == b.nword;
    return buiol::buiol_check_unit(b.unit) < 0 && file_units::is_connected(b.unit);
  };
  auto closed = [](const buffer& b) {
    return buiol::buiol_check_unit(b.unit) < 0 && !file_units::is_connected(b.unit);
  };
  const std::vector<buffer*> others = {&hub, &satwfc, &ewfc, &ewfcm, &ewfcp};
  const struct {
    bool success, collect;
    int disk_level;
    bool keep_wfc;     // the wavefunction buffer's file stays
    bool keep_others;  // every other buffer's file stays
  } cases[] = {
      {true, true, 0, false, true},   {true, false, 0, true, true},
      {true, false, 2, true, true},   {true, false, -1, false, false},
      {false, true, 0, true, true},   {false, false, -1, true, false},
      {false, true, -1, true, false},
  };
  const long count_before = buffers::open_buffer_count;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.success) + " " + std::to_string(c.collect) + " " +
                 std::to_string(c.disk_level));
    cf::collect_wfc = c.collect;
    cf::disk_level = c.disk_level;
    openfil({.npwx = 7,
             .nbnd = 4,
             .npol = 2,
             .natomwfc = 8,
             .nwfcU = 3,
             .hubbard_buffer = true,
             .atomic_buffer = true,
             .efield_buffers = true});
    // The wavefunction buffer as the starting wavefunctions leave it.
    buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, c.disk_level);
    wfc.opened = true;
    EXPECT_EQ(wfc.nword, 56);
    EXPECT_EQ(hub.nword, 42);
    EXPECT_EQ(satwfc.nword, 112);
    for (const buffer* b : {&ewfc, &ewfcm, &ewfcp}) EXPECT_EQ(b->nword, 56);
    EXPECT_TRUE(open_with(wfc, c.disk_level));
    for (buffer* b : others) {
      EXPECT_TRUE(open_with(*b, c.disk_level)) << b->extension;
      EXPECT_TRUE(b->opened) << b->extension;
    }
    EXPECT_EQ(buffers::open_buffer_count, count_before + 6);
    // One record each, so that a kept buffer held in memory has something to write.
    for (buffer* b : {&wfc, &hub, &satwfc, &ewfc, &ewfcm, &ewfcp}) {
      std::vector<std::complex<double>> record(static_cast<std::size_t>(b->nword), 1.0);
      buffers::save_buffer(record, b->nword, b->unit, 1);
    }

    close_files(c.success);
    EXPECT_TRUE(closed(wfc));
    EXPECT_EQ(fs::exists(file_of(wfc)), c.keep_wfc);
    for (buffer* b : others) {
      EXPECT_TRUE(closed(*b)) << b->extension;
      EXPECT_FALSE(b->opened) << b->extension;
      EXPECT_EQ(fs::exists(file_of(*b)), c.keep_others) << b->extension;
    }
    EXPECT_EQ(buffers::open_buffer_count, count_before);
    // Closed buffers are not closed twice.
    close_files(c.success);
    EXPECT_EQ(buffers::open_buffer_count, count_before);
    for (buffer* b : {&wfc, &hub, &satwfc, &ewfc, &ewfcm, &ewfcp}) fs::remove(file_of(*b));
  }
  // Only what the run asks for is opened.
  openfil({.npwx = 5, .nbnd = 2, .npol = 1, .natomwfc = 4, .atomic_buffer = true});
  EXPECT_TRUE(open_with(satwfc, cf::disk_level));
  EXPECT_EQ(satwfc.nword, 20);
  for (const buffer* b : {&wfc, &hub, &ewfc, &ewfcm, &ewfcp})
    EXPECT_TRUE(closed(*b)) << b->extension;
  EXPECT_EQ(buffers::open_buffer_count, count_before + 1);
  close_files(true);
  EXPECT_TRUE(closed(satwfc));
  EXPECT_EQ(buffers::open_buffer_count, count_before);
  io_files::wfc_dir = wfc_dir;
}

TEST_F(StopRun, ScratchDirectoryIsMadeOnceAndSeenByAll) {
  const std::string dir = scratch + "tmp_new/";
  bool existed = true, shared = false;
  check_tempdir(dir, existed, shared);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(shared);  // the processes of a test share one file system
  EXPECT_TRUE(fs::is_directory(dir));
  check_tempdir(dir, existed, shared);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(shared);

  // A plain file where the directory should be.
  if (io()) std::ofstream(scratch + "not_a_dir") << "x\n";
  barrier();
  try {
    check_tempdir(scratch + "not_a_dir/", existed, shared);
    ADD_FAILURE() << "a file was taken for the scratch directory";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "check_tempdir");
    EXPECT_EQ(e.info.message, "tmp_dir cannot be opened");
    EXPECT_EQ(e.info.code, 1);
  }
}

TEST_F(StopRun, CleanTempdirRemovesOnlyTheIonicHistoryOfThePrefix) {
  const std::vector<std::string> history = {"run.update", "run.md", "run.bfgs"};
  const std::vector<std::string> kept = {"run.save", "run.restart", "other.bfgs", "run.md.x"};
  if (io()) {
    for (const auto& n : history) std::ofstream(scratch + n) << "x\n";
    for (const auto& n : kept) std::ofstream(scratch + n) << "x\n";
  }
  barrier();
  capture_unit6 out;
  clean_tempdir(scratch);
  barrier();
  EXPECT_EQ(names_in(scratch), std::set<std::string>(kept.begin(), kept.end()));
  if (io()) {
    const std::string text = out.text();
    for (const auto& n : history)
      EXPECT_NE(text.find("WARNING: " + scratch + n + " file was present; old file deleted"),
                std::string::npos)
          << text;
  }
  // Nothing left to remove: silent.
  capture_unit6 again;
  clean_tempdir(scratch);
  EXPECT_EQ(again.text().find("WARNING"), std::string::npos);
}

TEST_F(StopRun, CleanPwFreesTheModelAndKeepsSpeciesAndIonsWithoutAll) {
  // A partly built model: ions, a few G vectors, moments, the finite-field map.
  ions_base::ityp.allocate(2);
  ions_base::tau.allocate(3, 2);
  gvect::gg.allocate(5);
  gvect::mill.allocate(3, 5);
  gvecs::nls.allocate(5);
  noncollin_module::m_loc.allocate(3, 2);
  bp::nx_el.allocate(4, 3);
  wavefunctions_module::evc.allocate(6, 2);
  // The density and potential records, the grid arrays, the bands and an analytic species:
  // a re-initialization after clean_pw(false) builds the first anew and needs the last.
  scf_state::rho.r_space.allocate(8, 1);
  scf_state::v.r_space.allocate(8, 1);
  local_potential::vltot.allocate(8);
  local_potential::vloc.allocate(3, 1);
  band_set::et.allocate(4, 2);
  kpoint_set::ngk.allocate(2);
  m_gth::gth_p.push_back(m_gth::gth_parameters{});

  clean_pw(false);
  EXPECT_TRUE(ions_base::ityp.allocated() && ions_base::tau.allocated());
  EXPECT_FALSE(scf_state::rho.r_space.allocated() || scf_state::v.r_space.allocated());
  EXPECT_FALSE(local_potential::vltot.allocated() || local_potential::vloc.allocated());
  EXPECT_FALSE(band_set::et.allocated() || kpoint_set::ngk.allocated());
  EXPECT_EQ(m_gth::gth_p.size(), 1u);
  EXPECT_FALSE(bp::nx_el.allocated());
  EXPECT_FALSE(gvect::gg.allocated() || gvect::mill.allocated() || gvecs::nls.allocated());
  EXPECT_FALSE(noncollin_module::m_loc.allocated() || wavefunctions_module::evc.allocated());

  clean_pw(true);
  EXPECT_FALSE(ions_base::ityp.allocated() || ions_base::tau.allocated());
  EXPECT_TRUE(m_gth::gth_p.empty());
  // Freeing what is already free is no error.
  clean_pw(true);
}

}  // namespace
