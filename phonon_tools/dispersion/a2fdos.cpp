// Linewidths of the phonon modes from the real-space linewidth matrices, the Eliashberg function
// alpha^2 F and the coupling constant lambda.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "numeric/hpsort.hpp"
#include "phonon/elph/elphsum.hpp"
#include "phonon_tools/dispersion/phonon_dos.hpp"
#include "phonon_tools/forceconst/asr.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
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
constexpr double pi = std::numbers::pi;
constexpr double ry_thz = ry_to_ghz / 1000.0;  // THz per Ry, as the GHz factor gives it
// The same threshold is used for dividing by the frequency in dos_gam and for clearing linewidths
// in a2fdos.
constexpr double w_zero = 1.0e-7;              // Ry: modes at or below carry no coupling

// Does nothing when there is no image communicator; otherwise it is collective, so the processes
// of the image must reach it in the same order.
template <class V>
void bcast(V& v) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

}  // namespace

// Only the I/O process reads. It records a failure in a code and carries on to the broadcast, so
// that the whole image raises the same error instead of the others waiting for data that never
// comes. The unit must already be open and positioned after its header record.
void readfg(int unit, int nr1, int nr2, int nr3, int nat, fview<double, 7> gam) {
  const bool io = io_roles.image_io;
  // 0 fine, 1 grid, 2 labels out of order, 3 short or unreadable
  int bad = 0;
  int got[4]{}, want[4]{};
  if (io) {
    int n1 = 0, n2 = 0, n3 = 0;
    if (listio::readl(unit, n1, n2, n3) != 0) bad = 3;
    if (bad == 0 && (n1 != nr1 || n2 != nr2 || n3 != nr3)) bad = 1;
    for (int i = 1; i <= 3 && bad == 0; ++i)
      for (int j = 1; j <= 3 && bad == 0; ++j)
        for (int na = 1; na <= nat && bad == 0; ++na)
          for (int nb = 1; nb <= nat && bad == 0; ++nb) {
            if (listio::readl(unit, got[0], got[1], got[2], got[3]) != 0) {
              bad = 3;
              break;
            }
            // Blocks are expected with nb running fastest, then na, j and i; a label that differs
            // means the values would go to the wrong atoms or directions.
            want[0] = i, want[1] = j, want[2] = na, want[3] = nb;
            if (!std::equal(got, got + 4, want)) {
              bad = 2;
              listio::writel(io_roles.out_unit, i, j, na, nb, "  <>  ", got[0], got[1], got[2],
                             got[3]);
              break;
            }
            for (int m3 = 1; m3 <= nr3 && bad == 0; ++m3)
              for (int m2 = 1; m2 <= nr2 && bad == 0; ++m2)
                for (int m1 = 1; m1 <= nr1; ++m1) {
                  // The grid labels are read only to get past them; values are stored by loop
                  // position, with m1 fastest.
                  int k1 = 0, k2 = 0, k3 = 0;
                  if (listio::readl(unit, k1, k2, k3, gam(m1, m2, m3, i, j, na, nb)) != 0) {
                    bad = 3;
                    break;
                  }
                }
          }
    // Closes the unit that a2fdos opened, so a file can be read through here only once per
    // opening.
    file_units::close(unit);
  }
  bcast(bad);
  if (bad == 1) errore("readfg", "inconsistent nr1, nr2, nr3 read", 1);
  if (bad == 2) errore("readfG", "error in reading", 1);
  if (bad == 3) errore("readfg", "short or unreadable linewidth file", 1);
  bcast(gam);
}

// Interpolates the real-space linewidths to q with the same routine as the force constants. The
// flags are cleared on a copy, so the caller's descriptor keeps its settings.
void setgam(std::span<const double, 3> q, fview<cplx, 4> gam, fview<cplx, 4> gam_blk,
            const supercell_fc& s) {
  supercell_fc g = s;
  g.has_zeu = false;
  g.na_ifc = false;
  setupmat(q, gam, gam_blk, g);
}

