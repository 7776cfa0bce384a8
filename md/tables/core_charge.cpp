/*
 * Computes the core charge used for the core correction of the exchange-correlation terms, adds it
 * to the density and evaluates the forces it causes. The arrays in core are shared: allocate_core
 * must come first, then core_charge_ftr fills the per-species tables, and set_cc combines them
 * with the atomic phases into a real-space density. add_cc adds that density to rhor and rhog,
 * while force_cc goes back to the box table rather than to the density. Small boxes around the
 * atoms carry the work between reciprocal space and the dense grid.
 */
#include "md/tables/core_charge.hpp"

#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/geometry/grid_packing.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/cutoffs.hpp"
#include "md/tables/local_pseudo.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Performs the check only; the caller allocates afterwards. A second allocate_core without
// deallocate_core in between is therefore fatal.
template <class A>
void allocate_once(A& a, const char* name) {
  if (a.allocated())
    errore(" allocate_core ",
           std::string("Attempting to allocate already allocated variable ") + name, 1);
}

// The first atom (1-based, species-sorted) of species is, minus one.
int atoms_before(int is) {
  // With na = {2, 4, 1}, species 3 gives 6, so its first atom has index 7.
  int n = 0;
  for (int js = 1; js < is; ++js) n += ions_base::na[js - 1];
  return n;
}

// qv = the box transform of rhocb(:, is) times phase(ig), -G the conjugate, inverse transformed.
void box_of(std::vector<cplx>& qv, int isa, const std::vector<cplx>& coef) {
  using namespace smallbox_gvec;
  // qv is reused from atom to atom and only the G and -G elements are set below, so old values
  // must be cleared first.
  std::fill(qv.begin(), qv.end(), cplx(0.0, 0.0));
  for (int ig = 1; ig <= ngb; ++ig) {
    // The conjugate at -G makes the transformed box real. Where both indices name one element, as
    // at G = 0, the second assignment stands.
    qv[nmb(ig) - 1] = std::conj(coef[ig - 1]);
    qv[npb(ig) - 1] = coef[ig - 1];
  }
  invfft_b("Box", qv, smallbox_grid_dim::dfftb, isa);
}

}  // namespace

namespace core {

void allocate_core(int nnr, int ngm, int ngb, int nsp) {
  allocate_once(rhoc, "rhoc");
  // Without a corrected species rhoc gets a single zero element and the tables stay unallocated,
  // so the tables may be read only after testing for a correction. Zero filling also leaves the
  // columns of uncorrected species at zero.
  if (uspp::any_core_correction) {
    allocate_once(rhocb, "rhocb");
    allocate_once(rhocg, "rhocg");
    allocate_once(drhocg, "drhocg");
    rhoc.allocate(std::max(nnr, 1));
    rhocb.allocate(std::max(ngb, 1), std::max(nsp, 1));
    rhocg.allocate(std::max(ngm, 1), std::max(nsp, 1));
    drhocg.allocate(std::max(ngm, 1), std::max(nsp, 1));
    rhocb.fill(0.0);
    rhocg.fill(0.0);
    drhocg.fill(0.0);
  } else {
    rhoc.allocate(1);
  }
  rhoc.fill(0.0);
}

void deallocate_core() {
  rhoc.deallocate();
  rhocb.deallocate();
  rhocg.deallocate();
  drhocg.deallocate();
}

}  // namespace core

