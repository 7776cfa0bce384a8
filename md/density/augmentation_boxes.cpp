// The augmentation charge in small boxes (see augmentation_boxes.hpp).
#include "md/density/augmentation_boxes.hpp"

#include <mpi.h>

#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/geometry/grid_packing.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// qgbt(:, s) = sum over iv <= jv of rhovan(ijv, isa, s) Q_ij(G), doubled off the diagonal.
void box_charge(int is, int isa, int s, fview<const double, 3> rhovan, std::vector<cplx>& qgbt) {
  // The two spins share one buffer: spin s starts at element (s - 1) * ngb, so the second spin
  // begins right after the first ngb coefficients.
  const int ngb = smallbox_gvec::ngb, nh = uspp_param::nh(is);
  cplx* q = qgbt.data() + std::size_t(s - 1) * ngb;
  std::fill(q, q + ngb, cplx(0.0));
  for (int iv = 1; iv <= nh; ++iv)
    for (int jv = iv; jv <= nh; ++jv) {
      // Packed index of the upper triangle, which must match the order in rhovan and qgb: iv = 2,
      // jv = 3 gives 3 + 2 = 5. Only iv <= jv is visited, hence the weight 2 for pairs off the
      // diagonal.
      const int ijv = (jv - 1) * jv / 2 + iv;
      const double w = (iv == jv ? 1.0 : 2.0) * rhovan(ijv, isa, s);
      for (int ig = 1; ig <= ngb; ++ig) q[ig - 1] += w * qgb_mod::qgb(ig, ijv, is);
    }
}

}  // namespace

