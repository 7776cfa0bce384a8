/*
 * Brings a run from transferred input to a state ready for the first step. init_run drives it:
 * init_dimensions sizes the grids and reciprocal vectors, init_geometry sets the cell and
 * positions, and then the module arrays are allocated and given starting values. Last, the state
 * is either built from scratch or read from a restart through the views gathered by restart_state.
 * Results are left in module variables that later stages read, so the order of these calls
 * matters. Unsupported combinations of options stop the run on the way.
 */
#include "md/driver/init_run.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "datafile/xml_io_base.hpp"
#include "fft/fft_base.hpp"
#include "fft/fft_types.hpp"
#include "fft/stick_set.hpp"
#include "input/input_parameters.hpp"
#include "md/cg/cg_module.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "md/driver/cpr_loop.hpp"
#include "md/driver/input_transfer.hpp"
#include "md/dynamics/ion_positions.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/thermostats.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/efield/efield_calc.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/exx/exx_module.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/ortho/ortho_probes.hpp"
#include "md/restart/restart.hpp"
#include "md/step/printout_base.hpp"
#include "md/tables/local_pseudo.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_subroutines.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/matrix_inversion.hpp"
#include "numeric/realspace_grid.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"
#include "structure/scaled_coordinates.hpp"
#include "xc/funct.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane::ions_positions {

// Gives the position, velocity and force arrays the shape (3, nat), dropping any earlier storage
// first so that a repeated call can change the atom count. The species count passed by the caller
// is not used. Starting values come later: init_geometry sets tau0 and taus, and init_run sets the
// previous positions and the velocities.
void allocate_ions_positions(int, int nat) {
  for (auto* a :
       {&tau0, &taum, &taup, &taus, &tausm, &tausp, &vels, &velsm, &velsp, &fion, &fionm}) {
    a->deallocate();
    a->allocate(3, nat);
  }
}

// The list must match the one in allocate_ions_positions; an array added there needs an entry here
// to be released.
void deallocate_ions_positions() {
  for (auto* a : {&tau0, &taum, &taup, &taus, &tausm, &tausp, &vels, &velsm, &velsp, &fion, &fionm})
    a->deallocate();
}

}  // namespace sorvane::ions_positions

namespace sorvane::cp_electronic_mass {

// Fills a damping factor for each plane wave: 1 up to the cutoff, then cutoff divided by kinetic
// energy. With a cutoff of 2.5 and tpiba2 * g2kin equal to 5, x is 2 and the factor 0.5. The two
// branches meet at x = 1, so there is no jump.
void emass_precond(fview<double, 1> ema0bg, fview<const double, 1> g2kin, int ng, double tpiba2,
                   double emass_cutoff) {
  // The cutoff is a divisor below, so zero has to be refused, and a negative one would make every
  // x zero or negative for non-negative energies.
  if (emass_cutoff <= 0.0) errore(" emass_precond ", " emass_cutoff less or equal 0 ", 1);
  // ng may be smaller than the arrays; entries beyond it are left untouched.
  if (ng > ema0bg.extent(1) || ng > g2kin.extent(1))
    errore(" emass_precond ", " wrong dimension ", 1);
  for (int g = 1; g <= ng; ++g) {
    const double x = tpiba2 * g2kin(g) / emass_cutoff;
    ema0bg(g) = x > 1.0 ? 1.0 / x : 1.0;
    if (control_flags::iverbosity > 2) listio::writel(6, g, " ema0bg(i) ", ema0bg(g));
  }
}

}  // namespace sorvane::cp_electronic_mass

namespace sorvane::swirl {

namespace {

namespace cf = control_flags;
namespace ip = input_parameters;
namespace cb = cell_base;
namespace eb = electrons_base;
constexpr double pi = std::numbers::pi;

// Guards fixed headings so that just the image's I/O process prints them; formats with data items
// are written with edit::writef directly.
void out(std::string_view format) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format);
}

// The Tkatchenko-Scheffler set-up with the radial mesh and atomic charge of every species.
void tsvdw_initialize_from_species() {
  // The vector counts from 0 while species count from 1, hence the is - 1 below.
  std::vector<tsvdw_module::free_atom_density> species(static_cast<std::size_t>(ions_base::nsp));
  for (int is = 1; is <= ions_base::nsp; ++is) {
    const auto& upf = uspp_param::upf(is);
    auto& s = species[static_cast<std::size_t>(is - 1)];
    // The charge table may be longer than the mesh but not shorter; the check stops the run before
    // the loop could read past its end.
    const int mesh = upf.mesh_size;
    if (upf.rho_atom.size() < static_cast<std::size_t>(mesh))
      errore("tsvdw_initialize", "species without an atomic charge", is);
    for (int i = 1; i <= mesh; ++i) {
      s.r.push_back(upf.r(i));
      s.rab.push_back(upf.rab(i));
      s.rho_at.push_back(upf.rho_atom(i));
    }
  }
  tsvdw_module::tsvdw_initialize(species);
}

