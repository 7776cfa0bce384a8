/*
 * Measures how much of each band's density lies in boxes of the dense real-space grid and turns
 * these weights into densities of states. A box becomes a 0/1 indicator on the local grid points,
 * and its volume, charge and band weights are grid sums against that indicator, added up over the
 * band group. The weights sit in boxes::proj, first under the pool's own k indices, then as the
 * whole k list on the I/O process, beside the band energies and k weights. The second stage reads
 * all three from shared state and frees the weights, so it must follow the first.
 */
#include "postproc/projections/projwave_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/plots/xsf.hpp"
#include "postproc/projections/partialdos.hpp"
#include "postproc/projections/projections.hpp"
#include "postproc/projections/projwave_files.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using projections::gathered;

using cplx = std::complex<double>;
constexpr int iuntext = 33;
constexpr int iunbox = 4;

// An index of the grid of n points: remainder modulo n keeping the dividend's sign, n added
// when below 1 (0 is the last point, -1 the one before it).
int fold(int i, int n) {
  // The remainder takes the sign of i, so it lies between -(n-1) and n-1 and one addition of n is
  // enough to land in 1..n. With n = 10, 10 gives 0 and then 10, 11 gives 1, and -13 gives -3 and
  // then 7.
  int r = i % n;
  if (r < 1) r += n;
  return r;
}

// A range with first above last means the two ends of the axis: with 10 points, 8..2 holds 8, 9,
// 10, 1 and 2. The limits arrive already folded, so 1..10 covers the axis while 0..10 has become
// 10..10, a single plane.
bool inside(int r, int first, int last) {
  return first <= last ? (r >= first && r <= last) : (r >= first || r <= last);
}

// Leaves the unit open on an empty file: endfile right after opening cuts off earlier content, and
// rewind goes back before that mark. The caller closes the unit.
void open_formatted(int unit, const std::string& name, std::string_view routine) {
  file_units::open_spec how;
  how.file = name;
  how.form = "formatted";
  how.status = "unknown";
  const int ios = file_units::open(unit, how);
  if (ios != 0) errore(routine, "opening file " + name, std::abs(ios));
  file_units::endfile(unit);
  file_units::rewind(unit);
}

// The per-k list of `length` values gathered on the I/O process into a new array.

}  // namespace

