/*
 * Moves atomic positions, fixed-coordinate flags and species between the engine's model and the
 * path input, and runs the engine on the images of a range. compute_scf deals the images out to
 * the image groups, do_scf computes one of them in its own scratch directory, and sums across the
 * groups then give every process the energies and gradients. A group whose SCF does not converge
 * creates the stop file and leaves its loop, and the summed code makes all groups return false.
 * io_files::tmp_dir points at an image directory during the work and is put back at the end,
 * because the next call builds its paths from it.
 */
#include "path/path_engine.hpp"

#include <cmath>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/dynamics/extrapolation.hpp"
#include "groundstate/dynamics/move_ions.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "input/input_parameters.hpp"
#include "path/fcp_opt_routines.hpp"
#include "path/path_input_parameters.hpp"
#include "path/path_io_units_module.hpp"
#include "path/path_variables.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::engine_coupling {

namespace pv = path_variables;
namespace pin = path_input_parameters_module;
namespace iu = path_io_units_module;

namespace {

// One process of the whole run, whereas io_roles.image_io selects the reporting process of an
// image group.
bool run_root() { return mp_world::world_rank == mp_world::world_root; }

// Crystal coordinates of the positions (bohr) of column idx of the input images.
farray<double, 2> crystal_of(int idx) {
  // Reads pin::nat and pin::alat, so engine_to_path_nat and engine_to_path_alat must have run
  // before.
  const int nat = pin::nat;
  farray<double, 2> p(3, nat);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      double s = 0.0;
      for (int j = 1; j <= 3; ++j) s += cell_base::bg(j, k) * pin::pos(3 * (a - 1) + j, idx);
      p(k, a) = s / pin::alat;
    }
  return p;
}

// One image on the calling group: positions in, SCF, forces, energy and gradient out.
void do_scf(int image, int& code, const std::string& outdir) {
  namespace cf = control_flags;
  // Returning before any assignment leaves the stored energy and gradient of a frozen image as
  // they are.
  if (pv::frozen(image)) return;
  clean_pw(false);
  const double tcpu = get_clock("VUZ");
  if (io_roles.image_io) {
    if (mp_images::nimage == 1)
      edit::writef(iu::report_unit, "(5X,'tcpu = ',F8.1,'    self-consistency for image ', I3)",
                   tcpu, image);
    else
      edit::writef(iu::report_unit,
                   "(5X,'cpu = ',I2,'   tcpu = ',F8.1,'    self-consistency for image ', I3)",
                   mp_images::image_index, tcpu, image);
  }
  const std::string dir = image_directory(outdir, image);
  // Overwrites the run's scratch directory, so the caller saves it first and passes it as outdir;
  // building dir from tmp_dir here would nest one image directory inside another.
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::wfc_dir = io_files::tmp_dir;
  if (io_roles.image_io) {
    // The unit still holds the report of the group's previous image and must be closed before
    // reuse. Opening with "append" keeps what earlier iterations wrote for this image.
    file_units::close(image_output_unit);
    file_units::open_spec spec;
    spec.file = dir + std::string(image_report_name);
    spec.position = "append";
    if (file_units::open(image_output_unit, spec) != file_units::ios_ok)
      errore("do_scf", "cannot open " + spec.file, 1);
    io_roles.out_unit = image_output_unit;
  }
  const int nat = ions_base::nat;
  // A path column stores the atoms one after another in bohr, so component 3 of atom 2 is row 6;
  // tau is in units of alat.
  for (int a = 1; a <= nat; ++a)
    for (int j = 1; j <= 3; ++j)
      ions_base::tau(j, a) = pv::pos(3 * (a - 1) + j, image) / cell_base::alat;
  if (io_roles.image_io)
    edit::writef(io_roles.out_unit, "(/,5X,\"coordinates at iteration \",I3,/)",
                 pv::iterations_done);
  output_tau(false, false);

  start_clock("TARVEL");
  sorvane::setup();
  if (fcp::lfcpopt) {
    // The image's own number of electrons, and the total charge that goes with it.
    double z = 0.0;
    // The sign follows from the ionic charge: with a sum of 10 and 10.2 electrons, tot_charge
    // becomes -0.2.
    for (int a = 1; a <= nat; ++a) z += ions_base::zv[ions_base::ityp(a) - 1];
    occupation_set::nelec = fcp_opt_routines::fcp_neb_nelec(image);
    band_set::tot_charge = z - occupation_set::nelec;
  }
  sorvane::init_run();
  extrapolation::update_neb();
  sorvane::electrons();
  sorvane::punch("all");
  if (!cf::scf_converged) {
    // The energy and gradient of this image are not stored on this path, so a non-zero code must
    // reach compute_scf. The stop file is needed only when other groups are running.
    code = 1;
    if (io_roles.image_io)
      edit::writef(iu::report_unit,
                   "(/,5X,\"WARNING :  scf convergence \",      \"NOT achieved on image \",I3)",
                   image);
    if (mp_images::nimage > 1) path_io_routines::stop_other_images();
  } else {
    sorvane::forces();
    // The factor 0.5 turns Rydberg units into the Hartree units of the path, and the gradient is
    // minus the force: a force of 0.02 is stored as -0.01.
    pv::pes(image) = scf_state::energy_terms.total * 0.5;
    for (int a = 1; a <= nat; ++a)
      for (int j = 1; j <= 3; ++j)
        pv::grad_pes(3 * (a - 1) + j, image) = -force_mod::force(j, a) * 0.5;
    // Back to the input value, so that the threshold left by this SCF does not carry over to the
    // group's next image.
    cf::ethr = input_parameters::diago_thr_init;
    close_files(false);
    if (fcp::lfcpopt) fcp_opt_routines::fcp_neb_ef(image) = scf_state::energy_terms.fermi;
  }
}

}  // namespace