// Column j as three consecutive values: farray stores columns contiguously, so for a (3, n) array
// column 2 starts at offset 3. The span refers to the array's own storage, which lets recips write
// its results directly into bg.
std::span<double, 3> col(farray<double, 2>& a, int j) {
  return std::span<double, 3>(a.data() + 3 * (j - 1), 3);
}

// One such species is enough to make the small box mandatory in init_dimensions.
bool any_ultrasoft() {
  for (int is = 1; is <= ions_base::nsp; ++is)
    if (uspp_param::upf(is).is_ultrasoft) return true;
  return false;
}
bool any_core_correction() {
  for (int is = 1; is <= ions_base::nsp; ++is)
    if (uspp_param::upf(is).core_correction) return true;
  return false;
}

// All three dimensions must be at least 1; a box with one of them left at 0 counts as not given.
bool box_given() {
  const auto& b = smallbox_grid_dim::dfftb;
  return b.nr1 >= 1 && b.nr2 >= 1 && b.nr3 >= 1;
}

// The box is described by its share of the cell along each edge: 20 box points on a dense grid of
// 80 give 0.25. The conversion to double avoids an integer division that would give 0. The dense
// grid must already have its dimensions, since they are the divisors.
void set_small_box(bool tprint) {
  const auto& d = fft_base::dfft_dense;
  const auto& b = smallbox_grid_dim::dfftb;
  small_box::small_box_set(cb::alat, cb::omega, cb::at.view(), double(b.nr1) / d.nr1,
                           double(b.nr2) / d.nr2, double(b.nr3) / d.nr3, tprint);
}

void reference_alat_line() {
  edit::writef(io_roles.out_unit, "(3X,\"Reference Cell alat  =\",F14.8,1X,\"A.U.\")",
               input::ref_alat);
}

// The arrays a restart fills, as the step loop holds them.
}  // namespace

// Gathers views of the module arrays, so a restart read writes straight into them without a copy.
// The arrays must be allocated before the call and not reallocated while the result is in use.
// Scalars such as the step number are not tied to the modules; init_run copies them back after
// reading.
save_state restart_state() {
  namespace ipos = ions_positions;
  namespace mv = cp_main_variables;
  namespace wf = wavefunctions_module;
  namespace in = ions_nose;
  swirl::save_state s;
  s.h = cb::h.view();
  s.hold = swirl_cell::hold.view();
  s.c0 = wf::c0_bgrp.view();
  s.cm = wf::cm_bgrp.view();
  s.taus = ipos::taus.view();
  s.tausm = ipos::tausm.view();
  s.vels = ipos::vels.view();
  s.velsm = ipos::velsm.view();
  s.acc = fview<double, 1>(acc.data(), static_cast<long>(acc.size()));
  s.lambda = mv::lambda.view();
  s.lambdam = mv::lambdam.view();
  s.xnhp0 = in::xnhp0.view();
  s.xnhpm = in::xnhpm.view();
  s.vnhp = in::vnhp.view();
  s.nhpcl = in::nhpcl;
  s.nhpdim = in::nhpdim;
  s.xnhh0 = cell_nose::xnhh0.view();
  s.xnhhm = cell_nose::xnhhm.view();
  s.vnhh = cell_nose::vnhh.view();
  s.fion = ipos::fion.view();
  s.f = eb::f.view();
  s.rho = mv::rhor.view();
  // These two exist only in some kinds of run; otherwise the members keep their default state, and
  // allocation is tested before a view is taken.
  if (ensemble_dft::edft_on && ensemble_dft::z0t.allocated()) s.mat_z = ensemble_dft::z0t.view();
  if (cf::wannier_on && wannier_module::wfc.allocated()) s.wfc = wannier_module::wfc.view();
  return s;
}

namespace {

bool edft_run() { return ensemble_dft::edft_on; }

// Stops the run when a feature is on and the bands are split over more than one group. The callers
// in init_run already stand inside the feature's own branch and therefore pass true.
void refuse_with_bands(bool on, std::string_view message) {
  if (on && mp_bands::nbgrp > 1) errore(" init_run ", message, 1);
}

}  // namespace

// Number of steps between printed reports, scaled by verbosity. For iprint 10, "high" and "debug"
// give 10, "minimal" gives 1000, and any other word gives 100.
int step_report_period(int iprint, std::string_view verbosity) {
  const std::string_view v = trim_trailing(verbosity);
  if (v == "high" || v == "debug") return iprint;
  if (v == "minimal") return 100 * iprint;
  return 10 * iprint;
}