void core_charge_ftr(bool tpre) {
  if (!uspp::any_core_correction) return;
  const char* routine = " core_charge_ftr ";
  if (!read_pseudo_mod::rgrid.allocated()) errore(routine, " rgrid not allocated ", 1);
  if (!uspp_param::upf.allocated()) errore(routine, " upf not allocated ", 1);
  using namespace smallbox_gvec;
  const int ngm = gvect::ngm, g0 = gvect::first_nonzero_g;
  // Takes the derivative argument of the box call, whose result is not used.
  std::vector<double> dummy(std::max(ngb, 1));
  for (int is = 1; is <= ions_base::nsp; ++is) {
    const auto& u = uspp_param::upf(is);
    if (!u.core_correction) continue;
    const auto& grid = read_pseudo_mod::rgrid(is);
    pseudo_base::compute_rhocg(core::rhocb.column(is), fview<double, 1>(dummy.data(), ngb), grid.r,
                               grid.rab, u.core_charge, gb.view(), small_box::omegab,
                               small_box::tpibab * small_box::tpibab, grid.mesh, ngb, 0);
    // The box table is needed in any run with corrections; the dense-grid table and its derivative
    // are filled only when tpre is set.
    if (!tpre) continue;
    if (!cutoffs::interpolation_tables_on) {
      pseudo_base::compute_rhocg(core::rhocg.column(is), core::drhocg.column(is), grid.r, grid.rab,
                                 u.core_charge, gvect::gg.view(), cell_base::omega,
                                 cell_base::tpiba2, grid.mesh, ngm, 1);
    } else {
      if (pseudopotential::rhoc1_sp.size() < static_cast<std::size_t>(is))
        errore(routine, " core-charge tables not built ", is);
      auto& c = pseudopotential::rhoc1_sp[is - 1];
      auto& cp = pseudopotential::rhocp_sp[is - 1];
      // g0 is 2 where the first vector is G = 0. That element takes the first table value directly
      // and has zero derivative; the loop below starts after it.
      if (g0 == 2 && ngm >= 1) {
        core::rhocg(1, is) = c.y(1) / cell_base::omega;
        core::drhocg(1, is) = 0.0;
      }
      for (int ig = g0; ig <= ngm; ++ig) {
        // gg is in units of tpiba squared, so tpiba = 0.5 and gg = 4 give xg = 1.0. The volume is
        // divided out here, which keeps the tables themselves free of omega.
        const double xg = cell_base::tpiba * std::sqrt(gvect::gg(ig));
        core::rhocg(ig, is) = splines::spline(c, xg) / cell_base::omega;
        core::drhocg(ig, is) = splines::spline(cp, xg) / cell_base::omega;
      }
    }
  }
}

void set_cc(fview<const int, 2> irb, fview<const cplx, 2> eigrb, fview<double, 1> rhoc) {
  start_clock("set_cc");
  const auto& dense = fft_base::dfft_dense;
  const auto& box = smallbox_grid_dim::dfftb;
  const int nnr = dense.nnr, ngb = smallbox_gvec::ngb;
  // wrk is cleared once, ahead of the atom loops, because the boxes of different atoms can overlap
  // and their charges have to sum.
  std::vector<cplx> wrk(std::max(nnr, 1), cplx(0.0, 0.0)), qv(std::max(box.nnr, 1)), coef(ngb);
  for (int is = 1; is <= ions_base::nsp; ++is) {
    if (!uspp_param::upf(is).core_correction) continue;
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      const int isa = atoms_before(is) + ia;
      // Atoms whose box has no planes on this process contribute nothing here.
      if (box.box_nplanes(isa) <= 0) continue;
      for (int ig = 1; ig <= ngb; ++ig) coef[ig - 1] = core::rhocb(ig, is) * eigrb(ig, isa);
      box_of(qv, isa, coef);
      box2grid(irb.column(isa), 1, qv, wrk);
    }
  }
  // Overwrites rhoc, stopping at the shorter of grid and array, so the one-element rhoc of a run
  // without corrections is not overrun.
  for (int ir = 1; ir <= nnr && ir <= rhoc.extent(1); ++ir) rhoc(ir) = wrk[ir - 1].real();
  stop_clock("set_cc");
}

double core_charge_total(fview<const double, 1> rhoc) {
  const auto& dense = fft_base::dfft_dense;
  double s = 0.0;
  for (int ir = 1; ir <= dense.nnr && ir <= rhoc.extent(1); ++ir) s += rhoc(ir);
  // Each grid point stands for omega / (nr1 nr2 nr3): a volume of 2000 on a 10 x 10 x 10 grid
  // weighs each point by 2.
  s *= cell_base::omega / (static_cast<double>(dense.nr1) * dense.nr2 * dense.nr3);
  mp::mp_sum(s, mp_bands::bgrp_comm);
  return s;
}

