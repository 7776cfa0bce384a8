// Symmetrization of the response density or potential and of the magnetization of one
// representation, and of the Fermi-energy shifts of its patterns (see psymdvscf.hpp). A grid point
// (i, j, k) takes the values of its source point S r - f under each operation, with the Bloch phase
// exp(i G.r) of S q = q + G carried along the sweep.
#include "phonon/scf/psymdvscf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/scatter_mod.hpp"
#include "phonon/driver/phcom.hpp"
#include "response/lr_symm_base.hpp"
#include "runtime/clocks.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The source point of (i, j, k) under rotation s and the fractional translation ft (grid units).
void rotated_point(int isym, int i, int j, int k, int nr1, int nr2, int nr3, int& ri, int& rj,
                   int& rk) {
  const auto& s = symm_base::s;
  const auto& ft = symm_base::frac_tr_grid;
  // The C++ remainder keeps the sign of the dividend, hence the second addition of n. With n = 8,
  // v = -1 gives 7 and then point 8, while v = 8 gives point 1.
  auto wrap = [](int v, int n) { return ((v % n) + n) % n + 1; };
  // Each off-diagonal element is rescaled from the steps of one axis to those of another: with nr1
  // = 12, nr2 = 6 and an element of 1, one step along the second axis moves two points along the
  // first. The product is formed before the integer division, which is exact only when the grid
  // dimensions are compatible with the operation.
  ri = wrap((i - 1) * s(1, 1, isym) + (j - 1) * (nr1 * s(2, 1, isym) / nr2) +
                (k - 1) * (nr1 * s(3, 1, isym) / nr3) - ft(1, isym),
            nr1);
  rj = wrap((i - 1) * (nr2 * s(1, 2, isym) / nr1) + (j - 1) * s(2, 2, isym) +
                (k - 1) * (nr2 * s(3, 2, isym) / nr3) - ft(2, isym),
            nr2);
  rk = wrap((i - 1) * (nr3 * s(1, 3, isym) / nr1) + (j - 1) * (nr3 * s(2, 3, isym) / nr2) +
                (k - 1) * s(3, 3, isym) - ft(3, isym),
            nr3);
}

// The step factors of the phase exp(i G.r) along the three grid directions.
std::array<cplx, 3> steps(const double* gvec, int nr1, int nr2, int nr3) {
  const int nr[3] = {nr1, nr2, nr3};
  std::array<cplx, 3> t{};
  for (int m = 1; m <= 3; ++m) {
    double g = 0.0;
    // The product with lattice vector m gives the crystal component of G, an integer for a
    // reciprocal lattice vector. A component of 1 on 4 points gives the step factor i, which
    // returns to 1 after four steps.
    for (int c = 1; c <= 3; ++c) g += gvec[c - 1] * cell_base::at(c, m);
    g *= 2.0 * std::numbers::pi / nr[m - 1];
    t[m - 1] = cplx(std::cos(g), std::sin(g));
  }
  return t;
}

}  // namespace

