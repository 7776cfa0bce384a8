// The screening medium's reports: the summary block of each boundary condition, and the planar
// averages of ".esm1" on a grid of six planes along the normal spread over the processes (the
// lines run over the planes 4, 5, 0, 1, 2, 3 at z = -2 ... 3 times Lz / 6; the charge and local
// potential columns are the plane averages of known fields; the file is rewritten, and its path
// may exceed 256 characters).
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/esm/esm.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

// Checks the two text reports by setting global state, calling the report routine, which takes no
// arguments, and comparing its output with lines or numbers worked out by hand. The summary test
// needs no grid, because it captures the printed block and compares it whole. The planar-average
// test first builds a small distributed grid, then fills the density and local potential, and
// reads the written file back on every process. Since the inputs are globals, the fixture and the
// end of the second test put them back for whatever runs next.
const MPI_Comm world = MPI_COMM_WORLD;

void set_bc(const char* bc, double w, double a, double efield, int nfit) {
  esm::esm_active = true;
  esm::esm_bc = bc;
  esm::esm_w = w;
  esm::esm_a = a;
  esm::esm_efield = efield;
  esm::esm_nfit = nfit;
}

// Runs after a failed assertion too, so a test that stops early does not leave its boundary
// condition switched on for the next one.
struct EsmReport : testing::Test {
  void TearDown() override {
    esm::esm_active = false;
    esm::esm_bc = "pbc";
    esm::esm_w = esm::esm_a = esm::esm_efield = 0;
    esm::esm_nfit = 4;
  }
};

}  // namespace

TEST_F(EsmReport, SummaryOfEachCondition) {
  struct summary_case {
    const char* bc;
    double w, a, efield;
    int nfit;
    std::vector<std::string> lines;
  };
  const std::string head = "     Effective Screening Medium Method";
  const std::string rule = "     =================================";
  // The offset is given in bohr and expected in both units: -3.0 bohr times 0.529 is -1.5875,
  // printed as -1.59 A. The field line is expected for bc2 alone, the smoothness line for bc4
  // alone, and bc1 has no offset line.
  const summary_case cases[] = {
      {"pbc",
       0,
       0,
       0,
       4,
       {"", head, rule, "     Ordinary Periodic Boundary Conditions",
        "     grid points for fit at edges     =        4 ", ""}},
      {"bc1",
       0,
       0,
       0,
       3,
       {"", head, rule, "     Boundary Conditions: Vacuum-Slab-Vacuum",
        "     grid points for fit at edges     =        3 ", ""}},
      {"bc2",
       1.0,
       0,
       0.25,
       4,
       {"", head, rule, "     Boundary Conditions: Metal-Slab-Metal",
        "     field strength                   =     0.25 Ry/a.u.",
        "     ESM offset from cell edge        =     0.53 A",
        "                                      =     1.00 a.u.",
        "     grid points for fit at edges     =        4 ", ""}},
      {"bc3",
       -2.0,
       0,
       0,
       4,
       {"", head, rule, "     Boundary Conditions: Vacuum-Slab-Metal",
        "     ESM offset from cell edge        =    -1.06 A",
        "                                      =    -2.00 a.u.",
        "     grid points for fit at edges     =        4 ", ""}},
      {"bc4",
       -3.0,
       1.5,
       0,
       4,
       {"", head, rule, "     Boundary Conditions: Vacuum-Slab-smooth ESM)",
        "     ESM offset from cell edge        =    -1.59 A",
        "                                      =    -3.00 a.u.",
        "     smoothness parameter             =     1.50 1/a.u.",
        "     grid points for fit at edges     =        4 ", ""}},
  };
  for (const auto& c : cases) {
    set_bc(c.bc, c.w, c.a, c.efield, c.nfit);
    std::string text;
    {
      // The inner scope ends the capture before the comparison, so a failure message is not
      // swallowed by it.
      capture_unit6 cap;
      esm::esm_summary();
      text = cap.text();
    }
    std::string expected;
    for (const auto& l : c.lines) expected += l + "\n";
    // Comparing the whole text makes the empty first and last lines and the trailing blank after
    // the fit count part of the expected format.
    EXPECT_EQ(text, expected) << c.bc;
  }
}

namespace {

std::vector<std::vector<double>> read_columns(const std::string& path, std::string& header) {
  std::ifstream f(path);
  std::vector<std::vector<double>> rows;
  std::getline(f, header);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    // Starts at zero, so a line that does not parse still yields a row of five zeros; leftover
    // text therefore shows up in the row count.
    std::vector<double> r(5);
    for (auto& x : r) is >> x;
    rows.push_back(r);
  }
  return rows;
}