void projwave_boxes(std::string_view filpdos, std::string_view filproj, int n_proj_boxes,
                    farray<int, 2>& irmin, farray<int, 2>& irmax, bool plotboxes) {
  namespace kps = kpoint_set;
  namespace kb = kpoint_basis;
  const int out = io_roles.out_unit;
  const bool ionode = io_roles.image_io;
  const bool gamma = control_flags::gamma_only;
  const bool noncolin = noncollin_module::noncolin;
  if (ionode) {
    edit::writef(out, "(/5x,\"Calling projwave_boxes .... \")");
    if (gamma) edit::writef(out, "(5x,\"gamma-point specific algorithms are used\")");
    if (noncolin) edit::writef(out, "(/5x,\"Non spin-resolved DOS will be computed\")");
  }
  if (uspp::okvan)
    infomsg("projwave_boxes",
            "Augmentation contributions are currently not included to the DOS in boxes");
  // The error code is kept at 1 or more: a count of 0 gives 1, a count of -5 gives 5.
  if (n_proj_boxes < 1 || n_proj_boxes > 999)
    errore("projwave_boxes", "n_proj_boxes not correct", std::max(std::abs(n_proj_boxes), 1));

  const auto& dense = fft_base::dfft_dense;
  const int nr[3] = {dense.nr1, dense.nr2, dense.nr3};
  const int nr1x = dense.nr1x, nr2x = dense.nr2x, nr3x = dense.nr3x;
  const int nnr = dense.nnr;
  // nrtot counts the real grid points and normalizes the sums, while nrxtot includes the padding
  // of the leading dimensions and only sizes arrays. The cast to long comes before the products
  // because a grid of 1300 points a side already exceeds a 32-bit int.
  const long nrtot = static_cast<long>(nr[0]) * nr[1] * nr[2];
  const long nrxtot = static_cast<long>(nr1x) * nr2x * nr3x;

  // The indicator of every box on this process's grid points.
  farray<double, 2> thetabox(std::max(nnr, 1), n_proj_boxes);
  thetabox.fill(0.0);
  {
    // Each process builds the indicator of the full grid and then keeps its own part, so the box
    // test needs no knowledge of how the grid is distributed.
    std::vector<double> whole(nrxtot, 0.0);
    std::vector<char> member[3];
    for (int b = 1; b <= n_proj_boxes; ++b) {
      for (int d = 1; d <= 3; ++d) {
        // The caller's limits are overwritten with the folded ones, and the tests below rely on
        // both lying in 1..n.
        irmin(d, b) = fold(irmin(d, b), nr[d - 1]);
        irmax(d, b) = fold(irmax(d, b), nr[d - 1]);
        member[d - 1].assign(nr[d - 1] + 1, 0);
        for (int r = 1; r <= nr[d - 1]; ++r) member[d - 1][r] = inside(r, irmin(d, b), irmax(d, b));
      }
      // The array is shared by all boxes, so the ones of the previous box must be cleared first.
      std::fill(whole.begin(), whole.end(), 0.0);
      // Only real points are visited, but the offset uses the padded sizes: with nr1x = 10, point
      // (2, 3, 1) goes to 1 + 2 * 10 = 21. The padding stays zero.
      for (int k = 1; k <= nr[2]; ++k)
        for (int j = 1; j <= nr[1]; ++j)
          for (int i = 1; i <= nr[0]; ++i)
            if (member[0][i] && member[1][j] && member[2][k])
              whole[(i - 1) + static_cast<long>(j - 1) * nr1x +
                    static_cast<long>(k - 1) * nr1x * nr2x] = 1.0;
      if (ionode && plotboxes) {
        // Three digits at most (n_proj_boxes is refused above 999 before).
        if (b >= 1000) errore("projwave_boxes", "file extension not supporting so many boxes", b);
        const std::string name =
            std::string(trim_trailing(filpdos)) + ".box#" + std::to_string(b) + ".xsf";
        open_formatted(iunbox, name, "projwave_boxes");
        xsf_struct(cell_base::alat, cell_base::at.view(), ions_base::nat, ions_base::tau.view(),
                   ions_base::atm, std::span<const int>(ions_base::ityp.data(), ions_base::nat),
                   iunbox);
        xsf_fast_datagrid_3d(whole, nr[0], nr[1], nr[2], nr1x, nr2x, nr3x, cell_base::at.view(),
                             cell_base::alat, iunbox);
        file_units::close(iunbox);
      }
      // Stands outside the I/O test because every process needs its share of the indicator,
      // whether or not plots are written.
      scatter_mod::scatter_real_grid(dense, whole,
                                     std::span<double>(&thetabox(1, b), std::max(nnr, 1)));
    }
  }

  // Volume (grid points) and valence charge of each box; the augmentation charges are left out.
  const int nspin = spin_layout::nspin;
  const auto& rho = scf_state::rho.r_space;
  std::vector<double> volume(n_proj_boxes, 0.0), charge(n_proj_boxes, 0.0);
  for (int b = 1; b <= n_proj_boxes; ++b) {
    double v = 0.0, q = 0.0;
    for (int i = 1; i <= nnr; ++i) {
      // Component 1 alone is taken as the charge density, except in a collinear run with two
      // spins, where the two components are added.
      double r = rho(i, 1);
      if (!noncolin && nspin == 2) r += rho(i, 2);
      v += thetabox(i, b);
      q += r * thetabox(i, b);
    }
    volume[b - 1] = v;
    // A grid sum becomes an integral through the volume per point, omega / nrtot. In the same way
    // 500 of 1000 points in a cell of 200 (a.u.)^3 are reported as 50 % and 100 (a.u.)^3.
    charge[b - 1] = q * cell_base::omega / static_cast<double>(nrtot);
  }
  mp::mp_sum(std::span<double>(volume), mp_bands::bgrp_comm);
  mp::mp_sum(std::span<double>(charge), mp_bands::bgrp_comm);
  if (ionode) {
    edit::writef(out, "(a)", "");
    for (int b = 1; b <= n_proj_boxes; ++b)
      edit::writef(out,
                   "(5x,\"Box #\",i3,\" : vol \",f10.6,\" % = \",f14.6,\" (a.u.)^3; \",e13.6,"
                   "\" elec\")",
                   b, 100.0 * volume[b - 1] / static_cast<double>(nrtot),
                   cell_base::omega * volume[b - 1] / static_cast<double>(nrtot), charge[b - 1]);
  }

  // The weight of every band inside every box.
  const int nbnd = band_set::nbnd, nks = kps::nks, nkstot = kps::nkstot, npwx = kb::npwx;
  const int npol = noncolin ? 2 : 1;
  // The weights of an earlier call must have been freed by partialdos_boxes before new ones can be
  // made.
  if (boxes::proj.allocated())
    errore("projwave_boxes", "Attempting to allocate already allocated variable 'proj'", 1);
  boxes::proj = farray<double, 3>(n_proj_boxes, nbnd, std::max(nkstot, 1));
  boxes::proj.fill(0.0);
  auto& evc = wavefunctions_module::evc;
  if (!evc.allocated() || evc.extent(1) < npwx * npol || evc.extent(2) < nbnd)
    evc = farray<cplx, 2>(npwx * npol, nbnd);
  // At least one element is kept, so a process that holds no grid points still has valid storage.
  std::vector<cplx> caux(std::max(nnr, 1));
  std::vector<double> density(std::max(nnr, 1));
  farray<double, 1> gk(npwx);
  for (int ik = 1; ik <= nks; ++ik) {
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
    const int npw = read_pp_kpoint(
        ik, gk.view(), std::span<cplx>(evc.data(), static_cast<std::size_t>(npwx) * npol * nbnd));
    for (int n = 1; n <= nbnd; ++n) {
      std::fill(density.begin(), density.end(), 0.0);
      // The second spinor component starts npwx rows below the first, not npw. Each is transformed
      // on its own and the squared moduli are added, which gives the density without any spin
      // resolution.
      for (int ipol = 0; ipol < npol; ++ipol) {
        std::fill(caux.begin(), caux.end(), cplx{});
        for (int ig = 1; ig <= npw; ++ig) {
          const int g = kps::igk_k(ig, ik);
          const cplx c = evc(ig + ipol * npwx, n);
          caux[gvect::nl(g) - 1] = c;
          // Gamma-only runs store half of the plane waves. The coefficient at -G is the conjugate
          // of the one at G, and filling it in makes the transformed band real and complete.
          if (gamma) caux[gvect::nlm(g) - 1] = std::conj(c);
        }
        invfft_x("Dense", std::span<cplx>(caux.data(), nnr), dense);
        for (int i = 0; i < nnr; ++i) density[i] += std::norm(caux[i]);
      }
      for (int b = 1; b <= n_proj_boxes; ++b) {
        double s = 0.0;
        for (int i = 1; i <= nnr; ++i) s += density[i - 1] * thetabox(i, b);
        // ik is the pool's own index here, so only the first nks slices are filled until the
        // weights are recovered across the pools.
        boxes::proj(b, n, ik) = s / static_cast<double>(nrtot);
      }
    }
    mp::mp_sum(
        std::span<double>(&boxes::proj(1, 1, ik), static_cast<std::size_t>(n_proj_boxes) * nbnd),
        mp_bands::bgrp_comm);
  }

  // The whole k list on the I/O process (weights and energies too, for the densities of
  // states).
  {
    // Boxes and bands are merged into one column per k point, the two-dimensional shape that
    // poolrecover is given for the energies as well.
    fview<double, 2> v(boxes::proj.data(), fbounds(static_cast<long>(n_proj_boxes) * nbnd),
                       fbounds(std::max(nkstot, 1)));
    poolrecover(v, n_proj_boxes * nbnd, nkstot, nks);
  }
  poolrecover(band_set::et.view(), nbnd, nkstot, nks);
  // The gathering calls come before the return of the other processes, since each pool has to
  // contribute its k points.
  const farray<double, 2> wk_full = gathered(1, nks, nkstot, kps::wk.data());
  if (!ionode) return;
  // partialdos_boxes reads kps::wk up to nkstot, so the I/O process needs the whole list in place
  // of its own pool's part.
  for (int ik = 1; ik <= nkstot; ++ik) kps::wk(ik) = wk_full(1, ik);

  if (!trim_trailing(filproj).empty()) {
    write_io_header(filproj, iuntext, io_files::title, dense.nr1, dense.nr2, dense.nr3, dense.nr1,
                    dense.nr2, dense.nr3, ions_base::nat, ions_base::nsp, cell_base::ibrav,
                    cell_base::celldm.data(), cell_base::at.view(), gvect::gcutm, gvecs::dual,
                    gvecw::ecutwfc, nkstot, nbnd, band_set::natomwfc);
    for (int b = 1; b <= n_proj_boxes; ++b) {
      edit::writef(iuntext, "(2i6)", b, n_proj_boxes);
      for (int ik = 1; ik <= nkstot; ++ik)
        for (int n = 1; n <= nbnd; ++n)
          edit::writef(iuntext, "(2i6,f9.4,e13.6)", ik, n, band_set::et(n, ik) * rytoev,
                       boxes::proj(b, n, ik));
    }
    file_units::close(iuntext);
  }
}

