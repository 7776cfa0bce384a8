/*
 * Localizes the valence states of one spin with a real orthogonal rotation and passes rotations to
 * and from the ".wannier" file; the table-based sine, cosine and arctangent stand apart from this.
 * In go_wannier the position matrices go through jacobi_localize, the rotated diagonals give the
 * centres, and the rotation is applied to evc and stored transposed in u_trans.
 * write_wannier_matrix turns one spin's u_trans round again before writing, and both readers rely
 * on its record order. The functions meet in the shared arrays evc and u_trans, which they change
 * in place.
 */
#include "gw/preparation/go_wannier.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <utility>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/matrix_wannier_gamma.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::wannier_gw {

namespace {

using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;
// At or below this magnitude a counts as zero in jacobi_localize, and the quotient -b / a is not
// formed.
constexpr double degenerate = 1.0e-14;

template <class... A>
void say(const A&... items) {
  listio::writel(6, items...);
  file_units::flush(6);
}

double functional(fview<const double, 3> z, int nv) {
  double f = 0.0;
  for (int m = 1; m <= 6; ++m)
    for (int i = 1; i <= nv; ++i) f += z(i, i, m) * z(i, i, m);
  return f;
}

// Trailing blanks would end up inside the name, so both parts are trimmed. No separator is added
// between them: tmp_dir has to end with its own.
std::string wannier_name() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + ".wannier";
}

}  // namespace

// Each pair of states is turned by a plane rotation applied to z from both sides and to r from the
// right, so after each pair the leading block of z equals transpose(r) z_start r.
farray<double, 2> jacobi_localize(fview<double, 3> z, int nv, double thr, int maxiter,
                                  std::vector<double>& functionals) {
  // At least 1 x 1, even for nv = 0. Only the diagonal is written, which relies on a new farray
  // holding zeros.
  farray<double, 2> r(std::max(nv, 1), std::max(nv, 1));
  for (int i = 1; i <= nv; ++i) r(i, i) = 1.0;
  double f = functional(z, nv);
  functionals.assign(1, f);
  if (maxiter < 1) return r;
  for (int sweep = 1;; ++sweep) {
    for (int i = 1; i < nv; ++i)
      for (int j = i + 1; j <= nv; ++j) {
        // With new i = c i + s j and new j = c j - s i, the pair's share of the functional is a
        // constant + b sin(4 theta) - a cos(4 theta). The sums run over all six matrices because
        // one angle serves them all. z(i, j, m) stands for z(j, i, m) too, so the matrices must be
        // symmetric.
        double a = 0.0, b = 0.0;
        for (int m = 1; m <= 6; ++m) {
          const double d = z(i, i, m) - z(j, j, m);
          a += z(i, j, m) * z(i, j, m) - d * d / 4.0;
          b += z(i, j, m) * d;
        }
        // The angle that maximizes B sin(4 theta) - A cos(4 theta).
        double theta;
        if (std::abs(a) > degenerate) {
          // tan(4 theta) = -b / a holds at the maximum and at the minimum alike, and atan returns
          // just one of the two.
          theta = 0.25 * std::atan(-b / a);
          // A value that is not positive marks the minimum; adding pi/4 turns 4 theta by pi and
          // flips the sign. Example: zero diagonal elements and z(i, j) = 1 in one matrix give a =
          // 1, b = 0, theta = 0 and the value -1, so theta becomes pi/4. The diagonal turns into 1
          // and -1, and the pair's share rises from 0 to 2.
          if (b * std::sin(4 * theta) - a * std::cos(4 * theta) <= 0.0) theta += pi / 4;
        } else if (std::abs(b) >= degenerate) {
          theta = pi / 4;
          if (b * 1.2246467991473532e-16 + a <= 0.0) theta = pi / 2;
        } else {
          theta = pi / 4;
        }
        const double s = std::sin(theta), c = std::cos(theta);
        // Columns i and j first, then rows i and j of the result; both passes are needed to keep z
        // symmetric. xi and xj save the old values, since the first assignment overwrites one that
        // the second needs.
        for (int m = 1; m <= 6; ++m) {
          for (int k = 1; k <= nv; ++k) {
            const double xi = z(k, i, m), xj = z(k, j, m);
            z(k, i, m) = c * xi + s * xj;
            z(k, j, m) = c * xj - s * xi;
          }
          for (int k = 1; k <= nv; ++k) {
            const double xi = z(i, k, m), xj = z(j, k, m);
            z(i, k, m) = c * xi + s * xj;
            z(j, k, m) = c * xj - s * xi;
          }
        }
        // r takes the column step alone, so its columns collect the new states in terms of the
        // starting ones.
        for (int k = 1; k <= nv; ++k) {
          const double xi = r(k, i), xj = r(k, j);
          r(k, i) = c * xi + s * xj;
          r(k, j) = c * xj - s * xi;
        }
      }
    const double f_new = functional(z, nv);
    functionals.push_back(f_new);
    say("Spread", f_new, f);
    // The comparison is strict: with thr = 0 it cannot hold, and maxiter sweeps are run. For nv
    // below 2 there are no pairs, so the value repeats and a positive thr ends the loop after one
    // sweep.
    if (std::abs(f_new - f) < thr) break;
    f = f_new;
    if (sweep + 1 > maxiter) break;
  }
  return r;
}

