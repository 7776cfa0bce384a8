// The restart directory of swirl: written by writefile_x on every process of the run, then read
// back by readfile_x on one process and on the others (three of a four-process run), each group
// with its own plane-wave, plane and ortho-grid layout (the per-process files of wf_collect off
// on the layout that wrote them, and refused on another). Every array is a closed-form function of
// its global indices (states of the Miller indices), so each layout knows what it must get back,
// bit for bit: over one spin with a fractional occupation and two spins of unequal counts (an
// odd electron count), wf_collect on and off, disk_io default and "high". Also the layout of the
// directory, ndw < 1, the stops of a directory that does not fit the run (one table) and of
// corrupt record files, the missing multipliers and previous-step states, the fixed density of
// a saved run, and a data directory of the ground-state program when RESTART_TARVEL_DIR names
// one.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datafile/svxml_module.hpp"
#include "datafile/svxml_occupations.hpp"
#include "input/autopilot.hpp"
#include "md/density/charge_density.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/restart/restart.hpp"
#include "md/restart/restart_common.hpp"
#include "platform/file_units.hpp"
#include "pseudo/pseudo_files.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_world.hpp"
#include "tests/md/md_electron_setup.hpp"
#include "tests/support/capture_unit6.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_str.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace cf = control_flags;
using cplx = std::complex<double>;

namespace {

int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int world_size() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}
int size_of(MPI_Comm c) {
  int n = 1;
  MPI_Comm_size(c, &n);
  return n;
}
int rank_of(MPI_Comm c) {
  int r = 0;
  MPI_Comm_rank(c, &r);
  return r;
}

// One scratch directory per process count: the counts run side by side.
std::string work_dir() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return "md_restart_work_np" + std::to_string(n) + "/";
}

// A value of item `tag` at index i, the same on every layout.
double val(int tag, int i) { return std::sin(1.37 * tag + 0.731 * i) * (1.0 + 0.1 * tag); }

// Global multiplier (i, j) of spin s (symmetric).
double lam(int s, int i, int j, int step) {
  return 0.1 / (i + j) + 0.01 * s + 0.001 * step + (i == j ? 0.5 * i : 0.0);
}

struct spins {
  int nspin = 1;
  int nup = 4, ndw = 0;
};

// One communicator as the image and its only band group: the cell, G vectors, ortho grid,
// atoms and states of the run.
struct layout {
  basistest::lattice l;
  std::unique_ptr<mdel::tg_basis> b;
  MPI_Comm grid = MPI_COMM_NULL;

  // h2: the H2 molecule of the ground-state directory (a = 8 bohr, 16 Ry, two atoms).
  // nbgrp > 1: that many band groups of the processes of comm.
  layout(MPI_Comm comm, const spins& sp, bool h2 = false, int nbgrp = 1) {
    mp_images::image_comm = comm;
    mp_images::nproc_image = size_of(comm);
    mp_images::image_rank = rank_of(comm);
    io_roles.image_io = rank_of(comm) == 0;
    io_roles.image_io_rank = 0;
    if (nbgrp > 1) {
      mp_bands::mp_start_bands(nbgrp, 1, comm);
    } else {
      mp_bands::nbgrp = 1;
      mp_bands::bgrp_comm = comm;
      mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
      mp_bands::nproc_bgrp = size_of(comm);
      mp_bands::bgrp_rank = rank_of(comm);
      mp_bands::bgrp_index = 0;
    }
    const double a = h2 ? 8.0 : mdtab::alat, ecut = h2 ? 16.0 : 10.0;
    mdtab::set_cell(mdtab::cubic());
    if (h2) {  // the same cube, of edge a
      for (int i = 1; i <= 3; ++i) cell_base::h(i, i) = a, cell_base::ainv(i, i) = 1.0 / a;
      cell_base::alat = a;
      cell_base::omega = a * a * a;
      cell_base::tpiba = 2.0 * mdtab::pi / a;
      cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
    }
    cell_base::ibrav = 1;
    cell_base::celldm = {a, 0, 0, 0, 0, 0};
    l = basistest::lattice_of({{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}});
    const double gcutm = 4.0 * ecut / cell_base::tpiba2;
    b = std::make_unique<mdel::tg_basis>(l, gcutm, mp_bands::bgrp_comm, 1);
    mp_images::image_comm = comm;  // the basis took the band group as its image
    const double gcutw = ecut / cell_base::tpiba2;
    gvecw::ngw = 0;
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      if (gvect::gg(ig) <= gcutw + 1e-8) ++gvecw::ngw;
    gvecw::ngw_g = gvecw::ngw;
    MPI_Allreduce(MPI_IN_PLACE, &gvecw::ngw_g, 1, MPI_INT, MPI_SUM, mp_bands::bgrp_comm);
    gvecw::ecutwfc = ecut;
    gvecs::dual = 4.0;

    // The ortho grid: 2 x 2 on four or more processes, else the first process alone.
    const int p = size_of(comm) >= 4 ? 2 : 1;
    const int r = rank_of(comm);
    const bool member = r < p * p;
    MPI_Comm_split(comm, member ? 0 : MPI_UNDEFINED, r, &grid);
    mp_diag::nproc_ortho = p * p;

    // Atoms: species 1, 2, 1 in input order.
    namespace ib = ions_base;
    ib::nsp = 2;
    ib::nat = 3;
    ib::na = {};
    ib::na[0] = 2;
    ib::na[1] = 1;
    ib::atm[0] = "Si ";
    ib::atm[1] = "H  ";
    ib::amass[0] = 28.0855;
    ib::amass[1] = 1.00794;
    for (auto* a : {&ib::ityp, &ib::ind_srt, &ib::ind_bck}) {
      a->deallocate();
      a->allocate(3);
    }
    ib::ityp(1) = 1, ib::ityp(2) = 2, ib::ityp(3) = 1;
    ib::ind_srt(1) = 1, ib::ind_srt(2) = 3, ib::ind_srt(3) = 2;
    ib::ind_bck(1) = 1, ib::ind_bck(2) = 3, ib::ind_bck(3) = 2;
    ib::if_pos.deallocate();
    ib::if_pos.allocate(3, 3);
    ib::if_pos.fill(1);
    ib::taui.deallocate();
    ib::taui.allocate(3, 3);
    io_files::pseudo_dir = fixed_text(std::string(SORVANE_TEST_DATA) + "/pseudo/", 256);
    io_files::species_file[0] = fixed_text("Si_gth_tab.upf", 256);
    io_files::species_file[1] = fixed_text("H_gth_tab.upf", 256);

    if (h2) {
      ib::nsp = 1;
      ib::nat = 2;
      ib::na = {};
      ib::na[0] = 2;
      ib::atm[0] = "H  ";
      ib::amass[0] = 1.00794;
      for (auto* x : {&ib::ityp, &ib::ind_srt, &ib::ind_bck}) {
        x->deallocate();
        x->allocate(2);
        (*x)(1) = 1;
        (*x)(2) = x == &ib::ityp ? 1 : 2;
      }
    }
    set_spins(sp);
  }

