/*
 * Builds the header records of the exports and gives the writers their file handling and error
 * checks. make_cell_records turns the run's cell, symmetry, grid and atom data into one in-memory
 * struct, with help from cell_symmetry_flag and translation_radians, and writes nothing itself.
 * The write functions then put the title, the cell records and the blocks on a unit that is
 * already open, and pass each status to check_write so that a failed write is fatal. The order of
 * the calls fixes the order of the records, which carry no tag to tell them apart.
 */
#include "postproc/exporters/bgw_header.hpp"

#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "numeric/elements.hpp"
#include "numeric/gvect.hpp"
#include "numeric/matrix_inversion.hpp"
#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/path_inside.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::bgw {

namespace {
constexpr double two_pi = 6.283185307179586;
// (2 pi)^3: the reciprocal-cell volume times the cell volume.
constexpr double two_pi_cubed = 248.05021344239853;

// Cuts text to n characters or fills it up with trailing blanks. The result is exactly n long, so
// substr calls at fixed positions below n stay in range.
std::string padded(std::string_view text, std::size_t n) {
  std::string s(text.substr(0, std::min(text.size(), n)));
  s.resize(n, ' ');
  return s;
}
}  // namespace

std::string file_path(std::string_view outdir, std::string_view name, std::string_view routine) {
  const std::string dir = std::string(trim_trailing(outdir)) + "/";
  std::string path = path_inside(dir, trim_trailing(name), routine);
  // The test is on the joined path, so a short name under a long outdir can still be refused;
  // exactly 256 characters pass.
  if (path.size() > path_length)
    errore(routine, "path longer than 256 characters: " + path, static_cast<int>(path.size()));
  return path;
}

int cell_symmetry_flag(int ibrav, std::string_view symm_type) {
  // symm_type counts only here, because ibrav 0 means a freely given cell whose number says
  // nothing about its symmetry. Letter case is ignored.
  if (ibrav == 0) {
    const std::string t = lower_case(trim_spaces(symm_type));
    if (t == "cubic") return 0;
    if (t == "hexagonal") return 1;
    return -1;
  }
  // A negative ibrav is another setting of the same lattice family, so the sign is dropped: -5
  // gives 1 just like 5, while 15 falls through to -1.
  const int a = std::abs(ibrav);
  if (a >= 1 && a <= 3) return 0;
  if (a == 4 || a == 5) return 1;
  if (a >= 6 && a <= 14) return 0;
  return -1;
}

double fold_translation(double x) {
  if (x >= 0.500001) x -= static_cast<double>(std::lround(x));
  if (x < -0.499999) x -= static_cast<double>(std::lround(x));
  return x;
}

title_record make_title(std::string_view kind, int real_or_complex) {
  // Only the value 1 gives a real title; any other value, not just 2, gives "-Complex".
  const bool real = real_or_complex == 1 && kind != "VKB";
  std::string cdate, ctime;
  date_and_tim(cdate, ctime);
  return dated_title(std::string(kind) + (real ? "-Real" : "-Complex"), cdate, ctime);
}

title_record dated_title(std::string_view title, std::string_view cdate, std::string_view ctime) {
  // Padding comes first so that the offsets below exist even for a short text. The nine date
  // characters split into 2, 3 and 4, so " 7Mar2024" becomes " 7-Mar-2024", then blanks up to 32.
  // The time keeps its first eight characters.
  const std::string d = padded(cdate, 9), t = padded(ctime, 8);
  // (A2,"-",A3,"-",A4,21X) and (A8,24X).
  return {padded(title, 32),
          padded(d.substr(0, 2) + "-" + d.substr(2, 3) + "-" + d.substr(5, 4), 32), padded(t, 32)};
}