// Works from grids to vectors to tables: the FFT dimensions come first, then the distribution of
// sticks, whose counts size the reciprocal vectors, then the phase tables and the small box. Each
// stage reads what the one before left in the modules.
void init_dimensions() {
  start_clock("init_dim");
  const double tpiba2 = std::pow(2.0 * pi / cb::alat, 2);
  out("( //,                  3X,'Simulation dimensions initialization',/,"
      "                  3X,'------------------------------------' )");
  electrons_module::bmeshset();

  // Reciprocal vectors of the actual cell, in units of 2pi/alat. They stay those of the actual
  // cell even when a reference cell sizes the grids, because ainv is derived from them below.
  farray<double, 2> bg(3, 3);
  recips(col(cb::at, 1), col(cb::at, 2), col(cb::at, 3), col(bg, 1), col(bg, 2), col(bg, 3));

  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  const bool tref = ip::has_ref_cell_parameters;
  // With a reference cell, the grid dimensions follow that cell and not the one the run starts
  // from. The same choice is repeated for the stick distribution and the vectors, since grid and
  // mesh must belong to the same cell.
  if (!tref) {
    realspace_grid_init(dense, cb::at.view(), bg.view(), gvect::gcutm);
    realspace_grid_init(smooth, cb::at.view(), bg.view(), gvecs::gcut_smooth);
  } else {
    const int u = io_roles.out_unit;
    edit::writef(u, "(3X,\"Reference Cell is Used to Initialize FFT Real-space Grids\")");
    reference_alat_line();
    static constexpr std::string_view lines[3] = {
        "(3X,\"ref_cell_a1 =\",1X,3f14.8,3x,\"ref_cell_b1 =\",3f14.8)",
        "(3X,\"ref_cell_a2 =\",1X,3f14.8,3x,\"ref_cell_b2 =\",3f14.8)",
        "(3X,\"ref_cell_a3 =\",1X,3f14.8,3x,\"ref_cell_b3 =\",3f14.8)"};
    const double ra = input::ref_alat;
    // The stored reference vectors are in units of its alat: multiplying gives lengths, and
    // dividing gives the matching reciprocal vectors without the factor 2pi.
    for (int i = 1; i <= 3; ++i)
      edit::writef(u, lines[i - 1], cb::ref_at(1, i) * ra, cb::ref_at(2, i) * ra,
                   cb::ref_at(3, i) * ra, cb::ref_bg(1, i) / ra, cb::ref_bg(2, i) / ra,
                   cb::ref_bg(3, i) / ra);
    realspace_grid_init(dense, cb::ref_at.view(), cb::ref_bg.view(), gvect::gcutm);
    realspace_grid_init(smooth, cb::ref_at.view(), cb::ref_bg.view(), gvecs::gcut_smooth);
  }
  // Takes the dense grid as input, so it can only follow the initialisation of that grid.
  smallbox_grid_dim::smallbox_grid_init(dense, smallbox_grid_dim::dfftb);

  if (io_roles.image_io) {
    const int u = io_roles.out_unit;
    edit::writef(u,
                 "(/,3X,'unit vectors of full simulation cell',/,3X,'in real space:',25x,"
                 "'in reciprocal space (units 2pi/alat):')");
    for (int i = 1; i <= 3; ++i)
      edit::writef(u, "(3X,I1,1X,3f10.4,10x,3f10.4)", i, cb::at(1, i) * cb::alat,
                   cb::at(2, i) * cb::alat, cb::at(3, i) * cb::alat, bg(1, i), bg(2, i), bg(3, i));
  }
  // Direct and reciprocal columns are dual to each other, so the inverse of alat * at is the
  // transpose of bg divided by alat. For a cubic cell with alat 10 this gives 0.1 on the diagonal.
  // init_geometry relies on it to turn positions into scaled coordinates.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) cb::ainv(i, j) = bg(j, i) / cb::alat;

  // Filled by pstickset with this process's numbers of wavefunction, dense and smooth vectors; the
  // init calls that follow take them as sizes.
  int ngw = 0, ngm = 0, ngs = 0;
  const farray<double, 2>& bg_mesh = tref ? cb::ref_bg : bg;
  stick_set::pstickset(cf::gamma_only, bg_mesh, gvect::gcutm, gvecw::gcut_wave, gvecs::gcut_smooth,
                       dense, smooth, ngw, ngm, ngs, mp_bands::bgrp_rank, mp_bands::bgrp_root,
                       mp_bands::nproc_bgrp, mp_bands::bgrp_comm, mp_bands::ntask_groups,
                       io_roles.image_io, io_roles.out_unit);
  gvect::gvect_init(ngm, mp_bands::bgrp_comm);
  gvecs::gvecs_init(ngs, mp_bands::bgrp_comm);
  realspace_grids_info(dense, smooth, mp_bands::nproc_bgrp);
  if (box_given()) smallbox_grid_dim::smallbox_grid_info(smallbox_grid_dim::dfftb);

  if (tref) {
    edit::writef(io_roles.out_unit,
                 "(/,3X,\"Reference Cell is Used to Initialize Reciprocal Space Mesh\")");
    reference_alat_line();
  }
  const farray<double, 2>& at_mesh = tref ? cb::ref_at : cb::at;
  if (cf::small_memory)
    ggen(cf::gamma_only, at_mesh.view(), bg_mesh.view(), mp_bands::bgrp_comm, true);
  else
    ggen(cf::gamma_only, at_mesh.view(), bg_mesh.view());
  gvect::gshells(true);
  gvecw::gvecw_init(ngw, mp_bands::bgrp_comm);
  // Needs gg from ggen as well as the wavefunction count set by gvecw_init just above.
  gvecw::g2kin_init(gvect::gg.view(), tpiba2);

  // The global Miller index list is dropped here. The local one, gvect::mill, has to stay, because
  // newinit_x rebuilds the vectors from it.
  gvect::mill_g.deallocate();

  const int nat = ions_base::nat;
  // A second call without releasing the tables in between is treated as an error rather than a
  // resize.
  if (gvect::eigts1.allocated() || gvect::eigts2.allocated() || gvect::eigts3.allocated())
    errore(" init_dimensions ", " eigts1, eigts2, eigts3 already allocated ", 1);
  // The first index runs over negative and positive Miller indices alike, zero included: nr1 = 48
  // gives 97 entries per atom.
  gvect::eigts1.allocate(fbounds(-dense.nr1, dense.nr1), fbounds(nat));
  gvect::eigts2.allocate(fbounds(-dense.nr2, dense.nr2), fbounds(nat));
  gvect::eigts3.allocate(fbounds(-dense.nr3, dense.nr3), fbounds(nat));

  // Without a box the run may go on only if no species is ultrasoft or has a core correction.
  if (box_given()) {
    set_small_box(true);
    smallbox_subs::ggenb(gvect::ecutrho, cf::iverbosity);
  } else if (any_ultrasoft() || any_core_correction()) {
    errore(" init_dimensions ",
           " nr1b, nr2b, nr3b must be given for ultrasoft and core corrected pp ", 1);
  }

  // From here on the band counts of this group, such as nbspx_bgrp, can be used to size arrays.
  eb::distribute_bands(mp_bands::nbgrp, mp_bands::bgrp_index);
  input::gmeshinfo(smallbox_gvec::ngb);

  // The input's cell, for the exact-exchange spheres of a variable-cell run (a restart replaces
  // the cell in init_geometry).
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) exx_module::exx_cell_input[i - 1][j - 1] = cb::alat * cb::at(i, j);
  // Pushes the set-up report out now, so it can be read while the rest of the initialisation runs.
  file_units::flush(io_roles.out_unit);
  stop_clock("init_dim");
}

