/*
 * Writes the response density, spread by planes over processes, to plot files as columns, XCrySDen
 * or cube data. lr_dump_rho picks the density and the formats. Each of the three plot writers then
 * runs begin_plot, builds a dense_gather, has the I/O process write the header, moves the grid
 * piece by piece and closes with end_plot. The gathering calls and barriers sit outside the
 * I/O-only branches, so all processes of the run must enter the same writer with the same
 * arguments, or the run hangs.
 */
#include "tdresponse/library/lr_dump_rho.hpp"

#include <mpi.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "numeric/constants.hpp"
#include "numeric/elements.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "tdresponse/library/lr_calc_dens.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane::charg_resp {

namespace {
namespace ls = lr_state;
constexpr double angs = bohr_radius_angs;
// File names are held in 80 characters: a longer name is cut.
constexpr std::size_t name_limit = 80;

// Silent except on the I/O process of the run, so callers may use it from code that every process
// executes.
void say(std::string_view format, const auto&... args) {
  if (io_roles.run_io) edit::writef(io_roles.out_unit, format, args...);
}

std::string trimmed(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  // A string of blanks alone gives npos and so an empty result; without that case end + 1 would
  // wrap to 0 by accident of unsigned arithmetic.
  return std::string(end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1));
}

// <prefix>-<identifier>-pol<current_pol><extension>, the same on every process.
std::string plot_name(std::string_view identifier, std::string_view extension) {
  const std::string name = trimmed(io_files::prefix) + "-" + std::string(identifier) + "-pol" +
                           std::to_string(ls::current_pol) + std::string(extension);
  return name.substr(0, name_limit);
}

// On the I/O process: the notice "Writing <kind> file for response charge density" and the file.
std::ofstream open_plot(std::string_view writer, const std::string& name, std::string_view kind) {
  say("(/,5x,a)", "Writing " + std::string(kind) + " file for response charge density");
  std::ofstream file(name, std::ios::out | std::ios::trunc);
  // The stream exists on the I/O process alone, so this error is raised there while the other
  // processes are on their way to the gathering calls.
  if (!file) errore(writer, "Unable to open file for writing", 1);
  return file;
}

// The species label padded with blanks or cut to three characters, to fit the a3 edits of the
// headers. ityp counts species from 1 and atm from 0, hence the shift.
std::string label3(int atom) {
  std::string s = ions_base::atm[static_cast<std::size_t>(ions_base::ityp(atom) - 1)];
  s.resize(3, ' ');
  return s;
}

// The position of an atom folded into the cell (crystal coordinates c -> c - nint(c - 1/2),
// rounding half away from zero), in bohr.
std::array<double, 3> folded_position(int atom) {
  using namespace cell_base;
  std::array<double, 3> c{}, r{};
  for (int k = 1; k <= 3; ++k) {
    // The product with the reciprocal vectors bg turns the Cartesian tau into crystal coordinates,
    // in which folding is a shift by a whole number per axis.
    for (int m = 1; m <= 3; ++m) c[k - 1] += bg(m, k) * ions_base::tau(m, atom);
    // c = 1.2 gives lround(0.7) = 1 and so 0.2; c = -0.3 gives lround(-0.8) = -1 and so 0.7. An
    // atom at exactly c = 0 gives lround(-0.5) = -1 and lands on 1.0, the equivalent point of the
    // opposite face.
    c[k - 1] -= static_cast<double>(std::lround(c[k - 1] - 0.5));
  }
  // Back to Cartesian components along the direct lattice vectors; alat turns lattice units into
  // bohr.
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) r[i - 1] += alat * at(i, k) * c[k - 1];
  return r;
}

// The coordinate step of the column files along lattice direction n: the sum of the Cartesian
// components of a_n (Angstrom) spread over nr - 1 steps, so that the points span the cell edge
// inclusive for an orthorhombic cell along the axes (a single point: no step).
double column_step(int n, int nr) {
  using cell_base::at;
  const double edge = (at(1, n) + at(2, n) + at(3, n)) * cell_base::alat * angs;
  return nr > 1 ? edge / (nr - 1) : 0.0;
}

