/*
 * Penalises a Hubbard atom and spin through the largest eigenvalue of its occupation matrix.
 * ldaupen_init stores the settings; penalty_e and penalty_f then share one path: largest
 * diagonalises ns, stepfn turns alpha_pen minus the eigenvalue into an energy and a slope, and the
 * eigenvector carries that slope to the bands or to the force. Both read ldau_cp::ns, which must
 * be filled and symmetrised before they run.
 */
#include "md/corrections/hubbard_penalty.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "linalg/dspev_module.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/io_item.hpp"
#include "runtime/mp_world.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::step_penalty {

namespace {

using cplx = std::complex<double>;
constexpr double sqrt_2pi = 2.5066282746310002;

// The largest eigenvalue of ns(1..n, 1..n, iat, s) and its eigenvector.
double largest(int n, int iat, int s, std::vector<double>& v) {
  // The lower triangle is packed column by column: for n = 3 the order is 11, 21, 31, 22, 32, 33.
  // Eigenvalues come out ascending, so the wanted vector is the last column of z, from element 6
  // on for n = 3.
  std::vector<double> ap(static_cast<std::size_t>(n * (n + 1) / 2)), w(static_cast<std::size_t>(n)),
      z(static_cast<std::size_t>(n * n));
  int k = 0;
  for (int j = 1; j <= n; ++j)
    for (int i = j; i <= n; ++i) ap[std::size_t(k++)] = ldau_cp::ns(i, j, iat, s);
  dspev_module::dspev_drv('V', 'L', n, ap.data(), w.data(), z.data(), n);
  v.assign(z.begin() + std::ptrdiff_t(n) * (n - 1), z.end());
  return w[std::size_t(n - 1)];
}

// One spin: ns is half the band sum, so its derivatives carry 1/2.
double spin_factor() { return electrons_base::nspin == 1 ? 0.5 : 1.0; }

// The six-per-line records "(6(a,i2,a,f8.4,6x))" of one table.
void write_table(int unit, const char* name, int nsp, const auto& value, int spin = 0) {
  std::vector<int> idx(static_cast<std::size_t>(nsp)), sp(std::size_t(nsp), spin);
  std::vector<double> val(static_cast<std::size_t>(nsp));
  std::vector<io::out_item> items;
  for (int is = 1; is <= nsp; ++is) {
    idx[std::size_t(is - 1)] = is;
    val[std::size_t(is - 1)] = value(is);
  }
  for (int is = 1; is <= nsp; ++is) {
    items.push_back(io::out(name));
    items.push_back(io::out(idx[std::size_t(is - 1)]));
    if (spin > 0) {
      items.push_back(io::out(","));
      items.push_back(io::out(sp[std::size_t(is - 1)]));
    }
    items.push_back(io::out(") ="));
    items.push_back(io::out(val[std::size_t(is - 1)]));
  }
  edit::write(unit, spin > 0 ? "(6(a,i2,a,i2,a,f8.4,6x))" : "(6(a,i2,a,f8.4,6x))", items);
}

}  // namespace

void ldaupen_init(int nsx_in, bool step_pen_in, std::span<const double> sigma_pen_in,
                  std::span<const double> alpha_pen_in, std::span<const double> a_pen_in) {
  nsx = nsx_in;
  step_pen = step_pen_in;
  if (!step_pen) return;
  A_pen.deallocate();
  sigma_pen.deallocate();
  alpha_pen.deallocate();
  A_pen.allocate(nsx, 2);
  sigma_pen.allocate(nsx);
  alpha_pen.allocate(nsx);
  for (int is = 1; is <= nsx; ++is) {
    const std::size_t k = std::size_t(is - 1);
    sigma_pen(is) = k < sigma_pen_in.size() ? sigma_pen_in[k] : 0.0;
    alpha_pen(is) = k < alpha_pen_in.size() ? alpha_pen_in[k] : 0.0;
    A_pen(is, 1) = k < a_pen_in.size() ? a_pen_in[k] : 0.0;
    // Spin 2 follows after nsx values: with nsx = 10, species 3 reads a_pen_in[12]. A missing
    // entry becomes 0, which switches the penalty off for that species and spin.
    A_pen(is, 2) = k + nsx < a_pen_in.size() ? a_pen_in[k + std::size_t(nsx)] : 0.0;
  }
}

// sigma must not be 0, since the exponent and the prefactor both divide by it. For x0 = 0 and
// sigma = 0.1, h is 0.000005 and step comes out close to A / 2.
void stepfn(double A, double sigma, double x0, double& g, double& step) {
  auto G = [&](double x) {
    return A * std::exp(-x * x / (2.0 * sigma * sigma)) / (sigma * sqrt_2pi);
  };
  g = G(x0);
  step = 0.0;
  // g is already set here, so a caller gets the slope even when the integral is taken as 0.
  if (x0 + 5.0 * sigma < 0.0) return;
  const double h = (x0 + 5.0 * sigma) / 100000.0;
  for (int j = -99999; j <= 0; ++j) step += h * G(x0 + (j / 100000.0) * (x0 + 5.0 * sigma));
}