// Adapts the reciprocal vectors to the cell h without regenerating the mesh. The Miller indices
// stay as they are and just the vectors and their squared lengths change, so array sizes and the
// distribution over processes remain valid. h holds the cell vectors as columns, and
// cell_base_reinit takes them as rows, hence the transpose.
void newinit_x(fview<const double, 2> h, int iprint) {
  farray<double, 2> ht(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) ht(i, j) = h(j, i);
  cb::cell_base_reinit(ht.view());
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    // With bg equal to the identity, the indices (1, 0, 2) give the vector (1, 0, 2) and gg = 5.
    double g2 = 0.0;
    for (int c = 1; c <= 3; ++c) {
      double v = 0.0;
      for (int k = 1; k <= 3; ++k) v += gvect::mill(k, ig) * cb::bg(c, k);
      gvect::g(c, ig) = v;
      g2 += v * v;
    }
    gvect::gg(ig) = g2;
  }
  // g2kin is derived from gg, so it would still describe the old cell without this call.
  gvecw::g2kin_init(gvect::gg.view(), cb::tpiba2);
  const auto& b = smallbox_grid_dim::dfftb;
  // The small box is a fixed fraction of the cell and changes with it, so its vectors are
  // recomputed too; a run without a box skips this.
  if (b.nr1 != 0 && b.nr2 != 0 && b.nr3 != 0) {
    set_small_box(iprint > 0);
    smallbox_subs::gcalb();
  }
}