  void set_spins(const spins& sp) {
    namespace eb = electrons_base;
    eb::deallocate_elct();
    eb::nspin = sp.nspin;
    eb::nupdwn = {sp.nup, sp.nspin == 2 ? sp.ndw : 0};
    eb::first_updwn = {1, sp.nup + 1};
    eb::nbsp = eb::nupdwn[0] + eb::nupdwn[1];
    eb::nbspx = eb::nbsp + eb::nbsp % 2;
    eb::nudx = sp.nup;
    eb::f.allocate(eb::nbspx);
    eb::f.fill(0.0);
    for (int j = 1; j <= eb::nbsp; ++j) eb::f(j) = sp.nspin == 1 ? 2.0 : 1.0;
    if (sp.nspin == 1) eb::f(3) = 1.5;  // a fractional occupation
    eb::nel_updwn = {sp.nspin == 1 ? 2 * sp.nup : sp.nup, sp.nspin == 1 ? 0 : sp.ndw};
    eb::nel_total = eb::nel_updwn[0] + eb::nel_updwn[1];
    eb::ispin.allocate(eb::nbspx);
    eb::ispin.fill(0);
    for (int j = 1; j <= eb::nbsp; ++j) eb::ispin(j) = j <= sp.nup ? 1 : 2;
    eb::initval_done = true;
    eb::distribute_bands(mp_bands::nbgrp, mp_bands::bgrp_index);
    eb::initval_done = false;  // the occupations come back from the directory
    electrons_module::ei.deallocate();
    electrons_module::ei.allocate(eb::nudx, eb::nspin);
    for (int s = 1; s <= eb::nspin; ++s)
      for (int i = 1; i <= eb::nupdwn[s - 1]; ++i) electrons_module::ei(i, s) = -1.0 + 0.1 * i + s;

    auto& descla = cp_main_variables::descla;
    descla.assign(eb::nspin, la_descriptor{});
    const int p = mp_diag::nproc_ortho == 4 ? 2 : 1;
    const int r = rank_of(mp_images::image_comm);
    const bool member = grid != MPI_COMM_NULL;
    for (int s = 0; s < eb::nspin; ++s)
      descla_init(descla[s], eb::nupdwn[s], eb::nudx, {p, p},
                  {member ? r / p : 0, member ? r % p : 0}, grid, -1, member ? 1 : 0);
  }

  ~layout() {
    if (grid != MPI_COMM_NULL) MPI_Comm_free(&grid);
    cp_main_variables::descla.clear();
    electrons_base::deallocate_elct();
    electrons_module::ei.deallocate();
    b.reset();
    if (mp_bands::nbgrp > 1) {
      MPI_Comm_free(&mp_bands::bgrp_comm);
      MPI_Comm_free(&mp_bands::bgrp_cross_comm);
    }
    mp_bands::nbgrp = 1;
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    mp_bands::bgrp_index = 0;
  }
  layout(const layout&) = delete;
  layout& operator=(const layout&) = delete;
};

// The arrays of the step loop for one layout, filled with the values of step `step` or with a
// sentinel for reading.
struct run_arrays {
  farray<double, 2> h{3, 3}, hold{3, 3}, velh{3, 3}, xnhh0{3, 3}, xnhhm{3, 3}, vnhh{3, 3};
  farray<cplx, 2> c0, cm;
  farray<double, 2> taus{3, 3}, tausm{3, 3}, vels{3, 3}, velsm{3, 3}, fion{3, 3};
  farray<double, 1> acc{10};
  farray<double, 3> lambda, lambdam;
  farray<double, 2> xnhp0{2, 3}, xnhpm{2, 3}, vnhp{2, 3};
  farray<double, 1> f;

  run_arrays() {
    namespace eb = electrons_base;
    const int cols = mp_bands::nbgrp > 1 ? std::max(eb::nbspx_bgrp, 1) : eb::nbspx;
    c0.allocate(std::max(gvecw::ngw, 1), cols);
    cm.allocate(std::max(gvecw::ngw, 1), cols);
    int nrcx = 1;
    for (const auto& d : cp_main_variables::descla) nrcx = std::max(nrcx, d.nrcx);
    lambda.allocate(nrcx, nrcx, eb::nspin);
    lambdam.allocate(nrcx, nrcx, eb::nspin);
    f.allocate(eb::nbspx);
  }

  // This band group's column of global state j, 0 when another group holds it.
  static int column(int j) { return mp_bands::nbgrp > 1 ? electrons_base::ibgrp_g2l(j) : j; }