void go_wannier(double thr, int maxiter, int nbndv, int option, int is) {
  namespace cb = cell_base;
  const int nbnd = band_set::nbnd;
  say("Transform to real wfcs");
  if (nbndv < 0 || nbndv > nbnd) errore("go_wannier", "nbndv: illegal value", 1);
  if (!control_flags::gamma_only) errore("go_wannier", "ONLY GAMMA POINT IMPLEMENTED", 1);
  // The cell is taken as orthorhombic: only the diagonal of the lattice vectors is used.
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= nbnd; ++i) u_trans(i, j, is) = i == j ? 1.0 : 0.0;

  farray<double, 3> z(nbnd, nbnd, 6);
  matrix_wannier_gamma_big(z.view(), is, options.nset, option);
  say("Out of matrix_wannier_gamma_big");
  for (int a = 1; a <= 3; ++a) {
    // alat * at(a, a) is the cell length along a, so longer directions weigh more in the
    // functional; a length of 20 gives 20 / pi = 6.37. The real part a and the imaginary part a +
    // 3 share the factor, which keeps the phase needed for the centres.
    const double scale = cb::alat * cb::at(a, a) / pi;
    for (int m : {a, a + 3})
      for (int j = 1; j <= nbndv; ++j)
        for (int i = 1; i <= nbndv; ++i) z(i, j, m) *= scale;
  }
  say("LOCALIZING WANNIER FUNCTIONS:");
  std::vector<double> functionals;
  const farray<double, 2> r = jacobi_localize(z.view(), nbndv, thr, maxiter, functionals);

  for (int i = 1; i <= nbndv; ++i) {
    for (int a = 1; a <= 3; ++a) {
      // z has been rotated by the sweeps, so its diagonal belongs to the localized states. The
      // phase over 2 pi is the centre as a fraction of the cell: for at(a, a) = 1 a phase of pi/2
      // gives 0.25, and -pi/2 gives -0.25, moved up one cell to 0.75.
      const double angle = std::arg(cplx(z(i, i, a), z(i, i, a + 3)));
      double c = angle * cb::at(a, a) * 0.5 / pi;
      if (c < 0.0) c += cb::at(a, a);
      wannier_centers(a, i, is) = c;
    }
    say("Center Wannier:", wannier_centers(1, i, is) * cb::alat,
        wannier_centers(2, i, is) * cb::alat, wannier_centers(3, i, is) * cb::alat);
  }

  farray<double, 2> r_full(nbnd, nbnd);
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= nbnd; ++i)
      r_full(i, j) = (i <= nbndv && j <= nbndv) ? r(i, j) : (i == j ? 1.0 : 0.0);
  // Mode 0 multiplies by R_full itself, whose columns are the new states; mode 1 would apply the
  // transpose, which is the inverse rotation.
  rotate_wannier_gamma(r_full.view(), 1, 0);
  // u_trans was the identity: transpose(R_full) u_trans is transpose(R_full).
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= nbnd; ++i) u_trans(i, j, is) = r_full(j, i);
}