// Values written six to a line, the count running on across rows and planes.
struct value_lines {
  // A reference, so the stream must outlive this object. The writers also build one on processes
  // whose file was never opened, which is harmless as long as put and end are called on the I/O
  // process alone.
  std::ofstream& file;
  int count = 0;
  void put(double v) {
    file << edit::sformat("(e13.5)", v);
    if (++count % 6 == 0) file << '\n';
  }
  // Ends a line left partly filled: after 64 values, 64 % 6 = 4 and a newline is due; after 60 the
  // last put has already written it. Call it once, before any closing text.
  void end() {
    if (count % 6 != 0) file << '\n';
  }
};

// Moves z planes (or z-column pieces) of the dense grid to the I/O process of the run, over the
// band group that holds it; the other band groups hold the same density and only wait.
struct dense_gather {
  const fft_types::fft_dlay_descriptor& d = fft_base::dfft_dense;
  bool io_group = false;   // this process is in the I/O process's band group
  int io_rank = 0;         // rank of the I/O process in the grid's layout communicator
  std::vector<int> owner;  // (nr3) layout rank holding each z plane

  // Collective over the run because of the broadcast: every process has to build the object, also
  // those that will neither send nor write.
  dense_gather() {
    int where[2] = {mp_bands::bgrp_index, d.my_rank};
    // The I/O process announces its own band group index and its rank in the grid layout; on the
    // other processes the values set above are overwritten.
    MPI_Bcast(where, 2, MPI_INT, io_roles.run_io_rank, mp_world::run_comm);
    io_group = mp_bands::bgrp_index == where[0];
    io_rank = where[1];
    owner.assign(static_cast<std::size_t>(d.nr3), 0);
    // With npp = 3, 2 and plane offsets 0, 3, owner becomes 0 0 0 1 1. The table lets sender and
    // receiver name each other without any further exchange.
    for (int p = 0; p < d.nprocs; ++p)
      for (int l = 1; l <= d.npp(p + 1); ++l) owner[d.plane_offset(p + 1) + l - 1] = p;
  }
  bool writer() const { return io_roles.run_io; }

  // Plane iz (1-based) into plane (nr1 x nr2, x fastest) on the I/O process.
  void plane(fview<const double, 1> rho, int iz, std::vector<double>& plane) {
    // Processes of the other groups return with their buffer unchanged, so its contents mean
    // something only on the I/O process.
    if (!io_group) return;
    const int p = owner[iz - 1];
    if (d.my_rank == p) {
      // The plane's number within the owner's slab, from 1: global plane 4 of an owner with offset
      // 3 is its local plane 1.
      const long l = iz - d.plane_offset(p + 1);
      const long base = (l - 1) * long(d.nr1x) * d.nr2x;
      // Strips the padding: the source rows are nr1x apart, the packed ones nr1. The message can
      // then be nr1 * nr2 values whatever the padding is.
      for (int j = 0; j < d.nr2; ++j)
        for (int i = 0; i < d.nr1; ++i)
          plane[i + std::size_t(j) * d.nr1] = rho(base + long(j) * d.nr1x + i + 1);
      // When the I/O process owns the plane itself, the loop above has already filled its buffer
      // and no message is sent. The plane number serves as the tag on both sides.
      if (p != io_rank)
        MPI_Send(plane.data(), d.nr1 * d.nr2, MPI_DOUBLE, io_rank, iz, d.layout_comm);
    } else if (d.my_rank == io_rank) {
      MPI_Recv(plane.data(), d.nr1 * d.nr2, MPI_DOUBLE, p, iz, d.layout_comm, MPI_STATUS_IGNORE);
    }
  }

