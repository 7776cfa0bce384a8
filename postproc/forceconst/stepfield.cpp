// stepfield: finite-field dielectric, effective-charge and Raman tensors.
#include "postproc/forceconst/stepfield.hpp"

#include <cmath>
#include <cstdlib>

#include "input/parser.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/forceconst/fd_report.hpp"
#include "postproc/forceconst/fd_symmetry.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symme.hpp"

namespace sorvane::forceconst {

namespace {

constexpr double fourpi = 12.566370614359172, twopi = 6.283185307179586;
// The electron charge in Rydberg atomic units, where e^2 = 2.
constexpr double sqrt2 = 1.4142135623730951;
constexpr int iumodes = 8;

void stars(std::string_view title) {
  const int out = io_roles.out_unit;
  edit::writef(out, "(a)", std::string(50, '*'));
  edit::writef(out, "(a)", std::string(title));
  edit::writef(out, "(a)", std::string(50, '*'));
}

// Collective over the image: each of its processes has to reach the call, with the I/O process
// supplying the value.
template <class T>
void bcast(T& v) {
  mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

// n reads of three reals from unit 5 on the I/O process into dst (3 n values), sent to all.
void read_triples(double* dst, long n, std::string_view card) {
  int ios = 0;
  // Only the I/O process reads, and it stops at the first failure. The status is sent before it is
  // tested, so all processes fail together instead of some waiting in the next broadcast.
  if (io_roles.image_io)
    for (long k = 0; k < n && ios == 0; ++k)
      ios = listio::readl(5, dst[3 * k], dst[3 * k + 1], dst[3 * k + 2]);
  bcast(ios);
  if (ios != 0) errore("stepfield", "reading the data of card " + std::string(card), 1);
  // The raw destination is passed through an array that mp_bcast accepts. Outside the I/O process
  // the values copied in are placeholders that the broadcast replaces.
  farray<double, 1> buf(3 * n);
  for (long k = 0; k < 3 * n; ++k) buf(k + 1) = dst[k];
  bcast(buf);
  for (long k = 0; k < 3 * n; ++k) dst[k] = buf(k + 1);
}

// One 3x3 block per atom and displacement direction c, with the two field indices as row and
// column. The format has to take three reals.
void print_raman(int nat, const farray<double, 4>& r, std::string_view fmt, double factor) {
  const int out = io_roles.out_unit;
  for (int a = 1; a <= nat; ++a) {
    for (int c = 1; c <= 3; ++c) {
      edit::writef(out, "(5x,\"atom # \",i4,\"    pol.\",i3)", a, c);
      for (int i = 1; i <= 3; ++i)
        edit::writef(out, fmt, factor * r(i, 1, c, a), factor * r(i, 2, c, a),
                     factor * r(i, 3, c, a));
    }
    edit::writef(out, "(a)", std::string("  "));
  }
}

// Input order is the zero-field dipole, then for each field set three dipole vectors, one per
// field direction. All processes take part in the reads and compute the tensor; just the I/O
// process prints it.
void dielectric_card(const stepfield_inputs& in) {
  if (io_roles.image_io) stars("Dielectric tensor");
  if (in.npol_eps < 1) errore("stepfield", "npol_eps must be at least 1", 1);
  // The zero-field line is read even for npol_eps = 2, where the central difference does not use
  // it.
  std::array<double, 3> p0{};
  read_triples(p0.data(), 1, "DIELECTRIC_TENSOR");
  farray<double, 3> p(3, 3, in.npol_eps);
  read_triples(p.data(), 3L * in.npol_eps, "DIELECTRIC_TENSOR");
  farray<double, 2> eps = dielectric_tensor(p0, p, in.npol_eps, in.de_eps, cell_base::omega);
  if (!io_roles.image_io) return;
  for (int d = 1; d <= 3; ++d)
    edit::writef(io_roles.out_unit, "(3f10.4)", eps(d, 1), eps(d, 2), eps(d, 3));
}

// Reads the zero-field forces, then the forces with atoms running fastest, field direction next
// and field set last. That order is the memory order of f, so the file fills it directly.
void born_card(const stepfield_inputs& in) {
  const int nat = ions_base::nat;
  if (io_roles.image_io) stars("Born effective charges");
  if (in.npol_zeu < 1) errore("stepfield", "npol_zeu must be at least 1", 1);
  farray<double, 2> f0(3, nat);
  read_triples(f0.data(), nat, "BORN_CHARGES");
  farray<double, 4> f(3, nat, 3, in.npol_zeu);
  read_triples(f.data(), 3L * nat * in.npol_zeu, "BORN_CHARGES");
  farray<double, 3> z = born_charges(nat, f0, f, in.npol_zeu, in.de_zeu);
  if (!io_roles.image_io) return;
  const int out = io_roles.out_unit;
  for (int a = 1; a <= nat; ++a) {
    edit::writef(out, "(a,2x,i5)", std::string("atom "), a);
    for (int d = 1; d <= 3; ++d) edit::writef(out, "(3f14.8)", z(d, 1, a), z(d, 2, a), z(d, 3, a));
  }
}

// Reads zero-field, single-axis and two-axis forces, prints the Raman tensor and, when a mode file
// is named, contracts it with the mode displacements.
void raman_card(const stepfield_inputs& in) {
  namespace ib = ions_base;
  const int nat = ib::nat;
  // The five-point formula needs four fields per axis besides zero, the three-point formula two.
  const int need1 = in.lpuma ? 4 : 2;
  // With verbose the unsymmetrised block comes first, under its own title.
  if (io_roles.image_io) stars(in.verbose ? "unsymmetrized Raman tensor" : "Raman tensor (A^2)");
  // raman_tensor indexes fixed field sets, so other counts would read beyond the arrays; they are
  // refused before any data is read.
  if (in.ndiag != 3 || in.noffd != 3 || in.npol1 != need1 || in.npol_rm != 4)
    errore("stepfield",
           "the Raman card needs ndiag = noffd = 3, npol_rm = 4 and npol1 = 2 (4 with lpuma)", 1);
  farray<double, 2> f0(3, nat);
  read_triples(f0.data(), nat, "RAMAN_TENSOR");
  farray<double, 4> g(3, nat, in.npol1, 3), hp(3, nat, in.npol_rm, 3);
  read_triples(g.data(), 3L * nat * in.npol1, "RAMAN_TENSOR");
  read_triples(hp.data(), 3L * nat * in.npol_rm, "RAMAN_TENSOR");
  farray<double, 4> r = raman_tensor(nat, f0, g, hp, in.lpuma, in.de_raman, cell_base::omega,
                                     in.verbose && io_roles.image_io);
  const int out = io_roles.out_unit;
  if (io_roles.image_io) {
    if (in.verbose) stars("Raman tensor (A^2)");
    print_raman(nat, r, "(3e24.12)", 1.0);
  }
  // All processes hold the same broadcast name, so they leave together and none is left waiting in
  // the status broadcast below.
  if (trim_trailing(in.filemodes).empty()) return;
  // Mode tensors: displacements of every mode divided by sqrt(mass).
  const int nmod = 3 * nat;
  farray<double, 3> u(3, nat, nmod);
  int ios = 0;
  std::string why;
  if (io_roles.image_io) {
    stars("Raman alpha tensor");
    const std::string name(trim_trailing(in.filemodes));
    // A missing file is created empty here, and its first read fails.
    ios = file_units::open(iumodes, {.file = name, .form = "formatted"});
    // Four heading lines are skipped, then each mode has one line of its own followed by nat
    // displacement lines.
    std::string line;
    for (int k = 0; k < 4 && ios == 0; ++k) ios = edit::readf(iumodes, "(a)", line);
    for (int m = 1; m <= nmod && ios == 0; ++m) {
      ios = edit::readf(iumodes, "(a)", line);
      for (int a = 1; a <= nat && ios == 0; ++a) {
        double re[3], im[3];
        // The columns alternate real and imaginary parts; only the real parts enter u.
        ios = edit::readf(iumodes, "(1x,1x,3 (f10.6,1x,f10.6,3x),1x)", re[0], im[0], re[1], im[1],
                          re[2], im[2]);
        for (int c = 0; c < 3; ++c) u(c + 1, a, m) = re[c] / std::sqrt(ib::amass[ib::ityp(a) - 1]);
      }
    }
    file_units::close(iumodes);
  }
  // The status is known just where the file was read, so it is shared before the test to stop all
  // processes alike.
  bcast(ios);
  if (ios != 0)
    errore("stepfield", "reading the mode file " + std::string(trim_trailing(in.filemodes)), 1);
  if (!io_roles.image_io) return;
  edit::writef(out, "()");
  const double so = std::sqrt(cell_base::omega);
  for (int m = 1; m <= nmod; ++m) {
    listio::writel(out, m);
    for (int i = 1; i <= 3; ++i) {
      double row[3] = {0, 0, 0};
      // Contracts the tensor with the mode: each element sums r * u over all atoms and
      // displacement components, scaled by the square root of the cell volume.
      for (int j = 1; j <= 3; ++j)
        for (int a = 1; a <= nat; ++a)
          for (int c = 1; c <= 3; ++c) row[j - 1] += so * r(i, j, c, a) * u(c, a, m);
      edit::writef(out, "(3f12.6)", row[0], row[1], row[2]);
    }
  }
}

}  // namespace

// Projects each of the three indices on the direct lattice vectors. The result collects in w
// because every output element needs all 27 original ones.
void cart_to_crys_mat3(fview<double, 3> t) {
  using cell_base::at;
  double w[3][3][3] = {};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 3; ++k)
        for (int l = 1; l <= 3; ++l)
          for (int m = 1; m <= 3; ++m)
            for (int n = 1; n <= 3; ++n)
              w[i - 1][j - 1][k - 1] += t(l, m, n) * at(l, i) * at(m, j) * at(n, k);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 3; ++k) t(i, j, k) = w[i - 1][j - 1][k - 1];
}