  // Expected state j of step (0 current, 1 previous) at local row g.
  static cplx state(int j, int g, int step) {
    return mdel::coefficient(j + 17 * step, gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g),
                             0.02 * gvect::gg(g));
  }

  void fill(bool sentinel) {
    namespace eb = electrons_base;
    const double z = -777.0;
    int t = 0;
    for (auto* m : {&h, &hold, &velh, &xnhh0, &xnhhm, &vnhh, &taus, &tausm, &vels, &velsm, &fion,
                    &xnhp0, &xnhpm, &vnhp}) {
      ++t;
      for (long i = 0; i < long(m->size()); ++i) m->data()[i] = sentinel ? z : val(t, int(i));
    }
    if (!sentinel)  // cells near the cubic one
      for (int i = 1; i <= 3; ++i) h(i, i) += mdtab::alat, hold(i, i) += mdtab::alat;
    for (long i = 0; i < long(acc.size()); ++i) acc.data()[i] = sentinel ? z : val(40, int(i));
    c0.fill(sentinel ? cplx(z, z) : cplx(0.0, 0.0));
    cm.fill(sentinel ? cplx(z, z) : cplx(0.0, 0.0));
    if (!sentinel)
      for (int j = 1; j <= eb::nbsp; ++j) {
        const int jl = column(j);
        if (jl > 0)
          for (int g = 1; g <= gvecw::ngw; ++g) {
            c0(g, jl) = state(j, g, 0);
            cm(g, jl) = state(j, g, 1);
          }
      }
    lambda.fill(sentinel ? z : 0.0);
    lambdam.fill(sentinel ? z : 0.0);
    if (!sentinel)
      for (int s = 1; s <= eb::nspin; ++s) {
        const auto& d = cp_main_variables::descla[s - 1];
        if (d.active <= 0) continue;
        for (int c = 1; c <= d.nc; ++c)
          for (int r = 1; r <= d.nr; ++r) {
            lambda(r, c, s) = lam(s, d.first_row + r - 1, d.first_col + c - 1, 0);
            lambdam(r, c, s) = lam(s, d.first_row + r - 1, d.first_col + c - 1, 1);
          }
      }
    for (int j = 1; j <= eb::nbspx; ++j) f(j) = sentinel ? z : eb::f(j);
    if (!sentinel)
      for (int a = 1; a <= 3; ++a)
        for (int k = 1; k <= 3; ++k) ions_base::taui(k, a) = val(50 + k, a);
    if (!sentinel) ions_base::com_init = {val(60, 1), val(60, 2), val(60, 3)};
    if (sentinel) {
      ions_base::taui.fill(z);
      ions_base::com_init = {z, z, z};
    }
  }

  swirl::save_state state_view() {
    swirl::save_state s;
    s.h = h.view();
    s.hold = hold.view();
    s.nfi = 123;
    s.c0 = c0.view();
    s.cm = cm.view();
    s.taus = taus.view();
    s.tausm = tausm.view();
    s.vels = vels.view();
    s.velsm = velsm.view();
    s.acc = acc.view();
    s.lambda = lambda.view();
    s.lambdam = lambdam.view();
    s.xnhe0 = 0.125 + 1e-13;
    s.xnhem = -0.3;
    s.vnhe = 1.0 / 3.0;
    s.xnhp0 = xnhp0.view();
    s.xnhpm = xnhpm.view();
    s.vnhp = vnhp.view();
    s.nhpcl = 2;
    s.nhpdim = 3;
    s.ekincm = std::sqrt(2.0);
    s.xnhh0 = xnhh0.view();
    s.xnhhm = xnhhm.view();
    s.vnhh = vnhh.view();
    s.velh = velh.view();
    s.fion = fion.view();
    s.tps = 0.0123456789012345678;
    s.f = f.view();
    return s;
  }
};

void set_run(const std::string& prefix) {
  io_files::tmp_dir = fixed_text(work_dir(), 256);
  io_files::prefix = fixed_text(prefix, 256);
  cf::ndw = 7;
  cf::ndr = 7;
  cf::force_pairing = false;
  cf::saverho = false;
  cf::wannier_on = false;
  cf::small_memory = false;
  cf::nprint_nfi = -1;
  cf::gamma_only = true;
  autopilot::event_steps.fill(autopilot::no_step);
}

std::string dir_of(const std::string& prefix) { return work_dir() + prefix + "_7.save"; }

