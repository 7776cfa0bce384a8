// The starting density and potential of fcc silicon with the GTH species of tests/data: the
// atomic superposition against its closed form (a Gaussian per atom), spin splitting, the
// charge check of SCF and band-structure starts, the uniform start, the saved-density branch,
// the Gaussian core charge against its transform, the density-difference file and the
// noncollinear form of a collinear density.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "datafile/xml_io_records.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/density/atomic_rho.hpp"
#include "groundstate/density/potinit.hpp"
#include "groundstate/density/remove_atomic_rho.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/set_rhoc.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "toolkit/strata_unit.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using potgrid::cplx;
namespace fs = std::filesystem;
namespace lp = local_potential;

namespace {

// Builds the two-atom cell, its species and its grid in the modules' global state before each test
// and takes them down afterwards. SetUp reads the species first, then makes the grid, the
// structure factors and, through set_spin, the arrays whose length comes from that grid. A test
// changes the state (charge scale, start mode, spin count, file name), calls the routine under
// test and compares the global arrays with closed forms. Since later tests share those globals,
// TearDown resets the settings changed here, while a setting changed only inside one test is put
// back by that test.
struct StartingDensity : testing::Test {
  fatal_stop_handler previous;
  std::unique_ptr<potgrid::grid> grid;
  // Kept because scale_atomic_charge overwrites the species' own array; every scale factor is
  // applied to this copy.
  std::vector<double> rho_atom0;  // the species' radial charge as read
  // The process count in the name keeps runs with different numbers of processes apart. The final
  // slash is needed, as file names are appended directly.
  const std::string dir = "potinit_" + std::to_string(mp_world::nproc) + "/";

  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // The image communicator outlives a test, so it is set up only if no earlier test has done so.
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    // The functional is global too: these lines return it to the undefined state, so that reading
    // the species starts the same way in every test.
    funct::dft = "not set";
    funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
    funct::discard_input_dft = false;
    funct::dft_defined = false;
    io_files::pseudo_dir = fixed_text(std::string(SORVANE_TEST_DATA) + "/", 256);
    io_files::pseudo_dir_saved = std::string(256, ' ');
    ions_base::nsp = 1;
    io_files::species_file[0] = fixed_text("Si.gth", 256);
    read_pseudo_mod::readpp("none", false);
    file_units::close(read_pseudo_mod::pseudo_unit);
    const auto& upf = uspp_param::upf(1);
    for (int i = 1; i <= read_pseudo_mod::msh(1); ++i) rho_atom0.push_back(upf.rho_atom(i));