// Differentiates the dipole with respect to the field, adds the unit tensor and symmetrises. p0
// comes by value, so zeroing its small components leaves the caller's copy alone. The field e and
// the volume omega must not be zero.
farray<double, 2> dielectric_tensor(std::array<double, 3> p0, const farray<double, 3>& p, int npol,
                                    double e, double omega) {
  for (double& x : p0)
    if (std::abs(x) < dipole_zero) x = 0.0;
  farray<double, 2> eps(3, 3);
  for (int d = 1; d <= 3; ++d)
    for (int c = 1; c <= 3; ++c) {
      // Two field sets give a central difference over 2e, which turns 4 pi into 2 pi; any other
      // count uses set 1 against zero field. For a dipole difference of 0.1, e = 0.001 and omega =
      // 100, the central form gives 6.283, and 7.283 on the diagonal.
      eps(d, c) = npol == 2 ? (p(c, d, 1) - p(c, d, 2)) * twopi / (e * omega)
                            : (p(c, d, 1) - p0[c - 1]) * fourpi / (e * omega);
      if (c == d) eps(d, c) += 1.0;
    }
  symme::symmatrix(eps.view());
  return eps;
}

// Charges are force changes per unit field, indexed by field direction, force component and atom.
// As for the dielectric tensor, npol = 2 selects the central difference and other counts the
// one-sided one.
farray<double, 3> born_charges(int nat, const farray<double, 2>& f0, const farray<double, 4>& f,
                               int npol, double e) {
  farray<double, 3> z(3, 3, nat);
  for (int a = 1; a <= nat; ++a)
    for (int d = 1; d <= 3; ++d)
      for (int c = 1; c <= 3; ++c)
        z(d, c, a) = npol == 2 ? 0.5 * (f(c, a, d, 1) - f(c, a, d, 2)) / (e * sqrt2)
                               : (f(c, a, d, 1) - f0(c, a)) / (e * sqrt2);
  for (int d = 1; d <= 3; ++d)
    for (int c = 1; c <= 3; ++c) {
      // Enforces the acoustic sum rule: the charges of all atoms must add up to zero for each pair
      // of directions. For two atoms with 2.1 and -1.9 the mean is 0.1, leaving 2.0 and -2.0.
      double mean = 0.0;
      for (int a = 1; a <= nat; ++a) mean += z(d, c, a);
      mean /= nat;
      for (int a = 1; a <= nat; ++a) z(d, c, a) -= mean;
    }
  symme::symtensor(nat, z.view());
  return z;
}

