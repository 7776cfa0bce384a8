/*
 * Adds the weighted projector products of one band to becsum, atom by atom, for ultrasoft species
 * only. For a spin-orbit species in a noncollinear run the projections in becp are first rotated
 * into be1 and be2, and their products go to column 1; otherwise becp is used directly and column
 * spin is filled. becp must already hold the band's projections, and nothing here clears becsum.
 */
#include "postproc/gleaner/becsum_band.hpp"

#include <algorithm>

#include "pseudo/becmod.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

using cplx = std::complex<double>;

void rotate_so(int nt, int k0, int ibnd, std::vector<cplx>& be1, std::vector<cplx>& be2) {
  const auto& becp = becmod::becp;
  const auto& fc = spin_orbit::fcoef;
  const int nh = uspp_param::nh(nt);
  // Only these 2 nh entries are cleared and later read; the buffers may be longer.
  std::fill(be1.begin(), be1.begin() + 2 * nh, cplx{});
  std::fill(be2.begin(), be2.begin() + 2 * nh, cplx{});
  for (int ih = 1; ih <= nh; ++ih)
    for (int kh = 1; kh <= nh; ++kh) {
      if (uspp::nhtol(kh, nt) != uspp::nhtol(ih, nt) ||
          uspp::nhtoj(kh, nt) != uspp::nhtoj(ih, nt) || uspp::indv(kh, nt) != uspp::indv(ih, nt))
        continue;
      for (int is = 1; is <= 2; ++is)
        for (int js = 1; js <= 2; ++js) {
          be1[ih - 1 + nh * (is - 1)] += fc(ih, kh, is, js, nt) * becp.nc(k0 + kh, js, ibnd);
          be2[ih - 1 + nh * (is - 1)] +=
              fc(kh, ih, js, is, nt) * std::conj(becp.nc(k0 + kh, js, ibnd));
        }
    }
}

void add_becsum_band(int ibnd, double w, int spin, std::vector<cplx>& be1, std::vector<cplx>& be2) {
  const auto& becp = becmod::becp;
  const bool noncolin = noncollin_module::noncolin, gamma = control_flags::gamma_only;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const auto& upf = uspp_param::upf(nt);
    if (!upf.is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt), k0 = uspp::indv_ijkb0(na);
    if (noncolin && upf.has_so) {
      rotate_so(nt, k0, ibnd, be1, be2);
      // Packed index of the pairs ih <= jh: nh = 3 gives 11, 12, 13, 22, 23, 33 as 1 to 6.
      int ijh = 0;
      for (int ih = 1; ih <= nh; ++ih) {
        ++ijh;
        cplx d{};
        for (int is = 0; is < 2; ++is) d += be1[ih - 1 + nh * is] * be2[ih - 1 + nh * is];
        uspp::becsum(ijh, na, 1) += w * d.real();
        for (int jh = ih + 1; jh <= nh; ++jh) {
          ++ijh;
          cplx o{};
          // Both orders of the pair are summed, hence no factor 2 here.
          for (int is = 0; is < 2; ++is)
            o += be1[jh - 1 + nh * is] * be2[ih - 1 + nh * is] +
                 be1[ih - 1 + nh * is] * be2[jh - 1 + nh * is];
          uspp::becsum(ijh, na, 1) += w * o.real();
        }
      }
      continue;
    }
    int ijh = 0;
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        ++ijh;
        double p = 0.0;
        if (gamma) {
          p = becp.r(k0 + ih, ibnd) * becp.r(k0 + jh, ibnd);
        } else if (noncolin) {
          for (int s = 1; s <= 2; ++s)
            p += (std::conj(becp.nc(k0 + ih, s, ibnd)) * becp.nc(k0 + jh, s, ibnd)).real();
        } else {
          p = (std::conj(becp.k(k0 + ih, ibnd)) * becp.k(k0 + jh, ibnd)).real();
        }
        // Only one of (ih, jh) and (jh, ih) is stored and their real parts are equal, so an
        // off-diagonal pair counts twice.
        uspp::becsum(ijh, na, spin) += (ih == jh ? 1.0 : 2.0) * w * p;
      }
  }
}

}  // namespace sorvane