// outdir must already end in "/": "tmp/" with prefix "h2" and image 3 gives "tmp/h2_3/".
std::string image_directory(std::string_view outdir, int i) {
  return std::string(trim_trailing(outdir)) + std::string(trim_trailing(io_files::prefix)) + "_" +
         std::to_string(i) + "/";
}

void engine_to_path_nat() { pin::nat = ions_base::nat; }
void engine_to_path_alat() { pin::alat = cell_base::alat; }

// Call it with idx rising from 1: a later image is compared with column idx - 1, and its species
// with those stored by image 1.
void engine_to_path_pos(int idx) {
  const int nat = pin::nat;
  if (ions_base::nat != nat)
    errore("engine_to_path_pos", "inconsistency of the number of atoms", idx);
  for (int a = 1; a <= nat; ++a)
    for (int j = 1; j <= 3; ++j)
      pin::pos(3 * (a - 1) + j, idx) = ions_base::tau(j, a) * cell_base::alat;
  farray<double, 2> p1 = crystal_of(idx);
  // Brings each crystal coordinate into -0.5 to 0.5, so 0.7 becomes -0.3. The shift towards the
  // previous image below starts from this range.
  if (pin::minimum_image)
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) p1(k, a) -= std::round(p1(k, a));
  if (idx > 1) {
    const farray<double, 2> p0 = crystal_of(idx - 1);
    for (int a = 1; a <= nat; ++a) {
      if (pin::minimum_image) {
        // Shifts by one cell towards the previous image: after 0.45, a coordinate of -0.45 differs
        // by -0.9 and becomes 0.55. The two loops cannot both act on a component, since a
        // difference above 0.5 is still above -0.5 once 1 is taken off.
        for (int k = 1; k <= 3; ++k)
          if (p1(k, a) - p0(k, a) > 0.5) p1(k, a) -= 1.0;
        for (int k = 1; k <= 3; ++k)
          if (p1(k, a) - p0(k, a) < -0.5) p1(k, a) += 1.0;
      } else {
        // Without minimum_image the positions stay as given, and an atom gets one warning however
        // many of its components jump.
        bool jump = false;
        for (int k = 1; k <= 3; ++k) jump = jump || std::abs(p1(k, a) - p0(k, a)) > 0.5;
        if (jump && run_root())
          edit::writef(iu::report_unit, "(/,5x,A,I5,A,I3,A,I3,/,5x,A)",
                       std::string("WARNING: atom"), a,
                       std::string(" moved more than 1/2 alat from image"), idx - 1,
                       std::string(" to image"), idx,
                       std::string("You can set minimum_image to true to avoid jumps in the path"));
      }
    }
  }
  // Only wrapped coordinates are converted back to bohr; otherwise the column keeps the direct
  // copy made at the top, without rounding from a round trip.
  if (pin::minimum_image)
    for (int a = 1; a <= nat; ++a)
      for (int j = 1; j <= 3; ++j) {
        double s = 0.0;
        for (int k = 1; k <= 3; ++k) s += cell_base::at(j, k) * p1(k, a);
        pin::pos(3 * (a - 1) + j, idx) = s * cell_base::alat;
      }
  if (idx == 1) {
    for (int a = 1; a <= nat; ++a) pin::typ(a) = ions_base::ityp(a);
  } else {
    for (int a = 1; a <= nat; ++a)
      if (ions_base::ityp(a) != pin::typ(a))
        errore("engine_to_path_pos", "inconsistency of atomic species", idx);
  }
}

