// libxc as the reference for the local functionals (tests only).
#pragma once

#include <xc.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace xc_oracle {

// One libxc functional, optionally with its external parameters.
struct func {
  xc_func_type f{};
  func(int id, int nspin, std::vector<double> params = {}) {
    if (xc_func_init(&f, id, nspin) != 0) throw std::runtime_error("libxc: unknown functional");
    if (!params.empty()) xc_func_set_ext_params(&f, params.data());
  }
  ~func() { xc_func_end(&f); }
  func(const func&) = delete;
  func& operator=(const func&) = delete;
  bool is_gga() const { return f.info->family == XC_FAMILY_GGA; }
};

// Energy per electron and potentials (hartree) at zero gradient.
struct point {
  double e = 0, vup = 0, vdw = 0;
};

inline point unpolarized(int id, double n, std::vector<double> params = {}) {
  func fn(id, XC_UNPOLARIZED, params);
  point p;
  double v = 0;
  if (fn.is_gga()) {
    double sigma = 0, vs = 0;
    xc_gga_exc_vxc(&fn.f, 1, &n, &sigma, &p.e, &v, &vs);
  } else {
    xc_lda_exc_vxc(&fn.f, 1, &n, &p.e, &v);
  }
  p.vup = p.vdw = v;
  return p;
}

inline point polarized(int id, double nup, double ndw, std::vector<double> params = {}) {
  func fn(id, XC_POLARIZED, params);
  // libxc evaluates an empty spin channel at its density threshold (1e-15 by default), which
  // shifts a fully polarized low density visibly. The local forms stand a far smaller one;
  // its LYP misbehaves below about 1e-20.
  if (fn.is_gga()) {
    xc_func_set_dens_threshold(&fn.f, 1e-20);
  } else {
    xc_func_set_dens_threshold(&fn.f, 1e-300);
    xc_func_set_zeta_threshold(&fn.f, 1e-300);
  }
  point p;
  double rho[2] = {nup, ndw}, v[2] = {0, 0};
  if (fn.is_gga()) {
    double sigma[3] = {0, 0, 0}, vs[3];
    xc_gga_exc_vxc(&fn.f, 1, rho, sigma, &p.e, v, vs);
  } else {
    xc_lda_exc_vxc(&fn.f, 1, rho, &p.e, v);
  }
  p.vup = v[0];
  p.vdw = v[1];
  return p;
}

// d^2(n eps)/dn^2 (unpolarized) of a local functional.
inline double fxc(int id, double n) {
  func fn(id, XC_UNPOLARIZED);
  double f = 0;
  xc_lda_fxc(&fn.f, 1, &n, &f);
  return f;
}

// d^2(n eps)/dn_s dn_t: uu, ud, dd.
inline void fxc_spin(int id, double nup, double ndw, double out[3]) {
  func fn(id, XC_POLARIZED);
  double rho[2] = {nup, ndw};
  xc_lda_fxc(&fn.f, 1, rho, out);
}

// ---- gradient-corrected and meta-GGA functionals ----

// Energy per volume n eps, d/dn_s, d/dsigma_(uu,ud,dd) and d/dtau_s (spin channel s; the
// unpolarized form fills index 0 only). sigma is |grad n|^2 (polarized: the three products).
struct semilocal {
  double e = 0, v1[2] = {0, 0}, vs[3] = {0, 0, 0}, vt[2] = {0, 0};
};

inline semilocal evaluate(int id, int nspin, const double* rho, const double* sigma,
                          const double* tau, std::vector<double> params = {}) {
  func fn(id, nspin, params);
  if (nspin == XC_POLARIZED) xc_func_set_dens_threshold(&fn.f, 1e-20);
  semilocal r;
  double zk = 0, lapl[2] = {0, 0}, vl[2] = {0, 0};
  switch (fn.f.info->family) {
    case XC_FAMILY_LDA:
      xc_lda_exc_vxc(&fn.f, 1, rho, &zk, r.v1);
      break;
    case XC_FAMILY_GGA:
      xc_gga_exc_vxc(&fn.f, 1, rho, sigma, &zk, r.v1, r.vs);
      break;
    default:
      xc_mgga_exc_vxc(&fn.f, 1, rho, sigma, lapl, tau, &zk, r.v1, r.vs, vl, r.vt);
  }
  r.e = zk * (nspin == XC_POLARIZED ? rho[0] + rho[1] : rho[0]);
  return r;
}

inline semilocal unpolarized(int id, double n, double sigma, double tau,
                             std::vector<double> params = {}) {
  return evaluate(id, XC_UNPOLARIZED, &n, &sigma, &tau, params);
}

inline semilocal polarized(int id, double nup, double ndw, double suu, double sud, double sdd,
                           double tup = 0, double tdw = 0, std::vector<double> params = {}) {
  const double rho[2] = {nup, ndw}, sigma[3] = {suu, sud, sdd}, tau[2] = {tup, tdw};
  return evaluate(id, XC_POLARIZED, rho, sigma, tau, params);
}

// Second derivatives of n eps (unpolarized GGA): d2/dn2, d2/dn dsigma, d2/dsigma2.
struct gga_second {
  double rr = 0, rs = 0, ss = 0;
};
inline gga_second gga_fxc(int id, double n, double sigma, std::vector<double> params = {}) {
  func fn(id, XC_UNPOLARIZED, params);
  gga_second r;
  if (fn.f.info->family == XC_FAMILY_LDA)
    xc_lda_fxc(&fn.f, 1, &n, &r.rr);
  else
    xc_gga_fxc(&fn.f, 1, &n, &sigma, &r.rr, &r.rs, &r.ss);
  return r;
}

}  // namespace xc_oracle