// With two spins one complex field carries both densities, up in the real part and down in the
// imaginary part, so each atom needs one box transform and the whole sum one dense transform. The
// smooth density must already be in rhog and rhor, because the augmentation is added to what they
// hold.
void rhov(fview<const int, 2> irb, fview<const cplx, 2> eigrb, fview<const double, 3> rhovan,
          fview<cplx, 2> rhog, fview<double, 2> rhor) {
  const int nsp_us = uspp_param::n_ultrasoft;
  if (nsp_us == 0) return;
  start_clock("rhov");
  const auto& dense = fft_base::dfft_dense;
  const auto& box = smallbox_grid_dim::dfftb;
  const int nspin = int(rhor.extent(2)), ngb = smallbox_gvec::ngb;
  const bool talk = control_flags::iverbosity > 1;
  const int out6 = io_roles.out_unit;
  const double omegab = small_box::omegab, nbox = double(box.nr1) * box.nr2 * box.nr3;
  // Collects the boxes of all atoms on this process's part of the dense grid. At least one element
  // is kept, so the array is never empty.
  std::vector<cplx> v(std::size_t(std::max(dense.nnr, 1)), cplx(0.0));
  std::vector<cplx> qgbt(std::size_t(std::max(ngb, 1)) * 2), qv(std::size_t(std::max(box.nnr, 1)));
  int isa = 0;
  for (int is = 1; is <= nsp_us; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      // Counted before the skip below, so that isa stays the atom's column in irb, eigrb and
      // rhovan even when earlier atoms have no planes here.
      ++isa;
      if (box.box_nplanes(isa) <= 0) continue;
      for (int s = 1; s <= nspin; ++s) box_charge(is, isa, s, rhovan, qgbt);
      box_phased_coefficients(qv, eigrb, isa, qgbt, nspin);
      invfft_b("Box", qv, box, isa);
      cplx sum = 0.0;
      if (talk)
        for (const cplx& x : qv) sum += x;
      if (nspin == 1) {
        if (talk) {
          // The coefficient at G = 0 times the box volume and the mean over the box points times
          // the same volume are two forms of one integral, printed together for comparison.
          edit::writef(out6, "(a,f12.8)", " rhov: 1-atom g-sp = ", omegab * qgbt[0].real());
          edit::writef(out6, "(a,f12.8)", " rhov: 1-atom r-sp = ", omegab * sum.real() / nbox);
        }
        box2grid(irb.column(isa), 1, qv, v);
      } else {
        if (talk) {
          edit::writef(out6, "(a,f12.8)", " rhov: up   g-space = ", omegab * qgbt[0].real());
          edit::writef(out6, "(a,f12.8)", " rhov: up r-sp = ", omegab * sum.real() / nbox);
          edit::writef(out6, "(a,f12.8)",
                       " rhov: dw g-space = ", omegab * qgbt[std::size_t(ngb)].real());
          edit::writef(out6, "(a,f12.8)", " rhov: dw r-sp = ", omegab * sum.imag() / nbox);
        }
        box2grid2(irb.column(isa), qv, v);
      }
    }
  const int npts = int(std::min<long>(rhor.extent(1), long(v.size())));
  for (int r = 1; r <= npts; ++r) {
    // Has to run before the forward transform, which overwrites v with coefficients.
    rhor(r, 1) += v[r - 1].real();
    if (nspin == 2) rhor(r, 2) += v[r - 1].imag();
  }
  const double omega = cell_base::omega, ntot = double(dense.nr1) * dense.nr2 * dense.nr3;
  if (talk) {
    cplx sum = 0.0;
    for (int r = 0; r < npts; ++r) sum += v[r];
    // Reached only when talk is true, so the processes of the band group must agree on iverbosity
    // or the reduction would wait forever.
    if (mp_bands::bgrp_comm != MPI_COMM_NULL)
      MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_C_DOUBLE_COMPLEX, MPI_SUM, mp_bands::bgrp_comm);
    sum *= omega / ntot;
    edit::writef(out6, "(a,2f12.8)", nspin == 1 ? " rhov: int  n_v(r)  dr = " : "rhov:in n_v  ",
                 sum.real(), sum.imag());
  }
  fwfft_x("Dense", v, dense);
  const auto& nl = gvect::nl;
  const auto& nlm = gvect::nlm;
  if (talk && gvect::ngm > 0) {
    // These prints come before the loop that adds to rhog, so rhog(1, :) is still the smooth part
    // and the sum with vg is the total.
    const cplx vg = v[0];
    if (nspin == 1) {
      const cplx sm = omega * rhog(1, 1), va = omega * vg, al = omega * (rhog(1, 1) + vg);
      edit::writef(out6, "(a,2f12.8)", " rhov: smooth ", sm.real(), sm.imag());
      edit::writef(out6, "(a,2f12.8)", " rhov: vander ", va.real(), va.imag());
      edit::writef(out6, "(a,2f12.8)", " rhov: all    ", al.real(), al.imag());
    } else {
      const cplx u = omega * rhog(1, 1), d = omega * rhog(1, 2);
      edit::writef(out6, "(a,2f12.8)", "rhov: smooth up", u.real(), u.imag());
      edit::writef(out6, "(a,2f12.8)", "rhov: smooth dw", d.real(), d.imag());
      edit::writef(out6, "(a,f12.8)", "rhov: vander up", omega * vg.real());
      edit::writef(out6, "(a,f12.8)", "rhov: vander dw", omega * vg.imag());
      const cplx au = omega * (rhog(1, 1) + vg.real()), ad = omega * (rhog(1, 2) + vg.imag());
      edit::writef(out6, "(a,2f12.8)", "rhov: all up", au.real(), au.imag());
      edit::writef(out6, "(a,2f12.8)", "rhov: all dw", ad.real(), ad.imag());
    }
  }
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    if (nspin == 1) {
      rhog(ig, 1) += v[nl(ig) - 1];
    } else {
      // Both densities are real, so their coefficients at -G are the conjugates of those at G,
      // which allows the two spins to be separated. For up = 1+2i and down = 3+4i the grid holds
      // -3+5i at G and 5+i at -G; then fp = 2+6i and fm = -8+4i, which give back 1+2i and 3+4i.
      const cplx fp = v[nl(ig) - 1] + v[nlm(ig) - 1], fm = v[nl(ig) - 1] - v[nlm(ig) - 1];
      rhog(ig, 1) += 0.5 * cplx(fp.real(), fm.imag());
      rhog(ig, 2) += 0.5 * cplx(fp.imag(), -fm.real());
    }
  }
  if (talk && gvect::ngm > 0) {
    if (nspin == 1) {
      edit::writef(out6, "(a,f12.8)", " rhov: n_v(g=0) = ", omega * rhog(1, 1).real());
    } else {
      // One real follows each text: two F fields a line would meet the second text.
      edit::writef(out6, "(a,f12.8,/,a,f12.8)",
                   " rhov: n_v(g=0) up   = ", omega * rhog(1, 1).real(),
                   " rhov: n_v(g=0) down = ", omega * rhog(1, 2).real());
    }
  }
  stop_clock("rhov");
}

}  // namespace sorvane