void rotate_wannier_gamma(fview<const double, 2> rot, int /*flag*/, int mode) {
  using wavefunctions_module::evc;
  const int nbnd = band_set::nbnd, npw = kpoint_basis::npw;
  // A process without plane waves has nothing to rotate, and BLAS does not accept a leading
  // dimension of 0.
  if (npw < 1 || nbnd < 1) return;
  // rot is real, so it acts on the real and imaginary parts separately, and two real products do
  // the work. Packing the parts into npw rows leaves out what evc may hold below row npw.
  farray<double, 2> re(npw, nbnd), im(npw, nbnd), out_re(npw, nbnd), out_im(npw, nbnd);
  for (int j = 1; j <= nbnd; ++j)
    for (int g = 1; g <= npw; ++g) {
      re(g, j) = evc(g, j).real();
      im(g, j) = evc(g, j).imag();
    }
  const auto trans = mode == 1 ? CblasTrans : CblasNoTrans;
  const int ld = static_cast<int>(rot.extent(1));
  cblas_dgemm(CblasColMajor, CblasNoTrans, trans, npw, nbnd, nbnd, 1.0, re.data(), npw, rot.data(),
              ld, 0.0, out_re.data(), npw);
  cblas_dgemm(CblasColMajor, CblasNoTrans, trans, npw, nbnd, nbnd, 1.0, im.data(), npw, rot.data(),
              ld, 0.0, out_im.data(), npw);
  for (int j = 1; j <= nbnd; ++j)
    for (int g = 1; g <= npw; ++g) evc(g, j) = cplx(out_re(g, j), out_im(g, j));
}

void rotate_wannier(fview<const cplx, 2> rot, int /*flag*/, int mode) {
  using wavefunctions_module::evc;
  const int nbnd = band_set::nbnd, npw = kpoint_basis::npw;
  if (npw < 1 || nbnd < 1) return;
  // The product reads rot and evc through raw pointers, so arrays that are too small have to be
  // stopped here.
  if (rot.extent(1) < nbnd || rot.extent(2) < nbnd)
    errore("rotate_wannier", "the rotation is smaller than the bands", 1);
  if (evc.extent(1) < npw || evc.extent(2) < nbnd)
    errore("rotate_wannier", "evc holds fewer plane waves or bands than the run", 1);
  const int ld_evc = static_cast<int>(evc.extent(1)), ld_rot = static_cast<int>(rot.extent(1));
  farray<cplx, 2> out(npw, nbnd);
  // CBLAS takes complex scalars by address, hence the named constants. CblasTrans does not
  // conjugate, so for a complex rot mode 1 is in general not the inverse of mode 0.
  const cplx one(1.0, 0.0), zero(0.0, 0.0);
  cblas_zgemm(CblasColMajor, CblasNoTrans, mode == 1 ? CblasTrans : CblasNoTrans, npw, nbnd, nbnd,
              &one, evc.data(), ld_evc, rot.data(), ld_rot, &zero, out.data(), npw);
  for (int j = 1; j <= nbnd; ++j)
    for (int g = 1; g <= npw; ++g) evc(g, j) = out(g, j);
}