// The grid of potgrid::grid with its sizes given (16, 16, 6), as an input's nr1, nr2, nr3 do.
struct six_plane_grid {
  explicit six_plane_grid(const cell_vectors& a) {
    // Drops any earlier grid before the global cell and descriptors are overwritten.
    grid::release();
    set_cell(8.0, a);
    control_flags::gamma_only = false;
    mp_images::image_comm = world;
    mp_images::nproc_image = size_of(world);
    mp_images::image_rank = rank_of(world);
    mp_bands::bgrp_comm = world;
    const double gcutm = 40.0 / cell_base::tpiba2;
    auto& dense = fft_base::dfft_dense;
    auto& smooth = fft_base::dffts;
    dense = {};
    smooth = {};
    // Must follow the reset above, which would clear the sizes, and precede realspace_grid_init,
    // which receives them.
    for (auto* f : {&dense, &smooth}) f->nr1 = 16, f->nr2 = 16, f->nr3 = 6;
    realspace_grid_init(dense, cell_base::at.view(), cell_base::bg.view(), gcutm);
    realspace_grid_init(smooth, cell_base::at.view(), cell_base::bg.view(), gcutm);
    int ngw = 0, ngm = 0, ngs = 0;
    // Yields the local counts ngm and ngs that the two init calls below need; ggen comes last,
    // once those are done.
    stick_set::pstickset(false, cell_base::bg, gcutm, gcutm / 4, gcutm, dense, smooth, ngw, ngm,
                         ngs, rank_of(world), 0, size_of(world), world, 1, false, 6);
    gvect::gcutm = gcutm;
    gvecs::gcut_smooth = gcutm;
    gvect::gvect_init(ngm, world);
    gvecs::gvecs_init(ngs, world);
    ggen(false, cell_base::at.view(), cell_base::bg.view());
  }
  ~six_plane_grid() { grid::release(); }
};

}  // namespace

TEST_F(EsmReport, PlanarAveragesOnSixPlanes) {
  // Six planes along the normal (Lz = 2.4 bohr); one fitted plane each side of the edge.
  const cell_vectors cell = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.3}}};
  six_plane_grid gr(cell);
  // The expected rows below are written for six planes, so the test stops here if the grid setup
  // chose another size.
  ASSERT_EQ(grid::d().nr3, 6);
  esm::esm_init();
  set_bc("bc1", 0, 0, 0, 1);
  const int nnr = grid::nnr();
  const double lz = 2.4, area = 64.0;
  // A density of 0.01 and a local potential of 0.1 times the plane number.
  auto& rho = scf_state::rho;
  rho = grid::density({grid::field([](const vec3&) { return 0.01; })});
  spin_layout::nspin = 1;
  local_potential::vltot.allocate(nnr);
  const auto& d = grid::d();
  // Integer division gives the plane within this process and the offset makes it global, so the
  // values do not depend on how the planes are distributed.
  for (int r = 1; r <= grid::npoints(); ++r)
    local_potential::vltot(r) = 0.1 * ((r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1));
  // A directory deeper than 256 characters.
  std::string dir = "esm_report_np" + std::to_string(size_of(world)) + "/";
  // Six names of 50 letters, each with a slash, add 306 characters while every single name stays
  // short enough for common file systems.
  for (int i = 0; i < 6; ++i) dir += std::string(50, 'a' + i) + "/";
  ASSERT_GT(dir.size(), 256u);
  if (rank_of(world) == 0) std::filesystem::create_directories(dir);
  // The other processes wait until the directory exists.
  MPI_Barrier(world);
  io_files::tmp_dir = fixed_text(dir, 512);
  io_files::prefix = fixed_text("slab", io_files::name_length);
  const std::string path = dir + "slab.esm1";
  if (rank_of(world) == 0) {
    std::ofstream old(path);
    // Twenty old lines outnumber the new header and six rows, so a file that was appended to or
    // only partly overwritten fails the row count.
    for (int i = 0; i < 20; ++i) old << "old line\n";
  }
  esm::esm_printpot();
  // No process reads before all have returned from the report.
  MPI_Barrier(world);
  std::string header;
  const auto rows = read_columns(path, header);
  EXPECT_EQ(header,
            "#z (A)  Tot chg (e/A)  Avg v_hartree (eV)  Avg v_local (eV)  Avg v_hart+v_loc (eV)");
  ASSERT_EQ(rows.size(), 6u);
  // Planes 4 and 5 lie at negative heights, 4 - 6 = -2 and 5 - 6 = -1, which is why they come
  // first.
  const int planes[] = {4, 5, 0, 1, 2, 3};
  const double bohr = 0.52917720859, ry = 13.605691930242388;
  for (int i = 0; i < 6; ++i) {
    // The tolerance leaves room for heights rounded to two decimals.
    EXPECT_NEAR(rows[i][0], (i - 2) * lz / 6 * bohr, 0.006) << i;
    // Area times density is 0.64 electrons per bohr, or about 1.209 per angstrom.
    EXPECT_NEAR(rows[i][1], area * 0.01 / bohr, 1e-4) << i;
    // Row 1 is plane 5: 0.5 Ry, about 6.803 eV.
    EXPECT_NEAR(rows[i][3], 0.1 * planes[i] * ry, 1e-6) << i;
    EXPECT_NEAR(rows[i][4], rows[i][2] + rows[i][3], 2e-7) << i;
  }
  // A uniform density gives a Hartree potential symmetric about the plane of z = 0.
  EXPECT_NEAR(rows[1][2], rows[3][2], 1e-6);
  // Rows 0 and 4 are z = -2 and +2 steps; row 5, at the cell edge, has no partner.
  EXPECT_NEAR(rows[0][2], rows[4][2], 1e-6);
  // Keeps the file in place until every process has read it.
  MPI_Barrier(world);
  if (rank_of(world) == 0)
    std::filesystem::remove_all("esm_report_np" + std::to_string(size_of(world)));
  local_potential::vltot.deallocate();
  rho = {};
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  io_files::prefix = fixed_text("os", io_files::name_length);
}
