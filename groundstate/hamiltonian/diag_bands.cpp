#include "groundstate/hamiltonian/diag_bands.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <span>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/ccgdiagg.hpp"
#include "groundstate/hamiltonian/cegterg.hpp"
#include "groundstate/hamiltonian/efield_bands.hpp"
#include "groundstate/hamiltonian/g_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/rotate_wfc.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/bp.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The conjugate-gradient preconditioner 1 + g + sqrt(1 + (g - 1)^2) of the kinetic energies g
// at the npw plane waves of every spinor component. Rows beyond npw carry no coefficient; they
// hold 1, a neutral divisor, never the kinetic energies of an earlier k point left in g2kin.
void cg_preconditioner(fview<double, 2> h, int npw, int npol) {
  std::fill(h.data(), h.data() + h.size(), 1.0);
  const auto& g2kin = kpoint_basis::g2kin;
  for (int s = 1; s <= npol; ++s)
    for (int ig = 1; ig <= npw; ++ig) {
      const double g = g2kin(ig);
      h(ig, s) = 1.0 + g + std::sqrt(1.0 + (g - 1.0) * (g - 1.0));
    }
}

// The Davidson diagonals: kinetic energy plus the mean local potential, then the projector
// parts (and s_diag).
void davidson_diagonals(fview<double, 2> h, fview<double, 2> s, int npw, int npol) {
  const auto& g2kin = kpoint_basis::g2kin;
  for (int c = 1; c <= npol; ++c)
    for (int ig = 1; ig <= npw; ++ig) h(ig, c) = g2kin(ig) + local_potential::v_of_0;
  usnldiag(h, s);
}

// The finite-field copies of the bands of ik: evc before diagonalization and the bands of the
// neighbouring string points of each direction with a field.
void load_field_bands(int ik) {
  namespace bs = berry_settings;
  auto& evc = wavefunctions_module::evc;
  bp::evcel = evc;
  const int nks = kpoint_set::nks;
  const long nword = work_buffers::wfc.nword;
  auto read = [&](int d) {
    const int rec = ik + (d - 1) * nks;
    buffers::get_buffer(std::span(&bp::evcelm(1, 1, d), nword), nword, work_buffers::ewfcm.unit,
                        rec);
    buffers::get_buffer(std::span(&bp::evcelp(1, 1, d), nword), nword, work_buffers::ewfcp.unit,
                        rec);
  };
  if (bp::strings_3d || std::abs(bs::efield) <= 1.0e-6) {
    for (int d = 1; d <= 3; ++d)
      if (std::abs(bp::efield_crys[d - 1]) > 1.0e-6) read(d);
  } else {
    read(bs::gdir);
  }
  if (uspp::okvan) {
    becmod::allocate_bec_type(uspp::nkb, band_set::nbnd, bp::bec_evcel);
    becmod::calbec(kpoint_basis::npw, uspp::vkb.view(), bp::evcel.view(), bp::bec_evcel);
  }
}

}  // namespace

int band_basis_dimension(int npw, int& local) {
  const int npol = noncollin_module::npol;
  local = control_flags::gamma_only ? 2 * npw - (gvect::first_nonzero_g == 2 ? 1 : 0) : npol * npw;
  int total = local;
  mp::mp_sum(total, mp_bands::bgrp_comm);
  return total;
}

int check_bands_fit(int nbnd, int npw) {
  int local = 0;
  const int dim = band_basis_dimension(npw, local);
  if (nbnd > dim) errore("diag_bands", "too many bands, or too few plane waves", 1);
  return dim;
}

// The eigenpairs in the complete basis: one vector per real basis direction (a unit coefficient,
// at Gamma also the unit imaginary one), rotated by the dense subspace diagonalization, so the
// nbnd lowest bands and et are exact. Used when the Davidson space would reach the basis.
void diag_full_basis(int npwx, int npw, int nbnd, bool overlap, cplx* evc, double* et) {
  const int npol = noncollin_module::npol, gfirst = gvect::first_nonzero_g;
  const bool gamma = control_flags::gamma_only;
  int local = 0;
  const int dim = band_basis_dimension(npw, local);
  const int nproc = mp::mp_size(mp_bands::bgrp_comm);
  const int me = mp::mp_rank(mp_bands::bgrp_comm);
  std::vector<int> share(nproc, 0);
  share[me] = local;
  mp::mp_sum(share, mp_bands::bgrp_comm);
  int first = 0;
  for (int p = 0; p < me; ++p) first += share[p];
  const int kdmx = npwx * npol, n = dim;
  farray<cplx, 2> basis(kdmx, n);
  basis.fill(cplx(0.0));
  int j = first;
  if (gamma) {
    for (int ig = 1; ig <= npw; ++ig) {
      basis(ig, ++j) = 1.0;
      if (!(ig == 1 && gfirst == 2)) basis(ig, ++j) = cplx(0.0, 1.0);
    }
  } else {
    for (int c = 0; c < npol; ++c)
      for (int ig = 1; ig <= npw; ++ig) basis(ig + c * npwx, ++j) = 1.0;
  }
  // h_psi leaves the projections of all n vectors in becp.
  if (becmod::is_allocated_bec_type(becmod::becp)) becmod::deallocate_bec_type(becmod::becp);
  becmod::allocate_bec_type(uspp::nkb, n, becmod::becp, mp_bands::bgrp_comm);
  rotate_wfc(npwx, npw, n, gfirst, nbnd, basis.data(), npol, overlap, evc, et,
             band_operators::h_psi, band_operators::s_psi);
  becmod::deallocate_bec_type(becmod::becp);
}

