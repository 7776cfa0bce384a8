/*
 * Reads and writes the text form of real-space force constants. On reading, the I/O process loads
 * the whole file and broadcasts it, and every process of the image then parses the same lines, so
 * results and errors agree without further communication. readfc takes the sections in a fixed
 * order, checks each size against the number of lines before allocating, and leaves atoms, charges
 * and force constants in ifconstants. write_fc_text emits the same sections in the same order and
 * hands the value blocks to write_fc_blocks, so a change of layout must be made on both sides.
 */
#include "phonon_tools/forceconst/fc_file.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"

namespace sorvane {

namespace {

constexpr const char* routine = "readfc";
constexpr int unit = 1;

// The lines of the file, read on the I/O process and shared over the image, read record by
// record list-directed (a read that needs more items takes the next records).
struct records {
  std::vector<std::string> lines;
  // Index of the next unread line; it only moves forward.
  std::size_t pos = 0;
  template <class... A>
  void read(A&&... args) {
    // Adds one line at a time and parses the joined text again from its start until all items are
    // filled. Values left over on the last line used are dropped, as the next read begins on a new
    // line. A malformed item also keeps the loop going, so it ends in the error below once the
    // lines run out.
    std::string joined;
    while (pos < lines.size()) {
      joined += lines[pos++];
      joined += '\n';
      if (listio::sreadl(joined, args...) == 0) return;
    }
    errore(routine, "short or unreadable force-constant file", 1);
  }
  // Passes over one line without parsing it, but still insists that the line exists.
  void skip() {
    if (pos >= lines.size()) errore(routine, "short or unreadable force-constant file", 1);
    ++pos;
  }
};

records load(std::string_view name) {
  records r;
  std::string all;
  int ios = 0;
  if (io_roles.image_io) {
    // A failed open is not reported here, because only this process knows of it; the status goes
    // through the broadcast so that all processes stop together.
    ios = file_units::open(unit, {.file = std::string(name), .status = "old", .form = "formatted"});
    if (ios == 0) {
      std::string_view rec;
      while (file_units::current_record(unit, rec) == file_units::ios_ok) {
        all.append(rec);
        all += '\n';
        file_units::end_input_record(unit);
      }
      file_units::close(unit);
    }
  }
  // Without an image communicator the process works with what it read itself.
  if (mp_images::image_comm != MPI_COMM_NULL) {
    mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
    mp::mp_bcast(all, io_roles.image_io_rank, mp_images::image_comm);
  }
  if (ios != 0) errore(routine, "cannot open " + std::string(name), 1);
  std::size_t b = 0;
  while (b < all.size()) {
    // Every record was stored with its newline, so the search always succeeds and an empty record
    // yields an empty line, which keeps the line count true.
    const std::size_t e = all.find('\n', b);
    r.lines.push_back(all.substr(b, e - b));
    b = e + 1;
  }
  return r;
}

// Stops on a non-finite value of the cell of the file (every process parses the same text, so
// every process stops): the reciprocal cell sets the lattice-vector ranges of the Ewald sums.
template <class... V>
void need_finite(std::string_view file, std::string_view field, int code, V... v) {
  // Tests all values of the pack together; one NaN or infinity is enough to stop.
  if ((std::isfinite(v) && ...)) return;
  errore(routine, "non-finite value in " + std::string(field) + " in " + std::string(file), code);
}

}  // namespace

void readfc(std::string_view flfrc, int& nr1, int& nr2, int& nr3, fview<double, 2> epsil,
            int& nat_blk, int& ibrav, double& alat, fview<double, 2> at_blk, int& ntyp_blk,
            fview<double, 1> amass_blk, double& omega_blk, bool& has_zeu) {
  namespace ifc = ifconstants;
  // The line count of this text also serves as the upper bound for the atom and grid checks below.
  records f = load(flfrc);
  // A reference to the shared cell parameters, so reading the first record overwrites those of
  // ifconstants.
  auto& c = ifc::celldm;
  f.read(ntyp_blk, nat_blk, ibrav, c[0], c[1], c[2], c[3], c[4], c[5]);
  if (ntyp_blk < 1)
    errore(
        routine,
        "number of species " + std::to_string(ntyp_blk) + " out of range in " + std::string(flfrc),
        1);
  // The caller's array sets the limit on species; nothing here enlarges it.
  if (ntyp_blk > amass_blk.extent(1))
    errore(routine, "too many species for the mass table", ntyp_blk);
  // Each atom has its line and each pair of atoms its nine blocks, before anything is sized.
  const auto lines = static_cast<long long>(f.lines.size());
  // The test against the line count comes first and keeps the product small. A file of 400 lines
  // admits 6 atoms (324 blocks) but not 7 (441), and the message derives the same limit of 6 from
  // the square root.
  if (nat_blk < 1 || nat_blk > lines || 9LL * nat_blk * nat_blk > lines)
    errore(routine,
           "number of atoms " + std::to_string(nat_blk) + " out of range (1 to " +
               std::to_string(static_cast<long long>(std::sqrt(lines / 9.0))) + ") in " +
               std::string(flfrc),
           1);
  std::array<double, 3> a1{}, a2{}, a3{};
  // Lattice type 0 has its three vectors on separate lines right after the first record; for other
  // types those lines are absent and reading them would shift everything that follows.
  if (ibrav == 0) {
    f.read(a1[0], a1[1], a1[2]);
    f.read(a2[0], a2[1], a2[2]);
    f.read(a3[0], a3[1], a3[2]);
  }
  double omega = 0.0;
  cell_base::latgen(ibrav, c, a1, a2, a3, omega);
  alat = c[0];
  need_finite(flfrc, "the cell", 1, alat, a1[0], a1[1], a1[2], a2[0], a2[1], a2[2], a3[0], a3[1],
              a3[2]);
  for (int i = 1; i <= 3; ++i) {
    at_blk(i, 1) = a1[i - 1] / alat;
    at_blk(i, 2) = a2[i - 1] / alat;
    at_blk(i, 3) = a3[i - 1] / alat;
  }
  // The cell volume is computed from the scaled vectors just stored; the omega returned by latgen
  // is not passed on. Each span takes three consecutive numbers, which relies on a column of
  // at_blk being contiguous.
  volume(alat, std::span<const double, 3>(&at_blk(1, 1), 3),
         std::span<const double, 3>(&at_blk(1, 2), 3), std::span<const double, 3>(&at_blk(1, 3), 3),
         omega_blk);

  const int out = io_roles.out_unit;
  for (int nt = 1; nt <= ntyp_blk; ++nt) {
    int i = 0;
    std::string name;
    double mass = 0.0;
    f.read(i, name, mass);
    // Entries must be numbered 1, 2, 3 and so on, so a gap or a reordered list stops the run
    // instead of assigning masses to the wrong species.
    if (i != nt) errore(routine, "wrong data read", nt);
    // A mass already set by the caller wins over the file. Only a zero entry is filled, converted
    // by amu_ry from the unit of the file.
    if (amass_blk(nt) == 0.0)
      amass_blk(nt) = mass / amu_ry;
    else
      listio::writel(out, "for atomic type", nt, " mass from file not used");
  }

  ifc::tau_blk = farray<double, 2>(3, nat_blk);
  ifc::ityp_blk = farray<int, 1>(nat_blk);
  ifc::zeu = farray<double, 3>(3, 3, nat_blk);
  for (int na = 1; na <= nat_blk; ++na) {
    int i = 0;
    f.read(i, ifc::ityp_blk(na), ifc::tau_blk(1, na), ifc::tau_blk(2, na), ifc::tau_blk(3, na));
    if (i != na) errore(routine, "wrong data read", na);
    // The species number is used as an index into per-species tables such as the masses, so it is
    // checked before anyone can use it.
    if (ifc::ityp_blk(na) < 1 || ifc::ityp_blk(na) > ntyp_blk)
      errore(routine,
             "species " + std::to_string(ifc::ityp_blk(na)) + " of atom " + std::to_string(na) +
                 " is not from 1 to " + std::to_string(ntyp_blk) + " in " + std::string(flfrc),
             na);
  }

  f.read(has_zeu);
  // Zeroed first, so a file without dielectric data leaves defined values.
  ifc::zeu.fill(0.0);
  epsil.fill(0.0);
  if (has_zeu) {
    for (int i = 1; i <= 3; ++i) f.read(epsil(i, 1), epsil(i, 2), epsil(i, 3));
    for (int na = 1; na <= nat_blk; ++na) {
      // The line with the atom number is passed over unchecked; the charges go to the atoms by
      // their order.
      f.skip();
      for (int i = 1; i <= 3; ++i)
        f.read(ifc::zeu(i, 1, na), ifc::zeu(i, 2, na), ifc::zeu(i, 3, na));
    }
  }

  f.read(nr1, nr2, nr3);
  // One line per value: the grid is refused when its lines cannot be in the file.
  const long long blocks = 9LL * nat_blk * nat_blk;
  const long long n12 = static_cast<long long>(nr1) * nr2;
  // Each factor is bounded before the next multiplication, which keeps the products from
  // overflowing. Two atoms have 36 blocks, so a 4 4 4 grid needs at least 2304 lines. Header lines
  // are not counted, and a file that passes but is still too short stops in records::read.
  if (nr1 < 1 || nr2 < 1 || nr3 < 1 || n12 > lines || n12 * nr3 > lines ||
      n12 * nr3 * blocks > lines)
    errore(routine,
           "grid " + std::to_string(nr1) + " " + std::to_string(nr2) + " " + std::to_string(nr3) +
               " of the force constants is not one the file can hold in " + std::string(flfrc),
           1);
  const int nat = nat_blk;
  ifc::frc = farray<double, 7>(nr1, nr2, nr3, 3, 3, nat, nat);
  ifc::frc.fill(0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na)
        for (int nb = 1; nb <= nat; ++nb) {
          int ibid = 0, jbid = 0, nabid = 0, nbbid = 0;
          f.read(ibid, jbid, nabid, nbbid);
          // The labels are the only guard against a lost or extra line, since a shift in the
          // values would otherwise go unnoticed.
          if (i != ibid || j != jbid || na != nabid || nb != nbbid)
            errore(routine, "error in reading", 1);
          for (int m3 = 1; m3 <= nr3; ++m3)
            for (int m2 = 1; m2 <= nr2; ++m2)
              for (int m1 = 1; m1 <= nr1; ++m1) {
                // The grid indices of a value line are read and not used: the values go by
                // their order in the block.
                int k1 = 0, k2 = 0, k3 = 0;
                f.read(k1, k2, k3, ifc::frc(m1, m2, m3, i, j, na, nb));
              }
        }
}

// Nothing is converted on the way out: readfc divides the masses by amu_ry, so amass must be given
// in the unit before that division.
void write_fc_text(int iu, int ntyp, int nat, int ibrav, std::span<const double, 6> celldm,
                   fview<const double, 2> at, std::span<const std::string> atm,
                   std::span<const double> amass, fview<const double, 2> tau,
                   fview<const int, 1> ityp, bool has_zeu, fview<const double, 2> epsil,
                   fview<const double, 3> zeu, int nr1, int nr2, int nr3,
                   fview<const std::complex<double>, 5> phid) {
  edit::writef(iu, "(i3,i5,i3,6f11.7)", ntyp, nat, ibrav, celldm[0], celldm[1], celldm[2],
               celldm[3], celldm[4], celldm[5]);
  if (ibrav == 0)
    for (int j = 1; j <= 3; ++j) edit::writef(iu, "(2x,3f15.9)", at(1, j), at(2, j), at(3, j));
  // The quotes make a list-directed read take the name as one item even when it contains blanks.
  for (int nt = 1; nt <= ntyp; ++nt) listio::writel(iu, nt, " '", atm[nt - 1], "' ", amass[nt - 1]);
  for (int na = 1; na <= nat; ++na)
    edit::writef(iu, "(2i5,3f18.10)", na, ityp(na), tau(1, na), tau(2, na), tau(3, na));
  listio::writel(iu, has_zeu);
  if (has_zeu) {
    for (int i = 1; i <= 3; ++i)
      edit::writef(iu, "(3f15.7)", epsil(i, 1), epsil(i, 2), epsil(i, 3));
    for (int na = 1; na <= nat; ++na) {
      edit::writef(iu, "(i5)", na);
      for (int i = 1; i <= 3; ++i)
        edit::writef(iu, "(3f15.7)", zeu(i, 1, na), zeu(i, 2, na), zeu(i, 3, na));
    }
  }
  edit::writef(iu, "(4i4)", nr1, nr2, nr3);
  write_fc_blocks(iu, nat, nr1, nr2, nr3, phid);
}

// Only the real part of phid is written; an imaginary part is lost without a message.
void write_fc_blocks(int iu, int nat, int nr1, int nr2, int nr3,
                     fview<const std::complex<double>, 5> phid) {
  for (int j1 = 1; j1 <= 3; ++j1)
    for (int j2 = 1; j2 <= 3; ++j2)
      for (int na1 = 1; na1 <= nat; ++na1)
        for (int na2 = 1; na2 <= nat; ++na2) {
          edit::writef(iu, "(4i4)", j1, j2, na1, na2);
          // phid numbers the cells with a single index that restarts in each block and follows the
          // loops, m1 fastest. On a 2 2 2 grid the cell (2, 1, 2) is number 2 + 0 + 4 = 6. readfc
          // depends on this order because it ignores the cell indices.
          int m = 0;
          for (int m3 = 1; m3 <= nr3; ++m3)
            for (int m2 = 1; m2 <= nr2; ++m2)
              for (int m1 = 1; m1 <= nr1; ++m1)
                edit::writef(iu, "(3i4,2x,1pe18.11)", m1, m2, m3,
                             phid(++m, j1, j2, na1, na2).real());
        }
}

}  // namespace sorvane
