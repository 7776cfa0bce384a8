// Spin-orbit transforms of the projection sums. For projector pairs (ih, jh) of the (l, m) basis
// the sums N(kh s1, lh s2) of the spin-angle basis combine through the spin-orbit coefficients:
// component k of the pair is Re sum N(kh s1, lh s2) sum_{s,s'} fcoef(kh, ih, s1, s) sigma_k(s, s')
// fcoef(jh, lh, s', s2), sigma_0 the unit matrix, over the kh, lh of the same l and radial function
// as ih, jh. Only pairs kh <= lh are stored; N(kh s1, lh s2) = conj N(lh s2, kh s1) gives the rest.
#include "phonon/bare/us_spin_orbit.hpp"

#include "phonon/driver/phcom.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "response/same_lj.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// body(ijh, p, stored, is1, is2, A1, A2, B1, B2) for every (ih, jh, kh, lh, is1, is2) of the sums:
// p the packed pair of (kh, lh), stored when kh <= lh (else N is the conjugate of the stored
// (lh is2, kh is1)), A_s = fcoef(kh, ih, is1, s), B_s = fcoef(jh, lh, s, is2).
template <class Body>
void so_sum(int na, Body&& body) {
  const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
  const auto& f = spin_orbit::fcoef;
  for (int ih = 1; ih <= nh; ++ih)
    for (int kh = 1; kh <= nh; ++kh) {
      if (!same_lj(kh, ih, nt)) continue;
      for (int jh = 1; jh <= nh; ++jh) {
        const int ijh = uspp::ijtoh(ih, jh, nt);
        for (int lh = 1; lh <= nh; ++lh) {
          if (!same_lj(lh, jh, nt)) continue;
          const int p = uspp::ijtoh(kh, lh, nt);
          const bool stored = lh >= kh;
          for (int is1 = 1; is1 <= 2; ++is1)
            for (int is2 = 1; is2 <= 2; ++is2)
              body(ijh, p, stored, is1, is2, f(kh, ih, is1, 1, nt), f(kh, ih, is1, 2, nt),
                   f(jh, lh, 1, is2, nt), f(jh, lh, 2, is2, nt));
        }
      }
    }
}

// The four components Re fac (A sigma_k B) into c[0], c[stride], c[2 stride], c[3 stride].
void add_components(cplx fac, cplx a1, cplx a2, cplx b1, cplx b2, double* c, long stride) {
  c[0] += (fac * (a1 * b1 + a2 * b2)).real();
  if (!noncollin_module::domag) return;
  c[stride] += (fac * (a1 * b2 + a2 * b1)).real();
  c[2 * stride] += (cplx(0.0, -1.0) * fac * (a1 * b2 - a2 * b1)).real();
  c[3 * stride] += (fac * (a1 * b1 - a2 * b2)).real();
}

}  // namespace

void transform_becsum_so(fview<const cplx, 4> becsum_nc, fview<double, 3> becsum, int na) {
  const long stride = becsum.extent(1) * becsum.extent(2);
  so_sum(na, [&](int ijh, int p, bool stored, int is1, int is2, cplx a1, cplx a2, cplx b1,
                 cplx b2) {
    const cplx fac = stored ? becsum_nc(p, na, is1, is2) : std::conj(becsum_nc(p, na, is2, is1));
    add_components(fac, a1, a2, b1, b2, &becsum(ijh, na, 1), stride);
  });
}

void transform_alphasum_so(fview<const cplx, 5> alphasum_nc, int na) {
  auto& alphasum = phus::alphasum;
  const long stride = alphasum.extent(1) * alphasum.extent(2) * alphasum.extent(3);
  so_sum(na,
         [&](int ijh, int p, bool stored, int is1, int is2, cplx a1, cplx a2, cplx b1, cplx b2) {
           for (int ipol = 1; ipol <= 3; ++ipol) {
             const cplx fac = stored ? alphasum_nc(p, ipol, na, is1, is2)
                                     : std::conj(alphasum_nc(p, ipol, na, is2, is1));
             add_components(fac, a1, a2, b1, b2, &alphasum(ijh, ipol, na, 1), stride);
           }
         });
}

}  // namespace sorvane