// Linear tetrahedron integral of gamma/w over the surface where branch j has energy e. In each
// tetrahedron g is the density of states at e and p1 to p4 share it among the corners; in all
// three energy ranges the four weights add up to 1.
double dos_gam(int /*nmodes*/, int j, int ntetra, fview<const int, 2> tetra,
               fview<const double, 2> gamma, fview<const double, 2> w, double e) {
  double sum = 0.0;
  double ev[4], gv[4];
  int order[4];
  fview<double, 1> ce(ev, 4);
  fview<int, 1> co(order, 4);
  for (int nt = 1; nt <= ntetra; ++nt) {
    for (int i = 1; i <= 4; ++i) ce(i) = w(j, tetra(i, nt));
    co(1) = 0;
    // Sorts the corner energies in ascending order and returns the permutation in co, which is
    // needed to pick the matching gamma values.
    hpsort(4, ce, co);
    for (int i = 1; i <= 4; ++i) {
      const int k = tetra(co(i), nt);
      // Modes at or below the threshold, including negative frequencies, count as zero, which also
      // avoids a division by zero.
      gv[i - 1] = w(j, k) > w_zero ? gamma(j, k) / w(j, k) : 0.0;
    }
    const double e1 = ev[0], e2 = ev[1], e3 = ev[2], e4 = ev[3];
    double p1 = 0.0, p2 = 0.0, p3 = 0.0, p4 = 0.0, g = 0.0;
    // The comparisons are strict, so an energy equal to a corner gets nothing from this
    // tetrahedron, and the denominators of the chosen branch cannot vanish. With corners 0, 1, 2,
    // 4 and e = 3: a = 1/4, b = 1/3, c = 1/2, so g = 0.125 and p4 is about 0.639.
    if (e < e4 && e > e3) {
      const double a = (e - e4) / (e1 - e4), b = (e - e4) / (e2 - e4), c = (e - e4) / (e3 - e4);
      p1 = a / 3.0, p2 = b / 3.0, p3 = c / 3.0, p4 = (3.0 - a - b - c) / 3.0;
      g = 3.0 * a * b * c / (e4 - e);
    } else if (e < e3 && e > e2) {
      const double x = (e - e3) / (e2 - e3), y = (e - e3) / (e1 - e3), u = (e - e4) / (e2 - e4),
                   v = (e - e4) / (e1 - e4);
      const double d = 3.0 * (x * (1.0 - y) + u * (1.0 - x));
      p1 = v / 3.0 + x * y * (1.0 - y) / d;
      p2 = x / 3.0 + (1.0 - x) * u * u / d;
      p3 = (1.0 - x) / 3.0 + x * (1.0 - y) * (1.0 - y) / d;
      p4 = (1.0 - v) / 3.0 + (1.0 - x) * u * (1.0 - u) / d;
      g = d / (e4 - e1);
    } else if (e < e2 && e > e1) {
      const double a = (e - e2) / (e1 - e2), b = (e - e3) / (e1 - e3), c = (e - e4) / (e1 - e4);
      p1 = (a + b + c) / 3.0, p2 = (1.0 - a) / 3.0, p3 = (1.0 - b) / 3.0, p4 = (1.0 - c) / 3.0;
      g = 3.0 * (1.0 - a) * (1.0 - b) * (1.0 - c) / (e - e1);
    }
    sum += g * (p1 * gv[0] + p2 * gv[1] + p3 * gv[2] + p4 * gv[3]);
  }
  // Tetrahedra have equal weight, and ntetra must be positive.
  return sum / ntetra;
}