// Takes second derivatives of the forces with respect to the field, then symmetrises and converts
// units. The diagonal elements have to come first, because the lpuma form of the off-diagonal ones
// subtracts them.
farray<double, 4> raman_tensor(int nat, const farray<double, 2>& f0, const farray<double, 4>& g,
                               const farray<double, 4>& hp, bool lpuma, double h, double omega,
                               bool verbose) {
  farray<double, 4> r(3, 3, 3, nat);
  r.fill(0.0);
  const double h2 = h * h;
  for (int a = 1; a <= nat; ++a)
    for (int c = 1; c <= 3; ++c)
      for (int d = 1; d <= 3; ++d)
        r(d, d, c, a) = lpuma ? (16 * g(c, a, 2, d) + 16 * g(c, a, 3, d) - 30 * f0(c, a) -
                                 g(c, a, 1, d) - g(c, a, 4, d)) /
                                    (12 * h2)
                              : (g(c, a, 1, d) - 2 * f0(c, a) + g(c, a, 2, d)) / h2;
  // Field pairs in input order: (1, 2), (1, 3), (2, 3).
  const int pi[3] = {1, 1, 2}, pj[3] = {2, 3, 3};
  for (int p = 1; p <= 3; ++p) {
    const int i = pi[p - 1], j = pj[p - 1];
    for (int a = 1; a <= nat; ++a)
      for (int c = 1; c <= 3; ++c) {
        // With lpuma the field moves along both axes at once, so its second derivative is r_ii +
        // r_jj + 2 r_ij. For r_ii = 2, r_jj = 0 and a derivative of 4, r_ij = 2 - 1 - 0 = 1.
        // Otherwise the four sets form a mixed difference: sets 1 and 2 have both fields of equal
        // sign, sets 3 and 4 of opposite sign.
        const double v =
            lpuma ? 0.5 *
                            (16 * hp(c, a, 2, p) + 16 * hp(c, a, 3, p) - 30 * f0(c, a) -
                             hp(c, a, 1, p) - hp(c, a, 4, p)) /
                            (12 * h2) -
                        0.5 * r(i, i, c, a) - 0.5 * r(j, j, c, a)
                  : (hp(c, a, 1, p) + hp(c, a, 2, p) - hp(c, a, 3, p) - hp(c, a, 4, p)) / (4 * h2);
        r(i, j, c, a) = v;
        r(j, i, c, a) = v;
      }
  }
  for (double& x : r) x /= omega;
  // Multiplying by omega undoes the division above, so this block shows the raw derivatives,
  // without the conversion to square angstrom applied at the end.
  if (verbose) print_raman(nat, r, "(3f12.6)", omega);
  // Each atom's 27 elements are contiguous, so the conversion works in place; symtensor3 then
  // receives the tensor in crystal axes.
  for (int a = 1; a <= nat; ++a) cart_to_crys_mat3(fview<double, 3>(&r(1, 1, 1, a), 3, 3, 3));
  symme::symtensor3(nat, r.view());
  for (double& x : r) x *= omega * bohr2_angs2;
  return r;
}