    const double h = 0.5;
    // The three vectors have determinant 2 h^3 = 0.25, so the cell holds a quarter of the cube of
    // side 10.2, about 265.3 in volume.
    grid = std::make_unique<potgrid::grid>(
        10.2, potgrid::cell_vectors{{{-h, 0, h}, {0, h, h}, {-h, h, 0}}}, 40.0, false,
        MPI_COMM_WORLD);
    gvect::gshells(false);
    ions_base::nat = 2;
    ions_base::ityp.allocate(2);
    ions_base::ityp(1) = ions_base::ityp(2) = 1;
    ions_base::tau.allocate(3, 2);
    // Only atom 2 is placed here, a quarter of the way along the cube diagonal; atom 1 keeps the
    // values it has from allocate.
    for (int k = 1; k <= 3; ++k) ions_base::tau(k, 2) = 0.25;
    const auto& d = fft_base::dfft_dense;
    // A process may hold no G vectors at all; the array then still gets one element.
    lp::strf.allocate(std::max(gvect::ngm, 1), 1);
    gvect::eigts1.allocate({-d.nr1, d.nr1}, 2);
    gvect::eigts2.allocate({-d.nr2, d.nr2}, 2);
    gvect::eigts3.allocate({-d.nr3, d.nr3}, 2);
    struc_fact(2, ions_base::tau.view(), 1, ions_base::ityp.view(), gvect::ngm, gvect::g.view(),
               cell_base::bg.view(), d.nr1, d.nr2, d.nr3, lp::strf.view(), gvect::eigts1.view(),
               gvect::eigts2.view(), gvect::eigts3.view());
    // Must follow the grid, whose nnr gives the length of the real-space arrays.
    set_spin(1);
    // Four valence electrons for each of the two atoms, the charge potinit has to arrive at.
    kpoint_set::nelec = 8.0;
    control_flags::scf_run = true;
    control_flags::pot_start = fixed_text("atomic", 30);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("si", io_files::name_length);
    // One process creates the directory and the barrier holds the others until it exists.
    if (world_rank() == 0) fs::create_directories(dir);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // Changes the spin count and rebuilds what depends on it. The densities are destroyed before
  // they are created again because their shape follows nspin; SetUp calls this with none in
  // existence, so destroying must accept that. Contents do not survive the call: a test that
  // switches spin loses its density.
  void set_spin(int nspin) {
    spin_layout::nspin = nspin;
    spin_layout::lsda = nspin == 2;
    const int nnr = fft_base::dfft_dense.nnr;
    scf::destroy_scf_type(scf_state::rho);
    scf::destroy_scf_type(scf_state::v);
    scf::create_scf_type(scf_state::rho);
    scf::create_scf_type(scf_state::v);
    lp::rho_core.allocate(nnr);
    lp::rhog_core.allocate(std::max(gvect::ngm, 1));
    lp::vltot.allocate(nnr);
    // A pattern that varies from point to point, so that a total potential built without vltot
    // would fail the comparison in the SCF test.
    for (int p = 1; p <= nnr; ++p) lp::vltot(p) = 0.1 * std::sin(0.01 * p);
    lp::vrs.allocate(nnr, nspin);
    lp::kedtau.allocate(1, 1);
  }
  void TearDown() override {
    // The species data stay in the global table, so the charge is put back before the next user
    // sees it.
    scale_atomic_charge(1.0);
    scf::destroy_scf_type(scf_state::rho);
    scf::destroy_scf_type(scf_state::v);
    for (auto* a : {&gvect::eigts1, &gvect::eigts2, &gvect::eigts3}) a->deallocate();
    lp::strf.deallocate();
    ions_base::ityp.deallocate();
    ions_base::tau.deallocate();
    grid.reset();
    spin_layout::nspin = 1;
    spin_layout::lsda = false;
    magnetic_settings::starting_magnetization[0] = 0.0;
    uspp_param::upf(1).core_correction = false;
    control_flags::pot_start = fixed_text("atomic", 30);
    io_files::output_drho = std::string(io_files::name_length, ' ');
    // No process may still be using the directory when the first one deletes it.
    MPI_Barrier(MPI_COMM_WORLD);
    if (world_rank() == 0) fs::remove_all(dir);
    set_fatal_stop_handler(previous);
  }

  // The factor is relative to the charge as read, not to the current one: 7.9999/8 followed by
  // 1.002 gives 8.016 electrons, not 8.0159.
  void scale_atomic_charge(double f) {
    auto& upf = uspp_param::upf(1);
    for (int i = 1; i <= static_cast<int>(rho_atom0.size()); ++i)
      upf.rho_atom(i) = f * rho_atom0[i - 1];
  }
  double integral(const farray<double, 2>& r, int s) const {
    return grid->integral([&](int p) { return r(p, s); });
  }
  // Width of the species' Gaussian charge, from two of its points.
  double width() const {
    const auto& upf = uspp_param::upf(1);
    const auto& r = read_pseudo_mod::rgrid(1).r;
    const int i = 200, j = 400;
    // rho_atom carries a factor r^2; dividing it out leaves C e^{-r^2/(2 rc^2)}. In the difference
    // of the logarithms C cancels, a - b = (rj^2 - ri^2)/(2 rc^2), which the return line solves
    // for rc. With radii 1 and 2 and rc = 1, a - b = 1.5 and the root of 3/3 is 1.
    const double a = std::log(upf.rho_atom(i) / (r(i) * r(i)));
    const double b = std::log(upf.rho_atom(j) / (r(j) * r(j)));
    return std::sqrt((r(j) * r(j) - r(i) * r(i)) / (2.0 * (a - b)));
  }
  // Every process must call this, as potinit works on distributed arrays; the rank in the file
  // name gives each its own capture file.
  std::string potinit_output() {
    capture_unit6 cap("potinit_out_" + std::to_string(world_rank()) + ".txt");
    potinit();
    return cap.text();
  }
};

TEST_F(StartingDensity, SuperpositionOfSiliconIsTwoGaussians) {
  const int nnr = fft_base::dfft_dense.nnr;
  farray<double, 2> rhoa(nnr, 2);
  atomic_rho(rhoa.view(), 1);
  EXPECT_NEAR(integral(rhoa, 1), 8.0, 1e-8);
  // Each coefficient: 4 e^{-G^2 rc^2/2} times the structure factor, over the volume.
  farray<cplx, 1> g(std::max(gvect::ngm, 1));
  potgrid::grid::to_g(rhoa.column(1), g.view());
  // The width comes from the tabulated charge itself, so the closed form needs no parameter of the
  // species file.
  const double rc = width();
  double w = 0;
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    const double G2 = gvect::gg(ig) * cell_base::tpiba2;
    const cplx want = 4.0 * std::exp(-0.5 * G2 * rc * rc) * lp::strf(ig, 1) / cell_base::omega;
    w = std::max(w, std::abs(g(ig) - want));
  }
  // Each process sees only its own G vectors; taking the maximum over all of them makes every
  // process pass or fail together.
  EXPECT_LT(max_over_world(w), 1e-9 / cell_base::omega);