void symdvscf(int npat, int irr, fview<cplx, 3> dvtosym) {
  const int nsymq = modes::nsymq;
  const bool minus_q = modes::minus_q;
  // With the identity alone and no -q operation the average would return its input, so the field
  // is left untouched.
  if (nsymq == 1 && !minus_q) return;
  start_clock("symdvscf");
  const auto& d = fft_base::dfft_dense;
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  const long nr1x = d.nr1x, plane = long(d.nr1x) * d.nr2x;
  const long grid = plane * d.nr3x;
  // In the noncollinear case only the first component is treated here; components 2 to 4 mix under
  // rotation and belong to sym_dmag.
  const int nsc = noncollin_module::noncolin ? 1 : spin_layout::nspin_channels;
  // Zero-based offset in the padded array: with nr1x = 9, point (2, 3, 1) lies at 1 + 2 * 9 = 19.
  auto at = [&](int i, int j, int k) { return (i - 1) + (j - 1) * nr1x + (k - 1) * plane; };
  // Holds one spin component of the patterns. Results are collected here because a point is still
  // needed as the source of other points after its own value has been computed.
  std::vector<cplx> w(static_cast<std::size_t>(grid * npat));
  auto V = [&](long p, int is, int ip) -> cplx& {
    return dvtosym.data()[p + grid * ((is - 1) + long(dvtosym.extent(2)) * (ip - 1))];
  };

  // This step comes first and writes its result back, so the group average below starts from a
  // field that already has the -q symmetry.
  if (minus_q) {
    const int isym = lr_symm_base::isym_minus_q;
    const auto term = steps(lr_symm_base::g_shift_minus_q.data(), nr1, nr2, nr3);
    const auto& rmq = modes::rep_sym_minus_q;
    for (int is = 1; is <= nsc; ++is) {
      cplx phase = 1.0;
      for (int k = 1; k <= nr3; ++k) {
        for (int j = 1; j <= nr2; ++j) {
          for (int i = 1; i <= nr1; ++i) {
            int ri = 0, rj = 0, rk = 0;
            rotated_point(isym, i, j, k, nr1, nr2, nr3, ri, rj, rk);
            const long src = at(ri, rj, rk), dst = at(i, j, k);
            for (int ip = 1; ip <= npat; ++ip) {
              cplx x = 0.0;
              // Column ip of the representation matrix combines the patterns at the source point,
              // and the phase belongs to the destination point. The conjugation in the next
              // statement is the time reversal, and the factor 0.5 averages with the value already
              // at the destination.
              for (int jp = 1; jp <= npat; ++jp) x += rmq(jp, ip, irr) * V(src, is, jp) * phase;
              w[dst + grid * (ip - 1)] = 0.5 * (V(dst, is, ip) + std::conj(x));
            }
            // The phase advances once per grid point visited. After nr1 steps the row factor has
            // returned to 1, so the later steps along j and k need no reset. Skipping points in
            // this loop would break that.
            phase *= term[0];
          }
          phase *= term[1];
        }
        phase *= term[2];
      }
      for (int ip = 1; ip <= npat; ++ip)
        for (long p = 0; p < grid; ++p) V(p, is, ip) = w[p + grid * (ip - 1)];
    }
  }

  std::vector<std::array<cplx, 3>> term(static_cast<std::size_t>(nsymq));
  // Each operation has its own G shift and therefore its own step factors and running phase.
  for (int isym = 1; isym <= nsymq; ++isym)
    term[isym - 1] = steps(&lr_symm_base::g_shift(1, isym), nr1, nr2, nr3);
  const auto& rs = modes::rep_sym;
  std::vector<cplx> phase(static_cast<std::size_t>(nsymq));
  for (int is = 1; is <= nsc; ++is) {
    // The buffer still holds the -q result or the previous component, and the group sum below
    // accumulates into it.
    std::fill(w.begin(), w.end(), cplx{});
    std::fill(phase.begin(), phase.end(), cplx(1.0));
    for (int k = 1; k <= nr3; ++k) {
      for (int j = 1; j <= nr2; ++j) {
        for (int i = 1; i <= nr1; ++i) {
          const long dst = at(i, j, k);
          for (int isym = 1; isym <= nsymq; ++isym) {
            int ri = 0, rj = 0, rk = 0;
            rotated_point(isym, i, j, k, nr1, nr2, nr3, ri, rj, rk);
            const long src = at(ri, rj, rk);
            const cplx ph = phase[isym - 1];
            for (int ip = 1; ip <= npat; ++ip) {
              cplx x = 0.0;
              for (int jp = 1; jp <= npat; ++jp) x += rs(jp, ip, isym, irr) * V(src, is, jp);
              // The phase depends on the operation but not on the pattern, so it multiplies the
              // finished sum over jp.
              w[dst + grid * (ip - 1)] += x * ph;
            }
            phase[isym - 1] *= term[isym - 1][0];
          }
        }
        // The phases of the operations are stepped together at the end of a row, outside the point
        // loop, to stay aligned with j.
        for (int isym = 1; isym <= nsymq; ++isym) phase[isym - 1] *= term[isym - 1][1];
      }
      for (int isym = 1; isym <= nsymq; ++isym) phase[isym - 1] *= term[isym - 1][2];
    }
    // Dividing by the number of operations turns the sum into an average. The copy runs over the
    // padded grid, and padding elements, which the sweep does not reach, become zero.
    for (int ip = 1; ip <= npat; ++ip)
      for (long p = 0; p < grid; ++p) V(p, is, ip) = w[p + grid * (ip - 1)] / double(nsymq);
  }
  stop_clock("symdvscf");
}