// Handles cards in any order until the input ends. Each card routine consumes its own data lines,
// so the next line read is the following card. Those routines broadcast, so all processes have to
// take the same branch.
void stepfield_cards(const stepfield_inputs& in) {
  std::string line(256, ' ');
  for (;;) {
    bool eof = false;
    parser::read_line(line, {.end_of_file = &eof});
    if (eof) return;
    std::string_view t = trim_trailing(line);
    // The comment marks count only in the first column, since just trailing blanks were trimmed.
    if (t.empty() || t[0] == '!' || t[0] == '#') continue;
    std::string up(t);
    for (char& ch : up) ch = capital(ch);
    const std::size_t b = up.find_first_not_of(" \t,");
    // The card name is the first word between blanks, tabs or commas, so "born_charges, x" yields
    // BORN_CHARGES. If no separator follows, the length passed is larger than the rest of the
    // string and substr stops at its end.
    std::string word = b == std::string::npos ? "" : up.substr(b, up.find_first_of(" \t,", b) - b);
    if (word.size() > 80) word.resize(80);
    if (word == "DIELECTRIC_TENSOR")
      dielectric_card(in);
    else if (word == "BORN_CHARGES")
      born_card(in);
    else if (word == "RAMAN_TENSOR")
      raman_card(in);
    else if (io_roles.image_io)
      edit::writef(io_roles.out_unit, "(A)", "Warning: card " + up + " ignored");
  }
}

// The namelist comes first on unit 5 and the cards follow it, so the saved run is loaded between
// the two: the cards need its atom count, volume and symmetry.
void stepfield_main() {
  mp_global::mp_startup();
  environment::environment_start("STEPFIELD");
  stepfield_inputs in;
  // The preset prefix stays in force when the namelist does not give one.
  in.prefix = std::string(trim_trailing(io_files::prefix));
  int ios = 0;
  if (io_roles.image_io) {
    namelist::group g("inputfd");
    g.add("prefix", in.prefix)
        .add("npol_eps", in.npol_eps)
        .add("npol_zeu", in.npol_zeu)
        .add("npol1", in.npol1)
        .add("npol_rm", in.npol_rm)
        .add("ndiag", in.ndiag)
        .add("noffd", in.noffd)
        .add("lpuma", in.lpuma)
        .add("de_raman", in.de_raman)
        .add("de_eps", in.de_eps)
        .add("de_zeu", in.de_zeu)
        .add("filemodes", in.filemodes)
        .add("nmod", in.nmod)
        .add("verbose", in.verbose);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5X,A)", r.message);
  }
  bcast(ios);
  if (ios != 0) errore("STEPFIELD", "reading inputfd namelist", std::abs(ios));
  bcast(in.prefix), bcast(in.npol_eps), bcast(in.npol_zeu), bcast(in.npol1), bcast(in.npol_rm);
  bcast(in.ndiag), bcast(in.noffd), bcast(in.lpuma), bcast(in.de_raman), bcast(in.de_eps);
  bcast(in.de_zeu), bcast(in.filemodes), bcast(in.nmod), bcast(in.verbose);
  // The prefix has to be in place before read_file, which loads the run.
  io_files::prefix = fixed_text(std::string(trim_trailing(in.prefix)), io_files::name_length);
  read_file();
  if (io_roles.image_io) {
    print_loaded_run("    ecutwfc= ", true, "Atomic coordiantes", bohr_radius_angs_float);
    if (in.verbose) print_symmetry_operations();
  }
  stepfield_cards(in);
  stop_pp();
}

}  // namespace sorvane::forceconst