  // Starting magnetization 0.5: three quarters up, one quarter down.
  magnetic_settings::starting_magnetization[0] = 0.5;
  atomic_rho(rhoa.view(), 2);
  // The split is 8 (1 + 0.5)/2 = 6 up and 8 (1 - 0.5)/2 = 2 down. The spin count is the argument
  // of atomic_rho; the global nspin is still 1 here.
  EXPECT_NEAR(integral(rhoa, 1), 6.0, 1e-8);
  EXPECT_NEAR(integral(rhoa, 2), 2.0, 1e-8);
}

TEST_F(StartingDensity, ScfStartIsRenormalizedAndBandStartsAreChecked) {
  // A mismatch of 1e-4 electrons: large enough to be seen in the five printed decimals, small
  // enough for a band-structure start to accept.
  scale_atomic_charge(7.9999 / 8.0);
  const std::string out = potinit_output();
  if (world_rank() == 0) {
    EXPECT_NE(out.find("\n     Initial potential from superposition of free atoms\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("     starting charge    7.99990, renormalised to    8.00000"),
              std::string::npos)
        << out;
  }
  // A reference to the global density, so the later checks in this test see the result of the
  // latest potinit call.
  const auto& rho = scf_state::rho;
  EXPECT_NEAR(integral(rho.r_space, 1), 8.0, 1e-10);
  // The coefficients are those of the renormalized density; vrs = vltot + v.
  farray<cplx, 1> g(std::max(gvect::ngm, 1));
  potgrid::grid::to_g(rho.r_space.column(1), g.view());
  double w = 0, wv = 0;
  // Coefficients left unscaled would be off by 1.25e-5 of their value, near 4e-7 for G = 0, far
  // above the tolerance of 1e-15.
  for (int ig = 1; ig <= gvect::ngm; ++ig) w = std::max(w, std::abs(g(ig) - rho.g_space(ig, 1)));
  for (int p = 1; p <= grid->npoints(); ++p)
    wv = std::max(wv, std::abs(lp::vrs(p, 1) - lp::vltot(p) - scf_state::v.r_space(p, 1)));
  EXPECT_LT(max_over_world(w), 1e-15);
  EXPECT_LT(max_over_world(wv), 1e-14);
  EXPECT_GT(scf_state::energy_terms.hartree, 0.0);
  EXPECT_LT(scf_state::energy_terms.xc, 0.0);

  // A band-structure start with the same mismatch proceeds silently, with its own charge.
  control_flags::scf_run = false;
  const std::string quiet = potinit_output();
  EXPECT_EQ(quiet.find("starting charge"), std::string::npos);
  // Still 7.9999: outside SCF the density is checked but not rescaled.
  EXPECT_NEAR(integral(rho.r_space, 1), 7.9999, 1e-9);
  // 0.2 % off is fatal there.
  scale_atomic_charge(1.002);
  // The charge is now 8.016, 0.016 too much.
  const auto info = stop_of([&] { potinit_output(); });
  EXPECT_EQ(info.routine, "potinit");
  EXPECT_EQ(info.message, "starting and expected charges differ");
  EXPECT_EQ(info.code, 1);
  control_flags::scf_run = true;

  // No charge at all: the uniform density.
  scale_atomic_charge(0.0);
  // A zero charge cannot be rescaled to 8, hence the separate start with 8/omega at each point.
  const std::string uniform = potinit_output();
  if (world_rank() == 0) {
    EXPECT_NE(uniform.find("     Starting from uniform charge"), std::string::npos);
  }
  double wu = 0;
  for (int p = 1; p <= grid->npoints(); ++p)
    wu = std::max(wu, std::abs(rho.r_space(p, 1) - 8.0 / cell_base::omega));
  EXPECT_LT(max_over_world(wu), 1e-15);
}

TEST_F(StartingDensity, SavedDensityIsAskedForByName) {
  control_flags::pot_start = fixed_text("file", 30);
  const std::string missing = potinit_output();
  if (world_rank() == 0) {
    const auto a = missing.find("     Cannot read rho : file not found");
    const auto b = missing.find("Initial potential from superposition of free atoms");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    // The order matters: the failed read is reported first, then the fallback to the atomic
    // superposition.
    EXPECT_LT(a, b);
  }
  EXPECT_NEAR(integral(scf_state::rho.r_space, 1), 8.0, 1e-10);
  // Only the ".xml" form present: found, and read back by the reader of saved densities.
  const double n = 8.0 / cell_base::omega;
  {
    // The uniform density has the same total of 8 as the superposition, so only the pointwise
    // comparison at the end can tell that the file was really used.
    farray<double, 2> uniform(fft_base::dfft_dense.nnr, 1);
    for (int p = 1; p <= potgrid::grid::npoints(); ++p) uniform(p, 1) = n;
    io_rho_xml::write_rho_only(uniform.view(), 1);
  }
  // The first barrier lets all processes finish writing before the rename, the second keeps them
  // from looking for the file before it has its new name.
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0)
    fs::rename(dir + "si.save/charge-density.dat", dir + "si.save/charge-density.xml");
  MPI_Barrier(MPI_COMM_WORLD);
  const std::string found = potinit_output();
  if (world_rank() == 0) {
    EXPECT_NE(found.find("     The initial density is read from file :\n     " + dir +
                         "si.save/charge-density.xml\n"),
              std::string::npos)
        << found;
  }
  double w = 0;
  for (int p = 1; p <= potgrid::grid::npoints(); ++p)
    w = std::max(w, std::abs(scf_state::rho.r_space(p, 1) - n));
  EXPECT_LT(max_over_world(w), 1e-15);
}

