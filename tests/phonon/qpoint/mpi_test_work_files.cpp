// The work files of a q point: openfilq opens the files of the switches asked for, close_phq
// with false keeps the buffers, "dvkb3" and the recover record, with true deletes them, and
// removes "igk" in both cases; with reduce_io every buffer stays in memory; missing files stop
// the run with their names; the Gamma bands come from the saved scratch directory.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
using cplx = std::complex<double>;

namespace {

namespace cp = control_ph;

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

// Works only while the throwing handler from SetUp is installed, since a fatal stop must arrive
// here as an exception. "none" means f returned normally; exceptions of other types pass through
// to the test.
std::string stop_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info.message;
  }
  return "none";
}

// The switches and sizes that openfilq and close_phq depend on are globals, so SetUp assigns them
// again before each test. A test may therefore change them freely, as long as it does so before
// the call that reads them.
class WorkFiles : public testing::Test {
 protected:
  fatal_stop_handler previous;
  std::string dir, qdir, savedir;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // SetUp runs once per test in the same process, so the image communicator is created only the
    // first time.
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    // The process count in the name keeps runs with different counts out of each other's files.
    dir = "work_files_np" + std::to_string(size()) + "/";
    qdir = dir + "q/";
    savedir = dir + "saved/";
    // One process clears and creates the directories; the barrier below holds the others back
    // until they exist, because every process writes its bands there at the end of SetUp.
    if (rank() == 0) {
      fs::remove_all(dir);
      fs::create_directories(qdir);
      fs::create_directories(savedir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    char suffix[16];
    // The numbering starts at one: rank 0 gets "000001", rank 1 gets "000002".
    std::snprintf(suffix, sizeof suffix, "%06d", rank() + 1);
    io_files::proc_suffix = suffix;
    io_files::prefix = fixed_text("si", 256);
    cp::q_dir = fixed_text(qdir, ph_lengths::name);
    cp::saved_tmp_dir = fixed_text(savedir, ph_lengths::name);
    io_files::tmp_dir = cp::q_dir;
    cp::reduce_io = false, cp::recover_file_found = false, cp::q_all_done = false;
    cp::only_wfc = false, cp::modenum = 0, cp::nk1 = cp::nk2 = cp::nk3 = 0;
    // The lists of files expected in the tests belong to this set of switches, so changing one
    // here can change what openfilq opens.
    cp::trans = true, cp::start_irr = 0, cp::last_irr = 0;
    cp::epsil = true, cp::zue = false;
    ramanm::lraman = true, ramanm::elop = false;
    el_phon::elph = el_phon::elph_wannier = false;
    output::fildrho = fixed_text("", ph_lengths::name);
    output::fildvscf = fixed_text("dvscf", ph_lengths::name);
    control_flags::collect_wfc = false;
    qpoint::lgamma = false;
    qpoint::nksq = 2;
    band_set::nbnd = 4;
    kpoint_basis::npwx = 11;
    noncollin_module::npol = 1;
    spin_layout::nspin_mag = 1;
    uspp::okvan = true;
    uspp::nkb = 3;
    auto& d = fft_base::dfft_dense;
    d.nnr = 5 * 5 * 5, d.nr1x = d.nr2x = d.nr3x = 5;
    // Comes last because it uses the prefix, process suffix, nbnd and npwx set above.
    write_wavefunctions(qdir);
  }
  void TearDown() override {
    set_fatal_stop_handler(previous);
    uspp::okvan = false;
    uspp::nkb = 0;
    // Without this wait, rank 0 could enter the next SetUp and remove the directory while another
    // process is still using its files.
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // This process's bands as the band calculation leaves them.
  void write_wavefunctions(const std::string& where) {
    // 4 bands of 11 coefficients give 44 words. There is no factor npol, which fits the npol = 1
    // of SetUp.
    const long nword = long(band_set::nbnd) * kpoint_basis::npwx;
    buffers::open_buffer(work_buffers::wfc.unit, "wfc", nword, 1, nullptr, where);
    // The imaginary part carries the rank, so a read-back shows whether a process got its own
    // file.
    std::vector<cplx> v(nword, cplx(1.0, rank()));
    buffers::save_buffer(v, nword, work_buffers::wfc.unit, 1);
    buffers::close_buffer(work_buffers::wfc.unit, "KEEP");
  }
  // Direct-access files always carry the process number, sequential ones all but the first.
  std::string file(const std::string& where, const std::string& ext) const {
    // For example, rank 0 has "si.igk" but "si.wfc000001", while rank 1 has "si.igk000002" and
    // "si.wfc000002".
    const bool sequential = ext == "igk" || ext == "recover";
    return where + "si." + ext +
           (sequential && rank() == 0 ? std::string() : io_files::proc_suffix);
  }
  // Leaves a closed one-number record on disk, so that its later fate depends on close_phq alone.
  void write_recover() {
    bool existed = false;
    io_files::seqopn(99, "recover", "UNFORMATTED", existed);
    file_units::write_items(99, 1.0);
    file_units::close(99, "keep");
  }
};

TEST_F(WorkFiles, KeptOrDeletedAsTheTableSays) {
  openfilq();
  // These are the files whose fate follows the argument of close_phq; the second list below
  // survives even a call with true.
  const std::vector<std::string> kept = {"bar", "dwf", "prd", "com", "ebar", "dvkb3"};
  for (const std::string& e : kept) EXPECT_TRUE(fs::exists(file(qdir, e))) << e;
  EXPECT_TRUE(fs::exists(file(qdir, "igk")));
  for (const std::string& e : {"cwf", "d2w", "ba2", "dvscf"})
    EXPECT_TRUE(fs::exists(file(qdir, e))) << e;
  // The dense grid of SetUp has 5 * 5 * 5 = 125 points and nspin_mag is 1, which makes 250 words.
  EXPECT_EQ(units_ph::lrdrho, 2 * 125);
  write_recover();

  close_phq(false);
  for (const std::string& e : kept) EXPECT_TRUE(fs::exists(file(qdir, e))) << "kept " << e;
  EXPECT_TRUE(fs::exists(file(qdir, "recover")));
  EXPECT_FALSE(fs::exists(file(qdir, "igk")));
  EXPECT_TRUE(fs::exists(file(qdir, "wfc"))) << "the bands go only when collected";
  for (int unit : {units_ph::iudvkb3, units_ph::iudvscf, units_ph::iuchf, units_ph::iud2w,
                   units_ph::iuba2, units_ph::iuigkq})
    EXPECT_FALSE(file_units::is_connected(unit)) << unit;

  // A resumed run finds its files again; the end of the q point deletes them.
  cp::recover_file_found = true;
  openfilq();
  close_phq(true);
  for (const std::string& e : kept) EXPECT_FALSE(fs::exists(file(qdir, e))) << "deleted " << e;
  EXPECT_FALSE(fs::exists(file(qdir, "recover")));
  EXPECT_FALSE(fs::exists(file(qdir, "igk")));
  for (const std::string& e : {"cwf", "d2w", "ba2", "dvscf"})
    EXPECT_TRUE(fs::exists(file(qdir, e))) << "always kept " << e;
  // Collected bands are deleted with the q point.
  control_flags::collect_wfc = true;
  // The buffers were deleted by the last close, so a run still marked as resumed would stop on
  // "si.bar".
  cp::recover_file_found = false;
  openfilq();
  close_phq(true);
  EXPECT_FALSE(fs::exists(file(qdir, "wfc")));
}

TEST_F(WorkFiles, ReduceIoKeepsEveryBufferInMemory) {
  cp::reduce_io = true;
  openfilq();
  // A non-negative result means that the unit is held as a memory buffer; after close_phq the same
  // check turns negative.
  for (int unit :
       {units_ph::iubar, units_ph::iudwf, units_ph::iudrhous, units_ph::iucom, units_ph::iuebar})
    EXPECT_GE(buiol::buiol_check_unit(unit), 0) << unit;
  std::vector<cplx> v(units_ph::lrbar, cplx(2.0, 3.0)), back(units_ph::lrbar);
  // Record 2 is the last one for nksq = 2, and it is written without record 1 before it.
  buffers::save_buffer(v, units_ph::lrbar, units_ph::iubar, 2);
  buffers::get_buffer(back, units_ph::lrbar, units_ph::iubar, 2);
  EXPECT_EQ(back, v);
  for (const std::string& e : {"bar", "dwf", "prd", "com", "ebar"})
    EXPECT_FALSE(fs::exists(file(qdir, e))) << e;
  close_phq(true);
  EXPECT_LT(buiol::buiol_check_unit(units_ph::iubar), 0);
  // Checked again after closing, because a close could still write the memory buffers out to disk.
  for (const std::string& e : {"bar", "dwf", "prd", "com", "ebar"})
    EXPECT_FALSE(fs::exists(file(qdir, e))) << e;
}

TEST_F(WorkFiles, MissingFilesStopWithTheirNames) {
  // The bands of a q point that still has work.
  fs::remove(file(qdir, "wfc"));
  // The message gives the name without the process suffix, although the file removed was "si.wfc"
  // plus that suffix.
  EXPECT_EQ(stop_message([] { openfilq(); }), "file si.wfc not found");
  // Closing after a stopped open as well lets the next openfilq begin with its units released.
  close_phq(true);
  // The bands are still missing here, so the flag alone makes the difference between a stop and a
  // normal return.
  cp::q_all_done = true;
  EXPECT_EQ(stop_message([] { openfilq(); }), "none");
  close_phq(true);
  cp::q_all_done = false;
  // A resumed run without its buffers.
  write_wavefunctions(qdir);
  cp::recover_file_found = true;
  EXPECT_EQ(stop_message([] { openfilq(); }), "file si.bar not found");
  close_phq(true);
  cp::recover_file_found = false;
  io_files::prefix = fixed_text("", 256);
  EXPECT_EQ(stop_message([] { openfilq(); }), "wrong prefix");
  io_files::prefix = fixed_text("si", 256);
}

TEST_F(WorkFiles, GammaBandsComeFromTheSavedRun) {
  write_wavefunctions(savedir);
  // With the copy in the q directory gone, a successful open shows that the bands were read from
  // savedir.
  fs::remove(file(qdir, "wfc"));
  qpoint::lgamma = true;
  EXPECT_EQ(stop_message([] { openfilq(); }), "none");
  std::vector<cplx> back(units_ph::lrwfc);
  buffers::get_buffer(back, units_ph::lrwfc, units_ph::iuwfc, 1);
  EXPECT_EQ(back[0], cplx(1.0, rank()));
  EXPECT_TRUE(fs::exists(file(qdir, "bar"))) << "the other buffers stay in the q directory";
  close_phq(true);
  // With a k grid of its own the Gamma point reads its bands from the q directory.
  cp::nk1 = cp::nk2 = cp::nk3 = 2;
  // The lgamma flag is still true and savedir was given its bands above, so this stop shows that
  // the nonzero grid alone turns openfilq back to the q directory.
  EXPECT_EQ(stop_message([] { openfilq(); }), "file si.wfc not found");
  close_phq(true);
}

}  // namespace