std::string text_of(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Write on the whole run.
void write_case(const std::string& prefix, const spins& sp, bool collect, bool high,
                int nbgrp = 1) {
  if (world_rank() == 0) fs::create_directories(work_dir());
  MPI_Barrier(MPI_COMM_WORLD);
  set_run(prefix);
  cf::wf_collect = collect;
  cf::disk_io_high = high;
  layout lay(MPI_COMM_WORLD, sp, false, nbgrp);
  run_arrays a;
  a.fill(false);
  auto s = a.state_view();
  swirl::writefile_x(s);
  MPI_Barrier(MPI_COMM_WORLD);
}

// The groups of the reading: the first process alone, and the others.
MPI_Comm reading_group() {
  MPI_Comm g = MPI_COMM_NULL;
  const int r = world_rank();
  MPI_Comm_split(MPI_COMM_WORLD, r == 0 ? 0 : 1, r, &g);
  return g;
}

// Read on the reading groups, or with nbgrp > 1 on the whole run in that many band groups.
void check_read(const std::string& prefix, const spins& sp, bool collect, bool high,
                const std::string& label, int nbgrp = 1) {
  namespace eb = electrons_base;
  // The per-process files of a directory saved without wf_collect are read back on the
  // layout that saved them.
  MPI_Comm g = MPI_COMM_NULL;
  if (nbgrp > 1 || !collect)
    MPI_Comm_dup(MPI_COMM_WORLD, &g);
  else
    g = reading_group();
  {
    set_run(prefix);
    cf::wf_collect = collect;
    cf::disk_io_high = high;
    layout lay(g, sp, false, nbgrp);
    run_arrays want, got;
    want.fill(false);
    const auto taui_want = ions_base::taui;
    const auto cdm_want = ions_base::com_init;
    got.fill(true);
    auto s = got.state_view();
    s.nfi = 0;
    s.tps = 0.0;
    s.xnhe0 = s.xnhem = s.vnhe = s.ekincm = 0.0;
    swirl::readfile_x(1, s);
    const std::string at = label + " on " + std::to_string(size_of(g)) + " processes, " +
                           std::to_string(nbgrp) + " band groups";
    EXPECT_EQ(s.nfi, 123) << at;
    // The time travels in STATUS with the data file's default 16 digits.
    EXPECT_NEAR(s.tps, 0.0123456789012345678, 1e-17) << at;
    // TIMESTEPS holds its reals in the toolkit's default form, 16 significant digits: each
    // comes back within a relative 1e-15 of the saved double (a few units in the last place).
    const auto near = [](double x, double y) {
      return std::abs(x - y) <= 1.0e-15 * std::max(std::abs(x), std::abs(y));
    };
    EXPECT_TRUE(near(s.xnhe0, 0.125 + 1e-13)) << at;
    EXPECT_TRUE(near(s.xnhem, -0.3)) << at;
    EXPECT_TRUE(near(s.vnhe, 1.0 / 3.0)) << at;
    EXPECT_TRUE(near(s.ekincm, std::sqrt(2.0))) << at;
    const auto same = [&](const auto& x, const auto& y, const char* what) {
      ASSERT_EQ(x.size(), y.size());
      long bad = 0;
      for (long i = 0; i < long(x.size()); ++i)
        if (!near(x.data()[i], y.data()[i])) ++bad;
      EXPECT_EQ(bad, 0) << what << ", " << at;
    };
    same(got.taus, want.taus, "stau0");
    same(got.tausm, want.tausm, "staum");
    same(got.vels, want.vels, "svel0");
    same(got.velsm, want.velsm, "svelm");
    same(got.fion, want.fion, "force");
    same(got.acc, want.acc, "acc");
    same(got.xnhp0, want.xnhp0, "xnhp0");
    same(got.xnhpm, want.xnhpm, "xnhpm");
    same(got.vnhp, want.vnhp, "vnhp");
    same(got.xnhh0, want.xnhh0, "xnhh0");
    same(got.xnhhm, want.xnhhm, "xnhhm");
    same(got.vnhh, want.vnhh, "vnhh");
    same(ions_base::taui, taui_want, "taui");
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(near(ions_base::com_init[k], cdm_want[k])) << "cdmi, " << at;
    same(got.f, want.f, "occupations");
    // States: the real ones, current and previous (the padding column is not stored).
    long bad0 = 0, badm = 0;
    for (int j = 1; j <= eb::nbsp; ++j) {
      const int jl = run_arrays::column(j);
      if (jl > 0)
        for (int gg = 1; gg <= gvecw::ngw; ++gg) {
          if (!(got.c0(gg, jl) == want.c0(gg, jl))) ++bad0;
          if (!(got.cm(gg, jl) == want.cm(gg, jl))) ++badm;
        }
    }
    EXPECT_EQ(bad0, 0) << "c0, " << at;
    EXPECT_EQ(badm, 0) << "cm, " << at;
    long badl = 0;
    for (int sp_ = 1; sp_ <= eb::nspin; ++sp_) {
      const auto& d = cp_main_variables::descla[sp_ - 1];
      if (d.active <= 0) continue;
      for (int c = 1; c <= d.nc; ++c)
        for (int r = 1; r <= d.nr; ++r) {
          if (got.lambda(r, c, sp_) != want.lambda(r, c, sp_)) ++badl;
          if (got.lambdam(r, c, sp_) != want.lambdam(r, c, sp_)) ++badl;
        }
    }
    EXPECT_EQ(badl, 0) << "multipliers, " << at;

    // The cell alone, and the previous-step states alone.
    swirl::readfile_x(-1, s);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        EXPECT_TRUE(near(got.h(i, j), want.h(i, j))) << at;
        EXPECT_TRUE(near(got.hold(i, j), want.hold(i, j))) << at;
        EXPECT_TRUE(near(got.velh(i, j), want.velh(i, j))) << at;
      }
    if (collect) {
      got.cm.fill(cplx(-5.0, 5.0));
      swirl::readfile_x(0, s);
      long bad = 0;
      for (int j = 1; j <= eb::nbsp; ++j) {
        const int jl = run_arrays::column(j);
        if (jl > 0)
          for (int gg = 1; gg <= gvecw::ngw; ++gg)
            if (!(got.cm(gg, jl) == want.cm(gg, jl))) ++bad;
      }
      EXPECT_EQ(bad, 0) << "cm alone, " << at;
    }
  }
  MPI_Comm_free(&g);
  mp_images::image_comm = MPI_COMM_WORLD;
}

struct roundtrip_case {
  const char* name;
  spins sp;
  bool collect, high;
};

const roundtrip_case cases[] = {
    {"one_spin", {1, 4, 0}, true, false},
    {"one_spin_uncollected", {1, 4, 0}, false, false},
    {"one_spin_high", {1, 4, 0}, true, true},
    {"one_spin_uncollected_high", {1, 4, 0}, false, true},
    {"two_spins", {2, 3, 2}, true, false},
    {"two_spins_uncollected", {2, 3, 2}, false, false},
    {"two_spins_high", {2, 3, 2}, true, true},
    {"two_spins_uncollected_high", {2, 3, 2}, false, true},
};

}  // namespace

TEST(MdRestart, RoundtripOnOtherProcessCounts) {
  for (const auto& c : cases) {
    write_case(c.name, c.sp, c.collect, c.high);
    check_read(c.name, c.sp, c.collect, c.high, c.name);
  }
}

TEST(MdRestart, RoundtripWithBandGroups) {
  // Two band groups write; one band group on the reading groups and two again read.
  if (world_size() % 2 != 0) GTEST_SKIP() << "two band groups need an even process count";
  const roundtrip_case band_cases[] = {
      {"bands_two_spins", {2, 3, 2}, true, true},
      {"bands_one_spin_uncollected", {1, 4, 0}, false, false},
  };
  for (const auto& c : band_cases) {
    write_case(c.name, c.sp, c.collect, c.high, 2);
    // Per-process files are read by the layout that wrote them only.
    if (c.collect) check_read(c.name, c.sp, c.collect, c.high, c.name);
    check_read(c.name, c.sp, c.collect, c.high, c.name, 2);
  }
}