// For each broadening, reads the real-space linewidths, interpolates them to the q list and
// projects them on the modes. With dos set, the result is integrated into a2F and lambda;
// otherwise the linewidths are listed along the q path. The whole image takes part in reading and
// interpolation, and only the I/O process writes.
void a2fdos(const supercell_fc& s, int nq, int ibrav, bool dos, double emin, double deltae,
            int ndos, int ntetra, fview<const int, 2> tetra, std::string_view asr,
            fview<const double, 2> q, fview<const double, 2> freq) {
  namespace ifc = ifconstants;
  constexpr int nsig = 10;
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;
  const int nat = s.nat, nat_blk = s.nat_blk, nat3 = 3 * nat;
  const int nr1 = s.nr1, nr2 = s.nr2, nr3 = s.nr3;

  // The ten real-space files, opened together; their first records give the broadening, the
  // Fermi energy and N(E_F) of each.
  std::vector<double> deg(nsig), ef(nsig), dosef(nsig);
  const std::string dir = "elph_dir/";
  // Units 61 to 70 match the file suffixes and stay open after this loop; readfg later continues
  // from the second record of each.
  for (int isig = 1; isig <= nsig; ++isig) {
    const std::string name = dir + "a2Fphondisp." + std::to_string(60 + isig);
    int ios = 0;
    if (io) {
      ios = file_units::open(60 + isig, {.file = name, .status = "unknown", .form = "formatted"});
      if (ios == 0 && listio::readl(60 + isig, deg[isig - 1], ef[isig - 1], dosef[isig - 1]) != 0)
        ios = -1;
    }
    bcast(ios);
    // A positive code comes from opening, and -1 marks a header that could not be read.
    if (ios > 0) errore("a2Fdos", "problem opening file" + name, 1);
    if (ios != 0) errore("a2Fdos", "problem reading file" + name, 1);
  }
  // Needed before the check below, which runs on every process of the image and must decide alike.
  bcast(deg), bcast(ef), bcast(dosef);
  if (dos)
    for (int isig = 1; isig <= nsig; ++isig)
      if (dosef[isig - 1] == 0.0)
        errore("a2Fdos",
               "no states at the Fermi energy (dos(Ef) = " +
                   edit::sformat("(es12.4)", dosef[isig - 1]) + "): a2F and lambda are undefined",
               isig);

  constexpr int iulambda = 400, iulines = 20, iudyn = 300;
  if (io) {
    if (dos) {
      if (file_units::open(iulambda,
                           {.file = "lambda", .status = "unknown", .form = "formatted"}) != 0)
        errore("a2Fdos", "cannot open lambda", 1);
      listio::writel(iulambda, "");
      listio::writel(iulambda, " Electron-phonon coupling constant, lambda ");
      listio::writel(iulambda, "");
    } else {
      if (file_units::open(iulines,
                           {.file = "gam.lines", .status = "unknown", .form = "formatted"}) != 0)
        errore("a2Fdos", "cannot open gam.lines", 1);
      listio::writel(iulines, "");
      listio::writel(iulines, " Gamma lines for all modes [THz] ");
      listio::writel(iulines, "");
      listio::writel(out, "");
      listio::writel(out, " Gamma lines for all modes [Rydberg] ");
      listio::writel(out, "");
    }
  }

  farray<double, 7> gam_r(nr1, nr2, nr3, 3, 3, nat_blk, nat_blk);
  farray<double, 3> zeu_work(3, 3, nat_blk);
  farray<cplx, 4> gam_q(3, 3, nat, nat), gam_blk(3, 3, nat_blk, nat_blk),
      no_nonanal(3, 3, nat_blk, nat_blk);
  no_nonanal.fill(0.0);
  farray<cplx, 2> z(nat3, nat3);
  farray<double, 2> gamma(nat3, nq);
  std::vector<cplx> row(nat3);
  // This descriptor points at gam_r and at a zero non-analytic term through views, so refilling
  // gam_r for the next broadening is enough and g need not be rebuilt.
  supercell_fc g = s;
  g.frc = gam_r.view();
  g.fc_nonanal = no_nonanal.view();

  for (int isig = 1; isig <= nsig; ++isig) {
    readfg(60 + isig, nr1, nr2, nr3, nat_blk, gam_r.view());
    if (asr != "no") {
      // The charges are already corrected; the rule is applied to a copy.
      if (ifc::zeu.size() == static_cast<std::size_t>(9 * nat_blk))
        zeu_work = ifc::zeu;
      else
        zeu_work.fill(0.0);
      set_asr(asr, nr1, nr2, nr3, gam_r.view(), zeu_work.view(), nat_blk, ibrav,
              ifc::tau_blk.view());
    }
    int ios = 0;
    // Reopened for each broadening because the mode vectors are read again from the first q point.
    if (io) ios = file_units::open(iudyn, {.file = "dyna2F", .status = "old", .form = "formatted"});
    bcast(ios);
    if (ios != 0) errore("a2Fdos", "problem opening file dyna2F", 1);
    for (int n = 1; n <= nq; ++n) {
      gam_q.fill(0.0);
      if (io) {
        int index = 0;
        if (listio::readl(iudyn, index) != 0) ios = 1;
        // The file holds one matrix row per record, so the modes end up as the columns of z.
        for (int r = 1; r <= nat3 && ios == 0; ++r) {
          if (listio::readl(iudyn, std::span<cplx>(row)) != 0) ios = 1;
          for (int c = 1; c <= nat3; ++c) z(r, c) = row[c - 1];
        }
      }
      bcast(ios);
      if (ios != 0) errore("a2Fdos", "short or unreadable file dyna2F", n);
      bcast(z);
      setgam(std::span<const double, 3>(&q(1, n), 3), gam_q.view(), gam_blk.view(), g);
      for (int nu = 1; nu <= nat3; ++nu) {
        // Diagonal element of the linewidth matrix between mode nu and itself, conj(z) * gam * z,
        // of which the real part is kept.
        double sum = 0.0;
        for (int nb = 1; nb <= nat; ++nb)
          for (int j = 1; j <= 3; ++j) {
            const cplx zb = z(3 * (nb - 1) + j, nu);
            for (int na = 1; na <= nat; ++na)
              for (int i = 1; i <= 3; ++i)
                sum += (std::conj(z(3 * (na - 1) + i, nu)) * gam_q(i, j, na, nb) * zb).real();
          }
        gamma(nu, n) = pi / 2.0 * sum;
      }
    }
    if (io) file_units::close(iudyn);
    // The other processes skip only the output; they go on to the next broadening, where the
    // broadcasts need them again.
    if (!io) continue;

    const int u = 200 + isig;
    if (dos) {
      const std::string name = "a2F.dos" + std::to_string(isig);
      if (file_units::open(u, {.file = name, .status = "unknown", .form = "formatted"}) != 0)
        errore("a2Fdos", "cannot open " + name, 1);
      listio::writel(u, "");
      listio::writel(u, "# Eliashberg function a2F (per both spin)");
      listio::writel(u, "#  frequencies in Rydberg  ");
      listio::writel(u, "# DOS normalized to E in Rydberg: a2F_total, a2F(mode) ");
      listio::writel(u, "");
      for (int n = 1; n <= nq; ++n)
        for (int nu = 1; nu <= nat3; ++nu)
          if (freq(nu, n) <= w_zero) gamma(nu, n) = 0.0;
      double lambda = 0.0;
      std::vector<double> a2f(nat3);
      for (int k = 1; k <= ndos; ++k) {
        // Energies are bin midpoints: emin = 0 and deltae = 0.001 give 0.0005 first.
        const double e = emin + (k - 1) * deltae + deltae / 2.0;
        double total = 0.0;
        for (int j = 1; j <= nat3; ++j) {
          // dos_gam already includes the division by the frequency; what remains is the prefactor
          // 1/(2 pi N(E_F)).
          a2f[j - 1] =
              dos_gam(nat3, j, ntetra, tetra, gamma.view(), freq, e) / dosef[isig - 1] * 0.5 / pi;
          total += a2f[j - 1];
        }
        // lambda = 2 sum a2F(E)/E deltae over every grid energy; E = 0 exactly has no value.
        if (e != 0.0) lambda += 2.0 * total / e * deltae;
        edit::writef(u, "(3X,2F12.6)", e, total);
        edit::writef(u, "(6F16.8)", std::span<const double>(a2f));
      }
      listio::writel(u, " lambda =", lambda, "   Delta = ", deltae);
      file_units::close(u);
      edit::writef(iulambda, "(' Broadening ',F8.4,' lambda ',F12.4,' dos(Ef)',F8.4)",
                   deg[isig - 1], lambda, dosef[isig - 1]);
    } else {
      edit::writef(iulines, "(' Broadening ',F8.4)", deg[isig - 1]);
      edit::writef(out, "(' Broadening ',F8.4)", deg[isig - 1]);
      std::vector<double> v(nat3);
      for (int n = 1; n <= nq; ++n) {
        edit::writef(iulines, "(3x,i5)", n);
        edit::writef(out, "(3x,i5)", n);
        // The same linewidths are written three times in different units: THz to gam.lines, Ry to
        // the standard output and GHz to unit u.
        for (int nu = 1; nu <= nat3; ++nu) v[nu - 1] = gamma(nu, n) * ry_thz;
        edit::writef(iulines, "(9F8.4)", std::span<const double>(v));
        for (int nu = 1; nu <= nat3; ++nu) v[nu - 1] = gamma(nu, n);
        edit::writef(out, "(6F12.9)", std::span<const double>(v));
        edit::writef(u, "(10x,3f10.6)", q(1, n), q(2, n), q(3, n));
        for (int nu = 1; nu <= nat3; ++nu) v[nu - 1] = gamma(nu, n) * ry_to_ghz;
        edit::writef(u, "(6f10.4)", std::span<const double>(v));
      }
    }
  }
  if (io) {
    if (dos)
      file_units::close(iulambda);
    else
      file_units::close(iulines);
  }
}

}  // namespace sorvane
