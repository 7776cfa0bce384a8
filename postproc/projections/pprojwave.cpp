/*
 * Projects the bands on orthonormalized atomic orbitals, with the orbital overlap matrix spread in
 * blocks over a process grid. For each k point it builds the orbitals phi and S phi, forms the
 * overlap O, replaces it by O^-1/2 and rotates S phi with it, so that plain products with the
 * bands give the Lowdin projections. The squared or symmetrized values go straight into the shared
 * store, while the complex ones pass through a scratch file and are read back after the large work
 * arrays are gone. The final step then works from the filled store.
 */
#include "postproc/projections/pprojwave.hpp"

#include <algorithm>
#include <complex>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/distributed_subspace.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hamiltonian/subspace_kinds.hpp"
#include "linalg/ptoolkit.hpp"
#include "linalg/zhpev_module.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/projections/projections.hpp"
#include "postproc/projections/projwave.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/d_matrix.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace sub = subspace;

// Work of one k point, sized once: the local blocks (nx x nx on the grid, 1 x 1 elsewhere), the
// eigenvalues and the projections.
struct pprojwave_work {
  // overlap_d changes its meaning within a k point: first O, then the eigenvectors Z, at last
  // O^-1/2. scaled and block are scratch space for that change.
  farray<cplx, 2> overlap_d, scaled, block;
  // Real form of the local block, used only with gamma; otherwise a 1 x 1 placeholder, as is
  // rproj0.
  farray<double, 2> roverlap_d;
  farray<double, 1> e;
  farray<cplx, 2> proj0;
  farray<double, 2> rproj0;
  pprojwave_work(const sub::grid_layout& g, int natomwfc, int nbnd, bool gamma)
      : overlap_d(sub::local_block<cplx>(g)),
        scaled(sub::local_block<cplx>(g)),
        block(g.nx, g.nx),
        roverlap_d(gamma ? sub::local_block<double>(g) : farray<double, 2>(1, 1)),
        e(natomwfc),
        proj0(natomwfc, nbnd),
        rproj0(gamma ? natomwfc : 1, gamma ? nbnd : 1) {}
};

// O^-1/2 in the blocks of w.overlap_d, which holds O on entry: the grid diagonalizes O = Z e Z^H,
// every process of the parent checks the eigenvalues, then (Z e^-1/2) Z^H by Cannon's product.
void distributed_inverse_sqrt(const sub::grid_layout& g, int natomwfc, int ik, pprojwave_work& w) {
  const int nx = g.nx;
  if (g.la_proc) sv_pzheevd(true, natomwfc, g.desc, w.overlap_d.data(), nx, w.e.data());
  // Processes outside the grid took no part in the diagonalization and have no eigenvalues yet.
  // The broadcast must come before the check, so that all of them test the same numbers and reach
  // the same verdict; only then may those outside the grid return.
  mp::mp_bcast(std::span<double>(w.e.data(), natomwfc), 0, sub::grid_parent());
  lowdin_inverse_sqrt_eigenvalues(natomwfc, w.e.data(), ik, "pprojwave");
  if (!g.la_proc) return;
  w.scaled.fill(0.0);
  for (int j = 1; j <= g.desc.nc; ++j)
    for (int i = 1; i <= g.desc.nr; ++i)
      w.scaled(i, j) = w.overlap_d(i, j) * w.e(g.desc.first_col + j - 1);
  w.block.fill(0.0);
  // The second factor is still Z, taken as its conjugate transpose by 'C'. overlap_d may therefore
  // be overwritten only after the product, which is why the result goes to block first.
  sqr_zmm_cannon('N', 'C', natomwfc, 1.0, w.scaled.data(), nx, w.overlap_d.data(), nx, 0.0,
                 w.block.data(), nx, g.desc);
  sub::complete(natomwfc, w.block.data(), nx, g.desc);
  std::copy(w.block.begin(), w.block.end(), w.overlap_d.begin());
}

}  // namespace