TEST(MdRestart, DirectoryLayout) {
  write_case("layout", {1, 4, 0}, true, true);
  cf::wannier_nscf = true;  // the multiplier dump of the Wannier options, in the directory
  write_case("layout2", {2, 3, 2}, true, true);
  cf::wannier_nscf = false;
  if (world_rank() == 0) {
    const std::string d = dir_of("layout");
    for (const char* f : {"K00001/evc0.dat", "K00001/evcm.dat", "K00001/evc.dat",
                          "K00001/lambda01.dat", "K00001/lambdam1.dat", "K00001/gkvectors.dat"})
      EXPECT_TRUE(fs::exists(d + "/" + f)) << f;
    const std::string x = text_of(d + "/data-file.xml");
    for (const char* s : {"<WFC0.1 ", "\"./K00001/evc0.dat\"", "<WFCM.1 ", "\"./K00001/evcm.dat\"",
                          "<LAMBDA0.1 ", "\"./K00001/lambda01.dat\"", "NAME=\"SWIRL\""})
      EXPECT_NE(x.find(s), std::string::npos) << s;
    const std::string d2 = dir_of("layout2");
    for (const char* f :
         {"K00001/evc01.dat", "K00001/evc02.dat", "K00001/evcm2.dat", "K00001/lambda02.dat"})
      EXPECT_TRUE(fs::exists(d2 + "/" + f)) << f;
    EXPECT_FALSE(fs::exists(d2 + "/cp_lambda.dat"));
    EXPECT_TRUE(fs::exists("cp_lambda.dat"));  // in the working directory
    // The G-vector file: the half sphere of the wave cut-off (10 Ry), one of each pair G, -G,
    // against a brute-force count.
    {
      int e = 0, n = 0;
      strata_open_read(92, d + "/K00001/gkvectors.dat", {.ierr = &e});
      ASSERT_EQ(e, 0);
      strata_scan_dat(92, "NUMBER_OF_GK-VECTORS", n);
      farray<int, 2> grid(3, std::max(n, 1));
      farray<int, 1> index(std::max(n, 1));
      strata_scan_dat(92, "INDEX", fview<int, 1>(index.data(), n));
      strata_scan_dat(92, "GRID", fview<int, 2>(grid.data(), 3, n));
      strata_close_read(92);
      const double t = std::pow(2.0 * mdtab::pi / mdtab::alat, 2);
      int sphere = 0;
      for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j)
          for (int k = -8; k <= 8; ++k)
            if (t * (i * i + j * j + k * k) <= 10.0 + 1e-8) ++sphere;
      EXPECT_EQ(n, (sphere + 1) / 2);
      std::set<std::array<int, 3>> seen;
      for (int g = 1; g <= n; ++g) {
        const std::array<int, 3> m{grid(1, g), grid(2, g), grid(3, g)};
        EXPECT_LE(t * (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]), 10.0 + 1e-8);
        EXPECT_TRUE(seen.insert(m).second);
        const std::array<int, 3> minus{-m[0], -m[1], -m[2]};
        const bool origin = m[0] == 0 && m[1] == 0 && m[2] == 0;
        EXPECT_EQ(seen.count(minus) > 0, origin);
        if (g > 1) {
          EXPECT_LT(index(g - 1), index(g));
        }
      }
    }
    // Both spins' files hold nupdwn(1) = 3 states (the reader takes the first 2 of spin 2); the
    // Kohn-Sham states of spin 2 end in a zero state.
    for (const auto& [file, bands] : {std::pair{"K00001/evc01.dat", 3},
                                      {"K00001/evcm2.dat", 3},
                                      {"K00001/evc1.dat", 3},
                                      {"K00001/evc2.dat", 3}}) {
      int e = 0, nbnd = -1, igwx = 0;
      strata_open_read(91, d2 + "/" + file, {.ierr = &e});
      ASSERT_EQ(e, 0) << file;
      std::string attr;
      strata_scan_empty(91, "INFO", {.attr = &attr});
      strata_scan_attr(attr, "nbnd", nbnd);
      strata_scan_attr(attr, "igwx", igwx);
      EXPECT_EQ(nbnd, bands) << file;
      if (std::string(file) == "K00001/evc2.dat" && igwx > 0) {
        std::vector<cplx> last(static_cast<std::size_t>(igwx), cplx(1.0, 1.0));
        strata_scan_dat(91, "evc.3", fview<cplx, 1>(last.data(), igwx));
        for (const cplx& v : last) EXPECT_EQ(v, cplx(0.0, 0.0)) << file;
      }
      strata_close_read(91);
    }

    // OCCUPATIONS holds the occupation truncated, EIGENVALUES exactly.
    svxml_module::svxml_init(90);
    int ierr = 0;
    svxml_module::svxml_openfile(d + "/data-file.xml", "read", ierr);
    ASSERT_EQ(ierr, 0);
    farray<double, 2> occ(4, 1);
    int up = 0, dw = 0;
    svxml_module::svxml_read_occ({.nstates_up = &up, .nstates_down = &dw, .input_occ = occ.view()},
                                 ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(up, 4);
    EXPECT_EQ(occ(3, 1), 1.0);
    EXPECT_EQ(occ(1, 1), 2.0);
    svxml_module::svxml_closefile("read", ierr);
    const auto p = x.find("<OCC0.1");
    ASSERT_NE(p, std::string::npos);
    EXPECT_NE(x.substr(p, 300).find("1.5"), std::string::npos);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(MdRestart, OneFileIntoAWholeArray) {
  // cp_read_wfc_single fills every column of its array from evc0.dat of one spin.
  write_case("single", {1, 4, 0}, true, false);
  set_run("single");
  layout lay(MPI_COMM_WORLD, {1, 4, 0});
  farray<cplx, 2> c(std::max(gvecw::ngw, 1), 4);
  c.fill(cplx(-1.0, -1.0));
  cp_restart::cp_read_wfc_single(7, io_files::tmp_dir, 1, 1, 1, 1, c.view(), "v");
  long bad = 0;
  for (int j = 1; j <= 4; ++j)
    for (int g = 1; g <= gvecw::ngw; ++g)
      if (c(g, j) != run_arrays::state(j, g, 0)) ++bad;
  EXPECT_EQ(bad, 0);
}

TEST(MdRestart, ImagesSaveOnTheirOwn) {
  // Two images (the first process, the others) save different numbers of times: the writer
  // waits for its own image only, so neither waits for the other.
  if (world_rank() == 0) fs::create_directories(work_dir());
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Comm g = reading_group();
  {
    const bool first = world_rank() == 0;
    set_run(first ? "image_a" : "image_b");
    cf::wf_collect = true;
    cf::disk_io_high = false;
    layout lay(g, {1, 4, 0});
    run_arrays a;
    a.fill(false);
    auto s = a.state_view();
    for (int k = 0; k < (first ? 2 : 1); ++k) swirl::writefile_x(s);
  }
  MPI_Comm_free(&g);
  mp_images::image_comm = MPI_COMM_WORLD;
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) {
    EXPECT_TRUE(fs::exists(dir_of("image_a") + "/data-file.xml"));
    if (world_size() > 1) {
      EXPECT_TRUE(fs::exists(dir_of("image_b") + "/data-file.xml"));
    }
  }
}