void penalty_e(const farray<int, 2>& hub_offset, fview<const cplx, 2> hub_swfc,
               fview<const double, 2> hub_proj, double& e_hub, fview<cplx, 2> hpsi) {
  penalty_energy = 0.0;
  if (!step_pen) return;
  namespace ib = ions_base;
  const int ngw = gvecw::ngw, nbsp = electrons_base::nbsp, nspin = electrons_base::nspin;
  const auto& f = electrons_base::f;
  const auto& isp = electrons_base::ispin;
  const double fac = spin_factor();
  std::vector<double> v;
  std::vector<cplx> sv(static_cast<std::size_t>(std::max(ngw, 1)));
  int iat = 0;
  for (int is = 1; is <= ib::nsp; ++is)
    for (int ia = 1; ia <= ib::na[is - 1]; ++ia) {
      // Counted before the test for U, because iat numbers the atoms of all species, as ns does.
      ++iat;
      if (ldau_cp::Hubbard_U[is - 1] == 0.0) continue;
      const int l = ldau_cp::Hubbard_l[is - 1], n = 2 * l + 1, off = hub_offset(is, ia);
      for (int s = 1; s <= nspin; ++s) {
        if (A_pen(is, s) == 0.0) continue;
        const double lmax = largest(n, iat, s, v);
        double g = 0.0, step = 0.0;
        stepfn(A_pen(is, s), sigma_pen(is), alpha_pen(is) - lmax, g, step);
        // S phi along v, then every band of this spin along its projection on v.
        std::fill(sv.begin(), sv.end(), cplx{});
        for (int k = 1; k <= n; ++k)
          for (int G = 1; G <= ngw; ++G)
            sv[std::size_t(G - 1)] += v[std::size_t(k - 1)] * hub_swfc(G, off + k);
        for (int i = 1; i <= nbsp; ++i) {
          if (isp(i) != s) continue;
          double pv = 0.0;
          for (int j = 1; j <= n; ++j) pv += hub_proj(off + j, i) * v[std::size_t(j - 1)];
          // By first-order perturbation the derivative of lambda_max is the change of ns projected
          // on v, and g is the slope of the step. The minus sign comes from lambda_max entering as
          // alpha_pen - lambda_max.
          const double w = -fac * f(i) * g * pv;
          for (int G = 1; G <= ngw; ++G) hpsi(G, i) += w * sv[std::size_t(G - 1)];
        }
        penalty_energy += step;
      }
    }
  e_hub += penalty_energy;
}

// Works like the band term, with dns in place of the change of ns: the force is minus the energy
// derivative, so the two minus signs cancel and g enters with a plus. dns must hold both triangles
// and be summed over the band group beforehand.
void penalty_f(int is, int iat, fview<const double, 4> dns, double& force) {
  if (!step_pen) return;
  if (ldau_cp::Hubbard_U[is - 1] == 0.0) return;
  const int n = 2 * ldau_cp::Hubbard_l[is - 1] + 1;
  const double fac = spin_factor();
  std::vector<double> v;
  for (int s = 1; s <= electrons_base::nspin; ++s) {
    if (A_pen(is, s) == 0.0) continue;
    const double lmax = largest(n, iat, s, v);
    double g = 0.0, step = 0.0;
    stepfn(A_pen(is, s), sigma_pen(is), alpha_pen(is) - lmax, g, step);
    double t = 0.0;
    for (int m2 = 1; m2 <= n; ++m2)
      for (int m1 = 1; m1 <= n; ++m1)
        t += v[std::size_t(m1 - 1)] * v[std::size_t(m2 - 1)] * dns(m1, m2, iat, s);
    force += fac * g * t;
  }
}

void write_pen(int nsp, int nspin) {
  if (!step_pen || !io_roles.image_io) return;
  const int u = io_roles.out_unit;
  for (int s = 1; s <= nspin; ++s)
    write_table(
        u, "A_pen(", nsp, [&](int is) { return A_pen(is, s); }, s);
  write_table(u, "sigma_pen(", nsp, [&](int is) { return sigma_pen(is); });
  write_table(u, "alpha_pen(", nsp, [&](int is) { return alpha_pen(is); });
}

// step_pen keeps its value, so ldaupen_init has to run again before the penalty functions are next
// used.
void deallocate_step_pen() {
  A_pen.deallocate();
  sigma_pen.deallocate();
  alpha_pen.deallocate();
}

}  // namespace sorvane::step_penalty