// Turns t into fractions f of the lattice vectors and multiplies f as a row vector by the inverse
// of s. Folding comes before the factor 2 pi because fold_translation works in lattice units. With
// s the identity, t = 36 on a 48-point axis gives 0.75, folded to -0.25, which is -pi/2.
void translation_radians(fview<const int, 2> s, std::span<const int, 3> t,
                         std::span<const int, 3> nr, std::span<double, 3> out) {
  farray<double, 2> r(3, 3), rinv(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) r(i, j) = s(i, j);
  matrix_inversion::invmat_r(3, fview<const double, 2>(r.view()), rinv.view());
  double f[3];
  // The cast matters: integer division would turn every translation shorter than the axis into 0.
  for (int j = 0; j < 3; ++j) f[j] = static_cast<double>(t[j]) / nr[j];
  for (int i = 1; i <= 3; ++i) {
    double u = 0.0;
    for (int j = 1; j <= 3; ++j) u += f[j - 1] * rinv(j, i);
    out[i - 1] = fold_translation(u) * two_pi;
  }
}

cell_records make_cell_records(std::string_view routine, std::string_view symm_type) {
  namespace cb = cell_base;
  namespace sb = symm_base;
  namespace ib = ions_base;
  cell_records c;
  c.cell_symmetry = cell_symmetry_flag(cb::ibrav, symm_type);
  if (c.cell_symmetry < 0) errore(routine, "cell_symmetry", 1);
  c.celvol = cb::omega;
  c.alat = cb::alat;
  c.recvol = two_pi_cubed / cb::omega;
  c.tpiba = cb::tpiba;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) c.avec(i, j) = cb::at(i, j), c.bvec(i, j) = cb::bg(i, j);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      // a and b are the dot products of vectors i and j in units of alat and 2 pi/alat; the
      // squared unit factors below bring them to bohr^2 and bohr^-2. For a simple cubic cell adot
      // is alat^2 times the identity.
      double a = 0.0, b = 0.0;
      for (int k = 1; k <= 3; ++k)
        a += cb::at(k, i) * cb::at(k, j), b += cb::bg(k, i) * cb::bg(k, j);
      c.adot(i, j) = cb::alat * cb::alat * a;
      c.bdot(i, j) = cb::tpiba * cb::tpiba * b;
    }
  c.nsym = sb::nsym;
  // At least one slot is allocated even when nsym is 0, and likewise for the atoms below. The
  // loops and write_cell_records go by nsym and nat, so a spare slot is never written out.
  c.rot = farray<std::int32_t, 3>(3, 3, std::max(c.nsym, 1));
  c.translation = farray<double, 2>(3, std::max(c.nsym, 1));
  const auto& d = fft_base::dfft_dense;
  const int nr[3] = {d.nr1, d.nr2, d.nr3};
  for (int k = 1; k <= c.nsym; ++k) {
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) c.rot(i, j, k) = sb::s(i, j, k);
    const int t[3] = {sb::frac_tr_grid(1, k), sb::frac_tr_grid(2, k), sb::frac_tr_grid(3, k)};
    double out[3];
    translation_radians(fview<const int, 2>(&sb::s(1, 1, k), fbounds(3), fbounds(3)),
                        std::span<const int, 3>(t), std::span<const int, 3>(nr),
                        std::span<double, 3>(out));
    for (int i = 1; i <= 3; ++i) c.translation(i, k) = out[i - 1];
  }
  c.nat = ib::nat;
  c.apos = farray<double, 2>(3, std::max(c.nat, 1));
  c.atomic_number = farray<std::int32_t, 1>(std::max(c.nat, 1));
  for (int na = 1; na <= c.nat; ++na) {
    for (int i = 1; i <= 3; ++i) c.apos(i, na) = ib::tau(i, na);
    // ityp numbers the species from 1, while atm is indexed from 0.
    c.atomic_number(na) = atomic_number(ib::atm[static_cast<std::size_t>(ib::ityp(na) - 1)]);
  }
  return c;
}