  // The z column at x index i and y index j (0-based) into column (nr3) on the I/O process.
  void column(fview<const double, 1> rho, int i, int j, std::vector<double>& column,
              std::vector<double>& piece) {
    if (!io_group) return;
    // The I/O process walks through the owners in rank order and puts each piece at that owner's
    // plane offset, so the column comes out in increasing z.
    for (int p = 0; p < d.nprocs; ++p) {
      const int n = d.npp(p + 1);
      // A process without planes sends nothing; skipping it here on both sides keeps sends and
      // receives matched.
      if (n == 0) continue;
      if (d.my_rank == p) {
        // piece needs room for the largest slab of any process; the caller gives it nr3 values,
        // which covers every distribution.
        for (int l = 1; l <= n; ++l)
          piece[l - 1] = rho(i + long(j) * d.nr1x + (l - 1) * long(d.nr1x) * d.nr2x + 1);
        if (p != io_rank) MPI_Send(piece.data(), n, MPI_DOUBLE, io_rank, p, d.layout_comm);
      } else if (d.my_rank == io_rank) {
        MPI_Recv(piece.data(), n, MPI_DOUBLE, p, p, d.layout_comm, MPI_STATUS_IGNORE);
      }
      if (d.my_rank == io_rank)
        for (int l = 1; l <= n; ++l) column[d.plane_offset(p + 1) + l - 1] = piece[l - 1];
    }
  }
};

void check_density(std::string_view writer, fview<const double, 1> rho) {
  const auto& d = fft_base::dfft_dense;
  // The gathering reads rho by padded indices up to nr1x * nr2x * my_npp, so a shorter array would
  // be read past its end. A longer one is accepted, its surplus ignored.
  if (static_cast<long>(rho.size()) < long(d.nr1x) * d.nr2x * d.my_npp)
    errore(writer, "the density does not cover this process's planes of the dense grid", 1);
}

// The start of every writer: the clock, the trace, the density checked and the plot's name.
std::string begin_plot(std::string_view writer, fview<const double, 1> rho,
                       std::string_view identifier, std::string_view extension) {
  // Stopped in end_plot; a writer that returned between the two would leave the clock running.
  start_clock("post-processing");
  if (ls::lr_verbosity > 5) say("(a)", "<" + std::string(writer) + ">");
  check_density(writer, rho);
  return plot_name(identifier, extension);
}

// The file closed and checked on the I/O process (writing), then every process waits for it.
void end_plot(std::string_view writer, std::ofstream& file, const std::string& name, bool writing) {
  if (writing) {
    // Closing flushes the stream, so a failure of the last buffered writes, such as a full disk,
    // shows in the test that follows.
    file.close();
    if (!file) errore(writer, "Unable to write " + name, 1);
  }
  // No process leaves the writer before the file is complete on the I/O process.
  mp::mp_barrier(mp_world::run_comm);
  stop_clock("post-processing");
}

}  // namespace

// One line per grid point, x fastest, then y, then z. Header vectors and atoms are in bohr, while
// the point coordinates come from column_step in Angstrom.
void lr_dump_rho_tot_xyzd(fview<const double, 1> rho, std::string_view identifier) {
  static constexpr std::string_view writer = "lr_dump_rho_tot_xyzd";
  const std::string name = begin_plot(writer, rho, identifier, ".xyzd");
  dense_gather g;
  const auto& d = g.d;
  using namespace cell_base;
  std::ofstream file;
  if (g.writer()) {
    file = open_plot(writer, name, "xyzd");
    file << edit::sformat("('#NAT=',i5)", ions_base::nat) << '\n';
    const int nr[3] = {d.nr1, d.nr2, d.nr3};
    // The lattice vectors are divided by the number of points, giving the periodic step;
    // column_step divides by nr - 1 instead. An edge of 10 with 5 points gives 2 here and 2.5
    // there.
    for (int n = 1; n <= 3; ++n)
      file << edit::sformat("('#NR',i1,'=',i5,'at',i1,'=',3f12.6)", n, nr[n - 1], n,
                            at(1, n) * alat / nr[n - 1], at(2, n) * alat / nr[n - 1],
                            at(3, n) * alat / nr[n - 1])
           << '\n';
    for (int a = 1; a <= ions_base::nat; ++a) {
      const std::string label = label3(a);
      const auto r = folded_position(a);
      file << edit::sformat("('#',a3,1x,i5,1x,3f12.6)", label, atomic_number(trimmed(label)), r[0],
                            r[1], r[2])
           << '\n';
    }
  }
  const double step[3] = {column_step(1, d.nr1), column_step(2, d.nr2), column_step(3, d.nr3)};
  std::vector<double> plane(std::size_t(d.nr1) * d.nr2);
  for (int iz = 1; iz <= d.nr3; ++iz) {
    // Must come before the test for the writer: the owner of the plane has to send it, and it is
    // usually another process.
    g.plane(rho, iz, plane);
    if (!g.writer()) continue;
    // The text of one plane is built in memory and written at once, so memory use grows with a
    // plane and not with the whole grid.
    std::string lines;
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 1; i <= d.nr1; ++i)
        lines += edit::sformat("(3(f15.8,3x),e13.5)", step[0] * (i - 1), step[1] * j,
                               step[2] * (iz - 1), plane[i - 1 + std::size_t(j) * d.nr1]) +
                 '\n';
    file << lines;
  }
  end_plot(writer, file, name, g.writer());
}