void engine_to_path_fix_atom_pos() {
  const int nat = ions_base::nat;
  pv::fix_atom_pos.deallocate();
  pv::fix_atom_pos.allocate(3, nat);
  // The value that stands for every coordinate when the engine has no if_pos array.
  pv::fix_atom_pos.fill(1);
  if (ions_base::if_pos.allocated())
    for (int a = 1; a <= nat; ++a)
      for (int j = 1; j <= 3; ++j) pv::fix_atom_pos(j, a) = ions_base::if_pos(j, a);
}

void path_to_engine_fix_atom_pos() {
  const int nat = ions_base::nat;
  // An existing array is reused and overwritten. fix_atom_pos must already be filled for the same
  // number of atoms.
  if (!ions_base::if_pos.allocated()) ions_base::if_pos.allocate(3, nat);
  ions_base::if_pos.fill(1);
  for (int a = 1; a <= nat; ++a)
    for (int j = 1; j <= 3; ++j) ions_base::if_pos(j, a) = pv::fix_atom_pos(j, a);
}

void set_engine_output() {
  if (io_roles.image_io) io_roles.out_unit = image_output_unit;
}

bool compute_scf(int first, int last) {
  namespace cf = control_flags;
  const int G = mp_images::nimage, g = mp_images::image_index, N = pv::num_of_images;
  file_units::flush(iu::report_unit);
  const std::string outdir(trim_trailing(io_files::tmp_dir));
  int code = 0;
  if (G > 1) {
    for (int i = first; i <= last; ++i) {
      // Prepares the sums over groups, in which one group alone may contribute to an image. A
      // frozen image is computed by nobody, so group 0 keeps its values and the others hold zero:
      // an energy of -1.5 stays -1.5 instead of being multiplied by the number of groups.
      if (g == 0 && pv::frozen(i)) continue;
      pv::pes(i) = 0.0;
      for (int c = 1; c <= pv::coord_count; ++c) pv::grad_pes(c, i) = 0.0;
      if (fcp::lfcpopt) fcp_opt_routines::fcp_neb_ef(i) = 0.0;
    }
  }
  mp::mp_barrier(mp_world::run_comm);
  int start = first, end = last;
  bool done = false;  // the group's work ended by a stop
  auto compute = [&](int image) {
    // Set before the work starts, so that after a stop it names the image that was not finished.
    pv::interrupted_image = image;
    do_scf(image, code, outdir);
    if (code != 0) done = true;
  };
  if (G > 1 && !pv::first_last_opt) {
    // Fixed end images go to groups 0 and 1 and leave the shared range. With two groups and images
    // 1 to 7, group 0 computes 1, 2, 4, 6 and group 1 computes 7, 3, 5.
    if (first == 1) {
      if (g == 0) compute(1);
      start = 2;
    }
    if (last == N) {
      if (g == 1 && !done) compute(N);
      end = last - 1;
    }
  }
  if (run_root()) path_io_routines::new_image_init(G, start, outdir);
  if (!done) {
    // Each group starts at its own offset and advances by the number of groups, so no image is
    // taken twice. With three groups and the range 2 to 7 the shares are 2 and 5, 3 and 6, 4 and
    // 7.
    int image = start + g;
    while (image <= end) {
      compute(image);
      if (done) break;
      path_io_routines::get_new_image(G, image, outdir);
      // get_new_image advances the counter on the group root alone; without the broadcast the
      // other processes of the group would go on with the old image.
      mp::mp_bcast(image, mp_images::image_root, mp_images::image_comm);
    }
  }
  // Later calculations of every image start from the files of its directory.
  if (!done) {
    cf::pot_start = fixed_text("file", 30);
    cf::wfc_start = fixed_text("file", 30);
  }
  mp::mp_barrier(mp_world::run_comm);
  if (G > 1) {
    // The arrays count from 1 but data() from 0, so image first lies at offset first - 1.
    mp::mp_sum(fview<double, 1>(pv::pes.data() + (first - 1), last - first + 1),
               mp_images::image_cross_comm);
    for (int i = first; i <= last; ++i)
      mp::mp_sum(pv::grad_pes.column(i), mp_images::image_cross_comm);
    if (fcp::lfcpopt)
      mp::mp_sum(
          fview<double, 1>(fcp_opt_routines::fcp_neb_ef.data() + (first - 1), last - first + 1),
          mp_images::image_cross_comm);
    // A failure in one group makes the sum non-zero everywhere, so all groups take the same branch
    // below.
    mp::mp_sum(code, mp_images::image_cross_comm);
  }
  bool stat = true;
  if (code == 0) {
    pv::interrupted_image = 0;
  } else {
    stat = false;
    // Every group holds the last image it started; the search resumes at the lowest of them.
    if (G > 1) mp::mp_min(pv::interrupted_image, mp_images::image_cross_comm);
    // The stop request has been served; left on disk, the file would still be there for the next
    // run.
    if (G > 1 && run_root()) io_files::delete_if_present(trim_trailing(check_stop::stop_file_name));
    if (run_root()) {
      edit::writef(iu::report_unit, "(/,5X,\"cleaning-up extrapolation files\"/)");
      // The images from the resume point on lose their files: if two groups stopped in 4 and 5,
      // the removal starts at 4.
      for (int i = pv::interrupted_image; i <= last; ++i)
        io_files::delete_if_present(image_directory(outdir, i) +
                                    std::string(trim_trailing(io_files::prefix)) + ".update");
    }
  }
  // Done after a stop as well, so that the caller finds the run's own directory again.
  io_files::tmp_dir = fixed_text(outdir, io_files::name_length);
  io_files::wfc_dir = io_files::tmp_dir;
  return stat;
}

}  // namespace sorvane::engine_coupling

namespace sorvane::path_io_routines {

void get_new_image(int nimage, int& image, std::string_view /*outdir*/) {
  if (mp_images::image_rank != mp_images::image_root) return;
  image += nimage <= 1 ? 1 : nimage;
}

void stop_other_images() {
  if (mp_images::image_rank != mp_images::image_root) return;
  // The existence of the file is the signal: nothing is written to it, and "keep" leaves it on
  // disk after the close.
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(check_stop::stop_file_name));
  if (file_units::open(unit, spec) == file_units::ios_ok) file_units::close(unit, "keep");
}

void new_image_init(int /*nimage*/, int /*first*/, std::string_view /*outdir*/) {}

}  // namespace sorvane::path_io_routines