namespace {

// A_o(v): the axial vector v (Cartesian) rotated by operation o, reversed by an improper
// operation and by time reversal.
std::array<cplx, 3> axial(int o, const std::array<cplx, 3>& v) {
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  const auto& s = symm_base::s;
  // The integer matrices act on crystal components, so the vector goes from Cartesian to crystal
  // through bg, is multiplied by the matrix of the inverse operation, and returns to Cartesian
  // through at.
  const int inv = symm_base::inv_op(o);
  std::array<cplx, 3> c{}, r{}, w{};
  for (int m = 1; m <= 3; ++m)
    for (int n = 1; n <= 3; ++n) c[m - 1] += bg(n, m) * v[n - 1];
  for (int m = 1; m <= 3; ++m)
    for (int n = 1; n <= 3; ++n) r[m - 1] += double(s(n, m, inv)) * c[n - 1];
  double sign = 1.0;
  // The matrix of an improper operation contains the inversion, which an axial vector does not
  // feel, so the sign cancels it. For pure inversion the matrix gives -v and the sign restores v;
  // with time reversal as well the result is -v.
  if (symm_base::op_name[static_cast<std::size_t>(o - 1)].starts_with("inv")) sign = -sign;
  if (symm_base::t_rev(o) == 1) sign = -sign;
  for (int m = 1; m <= 3; ++m)
    for (int n = 1; n <= 3; ++n) w[m - 1] += at(m, n) * r[n - 1];
  for (cplx& x : w) x *= sign;
  return w;
}

}  // namespace