void lr_dump_rho_tot_xcrys(fview<const double, 1> rho, std::string_view identifier) {
  static constexpr std::string_view writer = "lr_dump_rho_tot_xsf";
  const std::string name = begin_plot(writer, rho, identifier, ".xsf");
  dense_gather g;
  const auto& d = g.d;
  using namespace cell_base;
  std::ofstream file;
  if (g.writer()) {
    file = open_plot(writer, name, "xsf");
    // Lattice vector n in Angstrom. The cell block and the grid block share it and differ in the
    // number of decimals alone.
    const auto vec = [&](int n, const char* format) {
      return edit::sformat(format, at(1, n) * alat * angs, at(2, n) * alat * angs,
                           at(3, n) * alat * angs);
    };
    file << " CRYSTAL\n PRIMVEC\n";
    for (int n = 1; n <= 3; ++n) file << vec(n, "(3f15.9)") << '\n';
    file << " PRIMCOORD\n" << edit::sformat("(2i12)", ions_base::nat, 1) << '\n';
    // Positions are written as they stand in tau, without the folding used by the other formats.
    for (int a = 1; a <= ions_base::nat; ++a)
      file << edit::sformat("(a3,3x,3f15.9)", label3(a), ions_base::tau(1, a) * alat * angs,
                            ions_base::tau(2, a) * alat * angs, ions_base::tau(3, a) * alat * angs)
           << '\n';
    file << "BEGIN_BLOCK_DATAGRID_3D\n3D_TARVEL\nDATAGRID_3D_UNKNOWN\n";
    // One point more than the grid has along each direction, in step with the loops of put_plane
    // and the repeated first plane; changing one requires changing the others.
    file << edit::sformat("(3i12)", d.nr1 + 1, d.nr2 + 1, d.nr3 + 1) << '\n';
    file << edit::sformat("(3f10.6)", 0.0, 0.0, 0.0) << '\n';
    for (int n = 1; n <= 3; ++n) file << vec(n, "(3f10.6)") << '\n';
  }
  // The general periodic grid repeats the first row, column and plane at the far end.
  std::vector<double> plane(std::size_t(d.nr1) * d.nr2), first;
  value_lines values{file};
  // Writes a plane with its closing row and column. For nr1 = 4, i runs 0 to 4 and i % 4 brings
  // the last point back to 0, so each row has 5 values.
  const auto put_plane = [&](const std::vector<double>& p) {
    for (int j = 0; j <= d.nr2; ++j)
      for (int i = 0; i <= d.nr1; ++i) values.put(p[(i % d.nr1) + std::size_t(j % d.nr2) * d.nr1]);
  };
  for (int iz = 1; iz <= d.nr3; ++iz) {
    g.plane(rho, iz, plane);
    if (!g.writer()) continue;
    // Kept because the gathering buffer is overwritten by the next plane, while plane 1 is needed
    // again at the end.
    if (iz == 1) first = plane;
    put_plane(plane);
  }
  if (g.writer()) {
    // The closing plane nr3 + 1. On a 3 x 3 x 3 grid the total is then 4 * 4 * 4 = 64 values,
    // which fills ten lines and leaves four values for values.end().
    put_plane(first);
    values.end();
    file << "END_DATAGRID_3D\nEND_BLOCK_DATAGRID_3D\n";
  }
  end_plot(writer, file, name, g.writer());
}

