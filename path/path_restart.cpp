// The path restart file: counters, then per image its energy, positions and energy gradients
// (the first image with the fixed-coordinate flags), then the quick-min fields.
#include <filesystem>
#include <string>

#include "path/path_io_routines.hpp"
#include "path/path_io_units_module.hpp"
#include "path/path_reparametrisation.hpp"
#include "path/path_variables.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::path_io_routines {

using namespace path_variables;
namespace iu = path_io_units_module;

namespace {

bool is_root() { return mp_world::world_rank == mp_world::world_root; }

// The reader takes these lines by position, so a change of order or a new line here needs the same
// change in read_restart. The image labels are written for people: the reader skips them without
// looking at the number.
void write_common_fields(int u) {
  const int nat = coord_count / 3;
  file_units::write_formatted(u, "RESTART INFORMATION");
  edit::writef(u, "(I8)", iterations_done);
  edit::writef(u, "(I8)", nstep_path);
  edit::writef(u, "(I8)", interrupted_image);
  file_units::write_formatted(u, "NUMBER OF IMAGES");
  edit::writef(u, "(I4)", num_of_images);
  file_units::write_formatted(u, "ENERGIES, POSITIONS AND GRADIENTS");
  for (int i = 1; i <= num_of_images; ++i) {
    edit::writef(u, "(\"Image: \",I4)", i);
    edit::writef(u, "(2X,F18.10)", pes(i));
    for (int a = 1; a <= nat; ++a) {
      const int c = 3 * (a - 1);
      // The flags belong to the atoms and not to an image, so they are written once. They go with
      // image 1 because the reader needs them to mask the gradients of every image, its own
      // included.
      if (i == 1)
        edit::writef(u, "(3(2X,F18.12),3(2X,F18.12),3(2X,I1))", pos(c + 1, i), pos(c + 2, i),
                     pos(c + 3, i), grad_pes(c + 1, i), grad_pes(c + 2, i), grad_pes(c + 3, i),
                     fix_atom_pos(1, a), fix_atom_pos(2, a), fix_atom_pos(3, a));
      else
        edit::writef(u, "(3(2X,F18.12),3(2X,F18.12))", pos(c + 1, i), pos(c + 2, i), pos(c + 3, i),
                     grad_pes(c + 1, i), grad_pes(c + 2, i), grad_pes(c + 3, i));
    }
  }
}

void write_quick_min_fields(int u) {
  const int nat = coord_count / 3;
  file_units::write_formatted(u, "QUICK-MIN FIELDS");
  for (int i = 1; i <= num_of_images; ++i) {
    edit::writef(u, "(\"Image: \",I4)", i);
    edit::writef(u, "(2(L1,1X))", frozen(i));
    for (int a = 1; a <= nat; ++a) {
      const int c = 3 * (a - 1);
      edit::writef(u, "(9(2X,F18.12))", posold(c + 1, i), posold(c + 2, i), posold(c + 3, i));
    }
  }
}

// Status "replace" discards an earlier file of the same name, so each call leaves one complete set
// of fields and not an appended one.
void write_file(const std::string& name) {
  if (int ios = file_units::open(
          iu::iunpath, {.file = name, .status = "replace", .action = "write", .form = "formatted"});
      ios != 0)
    errore("write_restart", "cannot open " + name + ": " + file_units::iostat_message(ios), 1);
  write_common_fields(iu::iunpath);
  // This block is optional and therefore comes last: a reader that finds no further line, or does
  // not use quick-min, can stop after the common fields.
  if (uses_quick_min) write_quick_min_fields(iu::iunpath);
  file_units::close(iu::iunpath);
}

// tmp_dir is joined to the file name with no separator added, so it has to bring its own.
std::string numbered_copy(int iteration) {
  std::string name = std::string(trim_trailing(io_files::tmp_dir)) + iu::restart_file_name +
                     std::string(trim_trailing(int_to_char(iteration)));
  if (name.size() > 256) name.resize(256);
  return std::string(trim_trailing(name));
}

// A read that fails is fatal: the file is damaged.
void check(int ios, const char* what) {
  if (ios != 0)
    errore("read_restart",
           std::string("cannot read ") + what +
               " of the restart file: " + file_units::iostat_message(ios),
           1);
}

}  // namespace