namespace {

// The coarse and fine steps of the tables, checked.
struct trig_steps {
  int n = 0, m = 0;
  double coarse = 0.0, fine = 0.0;
};
trig_steps steps_of(const trig_tables& t, const char* routine) {
  const std::size_t nc = t.sin_coarse.size(), nf = t.sin_fine.size();
  if (nc < 2 || t.cos_coarse.size() != nc || nf < 2 || t.cos_fine.size() != nf)
    errore(routine,
           "the sine and cosine tables need n + 1 coarse and m + 1 fine entries, n, m >= 1", 1);
  trig_steps s;
  // n and m count intervals, one less than the entries: 91 coarse and 11 fine entries give n = 90
  // and m = 10, that is steps of 1 and 0.1 degrees.
  s.n = static_cast<int>(nc) - 1;
  s.m = static_cast<int>(nf) - 1;
  s.coarse = 0.5 * pi / s.n;
  s.fine = s.coarse / s.m;
  return s;
}

// The table entries of an angle a in [0, pi/2]: a = k h + l d + r with |r| <= d/2.
std::pair<int, int> table_point(double a, const trig_steps& s) {
  // k is rounded down and l to the nearest step. With steps of 1 and 0.1 degrees, 30.27 gives k =
  // 30 and l = 3, which stands for 30.3; 30.97 gives l = 10, which is why the fine tables need the
  // entry m. The clamps catch rounding at the ends of the range.
  const int k = std::clamp(static_cast<int>(std::floor(a / s.coarse)), 0, s.n);
  const int l = std::clamp(static_cast<int>(std::lround((a - k * s.coarse) / s.fine)), 0, s.m);
  return {k, l};
}

// x folded into [0, 2 pi).
double turn(double x) {
  // fmod keeps the sign of x, so a negative remainder is moved up one turn.
  double a = std::fmod(x, 2.0 * pi);
  if (a < 0.0) a += 2.0 * pi;
  // A tiny negative remainder such as -1e-20 plus 2 pi rounds to 2 pi itself, the same angle as 0.
  return a >= 2.0 * pi ? 0.0 : a;
}

}  // namespace

double fast_sin(double x, const trig_tables& t) {
  const trig_steps s = steps_of(t, "fast_sin");
  // This has to come before the folding, because a NaN angle would reach the conversion to a table
  // index, which is undefined.
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
  double a = turn(x), sign = 1.0;
  if (a >= pi) {  // sin(a) = -sin(a - pi)
    a -= pi;
    sign = -1.0;
  }
  if (a > 0.5 * pi) a = pi - a;  // sin(a) = sin(pi - a)
  // 210 degrees arrives here as 30 with sign -1, giving -0.5.
  const auto [k, l] = table_point(a, s);
  return sign * (t.sin_coarse[k] * t.cos_fine[l] + t.cos_coarse[k] * t.sin_fine[l]);
}

double fast_cos(double x, const trig_tables& t) {
  const trig_steps s = steps_of(t, "fast_cos");
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
  double a = turn(x), sign = 1.0;
  // This fold keeps the sign, the next one flips it: 240 degrees becomes 120, then 60 with sign
  // -1, giving -0.5.
  if (a > pi) a = 2.0 * pi - a;  // cos(a) = cos(2 pi - a)
  if (a > 0.5 * pi) {            // cos(a) = -cos(pi - a)
    a = pi - a;
    sign = -1.0;
  }
  const auto [k, l] = table_point(a, s);
  return sign * (t.cos_coarse[k] * t.cos_fine[l] - t.sin_coarse[k] * t.sin_fine[l]);
}

double fast_atan(double x, const trig_tables& t) {
  // Called for its checks alone, so that bad tables are reported under this function's name.
  steps_of(t, "fast_atan");
  if (std::isnan(x)) return x;
  const double y = std::abs(x);
  // sin(a) - y cos(a) does not decrease on [0, pi/2]; its sign change is atan(y).
  double lo = 0.0, hi = 0.5 * pi;
  for (int step = 0; step < 20; ++step) {
    const double mid = 0.5 * (lo + hi);
    // A difference instead of a quotient avoids dividing by a cosine near 0. An infinite y gives
    // minus infinity wherever fast_cos is positive, so lo climbs towards pi/2.
    if (fast_sin(mid, t) - y * fast_cos(mid, t) > 0.0)
      hi = mid;
    else
      lo = mid;
  }
  // hi stays above 0, so x = 0 gives a small angle and not exactly 0.
  return std::copysign(0.5 * (lo + hi), x);
}

