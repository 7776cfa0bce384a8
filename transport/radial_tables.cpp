/*
 * Serves mesh and projector values per species, taking projectors from the pseudopotential's table
 * or, for an analytic species, evaluating them at the mesh radius through gth_beta.
 */
#include "transport/radial_tables.hpp"

#include <cmath>

#include "pseudo/m_gth.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::cond_radial {

int mesh_of(int nt) { return read_pseudo_mod::rgrid(nt).mesh; }
double r_of(int nt, int ir) { return read_pseudo_mod::rgrid(nt).r(ir); }
double rab_of(int nt, int ir) { return read_pseudo_mod::rgrid(nt).rab(ir); }

double gth_beta(int l, int i, double rl, double r) {
  // 2 r p_i^l(r): p normalized to one, the factor 2 of the form factors (D in Ry is h/2).
  const double e = l + (4.0 * i - 1.0) / 2.0;
  // For l = 1 and i = 2 this gives e = 4.5 and the power r^3. rl must be positive, since it is a
  // divisor.
  const double p = std::sqrt(2.0) * std::pow(r, l + 2 * (i - 1)) *
                   std::exp(-r * r / (2.0 * rl * rl)) /
                   (std::pow(rl, e) * std::sqrt(std::tgamma(e)));
  return 2.0 * r * p;
}

double beta_of(int nt, int ib, int ir) {
  const auto& upf = uspp_param::upf(nt);
  if (!upf.analytic_gth) return upf.beta(ir, ib);
  // The first entry for the species is used; running out of entries is an error.
  for (const auto& p : m_gth::gth_p)
    if (p.itype == nt) {
      const int l = p.lll(ib);
      return gth_beta(l, p.proj_index(ib), p.r_proj(l), r_of(nt, ir));
    }
  errore("beta_of", "no analytic parameters of the species", nt);
  return 0.0;
}

}  // namespace sorvane::cond_radial
