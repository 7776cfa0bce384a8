/*
 * Adds the augmentation charge of ultrasoft species to the density on the real-space grid.
 * addusdens picks the real-space or the reciprocal-space form; the latter goes through
 * addusdens_g, which handles timing and allocation failure around add_augmentation_g. That
 * function builds the charge in G space species by species from uspp::becsum, then transforms each
 * spin component and adds it to rho. becsum and the structure phases must therefore be up to date
 * before the call.
 */
#include "pseudo/addusdens.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
}  // namespace

void addusdens(fview<double, 2> rho, bool tqr) {
  // Without augmentation both forms add nothing.
  if (!uspp::okvan) return;
  if (tqr)
    realus::addusdens_r(rho, true);
  else
    addusdens_g(rho);
}

namespace {

// rho is only added to, so the caller's smooth part stays in it. It is first touched in the final
// loop, after all species have been summed in aux.
void add_augmentation_g(fview<double, 2> rho) {
  const int ngm = gvect::ngm, ngm1 = std::max(ngm, 1), nat = ions_base::nat;
  const int nspin_mag = spin_layout::nspin_mag;
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  const int lmaxq2 = uspp_param::lmaxq * uspp_param::lmaxq;
  farray<cplx, 2> aux(ngm1, std::max(nspin_mag, 1));
  farray<double, 2> ylmk0(ngm1, std::max(lmaxq2, 1));
  farray<double, 1> qmod(ngm1);
  ylmr2(lmaxq2, ngm, gvect::g.view(), gvect::gg.view(), ylmk0.view());
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(gvect::gg(ig));

  const auto& mill = gvect::mill;
  farray<cplx, 1> qgm(ngm1);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    // Pairs are stored once, with ih <= jh: nh = 8 gives nij = 36.
    const int nh = uspp_param::nh(nt), nij = nh * (nh + 1) / 2;
    std::vector<int> atoms;
    for (int na = 1; na <= nat; ++na)
      if (ions_base::ityp(na) == nt) atoms.push_back(na);
    const int nab = static_cast<int>(atoms.size());
    if (nab == 0 || nij < 1) continue;
    // Phases of the atoms of the species, and their band sums.
    farray<cplx, 2> skk(ngm1, nab);
    // becsum is indexed by the atom's number in the whole structure, while the matrix product
    // needs the atoms of one species side by side. If atoms 1 and 3 belong to nt, they become
    // columns 1 and 2, in the same order as in skk.
    farray<double, 3> tbecsum(nij, nab, std::max(nspin_mag, 1));
    for (int b = 1; b <= nab; ++b) {
      const int na = atoms[b - 1];
      for (int is = 1; is <= nspin_mag; ++is)
        for (int k = 1; k <= nij; ++k) tbecsum(k, b, is) = uspp::becsum(k, na, is);
      for (int ig = 1; ig <= ngm; ++ig)
        skk(ig, b) = gvect::eigts1(mill(1, ig), na) * gvect::eigts2(mill(2, ig), na) *
                     gvect::eigts3(mill(3, ig), na);
    }
    farray<cplx, 2> aux2(ngm1, nij);
    for (int is = 1; is <= nspin_mag; ++is) {
      // aux2(G, ij) = sum over atoms of phase(G, atom) becsum(ij, atom): real product over the
      // real and imaginary parts of the phases.
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, 2 * ngm, nij, nab, 1.0,
                  reinterpret_cast<const double*>(skk.data()), 2 * ngm1, &tbecsum(1, 1, is), nij,
                  0.0, reinterpret_cast<double*>(aux2.data()), 2 * ngm1);
      // The counter must follow the packing of becsum. For nh = 3 the pairs 11, 12, 13, 22, 23, 33
      // get the numbers 1 to 6.
      int ijh = 0;
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          ++ijh;
          qvan2(ngm, ih, jh, nt, qmod.view(), qgm.view(), ylmk0.view());
          for (int ig = 1; ig <= ngm; ++ig) aux(ig, is) += aux2(ig, ijh) * qgm(ig);
        }
    }
  }

  const bool gamma = control_flags::gamma_only;
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int is = 1; is <= nspin_mag; ++is) {
    std::fill(psic.begin(), psic.end(), cplx(0.0));
    // nl gives 1-based grid positions, hence the shift by one. Grid points without a G vector keep
    // the zero from the fill.
    for (int ig = 1; ig <= ngm; ++ig) psic[gvect::nl(ig) - 1] = aux(ig, is);
    // At gamma only half of the G vectors are stored. The value at -G is the conjugate of that at
    // G, which makes the transformed charge real.
    if (gamma)
      for (int ig = 1; ig <= ngm; ++ig) psic[gvect::nlm(ig) - 1] = std::conj(aux(ig, is));
    invfft_x("Dense", std::span<cplx>(psic.data(), nnr), dfft);
    // The charge is real, so the imaginary part of the transform is dropped.
    for (int ir = 1; ir <= nnr; ++ir) rho(ir, is) += psic[ir - 1].real();
  }
}

}  // namespace

void addusdens_g(fview<double, 2> rho) {
  // The test is repeated because this function can be called without going through addusdens.
  if (!uspp::okvan) return;
  start_clock("addusdens");
  // The work arrays are created inside the call, so a failed allocation surfaces here and is
  // passed to the common handler.
  try {
    add_augmentation_g(rho);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
  stop_clock("addusdens");
}

}  // namespace sorvane