// Each process fills only the columns of its own G vectors, and the zeros elsewhere let the pool
// sum act as a merge. This relies on each G vector belonging to one process of the pool, since a
// shared one would be added twice. The sum is collective, so all processes of the pool must make
// the call.
farray<std::int32_t, 2> global_miller() {
  farray<std::int32_t, 2> g(3, std::max(gvect::ngm_g, 1));
  g.fill(0);
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int i = 1; i <= 3; ++i) g(i, gvect::ig_l2g(ig)) = gvect::mill(i, ig);
  mp::mp_sum(g, mp_pools::pool_comm);
  return g;
}

int open_binary(const std::string& path, std::string_view routine) {
  // Checked before the open, because status "replace" discards a file that already exists at path.
  refuse_output_in_save(path, routine);
  const int unit = find_free_unit();
  const int ios =
      file_units::open(unit, {.file = path, .status = "replace", .form = "unformatted"});
  if (ios != 0) errore(routine, "cannot open " + path + ": " + file_units::iostat_message(ios), 1);
  return unit;
}

int open_text(const std::string& path, std::string_view routine) {
  refuse_output_in_save(path, routine);
  const int unit = find_free_unit();
  const int ios = file_units::open(unit, {.file = path, .status = "replace", .form = "formatted"});
  if (ios != 0) errore(routine, "cannot open " + path + ": " + file_units::iostat_message(ios), 1);
  return unit;
}

void close_file(int unit, const std::string& path, std::string_view routine) {
  const int ios = file_units::close(unit, "keep");
  if (ios != 0) errore(routine, "cannot close " + path + ": " + file_units::iostat_message(ios), 1);
}

void check_write(int ios, const std::string& path, std::string_view routine) {
  if (ios != 0)
    errore(routine, "error writing " + path + ": " + file_units::iostat_message(ios), 1);
}

void write_title(int unit, const title_record& t, const std::string& path,
                 std::string_view routine) {
  check_write(file_units::write_items(unit, t.title, t.date, t.time), path, routine);
}

void write_cell_records(int unit, const cell_records& c, const std::string& path,
                        std::string_view routine) {
  using file_units::write_items;
  check_write(write_items(unit, c.celvol, c.alat, c.avec, c.adot), path, routine);
  check_write(write_items(unit, c.recvol, c.tpiba, c.bvec, c.bdot), path, routine);
  // The spans are cut to nsym operations rather than the allocated size, which is larger when nsym
  // is 0.
  const std::span<const std::int32_t> rot(c.rot.data(), static_cast<std::size_t>(9 * c.nsym));
  const std::span<const double> tr(c.translation.data(), static_cast<std::size_t>(3 * c.nsym));
  check_write(write_items(unit, rot), path, routine);
  check_write(write_items(unit, tr), path, routine);
  // H8: per atom its three coordinates, then its atomic number.
  std::vector<std::byte> atoms;
  // The bytes are packed by hand: an atom takes 3 * 8 + 4 = 28 bytes, whereas an array of structs
  // with these fields would normally be padded to 32 per atom and shift every later entry.
  atoms.reserve(static_cast<std::size_t>(c.nat) * (3 * sizeof(double) + sizeof(std::int32_t)));
  for (int na = 1; na <= c.nat; ++na) {
    const auto* p = reinterpret_cast<const std::byte*>(&c.apos(1, na));
    atoms.insert(atoms.end(), p, p + 3 * sizeof(double));
    const auto* z = reinterpret_cast<const std::byte*>(&c.atomic_number(na));
    atoms.insert(atoms.end(), z, z + sizeof(std::int32_t));
  }
  check_write(write_items(unit, atoms), path, routine);
}

// n counts entries, not bytes, and is not compared with the size of entries, so the caller must
// keep the two in step: 1000 G vectors of three 4-byte indices mean n = 1000 and 12000 bytes.
void write_block(int unit, std::int32_t n, std::span<const std::byte> entries,
                 const std::string& path, std::string_view routine) {
  const std::int32_t one = 1;
  check_write(file_units::write_items(unit, one), path, routine);
  check_write(file_units::write_items(unit, n), path, routine);
  const std::span<const std::byte> items[] = {entries};
  check_write(file_units::write_record(unit, items), path, routine);
}

}  // namespace sorvane::bgw