void add_cc(fview<const double, 1> rhoc, fview<cplx, 2> rhog, fview<double, 2> rhor) {
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr, ngm = gvect::ngm, nspin = electrons_base::nspin;
  if (nspin < 1 || nspin > 2 || rhor.extent(2) < nspin || rhog.extent(2) < nspin)
    errore(" add_cc ", " wrong number of spin components ", std::max(nspin, 1));
  // Stricter than set_cc: the one-element rhoc is rejected on any larger local grid.
  if (rhoc.extent(1) < nnr || rhor.extent(1) < nnr || rhog.extent(1) < ngm)
    errore(" add_cc ", " arrays too small for the grid ", 1);
  if (control_flags::iverbosity > 1) {
    // Evaluated outside the I/O test because mp_sum is collective; calling it on one process alone
    // would leave that process waiting.
    const double total = core_charge_total(rhoc);
    if (io_roles.image_io)
      edit::writef(io_roles.out_unit, "( 3X, 'Core Charge = ', D14.6 )", total);
  }
  // With two spins each channel takes half the core charge: 0.4 at a point adds 0.2 to both.
  const double w = nspin == 1 ? 1.0 : 0.5;
  for (int s = 1; s <= nspin; ++s)
    for (int ir = 1; ir <= nnr; ++ir) rhor(ir, s) += w * rhoc(ir);
  // One transform serves both spins, and the same weight is used in rhog as in rhor, so the two
  // stay consistent.
  std::vector<cplx> wrk(std::max(nnr, 1));
  for (int ir = 1; ir <= nnr; ++ir) wrk[ir - 1] = cplx(rhoc(ir), 0.0);
  fwfft_x("Dense", wrk, dense);
  for (int s = 1; s <= nspin; ++s)
    for (int ig = 1; ig <= ngm; ++ig) rhog(ig, s) += w * wrk[gvect::nl(ig) - 1];
}

void force_cc(fview<const int, 2> irb, fview<const cplx, 2> eigrb, fview<const double, 2> vxc,
              fview<double, 2> fion1) {
  start_clock("forcecc");
  using namespace smallbox_gvec;
  const auto& dense = fft_base::dfft_dense;
  const auto& box = smallbox_grid_dim::dfftb;
  const int nspin = electrons_base::nspin, nat = ions_base::nat;
  // Grid-point volume divided by nspin. The sum over spins thus averages the potentials, matching
  // the half share per channel in add_cc.
  const double fac =
      cell_base::omega / (static_cast<double>(dense.nr1) * dense.nr2 * dense.nr3 * nspin);
  farray<double, 2> fcc(3, std::max(nat, 1));
  fcc.fill(0.0);
  std::vector<cplx> qv(std::max(box.nnr, 1)), coef(ngb);
  for (int is = 1; is <= ions_base::nsp; ++is) {
    if (!uspp_param::upf(is).core_correction) continue;
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      const int isa = atoms_before(is) + ia;
      if (box.box_nplanes(isa) <= 0) continue;
      for (int k = 1; k <= 3; ++k) {
        // The factor i G_k differentiates the core charge along direction k, so each atom needs
        // three box transforms.
        for (int ig = 1; ig <= ngb; ++ig)
          coef[ig - 1] =
              cplx(0.0, small_box::tpibab * gxb(k, ig)) * core::rhocb(ig, is) * eigrb(ig, isa);
        box_of(qv, isa, coef);
        // The span reads nnr consecutive values from each spin column, so vxc must be contiguous
        // and at least that long.
        for (int s = 1; s <= nspin; ++s)
          fcc(k, isa) += fac * boxdotgrid(irb.column(isa), 1, qv,
                                          std::span<const double>(&vxc(1, s), dense.nnr));
      }
    }
  }
  // Added to fion1, so force terms already there are kept.
  for (int ia = 1; ia <= nat; ++ia)
    for (int k = 1; k <= 3; ++k) fion1(k, ia) += fcc(k, ia);
  stop_clock("forcecc");
}

}  // namespace sorvane
