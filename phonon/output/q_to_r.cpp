/*
 * Takes linewidth matrices given on a uniform q grid to real space, once for each of ten
 * broadenings. For every broadening, gamma_grid_to_r reads the star files through read_gamma,
 * places each q with q_grid_point and stores its matrix with trasl. When every grid point has been
 * filled exactly once, it Fourier transforms each matrix element over the mesh and writes the real
 * parts. Files are touched on the I/O process alone, and their data and read status are broadcast
 * before use, so all processes take the same branches.
 */
#include "phonon/output/q_to_r.hpp"

#include <cmath>
#include <string>

#include "fft/fft_scalar.hpp"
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
// Sizes the q dimension of the input arrays, so a star count read from a file is checked against
// it before any matrix is read.
constexpr int max_q = 48;  // the largest star of q

// Sends from the image's I/O process, and does nothing when there is no image communicator.
template <class V>
void bcast(V& v) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

}  // namespace

// Stores the Hermitian part of matrix nq at one mesh point, averaging each element with the
// conjugate of its transpose in both the Cartesian and the atom indices. This removes small
// asymmetries of the input before the transform.
void trasl(fview<cplx, 5> phid, fview<const cplx, 5> phiq, int nq, int nr1, int nr2, int nr3,
           int nat, int m1, int m2, int m3) {
  (void)nr3;
  // The first mesh index runs fastest: with nr1 = nr2 = 4, the point (2, 3, 1) gives 2 + 4 * 2 + 0
  // = 10.
  const int m = m1 + nr1 * (m2 - 1) + nr1 * nr2 * (m3 - 1);
  for (int na2 = 1; na2 <= nat; ++na2)
    for (int na1 = 1; na1 <= nat; ++na1)
      for (int j2 = 1; j2 <= 3; ++j2)
        for (int j1 = 1; j1 <= 3; ++j1)
          phid(m, j1, j2, na1, na2) =
              0.5 * (phiq(j1, j2, na1, na2, nq) + std::conj(phiq(j2, j1, na2, na1, nq)));
}

// Projects q on each lattice vector, scales by the mesh size and folds the result into 1..nr. A q
// that lies off the mesh by 1e-5 of a step or more is fatal.
std::array<int, 3> q_grid_point(std::span<const double, 3> q, fview<const double, 2> at, int nr1,
                                int nr2, int nr3, std::string_view routine) {
  const int nr[3] = {nr1, nr2, nr3};
  std::array<int, 3> m{};
  for (int i = 1; i <= 3; ++i) {
    double x = 0.0;
    for (int j = 1; j <= 3; ++j) x += q[j - 1] * at(j, i);
    x *= nr[i - 1];
    int mi = static_cast<int>(std::lround(x));
    if (std::abs(mi - x) >= 1.0e-5) errore(routine, "q not allowed", 1);
    // For nr = 4 and a projection of -0.25, x is -1, the remainder plus one is 0, and adding 4
    // gives index 4. Projections 0.5 and -0.5 both give 3, so equivalent q share one point.
    mi = mi % nr[i - 1] + 1;  // the remainder takes the sign of mi
    if (mi < 1) mi += nr[i - 1];
    m[i - 1] = mi;
  }
  return m;
}