// Sweeps the grid as symdvscf does, but handles the three components together, since a rotation
// mixes them. Component 1 of the field is neither read nor written.
void sym_dmag(int npat, int irr, fview<cplx, 3> dvtosym) {
  const int nsymq = modes::nsymq;
  const bool minus_q = modes::minus_q;
  if (nsymq == 1 && !minus_q) return;
  start_clock("sym_dmag");
  const auto& d = fft_base::dfft_dense;
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  const long nr1x = d.nr1x, plane = long(d.nr1x) * d.nr2x;
  const long grid = plane * d.nr3x;
  auto at = [&](int i, int j, int k) { return (i - 1) + (j - 1) * nr1x + (k - 1) * plane; };
  // M(point, m, ipert): the three magnetization components of every pattern.
  std::vector<cplx> mag(static_cast<std::size_t>(grid * 3 * npat));
  auto M = [&](long p, int m, int ip) -> cplx& {
    return mag[static_cast<std::size_t>(p + grid * ((m - 1) + 3L * (ip - 1)))];
  };
  auto V = [&](long p, int is, int ip) -> cplx& {
    return dvtosym.data()[p + grid * ((is - 1) + long(dvtosym.extent(2)) * (ip - 1))];
  };

  if (minus_q) {
    const int isym = lr_symm_base::isym_minus_q;
    const auto term = steps(lr_symm_base::g_shift_minus_q.data(), nr1, nr2, nr3);
    const auto& rmq = modes::rep_sym_minus_q;
    cplx phase = 1.0;
    for (int k = 1; k <= nr3; ++k) {
      for (int j = 1; j <= nr2; ++j) {
        for (int i = 1; i <= nr1; ++i) {
          int ri = 0, rj = 0, rk = 0;
          rotated_point(isym, i, j, k, nr1, nr2, nr3, ri, rj, rk);
          const long src = at(ri, rj, rk), dst = at(i, j, k);
          for (int ip = 1; ip <= npat; ++ip) {
            std::array<cplx, 3> a{};
            // The patterns are combined and the phase applied before the rotation. The order does
            // not matter to the result, because the rotation is linear, but it needs only one call
            // of axial per pattern.
            for (int m = 1; m <= 3; ++m)
              for (int jp = 1; jp <= npat; ++jp)
                a[m - 1] += rmq(jp, ip, irr) * V(src, 1 + m, jp) * phase;
            const auto w = axial(isym, a);
            // Conjugation can follow the rotation because the matrices and the sign in axial are
            // real.
            for (int m = 1; m <= 3; ++m)
              M(dst, m, ip) = 0.5 * (V(dst, 1 + m, ip) + std::conj(w[m - 1]));
          }
          phase *= term[0];
        }
        phase *= term[1];
      }
      phase *= term[2];
    }
    // Written back only after the whole sweep, since the points read as sources must still hold
    // their old values.
    for (int ip = 1; ip <= npat; ++ip)
      for (int m = 1; m <= 3; ++m)
        for (long p = 0; p < grid; ++p) V(p, 1 + m, ip) = M(p, m, ip);
  }

  std::vector<std::array<cplx, 3>> term(static_cast<std::size_t>(nsymq));
  for (int isym = 1; isym <= nsymq; ++isym)
    term[isym - 1] = steps(&lr_symm_base::g_shift(1, isym), nr1, nr2, nr3);
  const auto& rs = modes::rep_sym;
  std::vector<cplx> phase(static_cast<std::size_t>(nsymq), cplx(1.0));
  // Clears what the -q step left in the buffer before the sum over operations starts.
  std::fill(mag.begin(), mag.end(), cplx{});
  for (int k = 1; k <= nr3; ++k) {
    for (int j = 1; j <= nr2; ++j) {
      for (int i = 1; i <= nr1; ++i) {
        const long dst = at(i, j, k);
        for (int isym = 1; isym <= nsymq; ++isym) {
          int ri = 0, rj = 0, rk = 0;
          rotated_point(isym, i, j, k, nr1, nr2, nr3, ri, rj, rk);
          const long src = at(ri, rj, rk);
          const cplx ph = phase[isym - 1];
          for (int ip = 1; ip <= npat; ++ip) {
            std::array<cplx, 3> a{};
            for (int m = 1; m <= 3; ++m)
              for (int jp = 1; jp <= npat; ++jp)
                a[m - 1] += rs(jp, ip, isym, irr) * V(src, 1 + m, jp) * ph;
            // The rotation differs between operations, so it has to be applied inside their loop
            // and before the sum.
            const auto w = axial(isym, a);
            for (int m = 1; m <= 3; ++m) M(dst, m, ip) += w[m - 1];
          }
          phase[isym - 1] *= term[isym - 1][0];
        }
      }
      for (int isym = 1; isym <= nsymq; ++isym) phase[isym - 1] *= term[isym - 1][1];
    }
    for (int isym = 1; isym <= nsymq; ++isym) phase[isym - 1] *= term[isym - 1][2];
  }
  for (int ip = 1; ip <= npat; ++ip)
    for (int m = 1; m <= 3; ++m)
      for (long p = 0; p < grid; ++p) V(p, 1 + m, ip) = M(p, m, ip) / double(nsymq);
  stop_clock("sym_dmag");
}