TEST_F(StartingDensity, GaussianCoreChargeEqualsItsTransform) {
  auto& upf = uspp_param::upf(1);
  const int mesh = upf.mesh_size;
  const auto& r = read_pseudo_mod::rgrid(1).r;
  const double A = 0.7, s = 0.8;
  upf.core_charge.allocate(mesh);
  // Unlike rho_atom, the core charge is stored without the factor r^2.
  for (int i = 1; i <= mesh; ++i) upf.core_charge(i) = A * std::exp(-r(i) * r(i) / (2 * s * s));
  upf.core_correction = true;
  // An arbitrary nonzero value, to show that set_rhoc resets this energy term.
  scf_state::energy_terms.xc_core = 5.0;
  std::string out;
  {
    capture_unit6 cap("rhoc_out_" + std::to_string(world_rank()) + ".txt");
    set_rhoc();
    out = cap.text();
  }
  EXPECT_EQ(scf_state::energy_terms.xc_core, 0.0);
  // The integral of one Gaussian, 0.7 (2 pi 0.64)^1.5, about 5.645; the two atoms together give
  // about 11.289 in the real-space check below.
  const double total = A * std::pow(2 * std::numbers::pi * s * s, 1.5);
  double w = 0;
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    const double G2 = gvect::gg(ig) * cell_base::tpiba2;
    const cplx want = total * std::exp(-0.5 * G2 * s * s) * lp::strf(ig, 1) / cell_base::omega;
    w = std::max(w, std::abs(lp::rhog_core(ig) - want));
  }
  EXPECT_LT(max_over_world(w), 1e-10 * total / cell_base::omega);
  EXPECT_NEAR(grid->integral([](int p) { return lp::rho_core(p); }), 2 * total, 1e-9);
  EXPECT_EQ(out.find("Check: negative/imaginary core charge"), std::string::npos);
  // Without core corrections both forms are zero.
  upf.core_correction = false;
  // Both arrays still hold the Gaussian of the first call and core_charge is still filled, so
  // zeros can come only from set_rhoc heeding the flag and overwriting them.
  set_rhoc();
  double z = 0;
  for (int p = 1; p <= grid->npoints(); ++p) z = std::max(z, std::abs(lp::rho_core(p)));
  for (int ig = 1; ig <= gvect::ngm; ++ig) z = std::max(z, std::abs(lp::rhog_core(ig)));
  EXPECT_EQ(max_over_world(z), 0.0);
}