// Sets the cell at the current and previous step, and the starting positions. It needs ainv and
// the grids from init_dimensions, and ends by making the reciprocal vectors and the inverse cell
// agree with the cell finally chosen.
void init_geometry() {
  namespace ipos = ions_positions;
  if (!cb::alat_is_set || cb::alat <= 0.0)
    errore(" init_geometry ", " cell_base_init has not been call yet! ", 1);
  out("( //,                  3X,'System geometry initialization',/,"
      "                  3X,'------------------------------' )");
  // Both cells start from the input; the restart branch below overwrites them.
  cell_base::cell_init_a(swirl_cell::htm, cb::alat, cb::at.view());
  cell_base::cell_init_a(swirl_cell::ht0, cb::alat, cb::at.view());

  const int nat = ions_base::nat, nsp = ions_base::nsp;
  ipos::allocate_ions_positions(nsp, nat);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) ipos::tau0(k, a) = ions_base::tau_srt(k, a);
  // Uses ainv of the input cell, which init_dimensions has left in place; it is replaced at the
  // end of this function.
  cell_base::r_to_s3(ipos::tau0.view(), ipos::taus.view(), ions_base::na, nsp, cb::ainv.view());

  auto& taub = cp_main_variables::taub;
  if (taub.allocated()) errore(" init_geometry ", " taub already allocated ", 1);
  taub.allocate(3, nat);
  fft_types::fft_box_allocate(smallbox_grid_dim::dfftb, mp_bands::bgrp_rank, mp_bands::bgrp_root,
                              mp_bands::nproc_bgrp, mp_bands::bgrp_comm, nat);

  // A run from scratch has no stored cell, and a restart can be told to keep the input's cell.
  // Current and previous cell are then equal, so their difference implies no cell motion.
  if (cf::start_mode < 0 || cf::cell_from_input) {
    edit::writef(io_roles.out_unit,
                 "(3X,\"ibrav = \",i4,\"       cell parameters read from input file\")", cb::ibrav);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        cb::h(i, j) = cb::alat * cb::at(i, j);
        swirl_cell::hold(i, j) = cb::h(i, j);
      }
  } else {
    // The cell of a restart comes from its directory. The cell-thermostat values read here are
    // not kept: the full restart read of from_restart restores them.
    farray<double, 2> ht(3, 3), htm(3, 3), htvel(3, 3), gvel(3, 3);
    farray<double, 2> xnhh0(3, 3), xnhhm(3, 3), vnhh(3, 3);
    cp_restart::cp_read_cell(cf::ndr, io_files::tmp_dir, true, ht.view(), htm.view(), htvel.view(),
                             gvel.view(), xnhh0.view(), xnhhm.view(), vnhh.view());
    // The restart holds cell vectors as rows, while h and hold keep them as columns, so indices
    // are swapped in the copies below. The velocities follow the same rule.
    cell_base::cell_init_ht('t', swirl_cell::ht0, ht.view());
    cell_base::cell_init_ht('t', swirl_cell::htm, htm.view());
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        cb::h(i, j) = ht(j, i);
        swirl_cell::hold(i, j) = htm(j, i);
        swirl_cell::ht0.vec_cols_vel[i - 1][j - 1] = htvel(j, i);
        swirl_cell::ht0.cell_metric_vel[i - 1][j - 1] = gvel(j, i);
      }
    const int u = io_roles.out_unit;
    edit::writef(u, "(3X,\"cell parameters read from restart file\")");
    edit::writef(u, "(3X,'ibrav = ',i4,'       cell parameters ',/)", cb::ibrav);
    edit::writef(u, "(/,3X,\"cell at current step : h(t)\")");
    for (int i = 1; i <= 3; ++i)
      edit::writef(u, "(3(4x,f10.5))", cb::h(i, 1), cb::h(i, 2), cb::h(i, 3));
    edit::writef(u, "(/,3X,\"cell at previous step : h(t-dt)\")");
    for (int i = 1; i <= 3; ++i)
      edit::writef(u, "(3(4x,f10.5))", swirl_cell::hold(i, 1), swirl_cell::hold(i, 2),
                   swirl_cell::hold(i, 3));
    listio::writel(u);
  }
  // ht0 holds the right cell after either branch, and its vec_cols has the orientation that
  // newinit_x expects.
  farray<double, 2> h0(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) h0(i, j) = swirl_cell::ht0.vec_cols[i - 1][j - 1];
  newinit_x(h0.view(), 1);
  // Replaces the input cell's inverse by that of the current h and stores deth along with it.
  matrix_inversion::invmat_r(3, cb::h.view(), cb::ainv.view(), &swirl_cell::deth);
}