// Applies the pattern mixing of symdvscf to one number per pattern. A Fermi-energy shift has no
// position, so neither source points nor phases enter.
void sym_def(fview<cplx, 1> fermi_shift, int irr) {
  const int nsymq = modes::nsymq;
  if (nsymq == 1 && !modes::minus_q) return;
  const int npat = modes::npert(irr);
  const int dim = static_cast<int>(fermi_shift.extent(1));
  std::vector<cplx> w(static_cast<std::size_t>(dim));
  if (modes::minus_q) {
    const auto& rmq = modes::rep_sym_minus_q;
    // The mixed shifts are completed for the patterns before any is overwritten, as each sum reads
    // the old values of the others.
    for (int ip = 1; ip <= npat; ++ip)
      for (int jp = 1; jp <= npat; ++jp) w[ip - 1] += rmq(jp, ip, irr) * fermi_shift(jp);
    for (int ip = 1; ip <= npat; ++ip)
      fermi_shift(ip) = 0.5 * (fermi_shift(ip) + std::conj(w[ip - 1]));
  }
  std::fill(w.begin(), w.end(), cplx{});
  const auto& rs = modes::rep_sym;
  for (int ip = 1; ip <= npat; ++ip)
    for (int isym = 1; isym <= nsymq; ++isym)
      for (int jp = 1; jp <= npat; ++jp) w[ip - 1] += rs(jp, ip, isym, irr) * fermi_shift(jp);
  // Runs to the full length of the array: with 6 entries and 2 patterns, entries 3 to 6 of w are
  // still zero and are stored as such.
  for (int ip = 1; ip <= dim; ++ip) fermi_shift(ip) = w[ip - 1] / double(nsymq);
}

namespace {

// Gathers the local planes of every pattern and component on every process of the band group,
// symmetrizes the whole grid with `serial` and keeps this process's planes.
void symmetrize_distributed(int npat, int irr, fview<cplx, 3> dvtosym, const char* clock,
                            void (*serial)(int, int, fview<cplx, 3>)) {
  // Repeats the test of the serial routines so that the gathering is skipped too. The outcome must
  // agree over the band group, or some processes would wait in the gather.
  if (modes::nsymq == 1 && !modes::minus_q) return;
  start_clock(clock);
  const auto& d = fft_base::dfft_dense;
  const long grid = long(d.nr1x) * d.nr2x * d.nr3x;
  const int ns = static_cast<int>(dvtosym.extent(2));
  // Each process holds the whole padded grid for the components and patterns, so memory here does
  // not shrink with the number of processes.
  farray<cplx, 3> full(grid, ns, npat);
  // Number of points ahead of this process's planes: with 3 planes before it and a plane size of
  // 100, its data start at element 301 of the gathered array.
  const long first = long(d.plane_offset(d.my_rank + 1)) * d.plane_size;
  const long local = long(d.my_npp) * d.plane_size;
  for (int ip = 1; ip <= npat; ++ip)
    for (int is = 1; is <= ns; ++is)
      scatter_mod::cgather_sym(
          d, std::span<const cplx>(&dvtosym(1, is, ip), static_cast<std::size_t>(d.nnr)),
          std::span<cplx>(&full(1, is, ip), static_cast<std::size_t>(grid)));
  // Each process performs the same whole-grid work and already has the full result, so no data
  // need to be sent back.
  serial(npat, irr, full.view());
  for (int ip = 1; ip <= npat; ++ip)
    for (int is = 1; is <= ns; ++is)
      std::copy_n(&full(1 + first, is, ip), local, &dvtosym(1, is, ip));
  stop_clock(clock);
}

}  // namespace

void psymdvscf(int npat, int irr, fview<cplx, 3> dvtosym) {
  symmetrize_distributed(npat, irr, dvtosym, "psymdvscf", symdvscf);
}

void psym_dmag(int npat, int irr, fview<cplx, 3> dvtosym) {
  symmetrize_distributed(npat, irr, dvtosym, "psym_dmag", sym_dmag);
}

}  // namespace sorvane