void write_wannier_matrix(fview<double, 2> e_xc, fview<const double, 2> e_h, int is) {
  const int nbnd = band_set::nbnd, nspin = spin_layout::nspin;
  constexpr const char* routine = "write_wannier_matrix";
  // Conjugate transpose in place: both elements are read before either is written, and i = j is
  // included so that the diagonal is conjugated too. After go_wannier this turns transpose(R_full)
  // into R_full. A second call for the same spin undoes the first.
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= j; ++i) {
      const cplx a = u_trans(i, j, is), b = u_trans(j, i, is);
      u_trans(i, j, is) = std::conj(b);
      u_trans(j, i, is) = std::conj(a);
    }
  // The quasi-particle energies of an earlier run replace the first states' energies.
  const bool sc = options.l_selfconsistent;
  if (sc && n_gw_energies > nbnd)
    errore(routine,
           "\"bands.dat\" holds " + std::to_string(n_gw_energies) + " energies, more than the " +
               std::to_string(nbnd) + " bands",
           1);
  const std::string name = wannier_name();
  const int unit = open_sequential(routine, name);
  // ios keeps the first failure and skips the writes after it, so the single message at the end
  // covers them all.
  int ios = file_units::write_items(unit, nspin);
  if (!ios) ios = file_units::write_items(unit, nbnd);
  farray<double, 1> values(nbnd), column_re(nbnd);
  farray<cplx, 1> column(nbnd);
  for (int s = 1; s <= nspin && !ios; ++s) {
    ios = file_units::write_items(unit, options.num_nbndv(s));
    // With 6 earlier energies and nbnd = 10, states 1 to 6 take ene_gw and states 7 to 10 take et
    // plus gw_tail_shift. ene_gw has no spin index, so both spins get the same leading values.
    for (int i = 1; i <= nbnd; ++i)
      values(i) = !sc                  ? band_set::et(i, s)
                  : i <= n_gw_energies ? ene_gw(i)
                                       : band_set::et(i, s) + gw_tail_shift;
    if (!ios) ios = file_units::write_items(unit, values);
    // This must precede the copy into values, or the zeros would not reach the file.
    if (sc)
      for (int i = 1; i <= nbnd; ++i) e_xc(i, s) = 0.0;
    for (int i = 1; i <= nbnd; ++i) values(i) = e_xc(i, s);
    if (!ios) ios = file_units::write_items(unit, values);
    for (int i = 1; i <= nbnd; ++i) values(i) = e_h(i, s);
    if (!ios) ios = file_units::write_items(unit, values);
    for (int j = 1; j <= nbnd && !ios; ++j) {
      for (int i = 1; i <= nbnd; ++i) column(i) = u_trans(i, j, s);
      ios = file_units::write_items(unit, column);
    }
  }
  if (ios) errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(ios), 1);
  file_units::close(unit);
}