void pprojwave(std::string_view filproj, bool lsym, bool /*lwrite_overlaps*/, bool lbinary_data) {
  namespace pj = projections;
  namespace kps = kpoint_set;
  namespace kb = kpoint_basis;
  const int out = io_roles.out_unit;
  const bool gamma = control_flags::gamma_only;
  const int natomwfc = band_set::natomwfc, nbnd = band_set::nbnd;
  const int nkstot = kps::nkstot, nks = kps::nks, npwx = kb::npwx, nkb = uspp::nkb;
  const bool ionode = io_roles.image_io;

  if (ionode) {
    edit::writef(out, "(/5x,\"Calling pprojwave .... \")");
    if (gamma) edit::writef(out, "(5x,\"gamma-point specific algorithms are used\")");
  }
  const int unit = find_free_unit();
  bool exists = false;
  io_files::seqopn(unit, "AUX", "unformatted", exists);

  sub::grid_layout g;
  sub::desc_init(natomwfc, g);

  // One rotation matrix for each of up to 48 symmetry operations, of size 2l + 1 for l = 1, 2 and
  // 3; this is why fill_nlmchi stops at l > 3.
  farray<double, 3> dy1(3, 3, 48), dy2(5, 5, 48), dy3(7, 7, 48);
  dy1.fill(0.0), dy2.fill(0.0), dy3.fill(0.0);
  d_matrix(dy1.view(), dy2.view(), dy3.view());
  int nwfc = 0, lmax_wfc = 0;
  pj::fill_nlmchi(natomwfc, nwfc, lmax_wfc);

  if (ionode) {
    edit::writef(out, "(a)", "");
    listio::writel(out, " Problem Sizes ");
    listio::writel(out, " natomwfc = ", natomwfc);
    listio::writel(out, " nbnd     = ", nbnd);
    listio::writel(out, " nkstot   = ", nkstot);
    listio::writel(out, " npwx     = ", npwx);
    listio::writel(out, " nkb      = ", nkb);
    edit::writef(out, "(a)", "");
  }

  // Projections left by an earlier run stop the program here instead of being overwritten; the
  // density-of-states writers free proj when they finish.
  pj::refuse_allocated(pj::proj.allocated(), "proj");
  pj::refuse_allocated(pj::proj_aux.allocated(), "proj_aux");
  pj::refuse_allocated(pj::ovps_aux.allocated(), "ovps_aux");
  // Sized for the whole k list, though the loop below fills only the first nks entries; the rest
  // stay zero.
  pj::allocate_store(pj::proj, natomwfc, nbnd, std::max(nkstot, 1));
  pj::proj.fill(0.0);
  // No overlaps are kept here: lwrite_overlaps is accepted and ignored.
  pj::allocate_store(pj::ovps_aux, 1, 1, 1);
  pj::ovps_aux.fill(0.0);

  // Work arrays, sized once: nothing is allocated inside the k loop; all are released before
  // the whole list of projections is made.
  {
    farray<cplx, 2> wfcatom(npwx, natomwfc), swfcatom(npwx, natomwfc);
    pprojwave_work work(g, natomwfc, nbnd, gamma);
    farray<double, 1> gk(npwx);
    auto& evc = wavefunctions_module::evc;
    if (!evc.allocated() || evc.extent(1) < npwx || evc.extent(2) < nbnd)
      evc = farray<cplx, 2>(npwx, nbnd);
    // becp may still have the shape of an earlier use, so it is made again with one column per
    // atomic orbital.
    auto& becp = becmod::becp;
    if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
    becmod::allocate_bec_type(nkb, natomwfc, becp);

    init_us_1();
    if (interpolation_tables::tab_at.size() > 0) init_at_1();

    // phi is a view of the memory of wfcatom, not a copy. After the rotation below it shows the
    // orthonormalized orbitals, which is what the products with the bands need.
    const fview<const cplx, 2> phi(wfcatom.data(), fbounds(npwx), fbounds(natomwfc));
    for (int ik = 1; ik <= nks; ++ik) {
      const int npw = read_pp_kpoint(
          ik, gk.view(), std::span<cplx>(evc.data(), static_cast<std::size_t>(npwx) * nbnd));
      atomic_wfc(ik, fview<cplx, 3>(wfcatom.data(), fbounds(npwx), fbounds(1), fbounds(natomwfc)));
      // The products of vkb with the orbitals go into the module's shared becp before s_psi is
      // called, because s_psi gets no projections as an argument. Without projectors there is
      // nothing to compute.
      if (nkb > 0) {
        init_us_2(npw, kps::igk_k.column(ik), std::span<const double, 3>(&kps::xk(1, ik), 3),
                  uspp::vkb.view());
        becmod::calbec(npw, uspp::vkb.view(), wfcatom.view(), becp);
      }
      s_psi(npwx, npw, natomwfc, wfcatom.view(), swfcatom.view());

      // O = <phi|S|phi>, upper block triangle reduced onto the owners, then completed.
      if (gamma) {
        const sub::gamma_kind kind(npw, npwx, gvect::first_nonzero_g);
        sub::compute_distmat(kind, g, work.roverlap_d, wfcatom.data(), swfcatom.data());
        // The real overlap is widened to complex, so that both cases share one diagonalization.
        for (std::size_t i = 0; i < work.roverlap_d.size(); ++i)
          work.overlap_d.data()[i] = work.roverlap_d.data()[i];
      } else {
        const sub::kpoint_kind kind(npw, npwx, 1);
        sub::compute_distmat(kind, g, work.overlap_d, wfcatom.data(), swfcatom.data());
      }

      distributed_inverse_sqrt(g, natomwfc, ik, work);

      // wfcatom = S phi O^-1/2, the blocks of O^-1/2 sent to every process in turn.
      if (gamma) {
        // The inverse square root of a real symmetric matrix is real, so dropping the imaginary
        // part loses nothing.
        for (std::size_t i = 0; i < work.roverlap_d.size(); ++i)
          work.roverlap_d.data()[i] = work.overlap_d.data()[i].real();
        const sub::gamma_kind kind(npw, npwx, gvect::first_nonzero_g);
        sub::rotate_by_blocks(kind, g, work.roverlap_d, swfcatom.data(), natomwfc, wfcatom.data());
        becmod::calbec(npw, phi, fview<const cplx, 2>(evc.view()), work.rproj0.view(), nbnd);
        for (int n = 1; n <= nbnd; ++n)
          for (int i = 1; i <= natomwfc; ++i) work.proj0(i, n) = work.rproj0(i, n);
      } else {
        const sub::kpoint_kind kind(npw, npwx, 1);
        sub::rotate_by_blocks(kind, g, work.overlap_d, swfcatom.data(), natomwfc, wfcatom.data());
        becmod::calbec(npw, phi, fview<const cplx, 2>(evc.view()), work.proj0.view(), nbnd);
      }
      // One record per k point, in loop order and before symmetrization; the second loop reads
      // them back in the same order.
      if (const int ios = file_units::write_items(unit, work.proj0); ios != 0)
        errore("pprojwave", "writing the scratch file: " + file_units::iostat_message(ios),
               std::abs(ios));

      // A window on this k point's slice of proj, so the results land in the store without a copy.
      fview<double, 2> proj_k(&pj::proj(1, 1, ik), fbounds(natomwfc), fbounds(nbnd));
      if (lsym) {
        symmetrize_projections(nbnd, work.proj0.view(), symm_base::nsym, symm_base::atom_map.view(),
                               dy1.view(), dy2.view(), dy3.view(), proj_k, "pprojwave");
      } else {
        // Without symmetrization the weight is the squared modulus: a projection of 0.3 + 0.4i
        // gives 0.25.
        for (int n = 1; n <= nbnd; ++n)
          for (int i = 1; i <= natomwfc; ++i) proj_k(i, n) = std::norm(work.proj0(i, n));
      }
    }
    becmod::deallocate_bec_type(becp);
    // The file is kept, since its records are needed once this block has released its arrays.
    file_units::close(unit, "keep");
  }
  // Opened anew, so that reading starts at the first k point.
  io_files::seqopn(unit, "AUX", "unformatted", exists);
  pj::allocate_store(pj::proj_aux, natomwfc, nbnd, std::max(nkstot, 1));
  pj::proj_aux.fill(0.0);
  for (int ik = 1; ik <= nks; ++ik) {
    // Each record fills one natomwfc x nbnd slice, the shape in which it was written.
    fview<cplx, 2> slice(&pj::proj_aux(1, 1, ik), fbounds(natomwfc), fbounds(nbnd));
    if (const int ios = file_units::read_items(unit, slice); ios != 0)
      errore("pprojwave", "reading the scratch file: " + file_units::iostat_message(ios),
             std::abs(ios));
  }
  // The projections are in memory now, and the scratch file is removed.
  file_units::close(unit, "delete");

  finish_projections(filproj, false, lbinary_data, lmax_wfc, false, "pprojwave");
}

}  // namespace sorvane
