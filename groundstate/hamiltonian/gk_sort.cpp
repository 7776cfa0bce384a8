#include <cmath>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/hpsort.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

double kg_square(std::span<const double, 3> k, fview<const double, 2> g, int ng) {
  const double x = k[0] + g(1, ng), y = k[1] + g(2, ng), z = k[2] + g(3, ng);
  return x * x + y * y + z * z;
}

}  // namespace

void gk_sort(std::span<const double, 3> k, int ngm, fview<const double, 2> g, double ecut, int& ngk,
             fview<int, 1> igk, fview<double, 1> gk) {
  const int npwx = kpoint_basis::npwx;
  if (igk.extent(1) < npwx || gk.extent(1) < npwx)
    errore("gk_sort", "igk or gk shorter than npwx", 1);
  if (ngm > g.extent(2)) errore("gk_sort", "ngm exceeds the G vectors given", 1);
  ngk = 0;
  for (int i = 1; i <= npwx; ++i) {
    igk(i) = 0;
    gk(i) = 0.0;
  }
  // Every k+G of the sphere has |G| <= |k| + sqrt(ecut); g is sorted by |G|, so the scan stops at
  // the first vector beyond that radius.
  const double kk = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  const double r2 = (kk + std::sqrt(std::max(ecut, 0.0))) * (kk + std::sqrt(std::max(ecut, 0.0)));
  bool left_early = false;
  for (int ng = 1; ng <= ngm; ++ng) {
    double q = kg_square(k, g, ng);
    if (q <= 1e-8) q = 0.0;
    if (q <= ecut) {
      ++ngk;
      if (ngk > npwx) errore("gk_sort", "array gk out-of-bounds", 1);
      gk(ngk) = q;
      igk(ngk) = ng;
    } else {
      const double g2 = g(1, ng) * g(1, ng) + g(2, ng) * g(2, ng) + g(3, ng) * g(3, ng);
      if (g2 > r2 + 1e-8) {
        left_early = true;
        break;
      }
    }
  }
  if (!left_early) infomsg("gk_sort", "unexpected exit from do-loop");
  // Ties within 1e-8 go by label: the G positions, increasing.
  hpsort_eps(ngk, gk, igk, 1e-8);
  for (int i = 1; i <= ngk; ++i) gk(i) = kg_square(k, g, igk(i));
}

void g2_kin(int ik) {
  using kpoint_basis::g2kin;
  using kpoint_basis::igk;
  const int npw = kpoint_basis::npw;
  const double k[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
  const auto& g = gvect::g;
  const double tpiba2 = cell_base::tpiba2;
  for (int ig = 1; ig <= npw; ++ig) {
    const int ng = igk(ig);
    const double x = k[0] + g(1, ng), y = k[1] + g(2, ng), z = k[2] + g(3, ng);
    g2kin(ig) = (x * x + y * y + z * z) * tpiba2;
  }
  if (gvecw::qcutz <= 0.0) return;
  // A zero width is a sharp step; on the step itself 0/0 would give NaN, take its middle.
  for (int ig = 1; ig <= npw; ++ig) {
    const double x = g2kin(ig) - gvecw::ecfixed;
    g2kin(ig) += gvecw::qcutz * (1.0 + sv_erf(x == 0.0 ? 0.0 : x / gvecw::q2sigma));
  }
}

}  // namespace sorvane