void diag_bands(int iter, int ik, double& avg_iter) {
  namespace ea = electronic_algorithms;
  namespace ops = band_operators;
  using preconditioner::h_diag;
  using preconditioner::s_diag;
  const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw;
  const int npol = noncollin_module::npol, nbnd = band_set::nbnd, nvecx = ea::nbnd_basis;
  const int gfirst = gvect::first_nonzero_g;
  const bool lscf = control_flags::scf_run, uspp_on = uspp::okvan;
  const double ethr = scf_state::ethr;
  auto& evc = wavefunctions_module::evc;
  cplx* psi = evc.data();

  try {
    h_diag.allocate(npwx, npol);
  } catch (const std::bad_alloc&) {
    errore(" diag_bands ", " cannot allocate h_diag ", 1);
  }
  try {
    s_diag.allocate(npwx, npol);
  } catch (const std::bad_alloc&) {
    errore(" diag_bands ", " cannot allocate s_diag ", 1);
  }

  // The Davidson space must fit in the plane waves of the band group.
  int npwx_sum = npwx;
  mp::mp_sum(npwx_sum, mp_bands::bgrp_comm);
  if (npwx_sum < nvecx) errore("diag_bands", "too many bands, or too few plane waves", 1);
  // A k point with fewer plane waves than npwx may still have fewer basis functions than bands,
  // which have no orthonormal set there.
  const bool gamma = control_flags::gamma_only;
  const int dim = check_bands_fit(nbnd, npw);

  if (becmod::is_allocated_bec_type(becmod::becp)) becmod::deallocate_bec_type(becmod::becp);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);

  double* et = &band_set::et(1, ik);
  const int* btype = &band_set::btype(1, ik);
  int notconv = 0;
  // An SCF iteration accepts a few unconverged bands, a band-structure run none.
  auto finished = [&](int ntry) {
    return ntry > 5 || (lscf && notconv <= 5) || (!lscf && notconv == 0);
  };
  const bool cg = ea::diag_kind == 1;

  // Gamma-only bands are real in real space and have one component.
  const int ncomp = gamma ? 1 : npol;
  if (!gamma && berry_settings::lelfield) load_field_bands(ik);
  if (cg) {
    cg_preconditioner(h_diag.view(), npw, ncomp);
    int ntry = 0;
    do {
      if (ntry > 0 || iter != 1) {
        rotate_wfc(npwx, npw, nbnd, gfirst, nbnd, psi, npol, uspp_on, psi, et, ops::h_psi,
                   ops::s_psi);
        avg_iter += 1.0;
      }
      double cg_iter = 0.0;
      if (gamma)
        rcgdiagg(npwx, npw, nbnd, psi, et, btype, h_diag.data(), ethr, ea::cg_maxiter, !lscf,
                 notconv, cg_iter, ops::h_1psi, ops::s_1psi);
      else
        ccgdiagg(npwx, npw, nbnd, npol, psi, et, btype, h_diag.data(), ethr, ea::cg_maxiter, !lscf,
                 notconv, cg_iter, ops::h_1psi, ops::s_1psi);
      avg_iter += cg_iter;
      ++ntry;
    } while (!finished(ntry));
  } else if (nvecx > dim) {
    // A Davidson space larger than the basis of this k point (fewer plane waves here than
    // npwx) would hold linearly dependent correction vectors: diagonalize the basis directly.
    diag_full_basis(npwx, npw, nbnd, uspp_on, psi, et);
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
    avg_iter += 1.0;
  } else {
    davidson_diagonals(h_diag.view(), s_diag.view(), npw, ncomp);
    int ntry = 0;
    do {
      const bool lrotated = iter == 1;
      int dav_iter = 0;
      if (gamma && ea::parallel_diag)
        pregterg(npw, npwx, nbnd, nvecx, psi, ethr, uspp_on, gfirst, et, btype, notconv, lrotated,
                 dav_iter, ops::h_psi, ops::s_psi, ops::g_psi);
      else if (gamma)
        regterg(npw, npwx, nbnd, nvecx, psi, ethr, uspp_on, gfirst, et, btype, notconv, lrotated,
                dav_iter, ops::h_psi, ops::s_psi, ops::g_psi);
      else if (ea::parallel_diag)
        pcegterg(npw, npwx, nbnd, nvecx, npol, psi, ethr, uspp_on, et, btype, notconv, lrotated,
                 dav_iter, ops::h_psi, ops::s_psi, ops::g_psi);
      else
        cegterg(npw, npwx, nbnd, nvecx, npol, psi, ethr, uspp_on, et, btype, notconv, lrotated,
                dav_iter, ops::h_psi, ops::s_psi, ops::g_psi);
      avg_iter += dav_iter;
      ++ntry;
    } while (!finished(ntry));
  }
  if (!gamma && berry_settings::lelfield && uspp::okvan) becmod::deallocate_bec_type(bp::bec_evcel);

  becmod::deallocate_bec_type(becmod::becp);
  s_diag.deallocate();
  h_diag.deallocate();

  if (notconv > std::max(5, nbnd / 4)) {
    errore("c_bands", "too many bands are not converged", 1);
  } else if (notconv > 0) {
    edit::writef(io_roles.out_unit, "(5X,'c_bands: ',I2,' eigenvalues not converged')", notconv);
  }
}

}  // namespace sorvane