void partialdos_boxes(double& emin, double& emax, double& deltae, bool kresolveddos,
                      std::string_view filpdos, int n_proj_boxes) {
  namespace kps = kpoint_set;
  const int nkstot = kps::nkstot, nbnd = band_set::nbnd;
  const int nspin = spin_layout::nspin == 2 ? 2 : 1;
  const int nkseff = kresolveddos ? nkstot / nspin : 1;
  const double degauss = occupation_set::degauss;
  const int ngauss = occupation_set::ngauss;
  const auto& et = band_set::et;

  // A negative count (emin above emax after clipping) leaves the file with its header only.
  const int ne = dos_energy_grid(emin, emax, deltae);
  const int ne_alloc = std::max(ne, 0);
  // Half-width of the smearing window in grid steps, covering at least five times degauss: degauss
  // = 0.01 and deltae = 0.004 give 12.5, cut to 12, plus 1 = 13.
  const int ie_delta = static_cast<int>(5.0 * degauss / deltae) + 1;

  farray<double, 4> dosbox(fbounds{0, ne_alloc}, n_proj_boxes, nspin, std::max(nkseff, 1));
  farray<double, 3> dostot(fbounds{0, ne_alloc}, nspin, std::max(nkseff, 1));
  farray<double, 3> dosboxtot(fbounds{0, ne_alloc}, nspin, std::max(nkseff, 1));
  dosbox.fill(0.0), dostot.fill(0.0), dosboxtot.fill(0.0);
  for (int ik = 1; ik <= nkstot; ++ik) {
    // With two spins the first half of the k list is spin up and the second half spin down. For
    // nkstot = 8, ik = 6 is spin 2 and shares block kk = 2 with ik = 2.
    const int is = nspin == 2 ? (ik <= nkstot / 2 ? 1 : 2) : 1;
    int kk = 1;
    double w = kps::wk(ik);
    if (kresolveddos) {
      // A k-resolved curve describes one k point by itself, so the integration weight is left out.
      w = 1.0;
      kk = is == 2 ? ik - nkstot / 2 : ik;
    }
    for (int n = 1; n <= nbnd; ++n) {
      // The nearest grid index may lie off the grid. Clipping the window keeps the tail that
      // reaches in, or leaves the loop empty: ind = -20 with a half-width of 13 ends at -7, below
      // the start at 0.
      const int ind = static_cast<int>(std::lround((et(n, ik) - emin) / deltae));
      for (int ie = std::max(ind - ie_delta, 0); ie <= std::min(ind + ie_delta, ne); ++ie) {
        // Energies and degauss are in Ry. Dividing by degauss normalizes the delta function per
        // Ry, and dividing by rytoev turns that into states per eV, matching the printed energy
        // axis.
        const double delta =
            w0gauss((emin + ie * deltae - et(n, ik)) / degauss, ngauss) / degauss / rytoev;
        for (int b = 1; b <= n_proj_boxes; ++b)
          dosbox(ie, b, is, kk) += w * delta * boxes::proj(b, n, ik);
        dostot(ie, is, kk) += w * delta;
      }
    }
  }
  for (int kk = 1; kk <= nkseff; ++kk)
    for (int is = 1; is <= nspin; ++is)
      for (int ie = 0; ie <= ne; ++ie) {
        double s = 0.0;
        // A plain sum over boxes: where boxes overlap, the shared region counts once for each of
        // them, so this column can exceed the total density of states.
        for (int b = 1; b <= n_proj_boxes; ++b) s += dosbox(ie, b, is, kk);
        dosboxtot(ie, is, kk) = s;
      }

  const std::string name = std::string(trim_trailing(filpdos)) + ".ldos_boxes";
  open_formatted(iunbox, name, "partialdos_boxes");
  // The titles follow the order in which the rows are put together below: totals by spin, box sums
  // by spin, then for each box its spins. Both places have to change together.
  std::string head = kresolveddos ? "# ik   " : "#";
  head += nspin == 2 ? " E (eV)  tot_up(E)  tot_dw(E)  totldos_up totldos_dw "
                     : " E (eV)  tot(E)     totldos    ";
  for (int b = 1; b <= n_proj_boxes; ++b) {
    const std::string num = "#" + edit::sformat("(i3)", b);
    head += nspin == 2 ? num + " up(E) " + num + " dw(E) " : num + " (E)   ";
  }
  edit::writef(iunbox, "(a)", head);
  for (int kk = 1; kk <= nkseff; ++kk) {
    for (int ie = 0; ie <= ne; ++ie) {
      std::string line = kresolveddos ? edit::sformat("(i5,1x)", kk) : std::string();
      line += edit::sformat("(f7.3)", (emin + ie * deltae) * rytoev);
      for (int is = 1; is <= nspin; ++is) line += edit::sformat("(e11.3)", dostot(ie, is, kk));
      for (int is = 1; is <= nspin; ++is) line += edit::sformat("(e11.3)", dosboxtot(ie, is, kk));
      for (int b = 1; b <= n_proj_boxes; ++b)
        for (int is = 1; is <= nspin; ++is) line += edit::sformat("(e11.3)", dosbox(ie, b, is, kk));
      edit::writef(iunbox, "(a)", line);
    }
    if (kresolveddos) edit::writef(iunbox, "()");
  }
  file_units::close(iunbox);
  // Releasing the weights is what allows another call of projwave_boxes.
  boxes::proj.deallocate();
}

}  // namespace sorvane