void read_gamma(int nqs, int nat, int unit, fview<double, 2> xq, fview<cplx, 5> gam) {
  // Read on the I/O process; a failure is shared before it stops every process.
  int bad = 0, where = 0;
  if (io_roles.image_io) {
    std::string line;
    auto next = [&] { return file_units::read_line(unit, line) == 0; };
    for (int iq = 1; iq <= nqs && bad == 0; ++iq) {
      // Four lines are read for each q and only the fourth is kept in line; it carries the
      // coordinates.
      if (!(next() && next() && next() && next())) {
        bad = 3;
        break;
      }
      // The coordinates sit in three fields of 14 characters from offset 11, ending at 11 + 3 * 14
      // = 53. Padding to that length keeps substr in range on a short line.
      line.resize(std::max<std::size_t>(line.size(), 53), ' ');
      for (int i = 0; i < 3; ++i)
        if (listio::sreadl(line.substr(11 + 14 * i, 14), xq(i + 1, iq)) != 0) bad = 3;
      if (!next()) bad = 3;
      for (int na = 1; na <= nat && bad == 0; ++na)
        for (int nb = 1; nb <= nat && bad == 0; ++nb) {
          int a = 0, b = 0;
          if (!next() || listio::sreadl(line, a, b) != 0) {
            bad = 3;
            break;
          }
          // The first mismatch wins: a wrong na keeps its code and index even if nb is wrong too.
          if (a != na) bad = 1, where = na;
          if (b != nb && bad == 0) bad = 2, where = nb;
          for (int i = 1; i <= 3 && bad == 0; ++i) {
            double v[6]{};
            if (!next() || listio::sreadl(line, v[0], v[1], v[2], v[3], v[4], v[5]) != 0) bad = 3;
            for (int j = 1; j <= 3; ++j) gam(i, j, na, nb, iq) = cplx(v[2 * j - 2], v[2 * j - 1]);
          }
        }
    }
  }
  bcast(bad), bcast(where);
  if (bad == 1) errore("read_gamma", "wrong na read", where);
  if (bad == 2) errore("read_gamma", "wrong nb read", where);
  if (bad == 3) errore("read_gamma", "short or unreadable linewidth file", 1);
  // Sends only the nqs matrices just read, one q at a time, rather than the whole array sized for
  // 48.
  for (int iq = 1; iq <= nqs; ++iq) {
    fview<double, 1> q(&xq(1, iq), 3);
    fview<cplx, 4> g(&gam(1, 1, 1, 1, iq), 3, 3, nat, nat);
    bcast(q), bcast(g);
  }
}