void lr_dump_rho_tot_cube(fview<const double, 1> rho, std::string_view identifier) {
  static constexpr std::string_view writer = "lr_dump_rho_tot_cube";
  const std::string name = begin_plot(writer, rho, identifier, ".cube");
  dense_gather g;
  const auto& d = g.d;
  using namespace cell_base;
  std::ofstream file;
  if (g.writer()) {
    file = open_plot(writer, name, "Cube");
    file << " Cubfile created from TDDFPT calculation\n"
         << " " << identifier << '\n';
    // The atom count and the origin, followed by the three step vectors with their numbers of
    // points, all lengths in bohr.
    file << edit::sformat("(i5,3f12.6)", ions_base::nat, 0.0, 0.0, 0.0) << '\n';
    const int nr[3] = {d.nr1, d.nr2, d.nr3};
    for (int n = 1; n <= 3; ++n)
      file << edit::sformat("(i5,3f12.6)", nr[n - 1], at(1, n) * alat / nr[n - 1],
                            at(2, n) * alat / nr[n - 1], at(3, n) * alat / nr[n - 1])
           << '\n';
    for (int a = 1; a <= ions_base::nat; ++a) {
      // The atomic number is found from the label without its padding, and is written twice: as
      // the integer and as the charge column.
      const int z = atomic_number(trimmed(label3(a)));
      const auto r = folded_position(a);
      file << edit::sformat("(i5,4f12.6)", z, double(z), r[0], r[1], r[2]) << '\n';
    }
  }
  std::vector<double> column(std::size_t(d.nr3)), piece(std::size_t(std::max(d.nr3, 1)));
  value_lines values{file};
  // The cube order has x outermost and z fastest, across the planes that the processes hold. Whole
  // z columns are therefore gathered, nr1 * nr2 of them, each made of one piece per process with
  // planes.
  for (int i = 0; i < d.nr1; ++i)
    for (int j = 0; j < d.nr2; ++j) {
      g.column(rho, i, j, column, piece);
      if (g.writer())
        for (double v : column) values.put(v);
      // Keeps the processes in step: a sender cannot run ahead and queue the pieces of many
      // columns at the I/O process.
      mp::mp_barrier(mp_world::run_comm);
    }
  if (g.writer()) values.end();
  end_plot(writer, file, name, g.writer());
}

void lr_dump_rho_tot_pxyd(fview<const double, 1> rho, std::string_view identifier) {
  static constexpr std::string_view writer = "lr_dump_rho_tot_pxyd";
  const std::string name = begin_plot(writer, rho, identifier, ".pxyd");
  const auto& d = fft_base::dfft_dense;
  // The z sums need every plane, unpadded, on the process that writes.
  int split = d.nprocs != 1 || d.nr1x != d.nr1 || d.nr2x != d.nr2 ? 1 : 0;
  // The maximum makes the processes agree, so that if one of them has a divided or padded grid,
  // all of them take the error branch together.
  mp::mp_max(split, mp_world::run_comm);
  if (split)
    errore(writer,
           "the z plane averaged file needs the whole dense grid, unpadded, on one process: "
           "run it on one process per band group",
           1);
  const long plane = long(d.nr1) * d.nr2;
  double total = 0.0;
  // Plain indices 1 to nr1 * nr2 * nr3 are valid because the test above has excluded padding.
  for (long r = 1; r <= plane * d.nr3; ++r) total += rho(r);
  std::ofstream file;
  if (io_roles.run_io) {
    say("(/,5x,a)", "Writing z plane averaged pxyd file for response charge density");
    // The signed sum of the values: no modulus is taken and no volume element applied.
    say("(5x,a,d15.8)", "|rho|=", total);
    file.open(name, std::ios::out | std::ios::trunc);
    if (!file) errore(writer, "Unable to open file for writing", 1);
    file << " # x         y          z        density\n";
    using namespace cell_base;
    const double step[2] = {column_step(1, d.nr1), column_step(2, d.nr2)};
    std::string lines;
    for (int i = 0; i < d.nr1; ++i)
      for (int j = 0; j < d.nr2; ++j) {
        double sum = 0.0;
        // Steps through z by a whole plane at fixed x and y. The result is a sum over nr3 points,
        // not divided by their number.
        for (int k = 0; k < d.nr3; ++k) sum += rho(1 + i + long(j) * d.nr1 + k * plane);
        lines += edit::sformat("(2(f15.8,3x),e13.5)", step[0] * i, step[1] * j, sum) + '\n';
      }
    file << lines;
  }
  end_plot(writer, file, name, io_roles.run_io);
}

