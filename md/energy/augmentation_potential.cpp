/*
 * Integrates the potential against the augmentation functions on each atom's small box, then, if
 * forces are needed, against their position derivatives. Each function is built in reciprocal
 * space, transformed to the box and contracted with the dense-grid potential. Atoms are shared
 * among band groups and box planes among processes, so both passes leave zeros or partial sums
 * that sum_twice completes. The force pass uses the occupations in rhovan, not the coefficients
 * from the first pass.
 */
#include "md/energy/augmentation_potential.hpp"

#include <mpi.h>

#include <algorithm>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/geometry/grid_packing.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Adds the box planes within the band group first, then the atoms of the other groups. Entries a
// process did not compute must be zero beforehand.
void sum_twice(double* x, int n) {
  if (n <= 0) return;
  if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, x, n, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  if (mp_bands::nbgrp > 1 && mp_bands::bgrp_cross_comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, x, n, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_cross_comm);
}

}  // namespace

void newd(fview<const double, 2> vr, fview<const int, 2> irb, fview<const cplx, 2> eigrb,
          fview<const double, 3> rhovan, fview<double, 2> fion) {
  const auto& box = smallbox_grid_dim::dfftb;
  // Returns before the argument checks and the clock, leaving deeq and fion as they were.
  if (box.nr1 == 0 || box.nr2 == 0 || box.nr3 == 0) return;
  start_clock("newd");
  const int nsp_us = uspp_param::n_ultrasoft, nat = ions_base::nat, ngb = smallbox_gvec::ngb;
  const int nspin = int(vr.extent(2));
  const int nhm = uspp_param::nh_max;
  if (nspin != 1 && nspin != 2) errore("newd", "the potential needs one or two spins", nspin);
  if (vr.extent(1) < fft_base::dfft_dense.nnr)
    errore("newd", "potential shorter than the local dense grid", 1);
  if (!uspp::deeq.allocated() || uspp::deeq.extent(1) < nhm || uspp::deeq.extent(2) < nhm ||
      uspp::deeq.extent(3) < nat || uspp::deeq.extent(4) < nspin)
    errore("newd", "deeq not allocated for the projectors, atoms and spins", 1);
  if (nsp_us > 0 && (irb.extent(2) < nat || eigrb.extent(2) < nat || eigrb.extent(1) < ngb ||
                     rhovan.extent(2) < nat || rhovan.extent(3) < nspin ||
                     rhovan.extent(1) < nhm * (nhm + 1) / 2 || fion.extent(2) < nat))
    errore("newd", "box, occupation or force arrays smaller than the atoms", 1);
  // Volume element of the box grid, which turns a sum over grid points into an integral.
  const double fac = small_box::omegab / (double(box.nr1) * box.nr2 * box.nr3);
  const auto& npb = smallbox_gvec::npb;
  const auto& nmb = smallbox_gvec::nmb;
  const auto& qgb = qgb_mod::qgb;
  const int nbgrp = std::max(mp_bands::nbgrp, 1), my_group = mp_bands::bgrp_index;
  const std::span<const double> vr1(vr.data(), std::size_t(vr.extent(1)));
  // With one spin the second view repeats the first, so it never points past the end of vr.
  const std::span<const double> vr2(nspin == 2 ? vr.data() + vr.extent(1) : vr.data(),
                                    std::size_t(vr.extent(1)));
  std::vector<cplx> qv(std::size_t(std::max(box.nnr, 1)));

  uspp::deeq.fill(0.0);
  // The atoms this process integrates: its planes of their boxes, its band group's share.
  auto mine = [&](int ia, int isa) { return box.box_nplanes(isa) > 0 && ia % nbgrp == my_group; };
  // Running atom index over all ultrasoft species; it advances before the skip so that it stays
  // right for atoms left to other processes.
  int isa = 0;
  for (int is = 1; is <= nsp_us; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++isa;
      if (!mine(ia, isa)) continue;
      const int nh = uspp_param::nh(is);
      for (int iv = 1; iv <= nh; ++iv)
        for (int jv = iv; jv <= nh; ++jv) {
          // Packed pair index for iv <= jv: iv = 2, jv = 3 gives 3 * 2 / 2 + 2 = 5.
          const int ijv = jv * (jv - 1) / 2 + iv;
          std::fill(qv.begin(), qv.end(), cplx{});
          // Setting the conjugate at -G makes the box function real, so one transform serves both
          // spins.
          for (int ig = 1; ig <= ngb; ++ig) {
            const cplx q = qgb(ig, ijv, is) * eigrb(ig, isa);
            qv[std::size_t(npb(ig) - 1)] = q;
            qv[std::size_t(nmb(ig) - 1)] = std::conj(q);
          }
          invfft_b("Box", qv, box, isa);
          for (int s = 1; s <= nspin; ++s) {
            const double d = fac * boxdotgrid(irb.column(isa), 1, qv, s == 1 ? vr1 : vr2);
            uspp::deeq(iv, jv, isa, s) = d;
            if (iv != jv) uspp::deeq(jv, iv, isa, s) = d;
          }
        }
    }
  sum_twice(uspp::deeq.data(), int(uspp::deeq.size()));

  // The coefficients are complete here; without moving ions or cell or requested forces only the
  // clock remains to be stopped.
  if (!(control_flags::ions_in_motion || control_flags::cell_in_motion || control_flags::tprnfor)) {
    stop_clock("newd");
    return;
  }
  // The guard matters because with no ultrasoft species the range is empty and its maximum could
  // not be dereferenced.
  const int namax =
      nsp_us > 0 ? *std::max_element(ions_base::na.begin(), ions_base::na.begin() + nsp_us) : 0;
  farray<double, 3> fvan(3, std::max(namax, 1), std::max(nsp_us, 1));
  const double tpibab = small_box::tpibab;
  const cplx I(0.0, 1.0);
  isa = 0;
  for (int is = 1; is <= nsp_us; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++isa;
      if (!mine(ia, isa)) continue;
      const int nh = uspp_param::nh(is);
      for (int k = 1; k <= 3; ++k) {
        std::fill(qv.begin(), qv.end(), cplx{});
        for (int iv = 1; iv <= nh; ++iv)
          for (int jv = iv; jv <= nh; ++jv) {
            const int ijv = jv * (jv - 1) / 2 + iv;
            // Only pairs with iv <= jv are visited, so off-diagonal ones count twice; tpibab
            // brings gxb to inverse length units.
            const double w = (iv == jv ? 1.0 : 2.0) * fac * tpibab;
            const double f1 = w * rhovan(ijv, isa, 1);
            const double f2 = nspin == 2 ? w * rhovan(ijv, isa, 2) : 0.0;
            for (int ig = 1; ig <= ngb; ++ig) {
              // The factor -i G comes from differentiating the structure phase exp(-i G tau) in
              // the atom's position.
              const cplx t = -I * smallbox_gvec::gxb(k, ig) * qgb(ig, ijv, is) * eigrb(ig, isa);
              const cplx z1 = f1 * t, z2 = f2 * t;
              qv[std::size_t(npb(ig) - 1)] += z1 + I * z2;
              qv[std::size_t(nmb(ig) - 1)] += std::conj(z1) + I * std::conj(z2);
            }
          }
        invfft_b("Box", qv, box, isa);
        // Part 1 of the box array meets the spin-1 potential, part 2 the spin-2 potential.
        double f = boxdotgrid(irb.column(isa), 1, qv, vr1);
        if (nspin == 2) f += boxdotgrid(irb.column(isa), 2, qv, vr2);
        fvan(k, ia, is) = f;
      }
    }
  sum_twice(fvan.data(), int(fvan.size()));
  isa = 0;
  for (int is = 1; is <= nsp_us; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++isa;
      // fvan is the energy derivative, so the force is its negative. Subtracting after the
      // reduction adds the full term once to fion on each process.
      for (int k = 1; k <= 3; ++k) fion(k, isa) -= fvan(k, ia, is);
    }
  stop_clock("newd");
}

}  // namespace sorvane