void gamma_grid_to_r(int nfile, int nat, int nr1, int nr2, int nr3, fview<const double, 2> at,
                     const a2f_grid_texts& texts) {
  const int out = io_roles.out_unit;
  const int nn = nr1 * nr2 * nr3;
  farray<cplx, 5> gaminp(3, 3, nat, nat, max_q), gamout(nn, 3, 3, nat, nat);
  farray<double, 2> xq(3, max_q);
  farray<int, 3> nc(nr1, nr2, nr3);
  listio::writel(out, "");
  listio::writel(out, "  Preparing gamma for a2F ");
  listio::writel(out, "");
  // Broadening isig is read through unit 50 + isig and written through unit 60 + isig; both
  // numbers also appear in the file names.
  for (int isig = 1; isig <= 10; ++isig) {
    const int f = 50 + isig;
    // The fill marks and the mesh array are cleared for each broadening, otherwise the second one
    // would find every point already taken.
    nc.fill(0);
    gamout.fill(0.0);
    // Every star file overwrites these three values, so the output header carries those of the
    // last file read.
    double deg = 0.0, ef = 0.0, dosscf = 0.0;
    for (int ifile = 1; ifile <= nfile; ++ifile) {
      const std::string name =
          "elph_dir/a2Fgrid." + std::to_string(f) + "." + std::to_string(ifile);
      int ios = 0, nstar = 0, unread = 0;
      if (io_roles.image_io) {
        ios = file_units::open(f, {.file = name, .status = "old", .form = "formatted"});
        if (ios == 0) {
          if (listio::readl(f, deg, ef, dosscf) != 0 || listio::readl(f, nstar) != 0) unread = 1;
        }
      }
      bcast(ios);
      if (ios != 0) errore("gamma_grid_to_r", "problem opening file" + name, 1);
      bcast(deg), bcast(ef), bcast(dosscf), bcast(nstar), bcast(unread);
      if (unread != 0 || nstar > max_q)
        errore("gamma_grid_to_r", "a linewidth file must hold at most 48 q points: " + name, 1);
      read_gamma(nstar, nat, f, xq.view(), gaminp.view());
      if (io_roles.image_io) file_units::close(f);
      for (int n = 1; n <= nstar; ++n) {
        const auto m = q_grid_point(std::span<const double, 3>(&xq(1, n), 3), at, nr1, nr2, nr3,
                                    texts.routine);
        // Catches two q that fold to the same mesh point, which would otherwise silently replace
        // one matrix with another.
        if (nc(m[0], m[1], m[2]) == 1)
          errore(texts.routine, " nc already filled: wrong q grid or wrong nr", 1);
        nc(m[0], m[1], m[2]) = 1;
        trasl(gamout.view(), gaminp.view(), n, nr1, nr2, nr3, nat, m[0], m[1], m[2]);
      }
    }
    // Each mark is 0 or 1, so the sum equals nn only when every mesh point has its matrix. A 2 x 2
    // x 2 mesh needs a sum of 8.
    int s = 0;
    for (const int v : nc) s += v;
    if (s != nn) errore(texts.routine, " missing q-point(s)!", 1);
    listio::writel(out, "");
    edit::writef(out, "(\" Broadening = \",F10.3)", deg);
    edit::writef(out, "(5x,a,i4)", std::string(" q-space grid ok, #points = "), s);
    for (int na2 = 1; na2 <= nat; ++na2)
      for (int na1 = 1; na1 <= nat; ++na1)
        for (int j2 = 1; j2 <= 3; ++j2)
          for (int j1 = 1; j1 <= 3; ++j1) {
            // The mesh index is the first dimension of gamout, so the nn values of one element are
            // contiguous and can be transformed in place.
            std::span<cplx> g(&gamout(1, j1, j2, na1, na2), static_cast<std::size_t>(nn));
            fft_scalar::cfft3d(g, nr1, nr2, nr3, nr1, nr2, nr3, +1);
            for (cplx& v : g) v /= static_cast<double>(nn);
          }
    if (io_roles.image_io) {
      const int u = f + 10;
      const std::string name = "elph_dir/a2Fphondisp." + std::to_string(u);
      if (file_units::open(u, {.file = name, .status = "replace", .form = "formatted"}) != 0)
        errore("gamma_grid_to_r", "cannot open " + name, 1);
      listio::writel(u, deg, ef, dosscf);
      edit::writef(u, "(3i4)", nr1, nr2, nr3);
      for (int j1 = 1; j1 <= 3; ++j1)
        for (int j2 = 1; j2 <= 3; ++j2)
          for (int na1 = 1; na1 <= nat; ++na1)
            for (int na2 = 1; na2 <= nat; ++na2) {
              edit::writef(u, "(4i4)", j1, j2, na1, na2);
              // The counter follows the loops with m1 fastest, the same order as the mesh index
              // used in trasl, so the printed triple matches the value beside it.
              int m = 0;
              for (int m3 = 1; m3 <= nr3; ++m3)
                for (int m2 = 1; m2 <= nr2; ++m2)
                  for (int m1 = 1; m1 <= nr1; ++m1)
                    edit::writef(u, "(3i4,2x,1pe18.11)", m1, m2, m3,
                                 gamout(++m, j1, j2, na1, na2).real());
            }
      file_units::close(u);
    }
    // Only real parts go to the file, so the absolute imaginary parts are summed over the whole
    // array to show how much was dropped. A sum above 1e-12 gives a warning and does not stop the
    // run.
    double t = 0.0;
    for (const cplx& v : gamout) t += std::abs(v.imag());
    if (t > 1.0e-12)
      edit::writef(out, texts.imaginary_warning, t);
    else
      edit::writef(out, "(/5x,' fft-check success (sum of imaginary terms < 10^-12)')");
  }
}

}  // namespace sorvane