void lr_dump_rho_tot_compat1() {
  static constexpr std::string_view writer = "lr_dump_rho_tot_compat1";
  if (ls::lr_verbosity > 5) say("(a)", "<lr_dump_rho_tot_compat1>");
  if (!lr_allocated(ls::rho_1_tot))
    errore(writer, "the summed response density has not been computed", 1);
  if (!io_roles.run_io) return;
  const std::string stem =
      trimmed(io_files::prefix) + "-summed-density-pol" + std::to_string(ls::current_pol) + "_";
  const auto& d = fft_base::dfft_dense;
  if (!lr_allocated(ls::cube_save)) lr_set_boxes_density();
  // The points of the I/O process alone, as it holds them.
  std::vector<double> sx(d.nr1, 0.0), sy(d.nr2, 0.0), sz(d.nr3, 0.0);
  for (long r = 1; r <= d.nnr; ++r) {
    // cube_save holds the grid coordinates of point r, counted from 0. A point at (2, 0, 1) adds
    // its value to sx[2], sy[0] and sz[1], so each value enters all three sums once.
    const double v = ls::rho_1_tot(r, 1);
    sx[ls::cube_save(r, 1)] += v;
    sy[ls::cube_save(r, 2)] += v;
    sz[ls::cube_save(r, 3)] += v;
  }
  for (const auto& [axis, sums] : {std::pair{"x", &sx}, {"y", &sy}, {"z", &sz}}) {
    const std::string name = (stem + axis).substr(0, name_limit);
    // Opened for appending: a repeated call adds its lines after those of the earlier one, unlike
    // the other writers, which start the file afresh.
    std::ofstream file(name, std::ios::out | std::ios::app);
    if (!file) errore(writer, "Unable to open file for writing", 1);
    std::string lines;
    for (double v : *sums) lines += listio::swritel(v) + '\n';
    file << lines;
    file.close();
    if (!file) errore(writer, "Unable to write " + name, 1);
  }
}

void lr_dump_rho(int plot_type) {
  const bool xyzd = plot_type == 1 || plot_type == 5, xsf = plot_type == 2 || plot_type == 5,
             cube = plot_type == 3 || plot_type == 5;
  // Leaves before any test of the density, so a plot type without output does not require one to
  // have been computed.
  if (!xyzd && !xsf && !cube) return;
  const auto write_all = [&](fview<const double, 1> rho, std::string_view identifier) {
    if (xyzd) lr_dump_rho_tot_xyzd(rho, identifier);
    if (xsf) lr_dump_rho_tot_xcrys(rho, identifier);
    if (cube) lr_dump_rho_tot_cube(rho, identifier);
  };
  if (!ls::resonance_mode) {
    if (!lr_allocated(ls::rho_1_tot))
      errore("lr_dump_rho", "the summed response density has not been computed", 1);
    write_all(ls::rho_1_tot.column(1), "summed-rho");
    return;
  }
  if (!lr_allocated(ls::rho_1_tot_im))
    errore("lr_dump_rho", "the summed response density has not been computed", 1);
  // The full first column, padding included, since the writers index rho by the padded dimensions.
  const long n = ls::rho_1_tot_im.shape().ext[0];
  farray<double, 1> part(std::max<long>(n, 1));
  for (long r = 1; r <= n; ++r) part(r) = ls::rho_1_tot_im(r, 1).imag();
  write_all(part.view(), "absorbtive");
  // The buffer is reused for the real part; this is possible because write_all has finished its
  // files by the time it returns.
  for (long r = 1; r <= n; ++r) part(r) = ls::rho_1_tot_im(r, 1).real();
  write_all(part.view(), "dispersive");
}

}  // namespace sorvane::charg_resp
