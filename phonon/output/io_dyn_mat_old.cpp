/*
 * Turns the text dynamical-matrix file connected to unit 1 into arrays, working wholly on an
 * in-memory copy of its lines. load() gathers those lines and text_file walks through them with a
 * single position, so each skip or read must match the file's layout in order. State kept in
 * io_dyn_mat_old links successive calls: the first file fixes the crystal and later files must
 * agree with it. After the header come the matrices of one star, and a search for the dielectric
 * block follows only if the last q is zero.
 */
#include "phonon/output/io_dyn_mat_old.hpp"

#include <cmath>
#include <string_view>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr const char* routine = "read_dyn_from_file";
constexpr int unit = 1;

// The file's lines, read on the image root and shared over the image.
struct text_file {
  // Filled on the image root from the unit and then broadcast, so that error messages can name the
  // file on every process.
  std::string name;  // the file connected to the unit
  std::vector<std::string> lines;
  std::size_t pos = 0;
  bool at_end() const { return pos >= lines.size(); }
  void skip() { ++pos; }
  // One line as text; false at the end of the file.
  bool line(std::string& s) {
    // At the end of the file the caller's string keeps its old contents, so the return value is
    // the only sign that nothing was read.
    if (at_end()) return false;
    s = lines[pos++];
    return true;
  }
  // A free-form read of the items: records are joined until every item is read, the rest of
  // the last record is dropped.
  template <class... A>
  void read(A&&... args) {
    // Every try parses the joined text again from its start, so a header whose nine numbers are
    // spread over two records succeeds on the second try. Blank records ahead of the data are
    // absorbed in the same way. Text that never parses uses up the lines to the end of the file
    // before the error is raised.
    std::string joined;
    while (!at_end()) {
      joined += lines[pos++];
      joined += '\n';
      if (listio::sreadl(joined, args...) == 0) return;
    }
    errore(routine, "wrong data read", 1);
  }
};

// Reading starts at the unit's current record, with no rewind here, and consumes the unit to its
// end. Processes other than the image root hold an empty string until the broadcast. Without an
// image communicator the broadcasts are left out.
text_file load() {
  text_file f;
  std::string all;
  if (mp_images::image_rank == mp_images::image_root) {
    f.name = file_units::inquire(unit).name;
    std::string_view rec;
    while (file_units::current_record(unit, rec) == file_units::ios_ok) {
      all.append(rec);
      all += '\n';
      file_units::end_input_record(unit);
    }
  }
  if (mp_images::image_comm != MPI_COMM_NULL) {
    mp::mp_bcast(all, mp_images::image_root, mp_images::image_comm);
    mp::mp_bcast(f.name, mp_images::image_root, mp_images::image_comm);
  }
  // Each record was stored with a closing newline, so the search always finds one. Blank records
  // stay as empty entries, which the fixed skip() counts of the reader rely on: "ab", a blank
  // record and "cd" give three lines.
  std::size_t b = 0;
  while (b < all.size()) {
    const std::size_t e = all.find('\n', b);
    f.lines.push_back(all.substr(b, e - b));
    b = e + 1;
  }
  return f;
}

// Pads or cuts a species name to exactly three characters: "H" becomes "H" and two blanks, "Fe1a"
// becomes "Fe1". Both sides of a comparison go through it, so trailing blanks do not matter.
std::string name3(std::string s) { return (s + "   ").substr(0, 3); }

// The counts of the header, before anything is sized by them: the caller's species tables hold
// ntyp entries, and each species and each atom has its line.
void check_species(const text_file& f, int ntyp, long table) {
  const auto lines = static_cast<long long>(f.lines.size());
  if (ntyp < 1 || ntyp > lines || ntyp > table)
    errore(routine,
           "number of species " + std::to_string(ntyp) + " out of range (1 to " +
               std::to_string(std::min<long long>(lines, table)) + ") in " + f.name,
           1);
}
// A loose upper bound, since header and matrix lines are counted too. It is enough to keep a
// corrupt count from sizing ityp, tau and zeu.
void check_atoms(const text_file& f, int nat) {
  const auto lines = static_cast<long long>(f.lines.size());
  if (nat < 1 || nat > lines)
    errore(routine,
           "number of atoms " + std::to_string(nat) + " out of range (1 to " +
               std::to_string(lines) + ") in " + f.name,
           1);
}

}  // namespace