// The I/O process reads and the whole image joins the broadcast of each column, so nspin and nbnd
// have to agree between processes. Columns are stored as written: u_trans then has the new states
// in its columns, not in its rows as go_wannier leaves it.
void read_wannier_matrix() {
  const int nbnd = band_set::nbnd, nspin = spin_layout::nspin;
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  constexpr const char* routine = "read_wannier_matrix";
  const std::string name = wannier_name();
  int unit = -1;
  auto check = [&](int ios) {
    if (ios)
      errore(routine, "error reading \"" + name + "\": " + file_units::iostat_message(ios), 1);
  };
  if (io_roles.image_io) {
    unit = find_free_unit();
    file_units::open_spec spec;
    spec.file = name;
    spec.form = "unformatted";
    spec.status = "old";
    spec.action = "read";
    if (const int ios = file_units::open(unit, spec))
      errore(routine, "cannot open \"" + name + "\": " + file_units::iostat_message(ios), 1);
    int n = 0;
    check(file_units::read_items(unit, n));
    check(file_units::read_items(unit, n));
    if (n != nbnd)
      errore(
          routine,
          "\"" + name + "\" holds " + std::to_string(n) + " bands, the run " + std::to_string(nbnd),
          1);
  }
  farray<double, 1> values(nbnd);
  farray<cplx, 1> column(nbnd);
  for (int s = 1; s <= nspin; ++s) {
    if (io_roles.image_io) {
      // The valence count and the three energy records are read just to reach the rotation.
      int nv = 0;
      check(file_units::read_items(unit, nv));
      for (int k = 0; k < 3; ++k) check(file_units::read_items(unit, values));
    }
    for (int j = 1; j <= nbnd; ++j) {
      if (io_roles.image_io) check(file_units::read_items(unit, column));
      mp::mp_bcast(column, root, comm);
      for (int i = 1; i <= nbnd; ++i) u_trans(i, j, s) = column(i);
    }
  }
  if (io_roles.image_io) file_units::close(unit);
}

wannier_file read_wannier_file(const std::string& path, bool checked) {
  constexpr const char* routine = "read_wannier_file";
  wannier_file w;
  checked_file in(path, routine);
  in.read(w.nspin);
  in.read(w.nbnd);
  if (w.nspin != 1 && w.nspin != 2)
    errore(routine, "\"" + path + "\": nspin " + std::to_string(w.nspin), 1);
  if (w.nbnd < (checked ? 1 : 0))
    errore(routine, "\"" + path + "\": nbnd " + std::to_string(w.nbnd), 1);
  // per spin three energy records and nbnd columns of the rotation
  checked_reads::check_in_file(routine, path, "nbnd", w.nbnd,
                               checked_reads::bytes_of({w.nspin, w.nbnd, w.nbnd + 2LL}, 8));
  const int n = w.nbnd;
  for (int s = 1; s <= w.nspin; ++s) {
    wannier_file::spin sp;
    in.read(sp.nbndv);
    // The names follow the order of the pointers in the loop below, which is the order of the
    // records.
    const char* const fields[] = {"energies", "exchange-correlation energies", "Hartree energies"};
    int field = 0;
    for (auto* v : {&sp.energies, &sp.e_xc, &sp.e_h}) {
      v->resize(n);
      in.read(*v);
      // k is the zero-based index of the first value that is not finite, hence k + 1 in the
      // message; -1 stands for an unchecked read.
      if (const long k = checked ? checked_reads::first_non_finite(*v) : -1; k >= 0)
        errore(routine,
               checked_reads::not_finite(
                   path, fields[field],
                   "state " + std::to_string(k + 1) + " of spin " + std::to_string(s)),
               1);
      ++field;
    }
    sp.u = farray<cplx, 2>(n, n);
    farray<cplx, 1> column(n);
    for (int j = 1; j <= n; ++j) {
      in.read(column);
      if (checked &&
          checked_reads::first_non_finite(std::span<const cplx>(column.data(), column.size())) >= 0)
        errore(routine,
               checked_reads::not_finite(
                   path, "the rotation",
                   "column " + std::to_string(j) + " of spin " + std::to_string(s)),
               1);
      for (int i = 1; i <= n; ++i) sp.u(i, j) = column(i);
    }
    w.spins.push_back(std::move(sp));
  }
  if (checked) in.close_at_end("the last spin");
  // The calls above make 2 + nspin (4 + nbnd) reads: 30 for two spins and 10 bands.
  w.records = in.records;
  return w;
}

}  // namespace sorvane::wannier_gw