void write_restart() {
  if (!is_root()) return;
  write_file(iu::restart_file_name);
  // A numbered copy is made only when no image was interrupted, so the copies stand for finished
  // iterations, while the main file above is rewritten in both cases.
  if (interrupted_image == 0) {
    write_file(numbered_copy(iterations_done));
  }
}

// The root reads the file, re-spaces the images if their number has changed and finds the energy
// extremes; the broadcasts at the end then give every process the same state. All processes must
// therefore call this, with the path arrays already allocated for the current num_of_images.
void read_restart() {
  const int N = num_of_images, nat = coord_count / 3;
  // This is done on every process, not just the root, because the later broadcast needs an array
  // of the same size everywhere.
  if (!fix_atom_pos.allocated()) fix_atom_pos.allocate(3, nat);
  if (is_root()) {
    const int u = iu::iunpath;
    edit::writef(iu::report_unit, "(/,5X,\"reading file '\",A,\"'\",/)", iu::restart_file_name);
    if (!std::filesystem::exists(iu::restart_file_name))
      errore("read_restart", "restart file not found", 1);
    check(file_units::open(u, {.file = iu::restart_file_name,
                               .status = "old",
                               .action = "read",
                               .form = "formatted"}),
          "the start");
    std::string line;
    check(file_units::read_line(u, line), "the first line");
    if (!matches("RESTART INFORMATION", line))
      errore("read_restart", "RESTART INFORMATION missing", 1);
    check(listio::readl(u, iterations_done), "the iteration counter");
    // The step limit stored in the file replaces the one the root held before.
    check(listio::readl(u, nstep_path), "the number of steps");
    check(listio::readl(u, interrupted_image), "the suspended image");
    check(file_units::read_line(u, line), "the images header");
    // A file may lack the image count; it is then taken to hold as many images as the run has.
    int nf = N;
    if (matches("NUMBER OF IMAGES", line)) {
      check(listio::readl(u, nf), "the number of images");
      // Fewer images than the run uses are accepted and interpolated below. More would not fit the
      // arrays, which have N columns, and a single image defines no path.
      if (N < nf) errore("read_restart", "wrong number of images in the restart file", 1);
      if (nf < 2) errore("read_restart", "wrong number of images in the restart file", 1);
      check(file_units::read_line(u, line), "the energies header");
    }
    // Here line holds the header in either case: the line read after the counters, or the one read
    // after the image count.
    if (!matches("ENERGIES, POSITIONS AND GRADIENTS", line))
      errore("read_restart", "ENERGIES, POSITIONS AND GRADIENTS missing", 1);
    fix_atom_pos.fill(0);
    for (int i = 1; i <= nf; ++i) {
      check(file_units::read_line(u, line), "an image label");
      check(listio::readl(u, pes(i)), "an image energy");
      for (int a = 1; a <= nat; ++a) {
        const int c = 3 * (a - 1);
        // Image 1 fills fix_atom_pos before the masking below uses it, so the images have to be
        // read in rising order.
        if (i == 1)
          check(listio::readl(u, pos(c + 1, i), pos(c + 2, i), pos(c + 3, i), grad_pes(c + 1, i),
                              grad_pes(c + 2, i), grad_pes(c + 3, i), fix_atom_pos(1, a),
                              fix_atom_pos(2, a), fix_atom_pos(3, a)),
                "an atom line");
        else
          check(listio::readl(u, pos(c + 1, i), pos(c + 2, i), pos(c + 3, i), grad_pes(c + 1, i),
                              grad_pes(c + 2, i), grad_pes(c + 3, i)),
                "an atom line");
      }
      // Fixed coordinates have no gradient.
      for (int a = 1; a <= nat; ++a)
        for (int x = 1; x <= 3; ++x) grad_pes(3 * (a - 1) + x, i) *= fix_atom_pos(x, a);
    }
    // Without quick-min fields the images start at rest.
    for (int i = 1; i <= nf; ++i)
      for (int c = 1; c <= coord_count; ++c) posold(c, i) = pos(c, i);
    // A failed read is no error here, as it is elsewhere, because the file may end after the last
    // image. The positions copied above then stay in posold.
    const bool more = file_units::read_line(u, line) == 0;
    if (more && uses_quick_min && matches("QUICK-MIN FIELDS", line)) {
      for (int i = 1; i <= nf; ++i) {
        check(file_units::read_line(u, line), "an image label");
        check(listio::readl(u, frozen(i)), "a frozen flag");
        for (int a = 1; a <= nat; ++a) {
          const int c = 3 * (a - 1);
          check(listio::readl(u, posold(c + 1, i), posold(c + 2, i), posold(c + 3, i)),
                "a quick-min line");
        }
        for (int a = 1; a <= nat; ++a)
          for (int x = 1; x <= 3; ++x) posold(3 * (a - 1) + x, i) *= fix_atom_pos(x, a);
      }
    }
    file_units::close(u);

    // Columns 1 to nf are spread over all N columns, each array along its own curve. With 5 images
    // in the file and 9 in the run, evenly spaced old images 1 to 5 land on new images 1, 3, 5, 7
    // and 9, with one new image between each pair.
    if (nf != N) {
      path_reparametrisation::spline_interpolation_2d(pos.view(), 1, N, nf);
      path_reparametrisation::spline_interpolation_1d(pes.view(), 1, N, nf);
      path_reparametrisation::spline_interpolation_2d(grad_pes.view(), 1, N, nf);
      if (uses_quick_min) {
        path_reparametrisation::spline_interpolation_2d(posold.view(), 1, N, nf);
        // Flags cannot be interpolated, and the old ones belong to images that have since moved,
        // so every image starts unfrozen.
        frozen.fill(false);
      }
    }
    // With an interrupted image the extremes are not recomputed, and the root's present values are
    // broadcast as they are.
    if (interrupted_image == 0) {
      lowest_energy = highest_energy = pes(1);
      highest_image = 1;
      for (int i = 2; i <= N; ++i) {
        lowest_energy = std::min(lowest_energy, pes(i));
        // The strict comparison keeps the first of equal maxima: energies -1.0, -0.8, -0.8 give
        // highest_image = 2.
        if (pes(i) > highest_energy) {
          highest_energy = pes(i);
          highest_image = i;
        }
      }
    }
  }
  const int root = mp_world::world_root;
  MPI_Comm comm = mp_world::run_comm;
  // Broadcasts are collective: every process must make the same calls in the same order, so this
  // part stands outside the root's block.
  mp::mp_bcast(iterations_done, root, comm);
  mp::mp_bcast(nstep_path, root, comm);
  mp::mp_bcast(interrupted_image, root, comm);
  mp::mp_bcast(pos, root, comm);
  mp::mp_bcast(fix_atom_pos, root, comm);
  mp::mp_bcast(pes, root, comm);
  mp::mp_bcast(grad_pes, root, comm);
  mp::mp_bcast(highest_energy, root, comm);
  mp::mp_bcast(lowest_energy, root, comm);
  mp::mp_bcast(highest_image, root, comm);
  // uses_quick_min must agree on all processes, or some would wait in a broadcast that others
  // never enter.
  if (uses_quick_min) {
    mp::mp_bcast(frozen, root, comm);
    mp::mp_bcast(posold, root, comm);
  }
}

}  // namespace sorvane::path_io_routines