TEST(MdRestart, NoSlotWritesNothing) {
  if (world_rank() == 0) fs::remove_all(dir_of("nothing"));
  MPI_Barrier(MPI_COMM_WORLD);
  set_run("nothing");
  cf::ndw = 0;
  layout lay(MPI_COMM_WORLD, {1, 4, 0});
  run_arrays a;
  a.fill(false);
  auto s = a.state_view();
  swirl::writefile_x(s);
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_FALSE(fs::exists(work_dir() + "nothing_0.save"));
  EXPECT_FALSE(fs::exists(dir_of("nothing")));
}

namespace {

// A stop inside a reader leaves its units as they were (a real run ends there): free them.
void release_units() {
  for (int u = 1; u <= 99999; ++u)
    if (file_units::is_connected(u) && u != 5 && u != 6 && u != 0) file_units::close(u);
  strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
}

// What reading the directory `prefix` stopped with, the run changed by `change` first.
template <class F>
fatal_stop_info stop_reading(const std::string& prefix, const spins& sp, F change) {
  set_run(prefix);
  cf::wf_collect = true;
  cf::disk_io_high = false;
  layout lay(MPI_COMM_WORLD, sp);
  change(lay);
  run_arrays a;
  a.fill(true);
  auto s = a.state_view();
  fatal_stop_info info;
  try {
    swirl::readfile_x(1, s);
  } catch (const fatal_stop_error& e) {
    info = e.info;
  }
  release_units();
  ions_base::nat = 3;
  ions_base::nsp = 2;
  return info;
}

}  // namespace

TEST(MdRestart, DirectoryThatDoesNotFitStops) {
  write_case("fit1", {1, 4, 0}, true, false);
  write_case("fit2", {2, 3, 2}, true, false);
  write_case("nowfc", {1, 4, 0}, false, false);
  if (world_rank() == 0)
    for (int p = 0; p < world_size(); ++p)
      fs::remove(cp_restart::process_file_name(dir_of("nowfc"), p));
  MPI_Barrier(MPI_COMM_WORLD);
  struct row {
    const char* what;
    const char* dir;
    spins sp;
    std::function<void(layout&)> change;
    const char* routine;
    const char* message;
    int code;
  };
  const row table[] = {
      {"atom count",
       "fit1",
       {1, 4, 0},
       [](layout&) { ions_base::nat = 2; },
       "cp_readfile",
       "cannot read positions from restart file",
       2},
      {"species count",
       "fit1",
       {1, 4, 0},
       [](layout&) { ions_base::nsp = 1; },
       "cp_readfile",
       "cannot read positions from restart file",
       2},
      {"species",
       "fit1",
       {1, 4, 0},
       [](layout&) { ions_base::ityp(2) = 1; },
       "cp_readfile",
       "cannot read positions from restart file",
       3},
      {"LSDA in a spinless run",
       "fit2",
       {1, 3, 0},
       [](layout&) {},
       "cp_readfile",
       "LSDA restart file with a spinless run",
       1},
      {"spins", "fit1", {2, 4, 1}, [](layout&) {}, "cp_readfile ", "spin do not match", 31},
      {"bands",
       "fit1",
       {1, 5, 0},
       [](layout&) { electrons_base::nel_total = 8; },
       "cp_readfile ",
       "nbnd do not match",
       32},
      {"electrons",
       "fit1",
       {1, 4, 0},
       [](layout&) { electrons_base::nel_total = 7; },
       "cp_readfile ",
       "electrons do not match",
       33},
      {"no wavefunctions",
       "nowfc",
       {1, 4, 0},
       [](layout&) {},
       " readfile ",
       " no wave function found! ",
       1},
  };
  for (const auto& r : table) {
    const auto info = stop_reading(r.dir, r.sp, r.change);
    EXPECT_EQ(info.routine, r.routine) << r.what;
    EXPECT_EQ(info.message, r.message) << r.what;
    EXPECT_EQ(info.code, r.code) << r.what;
  }
}

// Without wf_collect every process reads its own file: on the reading groups (one process, and
// the others) each file is another process's share, and the restart is refused.
TEST(MdRestart, PerProcessFilesOfAnotherLayoutAreRefused) {
  if (world_size() < 2) GTEST_SKIP() << "another layout needs two processes";
  write_case("relayout", {1, 4, 0}, false, false);
  MPI_Comm g = reading_group();
  {
    set_run("relayout");
    cf::wf_collect = false;
    cf::disk_io_high = false;
    layout lay(g, {1, 4, 0}, false, 1);
    run_arrays a;
    a.fill(true);
    auto s = a.state_view();
    fatal_stop_info info;
    try {
      swirl::readfile_x(1, s);
    } catch (const fatal_stop_error& e) {
      info = e.info;
    }
    release_units();
    EXPECT_EQ(info.routine, " readfile ");
    EXPECT_EQ(info.message,
              "the per-process wave function files were saved on another process layout: "
              "restart on the same processes, or save with wf_collect");
    EXPECT_EQ(info.code, 1);
  }
  MPI_Comm_free(&g);
  mp_images::image_comm = MPI_COMM_WORLD;
}

TEST(MdRestart, CorruptRecordFilesStopNamingTheFile) {
  // A per-process file longer than its two records, and a coefficient count no state file of
  // its size can hold.
  write_case("longfile", {1, 4, 0}, false, false);
  write_case("bigcount", {1, 4, 0}, true, false);
  const std::string process_file = dir_of("longfile") + "/K00001/longfile.wfc1";
  const std::string states_file = dir_of("bigcount") + "/K00001/evc0.dat";
  if (world_rank() == 0) {
    std::ofstream(process_file, std::ios::binary | std::ios::app).write("0123456789abcdef", 16);
    std::ofstream(states_file, std::ios::trunc)
        << "<?xml version=\"1.0\"?>\n<?strata version=\"1.2.0\"?>\n"
           "<?strata file_version=\"1.0\"?>\n<?strata binary=\"F\"?>\n"
           "<?strata sv_syntax=\"F\"?>\n<WFC>\n  <INFO ngw=\"294\" igwx=\"2000000000\" "
           "gamma_only=\"T\" nbnd=\"4\" ik=\"1\" nk=\"1\" ispin=\"1\" nspin=\"1\" "
           "scale_factor=\"1.0\"/>\n</WFC>\n";
  }
  MPI_Barrier(MPI_COMM_WORLD);
  const struct {
    const char* dir;
    const char* routine;
    std::string message;
  } table[] = {
      {"longfile", " readfile ",
       "the per-process wave function files were saved on another process layout"},
      {"bigcount", "read_wfc ",
       "file " + dir_of("bigcount") +
           "/./K00001/evc0.dat: INFO igwx = 2000000000 is more than "
           "the file can hold ("},
  };
  for (const auto& r : table) {
    const auto info = stop_reading(r.dir, {1, 4, 0}, [](layout&) {});
    EXPECT_EQ(info.routine, r.routine) << r.dir;
    EXPECT_EQ(info.message.substr(0, r.message.size()), r.message) << r.dir << ": " << info.message;
    EXPECT_EQ(info.code, 1) << r.dir;
  }
}

