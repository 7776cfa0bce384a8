// The supercell sum of one Wannier function and the OpenDX files of locdraw.
#include "postproc/wannier/locdraw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/wannier_new.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace wn = wannier_new;

// Opens the file for writing, replacing an old one, and returns its unit, which the caller must
// close. A failure goes to errore with the positive status.
int open_formatted(const std::string& name, const std::string& message) {
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = name;
  spec.form = "formatted";
  spec.status = "replace";
  const int ios = file_units::open(unit, spec);
  if (ios != 0) errore("plot_wannier", message, std::abs(ios));
  return unit;
}

}  // namespace

// Sums w exp(i 2 pi k.r) u(r) over the k-points, where u is the lattice-periodic part from the
// inverse transform, and writes the squared modulus. It fills locdraw_hooks::supercell afresh on
// each call.
void plot_wannier(std::array<int, 3> nc, std::array<int, 3> n0) {
  // The sum takes the k-points as they are listed and rotates none of them, so a set reduced by
  // symmetry is refused.
  if (symm_base::nsym > 1)
    errore("wannier_cmptn", "k-points set is in the irreducible brillouin zone - not implemented",
           1);
  const auto& d = fft_base::dffts;
  // The padded grid sizes nx, ny, nz; a cell is sampled at n - 1 steps along each axis.
  const std::array<int, 3> nr = {d.nr1x, d.nr2x, d.nr3x};
  // The last grid point of a cell is left to the next cell as its first. With nr = 33 and nc = 2
  // the array has 66 points along the axis, but only 2 * 32 = 64 are summed.
  const std::array<int, 3> step = {nr[0] - 1, nr[1] - 1, nr[2] - 1};
  const int nspin = spin_layout::nspin_channels, nwan = wn::nwan, npwx = kpoint_basis::npwx;
  const int iwan = locdraw_input::plot_wan_num, nks = kpoint_set::nks;
  const std::array<int, 3> big = {nc[0] * nr[0], nc[1] * nr[1], nc[2] * nr[2]};
  // The points summed; those beyond keep S = 0.
  const std::array<int, 3> used = {nc[0] * step[0], nc[1] * step[1], nc[2] * step[2]};

  farray<cplx, 2> wfc(npwx, nwan);
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(d.nnr, 1)));
  farray<cplx, 3> u(nr[0], nr[1], nr[2]);
  auto& S = locdraw_hooks::supercell;
  S = farray<cplx, 4>(big[0], big[1], big[2], nspin);
  // S is built up with += over the k-points, so it has to start from zero.
  S.fill(cplx{});
  // exp(i 2 pi xk.r) is the product of one phase per axis: xk.a_d (n0(d) + (i - 1)/(n_d - 1)).
  std::array<farray<cplx, 1>, 3> phase = {farray<cplx, 1>(std::max(used[0], 0)),
                                          farray<cplx, 1>(std::max(used[1], 0)),
                                          farray<cplx, 1>(std::max(used[2], 0))};
  farray<double, 1> gk(npwx);

  for (int ik = 1; ik <= nks; ++ik) {
    const double w = kpoint_set::wk(ik);
    const int s = spin_layout::lsda ? spin_layout::kpoint_spin(ik) : 1;
    if (spin_layout::lsda) spin_layout::current_spin = s;
    wfc.fill(cplx{});
    const auto& b = wn::wwf;
    buffers::get_buffer(std::span<cplx>(wfc.data(), wfc.size()), b.nword, b.unit, ik);
    int npw = 0;
    // Rebuilds the number of plane waves and their index list for this k-point; the loop that
    // fills psic needs both.
    gk_sort(std::span<const double, 3>(&kpoint_set::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, kpoint_set::igk_k.column(ik), gk.view());
    kpoint_set::ngk(ik) = npw;

    // Clearing matters because only the npw plane waves of this k-point are set next, and the
    // transform overwrites psic in place. nls counts from 1, hence the - 1.
    std::fill(psic.begin(), psic.end(), cplx{});
    for (int j = 1; j <= npw; ++j) psic[gvecs::nls(kpoint_set::igk_k(j, ik)) - 1] = wfc(j, iwan);
    invfft_x("Wave", std::span<cplx>(psic.data(), d.nnr), d);
    // Copies the flat transform result into three indices from 1, with the first running fastest.
    for (int i3 = 1; i3 <= nr[2]; ++i3)
      for (int i2 = 1; i2 <= nr[1]; ++i2)
        for (int i1 = 1; i1 <= nr[0]; ++i1)
          u(i1, i2, i3) = psic[static_cast<std::size_t>((i1 - 1) + (i2 - 1) * d.nr1x +
                                                        (i3 - 1) * d.nr1x * d.nr2x)];

    for (int a = 0; a < 3; ++a) {
      // k.a for lattice vector a + 1, so the phase depends on one axis at a time. With ka = 0.5,
      // n0 = 0 and the first point of the second cell, the angle is pi and the factor -1.
      const double ka = kpoint_set::xk(1, ik) * cell_base::at(1, a + 1) +
                        kpoint_set::xk(2, ik) * cell_base::at(2, a + 1) +
                        kpoint_set::xk(3, ik) * cell_base::at(3, a + 1);
      for (int i = 1; i <= used[a]; ++i)
        phase[a](i) = std::polar(
            1.0, 2.0 * std::numbers::pi * ka * (n0[a] + static_cast<double>(i - 1) / step[a]));
    }
    for (int i3 = 1; i3 <= used[2]; ++i3) {
      // Integer division gives the cell, and taking off its steps brings the index back into the
      // first one: with step 32, point 33 is in cell 1 and reads u at 1, while point 32 is in cell
      // 0 and reads u at 32.
      const int c3 = (i3 - 1) / step[2];
      for (int i2 = 1; i2 <= used[1]; ++i2) {
        const int c2 = (i2 - 1) / step[1];
        // The weight and two of the phases don't change along i1, so they are multiplied once per
        // row.
        const cplx p23 = w * phase[1](i2) * phase[2](i3);
        for (int i1 = 1; i1 <= used[0]; ++i1) {
          const int c1 = (i1 - 1) / step[0];
          S(i1, i2, i3, s) +=
              p23 * phase[0](i1) * u(i1 - c1 * step[0], i2 - c2 * step[1], i3 - c3 * step[2]);
        }
      }
    }
  }

  const int unit = open_formatted("wannier.plot.dx", "Opening out file");
  // The counts stand in reverse order because the values below are written with the first index
  // fastest, while OpenDX takes the last one as fastest.
  edit::writef(unit, "(a36,3i6)", "object 1 class gridpositions counts ", big[2], big[1], big[0]);
  double origin[3] = {0.0, 0.0, 0.0};
  // The origin is n0 in lattice vectors, the point where the phases start: n0 = (-1, 0, 0) puts it
  // at minus the first vector, in the units of at.
  for (int c = 1; c <= 3; ++c)
    for (int a = 1; a <= 3; ++a) origin[c - 1] += n0[a - 1] * cell_base::at(c, a);
  listio::writel(unit, "origin", origin[0], origin[1], origin[2]);
  // a1/(nz - 1), a2/(ny - 1), a3/(nx - 1).
  for (int a = 1; a <= 3; ++a) {
    const double n = nr[3 - a] - 1;
    edit::writef(unit, "(a,3f9.5)", "delta", cell_base::at(1, a) / n, cell_base::at(2, a) / n,
                 cell_base::at(3, a) / n);
  }
  edit::writef(unit, "(a38,3i6)", "object 2 class gridconnections counts ", big[2], big[1], big[0]);
  listio::writel(unit, "attribute \"element type\" string \"cubes\"");
  listio::writel(unit, "attribute \"ref\" string \"positions\"");
  edit::writef(unit, "(a44,i10,a13)", "object 3 class array type float rank 0 items",
               big[0] * big[1] * big[2], "data follows");
  const int spin = locdraw_input::plot_wan_spin;
  // The loops cover the whole array, zero points included, so that the number of values equals the
  // item count just written. std::norm is the squared modulus: 3 + 4i gives 25.
  for (int i3 = 1; i3 <= big[2]; ++i3)
    for (int i2 = 1; i2 <= big[1]; ++i2)
      for (int i1 = 1; i1 <= big[0]; ++i1)
        edit::writef(unit, "(f13.7)", std::norm(S(i1, i2, i3, spin)));
  edit::writef(unit, "(a34)", "attribute \"dep\" string \"positions\"");
  listio::writel(unit, "object \"regular positions regular connections\" class field");
  listio::writel(unit, "component \"positions\" value 1");
  listio::writel(unit, "component \"connections\" value 2");
  listio::writel(unit, "component \"data\" value 3");
  listio::writel(unit, "end");
  file_units::close(unit);
}

// Writes the atoms as scattered points, each with the zv value of its type as data.
void plot_atoms() {
  namespace ib = ions_base;
  const int unit = open_formatted("atoms.plot.dx", "Opening out atoms file");
  listio::writel(unit, "object 1 class array type float rank 1 shape 3 items", ib::nat,
                 " data follows");
  for (int na = 1; na <= ib::nat; ++na)
    edit::writef(unit, "(3f9.5)", ib::tau(1, na), ib::tau(2, na), ib::tau(3, na));
  listio::writel(unit, "object 2 class array type float rank 0 items", ib::nat, " data follows");
  // The values follow the same atom order as the positions, which is what ties each one to its
  // point. Types count from 1, while zv is indexed from 0.
  for (int na = 1; na <= ib::nat; ++na) listio::writel(unit, ib::zv[ib::ityp(na) - 1]);
  listio::writel(unit, "attribute \"dep\" string \"positions\"");
  listio::writel(unit, "object \"irregular positions\" class field");
  listio::writel(unit, "component \"positions\" value 1");
  listio::writel(unit, "component \"data\" value 2");
  listio::writel(unit, "end");
  file_units::close(unit);
}

}  // namespace sorvane
