// The rotation of one pair of PAW projector functions by a crystal operation, shared by the
// ground-state symmetrizations (paw_symmetry.cpp) and the first-order ones of linear response
// (response/paw_dsymmetry.cpp).
#pragma once

#include "pseudo/uspp.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::paw_symmetry::detail {

// D^(l)(m_out, m_in) of operation op; D^(0) = 1.
inline double dmat(int l, int m_out, int m_in, int op) {
  switch (l) {
    case 0:
      return 1.0;
    case 1:
      return symm_base::d1(m_out, m_in, op);
    case 2:
      return symm_base::d2(m_out, m_in, op);
    default:
      return symm_base::d3(m_out, m_in, op);
  }
}

// One pair (ih, jh) of species nt rotated by operation op: calls f(ouh, weight) for every pair
// (oh, uh) it mixes with, weight = D D times the packed-storage factor (2 when oh = uh in
// projection sums, 1 otherwise; always 1 for D coefficients).
template <class F>
void rotate_pair(int nt, int ih, int jh, int op, bool packed_sums, F&& f) {
  const int li = uspp::nhtol(ih, nt), lj = uspp::nhtol(jh, nt);
  const int mi = uspp::nhtolm(ih, nt) - li * li, mj = uspp::nhtolm(jh, nt) - lj * lj;
  for (int mo = 1; mo <= 2 * li + 1; ++mo) {
    const int oh = ih - mi + mo;
    const double dio = dmat(li, mo, mi, op);
    if (dio == 0.0) continue;
    for (int mu = 1; mu <= 2 * lj + 1; ++mu) {
      const int uh = jh - mj + mu;
      const double w = dio * dmat(lj, mu, mj, op) * (packed_sums && oh == uh ? 2.0 : 1.0);
      f(uspp::ijtoh(oh, uh, nt), w);
    }
  }
}

inline bool is_paw_atom(int na) { return uspp_param::upf(ions_base::ityp(na)).is_paw; }

}  // namespace sorvane::paw_symmetry::detail