TEST_F(StartingDensity, DensityDifferenceStaysInTheScratchDirectory) {
  potinit_output();
  // With the density at 1.5 times the superposition, subtracting the superposition leaves half of
  // it, which the file is compared with below.
  for (int p = 1; p <= grid->npoints(); ++p) scf_state::rho.r_space(p, 1) *= 1.5;
  remove_atomic_rho();  // blank name: nothing
  io_files::output_drho = fixed_text("../outside.dat", io_files::name_length);
  auto info = stop_of([] { remove_atomic_rho(); });
  EXPECT_EQ(info.routine, "remove_atomic_rho");
  EXPECT_EQ(info.message, "file name leaves its directory: ../outside.dat");
  io_files::output_drho = fixed_text("drho.dat", io_files::name_length);
  // The file, named as asked inside the scratch directory, reads back as the difference: half
  // the atomic superposition (rho was 1.5 times it).
  if (world_rank() == 0) fs::remove(dir + "drho.dat");
  // A process that started writing before the old file was removed could lose its output, so all
  // wait for the removal.
  MPI_Barrier(MPI_COMM_WORLD);
  remove_atomic_rho();
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(fs::exists(dir + "drho.dat"));
  {
    const auto& d = fft_base::dfft_dense;
    farray<double, 1> back(d.nnr);
    // The reader gets the name without its extension; the plane offsets and counts tell it which
    // part of the grid belongs to this process.
    xml_io_base::read_rho_xml(dir + "drho", d.nr1, d.nr2, d.nr3, d.nr1x, d.nr2x,
                              d.plane_offset.span(), d.npp.span(), back.view());
    farray<double, 2> at(d.nnr, 1);
    atomic_rho(at.view(), 1);
    double e = 0;
    for (int q = 1; q <= potgrid::grid::npoints(); ++q)
      e = std::max(e, std::abs(back(q) - 0.5 * at(q, 1)));
    EXPECT_LT(max_over_world(e), 1e-12);
  }
  // output_drho still names a file, so the call does not return early as it does for a blank name
  // and reaches the spin check.
  set_spin(2);
  info = stop_of([] { remove_atomic_rho(); });
  EXPECT_EQ(info.message, "spin polarization not allowed in drho");
}

TEST_F(StartingDensity, CollinearSpinsBecomeAMagnetizationAlongTheAngles) {
  magnetic_settings::angle1[0] = std::numbers::pi / 3;
  magnetic_settings::angle2[0] = std::numbers::pi / 4;
  // On entry columns 1 and 2 hold the up and down densities; on return the four columns hold the
  // total density and the x, y and z magnetization. The routine works in place, with three points
  // and no use of the grid.
  farray<double, 2> rho(3, 4);
  for (int p = 1; p <= 3; ++p) {
    rho(p, 1) = 2.0 + p;
    rho(p, 2) = 1.0;
  }
  std::string out;
  {
    capture_unit6 cap("ncmag_out_" + std::to_string(world_rank()) + ".txt");
    nc_magnetization_from_lsda(3, 4, rho.view());
    out = cap.text();
  }
  // TearDown does not reset the angles, so it is done here, before the checks.
  magnetic_settings::angle1[0] = magnetic_settings::angle2[0] = 0.0;
  if (world_rank() == 0) {
    EXPECT_NE(out.find("Spin angles Theta, Phi (degree) =  60.0000 45.0000"), std::string::npos)
        << out;
  }
  for (int p = 1; p <= 3; ++p) {
    // Up minus down: point 1 has 3 and 1, so m = 2 and the total is 4. With angles of 60 and 45
    // degrees its magnetization is (1.2247, 1.2247, 1).
    const double m = 1.0 + p;
    // sin and cos of the angles times m: a few ulps of m (cos(pi/3) is 0.5 only to one ulp).
    const double tol = 8 * std::numeric_limits<double>::epsilon() * m;
    EXPECT_DOUBLE_EQ(rho(p, 1), 3.0 + p);
    EXPECT_NEAR(rho(p, 2), m * std::sin(std::numbers::pi / 3) * std::sqrt(0.5), tol);
    EXPECT_NEAR(rho(p, 3), m * std::sin(std::numbers::pi / 3) * std::sqrt(0.5), tol);
    EXPECT_NEAR(rho(p, 4), m * 0.5, tol);
  }
}

}  // namespace