void read_dyn_from_file(int& nqs, fview<double, 2> xq, fview<double, 2> epsil, bool& lrigid,
                        int& ntyp, int& nat, int& ibrav, std::array<double, 6>& celldm,
                        fview<double, 2> at, fview<std::string, 1> atm, fview<double, 1> amass) {
  namespace io = io_dyn_mat_old;
  text_file f = load();
  f.skip();
  f.skip();
  std::string line;
  if (io::first) {
    f.read(ntyp, nat, ibrav, celldm[0], celldm[1], celldm[2], celldm[3], celldm[4], celldm[5]);
    // Must come before the species loop, which writes atm(nt) and amass(nt) up to ntyp.
    check_species(f, ntyp, std::min(atm.extent(1), amass.extent(1)));
    // With ibrav 0 the lattice vectors stand in the file after one heading line, one vector per
    // record, and go to the columns of at.
    if (ibrav == 0) {
      f.line(line);
      for (int j = 1; j <= 3; ++j) {
        f.read(at(1, j), at(2, j), at(3, j));
      }
    }
    if (ntyp > nat) errore(routine, "ntyp.gt.nat!!", ntyp);
    check_atoms(f, nat);
    for (int nt = 1; nt <= ntyp; ++nt) {
      int i = 0;
      std::string name;
      f.read(i, name, amass(nt));
      if (i != nt) errore(routine, "wrong data read", nt);
      atm(nt) = name3(name);
    }
    io::ityp = farray<int, 1>(nat);
    io::tau = farray<double, 2>(3, nat);
    for (int na = 1; na <= nat; ++na) {
      int i = 0;
      f.read(i, io::ityp(na), io::tau(1, na), io::tau(2, na), io::tau(3, na));
      if (i != na) errore(routine, "wrong data read", na);
      // The species index picks the name and the mass of the atom.
      if (io::ityp(na) < 1 || io::ityp(na) > ntyp)
        errore(routine,
               "species " + std::to_string(io::ityp(na)) + " of atom " + std::to_string(na) +
                   " is not from 1 to " + std::to_string(ntyp) + " in " + f.name,
               na);
    }
    // The empty array marks that no matrix has been stored yet; the size test in the star loop
    // then allocates it once, and later files reuse the storage because their nat must be the
    // same.
    io::phiq = farray<cplx, 5>();  // sized at the first matrix
    io::zeu = farray<double, 3>(3, 3, nat);
    io::first = false;
    lrigid = false;
  } else {
    int ntyp1 = 0, nat1 = 0, ibrav1 = 0;
    std::array<double, 6> c1{};
    // The header goes into local copies, so the caller's values from the first file stay the
    // reference and are never overwritten by a later one.
    f.read(ntyp1, nat1, ibrav1, c1[0], c1[1], c1[2], c1[3], c1[4], c1[5]);
    if (ntyp1 != ntyp) errore(routine, "wrong ntyp", 1);
    if (nat1 != nat) errore(routine, "wrong nat", 1);
    if (ibrav1 != ibrav) errore(routine, "wrong ibrav", 1);
    for (int i = 1; i <= 6; ++i)
      if (std::abs(c1[i - 1] - celldm[i - 1]) > 1.0e-8) errore(routine, "wrong celldm", i);
    if (ibrav == 0) {
      f.line(line);
      for (int j = 1; j <= 3; ++j) {
        std::array<double, 3> v{};
        f.read(v[0], v[1], v[2]);
        for (int i = 1; i <= 3; ++i)
          if (std::abs(v[i - 1] - at(i, j)) > 1.0e-8)
            errore(routine, "wrong at(i,j)", i + 3 * (j - 1));
      }
    }
    for (int nt = 1; nt <= ntyp; ++nt) {
      int i = 0;
      std::string name;
      double mass = 0;
      f.read(i, name, mass);
      if (i != nt) errore(routine, "wrong data read", nt);
      if (name3(name) != name3(atm(nt))) errore(routine, "wrong atm", nt);
      if (std::abs(mass - amass(nt)) > 1.0e-8) errore(routine, "wrong amass", nt);
    }
    for (int na = 1; na <= nat; ++na) {
      int i = 0, it = 0;
      std::array<double, 3> t{};
      f.read(i, it, t[0], t[1], t[2]);
      if (i != na) errore(routine, "wrong data read", na);
      if (it != io::ityp(na)) errore(routine, "wrong ityp", na);
      for (int k = 1; k <= 3; ++k)
        if (std::abs(t[k - 1] - io::tau(k, na)) > 1.0e-8) errore(routine, "wrong tau", na);
    }
  }

  // Each pass skips one separator line and tests the next for a matrix title. The line that ends
  // the loop has already been consumed, so it is kept in line for the dielectric search below.
  nqs = 0;
  bool have_line = false;
  for (;;) {
    f.skip();
    if (!f.line(line)) {
      // The string still holds text from an earlier line here, so the flag keeps the search from
      // testing it as a new one.
      have_line = false;
      break;
    }
    have_line = true;
    if (line.size() < 14 || line.compare(5, 9, "Dynamical") != 0) break;
    // The file holds at most max_matrices; a longer star cannot be kept.
    if (nqs == io::max_matrices)
      errore(routine, "more than 48 dynamical matrices in the file", nqs + 1);
    ++nqs;
    // Each pair of atoms has its four lines in a matrix: a count the file cannot hold stops
    // before the matrices are sized by it.
    if (io::phiq.size() == 0) {
      // For two atoms a matrix needs 4 * 2 * 2 = 16 lines: one with the pair indices and three
      // with the rows for each of the four pairs. The product is formed in long long so that a
      // large nat does not overflow int.
      if (4LL * nat * nat > static_cast<long long>(f.lines.size()))
        errore(
            routine,
            "number of atoms " + std::to_string(nat) + " more than the matrix holds in " + f.name,
            1);
      io::phiq = farray<cplx, 5>(3, 3, nat, nat, io::max_matrices);
    }
    f.skip();
    f.line(line);
    // The three components are taken from columns 11 to 75, past the label at the start of the
    // line.
    const std::string q = line.size() > 10 ? line.substr(10, 65) : std::string();
    if (listio::sreadl(q, xq(1, nqs), xq(2, nqs), xq(3, nqs)) != 0)
      errore(routine, "wrong data read", nqs);
    f.skip();
    for (int na = 1; na <= nat; ++na)
      for (int nb = 1; nb <= nat; ++nb) {
        int a = 0, b = 0;
        f.read(a, b);
        if (a != na) errore(routine, "wrong na read", na);
        if (b != nb) errore(routine, "wrong nb read", nb);
        for (int i = 1; i <= 3; ++i) {
          // A row holds three complex numbers as real and imaginary parts in turn: j = 1 takes
          // v[0] and v[1], j = 3 takes v[4] and v[5].
          std::array<double, 6> v{};
          f.read(v[0], v[1], v[2], v[3], v[4], v[5]);
          for (int j = 1; j <= 3; ++j)
            io::phiq(i, j, na, nb, nqs) = cplx(v[2 * j - 2], v[2 * j - 1]);
        }
      }
  }
  if (nqs == 0) errore(routine, " stop with nqs=0 !!", 1);

  const double qq =
      std::sqrt(xq(1, nqs) * xq(1, nqs) + xq(2, nqs) * xq(2, nqs) + xq(3, nqs) * xq(3, nqs));
  // Only the last q of the star is tested, and for exact zero. For any other q the function
  // returns with epsil, lrigid and zeu untouched, so values from an earlier q = 0 file survive
  // later calls.
  if (qq != 0.0) return;
  const int out = io_roles.out_unit;
  // The held line is tested first, because the dielectric title may be the very line that ended
  // the star loop. After that the search runs on to the end of the file.
  for (;;) {
    if (have_line && line.size() >= 15 && line.compare(5, 10, "Dielectric") == 0) break;
    if (!f.line(line)) {
      edit::writef(out, "(a)", " Dielectric Tensor not found");
      lrigid = false;
      return;
    }
    have_line = true;
  }
  lrigid = true;
  for (int i = 1; i <= 3; ++i) {
    f.read(epsil(i, 1), epsil(i, 2), epsil(i, 3));
  }
  // Three lines separate the tensor from the charges, and each atom's 3 x 3 block then has one
  // heading line of its own.
  f.skip();
  f.skip();
  f.skip();
  listio::writel(out, "macroscopic fields =", lrigid);
  for (int i = 1; i <= 3; ++i) edit::writef(out, "(3f10.5)", epsil(i, 1), epsil(i, 2), epsil(i, 3));
  for (int na = 1; na <= nat; ++na) {
    f.skip();
    for (int i = 1; i <= 3; ++i) {
      f.read(io::zeu(i, 1, na), io::zeu(i, 2, na), io::zeu(i, 3, na));
    }
    listio::writel(out, " na= ", na);
    for (int i = 1; i <= 3; ++i)
      edit::writef(out, "(3f10.5)", io::zeu(i, 1, na), io::zeu(i, 2, na), io::zeu(i, 3, na));
  }
}

}  // namespace sorvane