void print_legend() {
  if (!io_roles.image_io) return;
  const int u = io_roles.out_unit;
  for (std::string_view line :
       {"", "  Short Legend and Physical Units in the Output",
        "  ---------------------------------------------", "  NFI    [int]          - step index",
        "  EKINC  [HARTREE A.U.] - kinetic energy of the fictitious electronic dynamics",
        "  TEMPH  [K]            - Temperature of the fictitious cell dynamics",
        "  TEMP   [K]            - Ionic temperature",
        "  ETOT   [HARTREE A.U.] - Scf total energy (Kohn-Sham hamiltonian)",
        "  ENTHAL [HARTREE A.U.] - Enthalpy ( ETOT + P * V )",
        "  ECONS  [HARTREE A.U.] - Enthalpy + kinetic energy of ions and cell",
        "  ECONT  [HARTREE A.U.] - Constant of motion for the CP lagrangian", ""}) {
    // An empty entry stands for a blank line, written as a record without items.
    if (line.empty())
      listio::writel(u);
    else
      listio::writel(u, std::string(line));
  }
}

// The order has three hard constraints: sizes must be known before the arrays are allocated, the
// arrays must exist before restart_state takes views of them, and default values must be set
// before a restart read so that they do not overwrite what was read.
void init_run() {
  namespace ipos = ions_positions;
  namespace mv = cp_main_variables;
  namespace wf = wavefunctions_module;
  start_clock("initialize");
  const std::string outdir(trim_trailing(io_files::tmp_dir));
  // A run from scratch makes its own directory; a restart reads from one that has to exist
  // already.
  if (cf::start_mode < 0) xml_io_base::create_directory(outdir);
  // No plug-in sets anything up here.
  if (mp_bands::nbgrp > 1 && cf::force_pairing)
    errore(" init_run ", " force_pairing with parallelization over bands not implemented yet ", 1);
  printout_base::printout_base_init(outdir, io_files::prefix);
  xml_io_base::create_directory(xml_io_base::restart_dir(io_files::tmp_dir, cf::ndw));

  init_dimensions();
  plugin_init_base();
  init_geometry();

  orthogonalize_base::mesure_mmul_perf(eb::nudx);
  orthogonalize_base::mesure_diag_perf(eb::nudx);

  // The adiabatic switch-on of the uniform field restarts the step counters.
  if (cf::wannier_on) {
    // clear_nbeg works on a local copy, and the result is written back because the choice between
    // scratch and restart below, and the resets after it, read start_mode.
    int nbeg = cf::start_mode;
    efcalc::clear_nbeg(nbeg);
    cf::start_mode = nbeg;
  }

  local_pseudo::allocate_local_pseudo(gvecs::ngms, ions_base::nsp);
  nlinit();

  // These sizes are results of init_dimensions and the steps after it, so the record can only be
  // filled at this point.
  mv::mainvar_sizes s;
  s.ngw_l = gvecw::ngw;
  s.ngw_g = gvecw::ngw_g;
  s.ngb = smallbox_gvec::ngb;
  s.ngms = gvecs::ngms;
  s.ngm = gvect::ngm;
  s.nr1 = fft_base::dfft_dense.nr1;
  s.nr2 = fft_base::dfft_dense.nr2;
  s.nr3 = fft_base::dfft_dense.nr3;
  s.nnr_dense = fft_base::dfft_dense.nnr;
  s.nnr_smooth = fft_base::dffts.nnr;
  s.nat = ions_base::nat;
  s.nax = ions_base::nax;
  s.nsp = ions_base::nsp;
  s.nspin = eb::nspin;
  s.nupdwn = eb::nupdwn;
  s.nbeta_all = uspp::nkb;
  s.ig_first = gvect::first_nonzero_g;
  s.nudx = eb::nudx;
  s.tstress_calc = cf::stress_on;
  s.nbspx_bgrp = eb::nbspx_bgrp;
  mv::allocate_mainvar(s);

  if (cf::tsvdw_on) tsvdw_initialize_from_species();
  // The conjugate-gradient minimisation has no exchange term: its energies and gradients come
  // from the density alone, so a hybrid run would minimise, and report, the semilocal part only.
  if (funct::dft_is_hybrid() && ip::tcg)
    errore(" init_run ",
           " exact exchange is not part of the conjugate-gradient minimisation: a hybrid "
           "functional needs electron dynamics 'damp', 'verlet' or 'sd', not 'cg' ",
           1);
  // Exact exchange works on the Wannier orbitals of a Wannier-function run; without them there
  // is nothing it could be computed from once it is turned on.
  if (funct::dft_is_hybrid() && !cf::wannier_on)
    errore(" init_run ",
           " exact exchange works on Wannier orbitals: a hybrid functional needs calculation "
           "'cp-wf' (or 'vc-cp-wf', 'cp-wf-nscf') ",
           1);
  // The two checks above have passed by now, so a hybrid run reaching this line is a Wannier run
  // without conjugate gradients.
  if (funct::dft_is_hybrid() && cf::wannier_on) exx_module::exx_initialize();

  const int ngw = gvecw::ngw;
  // The extra states of the non-self-consistent Wannier run with a hybrid functional.
  if (cf::wannier_hybrid_nscf) {
    // The extra-state count is clamped at 0, so a negative option gives an empty array, which the
    // zero fill further down then skips.
    wf::cv0.deallocate();
    wf::cv0.allocate(ngw, std::max(wannier_base::options.vnbsp, 0));
  }
  // Every state column, not only this band group's: the orthonormality constraint expands the
  // states of all band groups into their global columns.
  for (auto* c : {&wf::c0_bgrp, &wf::cm_bgrp, &wf::phi_bgrp}) {
    c->deallocate();
    c->allocate(ngw, eb::nbspx);
  }
  if (cf::verbose_high) wave_types::wave_descriptor_info(mv::wfill, "wfill", io_roles.out_unit);

  iprint_stdout = step_report_period(cf::iprint, ip::verbosity);
  acc.fill(0.0);
  acc_this_run.fill(0.0);
  // The energy record comes with the energies of the step: nothing to reset before it exists.

  const int nh = uspp_param::nh_max, nat = ions_base::nat, nspin = eb::nspin;
  uspp::becsum.deallocate();
  // One entry per unordered pair of projectors: nh = 8 gives 36 instead of the 64 that deeq holds.
  uspp::becsum.allocate(nh * (nh + 1) / 2, nat, nspin);
  uspp::deeq.deallocate();
  uspp::deeq.allocate(nh, nh, nat, nspin);
  uspp::vkb.deallocate();
  uspp::vkb.allocate(ngw, uspp::nkb);

  // Meta-GGA is refused together with ensemble DFT, band groups or active task groups; task groups
  // switched on with a single group are accepted.
  if (funct::dft_is_meta()) {
    if (edft_run()) errore(" init_run ", "ensemble_dft not implemented for metaGGA", 1);
    if (mp_bands::nbgrp > 1)
      errore(" init_run ", "band parallelization not implemented for metaGGA", 1);
    if (fft_base::dffts.use_tg && fft_base::dffts.ntg > 1)
      errore(" init_run ", "task groups not implemented for metaGGA", 1);
  }
  if (cf::wannier_on) {
    refuse_with_bands(true, " wannier with band parallelization not implemented ");
    wannier_module::allocate_wannier(eb::nbsp, nspin, gvect::ngm);
  }
  // Conjugate gradients uses the ensemble arrays as well, so they are allocated for it even when
  // ensemble DFT itself is off.
  if (edft_run() || ip::tcg) {
    refuse_with_bands(true, " ensemble_dft with band parallelization not implemented ");
    ensemble_dft::allocate_ensemble_dft(uspp::nkb, eb::nbsp, ngw, eb::nudx, nspin, eb::nbspx,
                                        fft_base::dffts.nnr, ions_base::nat, mv::descla);
    if (ip::tcg) cg_module::allocate_cg(ngw, eb::nbspx);
  }
  // Keeps the projector dimension at 1 or more, so the field arrays have no zero extent when no
  // species has projectors.
  const int nhm = std::max(uspp_param::nh_max, 1);
  if (efield_module::tefield) {
    refuse_with_bands(true, " efield with band paralleliztion not implemented ");
    efield_module::allocate_efield(ngw, gvecw::ngw_g, eb::nbspx, nhm, ions_base::nax,
                                   ions_base::nsp);
  }
  if (efield_module::tefield2) {
    refuse_with_bands(true, " efield with band paralleliztion not implemented ");
    efield_module::allocate_efield2(ngw, gvecw::ngw_g, eb::nbspx, nhm, ions_base::nax,
                                    ions_base::nsp);
  }

  uspp::deeq.fill(0.0);
  mv::lambda.fill(0.0);
  mv::lambdam.fill(0.0);
  // Previous positions start equal to the current ones, in both Cartesian and scaled form, which
  // matches the zero velocities set below.
  ipos::taum = ipos::tau0;
  ipos::tausm = ipos::taus;
  for (auto* a : {&ipos::taup, &ipos::tausp, &ipos::vels, &ipos::velsm, &ipos::velsp}) a->fill(0.0);
  swirl_cell::hnew = cb::h;
  if (wf::cv0.size() > 0) wf::cv0.fill({0.0, 0.0});
  for (auto* c : {&wf::c0_bgrp, &wf::cm_bgrp, &wf::phi_bgrp}) c->fill({0.0, 0.0});
  if (edft_run()) {
    ensemble_dft::id_matrix_init(mv::descla, nspin);
    ensemble_dft::h_matrix_init(mv::descla, nspin);
  }
  if (cf::wannier_on) {
    wannier_base::vec3 a1{}, a2{}, a3{}, b1{}, b2{}, b3{};
    // Copies the columns of h, which are the cell vectors, into the plain triples that the Wannier
    // set-up takes.
    for (int k = 1; k <= 3; ++k) {
      a1[k - 1] = cb::h(k, 1);
      a2[k - 1] = cb::h(k, 2);
      a3[k - 1] = cb::h(k, 3);
    }
    wannier_subroutines::wannier_startup(cb::ibrav, cb::alat, a1, a2, a3, b1, b2, b3);
  }

  const int u = io_roles.out_unit;
  // The electron mass factors are tied to a fixed cell, the reference one if given. g2kin is
  // therefore filled for that cell for the moment, and ema0bg is computed from it.
  if (ip::has_ref_cell_parameters) {
    edit::writef(u,
                 "(/,3X,\"Reference cell parameters are used in electron mass preconditioning\")");
    edit::writef(u, "(3X,\"ref_tpiba2=\",F14.8)", cb::ref_tpiba2);
    gvecw::g2kin_init(gvect::gg.view(), cb::ref_tpiba2);
    cp_electronic_mass::emass_precond(mv::ema0bg.view(), gvecw::g2kin.view(), ngw, cb::ref_tpiba2,
                                      cf::emass_cutoff);
    edit::writef(u, "(3X,\"current_tpiba2=\",F14.8)", cb::tpiba2);
  } else {
    const double init_tpiba2 = std::pow(2.0 * pi / cb::alat, 2);
    edit::writef(
        u, "(/,3X,\"Cell parameters from input file are used in electron mass preconditioning\")");
    edit::writef(u, "(3X,\"init_tpiba2=\",F14.8)", init_tpiba2);
    gvecw::g2kin_init(gvect::gg.view(), init_tpiba2);
    cp_electronic_mass::emass_precond(mv::ema0bg.view(), gvecw::g2kin.view(), ngw, init_tpiba2,
                                      cf::emass_cutoff);
  }
  // Puts g2kin back to the current cell; without this, later users would go on with the values
  // meant for the mass factors.
  gvecw::g2kin_init(gvect::gg.view(), cb::tpiba2);

  print_legend();
  ldau_cp::ldau_init();

  // A negative start_mode builds the state anew; zero and positive values both read a restart and
  // differ in the resets that follow.
  if (cf::start_mode < 0) {
    mv::nfi = 0;
    from_scratch();
  } else {
    if (cf::wannier_hybrid_nscf)
      cp_restart::cp_read_wfc_single(36, io_files::tmp_dir, 1, 1, 1, 1, wf::cv0.view(), "v");
    start_clock("init_readfile");
    // The views are taken after the allocations and zero fills above, so the read replaces those
    // defaults in place.
    swirl::save_state st = restart_state();
    readfile_x(1, st);
    // The record holds these as plain values, so they must be copied to the modules by hand, and
    // before from_restart runs.
    mv::nfi = st.nfi;
    mv::ekincm = st.ekincm;
    electrons_nose::xnhe0 = st.xnhe0;
    electrons_nose::xnhem = st.xnhem;
    electrons_nose::vnhe = st.vnhe;
    time_step::simulation_time_ps = st.tps;
    stop_clock("init_readfile");
    from_restart();
  }
  // Mode 0 continues from the stored state but counts steps and averages from zero; a positive
  // mode carries both on.
  if (cf::start_mode <= 0) {
    acc.fill(0.0);
    mv::nfi = 0;
  }
  // With fixed ions and no force output, forces read from a restart would otherwise linger in the
  // array.
  if (!cf::ions_in_motion && !cf::tprnfor) ipos::fion.fill(0.0);
  // The limit is an absolute step number and so must follow the possible reset of nfi: continuing
  // at step 200 with 50 steps requested gives 250.
  cf::step_limit = cf::md_steps + mv::nfi;
  // Takes the masses of the species in use, leaving out the rest of the amass table.
  std::vector<double> pmass(ions_base::amass.begin(), ions_base::amass.begin() + ions_base::nsp);
  ions_base::ions_cofmass(ipos::taus.view(), pmass, ions_base::na, ions_base::nsp, cdm_reference);
  // The starting positions become the reference when counting begins anew or in a Wannier run;
  // other continued runs leave the reference unchanged here.
  if (cf::start_mode <= 0 || cf::wannier_on) ions_base::ions_reference_positions(ipos::tau0.view());
  stop_clock("initialize");
}

}  // namespace sorvane::swirl