// A TIMESTEPS item that is missing is the toolkit's own unrecoverable error at that item: the
// reader does not go on from a wrong position.
TEST(MdRestart, MissingStepItemIsTheToolkitsError) {
  write_case("nosvel", {1, 4, 0}, true, false);
  // The toolkit's stop ends the I/O process alone; the others would wait for its broadcast.
  if (world_size() > 1) GTEST_SKIP() << "the toolkit's stop is seen on one process";
  const std::string file = dir_of("nosvel") + "/data-file.xml";
  {
    std::string x = text_of(file);
    for (const std::string from : {"<svel ", "</svel>"}) {
      const auto at = x.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      x.replace(at, from.size(), from == "<svel " ? "<svex " : "</svex>");
    }
    std::ofstream(file) << x;
  }
  set_run("nosvel");
  cf::wf_collect = true;
  cf::disk_io_high = false;
  layout lay(MPI_COMM_WORLD, {1, 4, 0});
  run_arrays a;
  a.fill(true);
  auto s = a.state_view();
  struct toolkit_stop {};
  strata_error_list::abort_hook = [] { throw toolkit_stop{}; };
  const int unit = strata_error_unit;
  strata_error_unit = 6;
  bool toolkit = false, frame = false;
  std::string text;
  {
    capture_unit6 out;
    try {
      swirl::readfile_x(1, s);
    } catch (const toolkit_stop&) {
      toolkit = true;
    } catch (const fatal_stop_error&) {
      frame = true;
    }
    text = out.text();
  }
  strata_error_unit = unit;
  strata_error_list::abort_hook = nullptr;
  release_units();
  EXPECT_TRUE(toolkit) << text;
  EXPECT_FALSE(frame) << text;
  EXPECT_NE(text.find("UNRECOVERABLE ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find("svel"), std::string::npos) << text;
  EXPECT_EQ(text.find("EIGENVECTORS"), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot read TIMESTEPS"), std::string::npos) << text;
}

TEST(MdRestart, MissingMultipliersAndPreviousStatesAreWarnings) {
  // A directory whose data file lacks LAMBDA0.1 and WFCM.1: lambda0 zero, cm = c0.
  write_case("partial", {1, 4, 0}, true, false);
  if (world_rank() == 0) {
    const std::string file = dir_of("partial") + "/data-file.xml";
    std::string x = text_of(file);
    for (const std::string tag : {"LAMBDA0.1", "WFCM.1"}) {
      const auto b = x.find("<" + tag + " ");
      const auto e = x.find("</" + tag + ">", b);
      ASSERT_NE(b, std::string::npos);
      ASSERT_NE(e, std::string::npos);
      x.erase(b, e + tag.size() + 3 - b);
    }
    std::ofstream(file) << x;
  }
  MPI_Barrier(MPI_COMM_WORLD);
  set_run("partial");
  cf::wf_collect = true;
  cf::disk_io_high = false;
  layout lay(MPI_COMM_WORLD, {1, 4, 0});
  run_arrays want, got;
  want.fill(false);
  got.fill(true);
  auto s = got.state_view();
  swirl::readfile_x(1, s);
  long bad = 0;
  for (int j = 1; j <= 4; ++j)
    for (int g = 1; g <= gvecw::ngw; ++g)
      if (got.cm(g, j) != want.c0(g, j) || got.c0(g, j) != want.c0(g, j)) ++bad;
  EXPECT_EQ(bad, 0);
  const auto& d = cp_main_variables::descla[0];
  long nonzero = 0, wrong_m = 0;
  if (d.active > 0)
    for (int c = 1; c <= d.nc; ++c)
      for (int r = 1; r <= d.nr; ++r) {
        if (got.lambda(r, c, 1) != 0.0) ++nonzero;
        if (got.lambdam(r, c, 1) != want.lambdam(r, c, 1)) ++wrong_m;
      }
  EXPECT_EQ(nonzero, 0);
  EXPECT_EQ(wrong_m, 0);
}

TEST(MdRestart, AutopilotEventsDueBeforeTheStepAreApplied) {
  write_case("pilot", {1, 4, 0}, true, false);
  set_run("pilot");
  cf::wf_collect = true;
  layout lay(MPI_COMM_WORLD, {1, 4, 0});
  run_arrays a;
  a.fill(true);
  auto s = a.state_view();
  autopilot::init_autopilot();
  // Events after the restored step (123) are left for the step loop.
  autopilot::event_steps(1) = 124;
  swirl::readfile_x(1, s);
  EXPECT_EQ(autopilot::next_event, 1);
  // Those due are applied in order: an isave rule at 50, an iprint rule at 120.
  const int isave = cf::isave, iprint = cf::iprint;
  autopilot::event_steps(1) = 50;
  autopilot::isave_rule(1) = 7;
  autopilot::isave_rule_set(1) = true;
  autopilot::event_steps(2) = 120;
  autopilot::iprint_rule(2) = 3;
  autopilot::iprint_rule_set(2) = true;
  autopilot::event_steps(3) = 200;
  swirl::readfile_x(1, s);
  EXPECT_EQ(autopilot::next_event, 3);
  EXPECT_EQ(cf::isave, 7);
  EXPECT_EQ(cf::iprint, 3);
  cf::isave = isave;
  cf::iprint = iprint;
  // A rule the run cannot take, replayed before the first step, stops the run.
  autopilot::init_autopilot();
  autopilot::reading_mailbox = false;
  autopilot::event_steps(1) = 100;
  autopilot::electron_dynamics_rule(1) = fixed_text("FAST", 80);
  autopilot::electron_dynamics_rule_set(1) = true;
  std::string message;
  try {
    swirl::readfile_x(1, s);
  } catch (const fatal_stop_error& e) {
    message = e.info.message;
  }
  release_units();
  EXPECT_NE(message.find("unknown electron_dynamics FAST"), std::string::npos) << message;
  autopilot::init_autopilot();
}

TEST(MdRestart, FixedDensityReadFromTheDirectory) {
  // The density written with saverho, read back by read_rho: total and spins.
  for (int nspin : {1, 2}) {
    const std::string prefix = "rho" + std::to_string(nspin);
    const spins sp{nspin, 3, nspin == 2 ? 2 : 0};
    if (world_rank() == 0) fs::create_directories(work_dir());
    MPI_Barrier(MPI_COMM_WORLD);
    set_run(prefix);
    cf::wf_collect = true;
    cf::disk_io_high = false;
    cf::saverho = true;
    layout lay(MPI_COMM_WORLD, sp);
    const auto& dn = fft_base::dfft_dense;
    // rho(r, s) from the global grid point, the same on every plane distribution.
    farray<double, 2> rho(std::max(dn.nnr, 1), nspin);
    rho.fill(0.0);
    const int first_plane = dn.plane_offset(rank_of(MPI_COMM_WORLD) + 1);
    for (int k = 1; k <= dn.my_npp; ++k)
      for (int j = 1; j <= dn.nr2; ++j)
        for (int i = 1; i <= dn.nr1; ++i) {
          const long r = i + (j - 1) * long(dn.nr1x) + (k - 1) * long(dn.nr1x) * dn.nr2x;
          const int kg = first_plane + k;
          for (int s = 1; s <= nspin; ++s)
            rho(r, s) = 0.01 * s + 0.1 * std::sin(0.37 * i + 1.1 * j + 0.71 * kg + s);
        }
    run_arrays a;
    a.fill(false);
    auto st = a.state_view();
    st.rho = rho.view();
    swirl::writefile_x(st);
    MPI_Barrier(MPI_COMM_WORLD);
    farray<double, 2> back(std::max(dn.nnr, 1), nspin);
    back.fill(-1.0);
    read_rho(nspin, back.view());
    double worst = 0.0;
    for (int k = 1; k <= dn.my_npp; ++k)
      for (int j = 1; j <= dn.nr2; ++j)
        for (int i = 1; i <= dn.nr1; ++i) {
          const long r = i + (j - 1) * long(dn.nr1x) + (k - 1) * long(dn.nr1x) * dn.nr2x;
          for (int s = 1; s <= nspin; ++s)
            worst = std::max(worst, std::abs(back(r, s) - rho(r, s)));
        }
    // Spin up and down pass through their sum and difference: a few roundings of values < 0.2.
    EXPECT_LT(worst, 1e-16) << nspin << " spins";
    cf::saverho = false;
  }
}

TEST(MdRestart, GroundStateDirectoryStartsTheDynamics) {
  // Run by check_swirl_restart.sh on the H2 directory tarvel wrote (prefix h2, slot 50).
  const char* dir = std::getenv("RESTART_TARVEL_DIR");
  if (dir == nullptr) GTEST_SKIP() << "RESTART_TARVEL_DIR names no ground-state directory";
  set_run("h2");
  io_files::tmp_dir = fixed_text(std::string(dir) + "/", 256);
  cf::ndr = 50;
  cf::wf_collect = true;
  cf::disk_io_high = false;
  layout lay(MPI_COMM_WORLD, {1, 1, 0}, true);
  run_arrays got;
  got.fill(true);
  auto s = got.state_view();
  swirl::readfile_x(1, s);
  // The input positions (angstrom) of the ground state, in bohr.
  const double tau[2][3] = {{1.00, 1.10, 1.20}, {1.70, 1.15, 1.25}};
  for (int a = 1; a <= 2; ++a)
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(got.taus(k, a) * 8.0, tau[a - 1][k - 1] * 1.8897261328856432, 1e-12);
      EXPECT_EQ(got.tausm(k, a), got.taus(k, a));
      EXPECT_EQ(got.vels(k, a), 0.0);
      EXPECT_EQ(got.velsm(k, a), 0.0);
      EXPECT_EQ(got.fion(k, a), 0.0);
      EXPECT_NEAR(ions_base::taui(k, a), tau[a - 1][k - 1] * 1.8897261328856432, 1e-12);
    }
  for (long i = 0; i < long(got.acc.size()); ++i) EXPECT_EQ(got.acc.data()[i], 0.0);
  EXPECT_EQ(s.nfi, 0);
  EXPECT_EQ(s.xnhe0, 0.0);
  EXPECT_EQ(s.ekincm, 0.0);
  EXPECT_EQ(got.f(1), 2.0);
  // The state of the ground state, normalised (one of each pair G, -G stored), and cm = c0.
  double norm = 0.0;
  long differ = 0;
  for (int g = 1; g <= gvecw::ngw; ++g) {
    norm += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * std::norm(got.c0(g, 1));
    if (got.cm(g, 1) != got.c0(g, 1)) ++differ;
  }
  MPI_Allreduce(MPI_IN_PLACE, &norm, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_NEAR(norm, 1.0, 1e-10);
  EXPECT_EQ(differ, 0);
  // The cell alone: the CELL section, no velocities, no thermostats.
  got.xnhh0.fill(5.0);
  got.xnhhm.fill(5.0);
  got.vnhh.fill(5.0);
  swirl::readfile_x(-1, s);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_NEAR(got.h(i, j), i == j ? 8.0 : 0.0, 1e-12);
      EXPECT_EQ(got.hold(i, j), got.h(i, j));
      EXPECT_EQ(got.velh(i, j), 0.0);
      EXPECT_EQ(got.xnhh0(i, j), 0.0);
      EXPECT_EQ(got.xnhhm(i, j), 0.0);
      EXPECT_EQ(got.vnhh(i, j), 0.0);
    }
}
