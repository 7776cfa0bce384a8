// One set of analytic channel parameters (two error functions for the core, three Gaussians per
// channel l = 0..2) and one wavefunction table (s and p, 301 points), written in the formats that
// give the same pseudopotential: the older table format in its analytic form, the oldswirl
// format, the dravol ANALYTIC form, and, tabulated, the dravol NUMERIC and KELDRIX forms.
// d is the local channel; s and p are non-local.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace old_fixture {

struct params {
  double zv = 4.0;
  double c1 = 0.7, a1 = 1.2, c2 = 0.3, a2 = 0.5;  // error functions: weights, exponents
  // Gaussians (exponent, constant, r^2 coefficient) per channel l and Gaussian g.
  double alpha[3][3] = {{1.1, 0.6, 2.5}, {0.9, 0.45, 1.7}, {1.4, 0.8, 3.1}};
  double a[3][3] = {{2.1, -0.8, 0.3}, {1.2, -0.4, 0.25}, {0.5, 0.2, -0.1}};
  double b[3][3] = {{-0.3, 0.05, 0.1}, {-0.2, 0.02, 0.04}, {0.1, -0.01, 0.02}};
  double zmesh = 14.0, xmin = -7.0, dx = 0.05;
  int mesh = 301;

  double r(int i) const { return std::exp(xmin + (i - 1) * dx) / zmesh; }
  // Channel potential in Hartree.
  double v(int l, double rr) const {
    double s = -zv * (c1 * std::erf(std::sqrt(a1) * rr) + c2 * std::erf(std::sqrt(a2) * rr)) / rr;
    for (int g = 0; g < 3; ++g)
      s += (a[l][g] + b[l][g] * rr * rr) * std::exp(-alpha[l][g] * rr * rr);
    return s;
  }
  // r times the s and p radial functions.
  double chi(int l, double rr) const {
    return l == 0 ? 1.3 * rr * (1.0 - 0.4 * rr) * std::exp(-0.9 * rr)
                  : 0.8 * rr * rr * std::exp(-0.7 * rr);
  }
};

inline std::string e(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17e", x);
  return buf;
}

// Fixed "(4e16.8)" lines of n values f(i).
template <class F>
std::string e16_lines(int n, F f) {
  std::string s;
  char buf[40];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(buf, sizeof buf, "%16.8E", f(i));
    s += buf;
    if (i % 4 == 0 || i == n) s += "\n";
  }
  return s;
}

// The older table format, analytic form (lloc 2).
inline std::string ncpp_analytic(const params& p = {}) {
  std::ostringstream s;
  s << "PZ\n'Si' " << e(p.zv) << " 2 2 3 F 2 F\n";
  s << e(p.a1) << " " << e(p.a2) << " " << e(p.c1) << " " << e(p.c2) << "\n";
  for (int l = 0; l < 3; ++l) {
    for (int g = 0; g < 3; ++g) s << " " << e(p.alpha[l][g]);
    for (int g = 0; g < 3; ++g) s << " " << e(p.a[l][g]);
    for (int g = 0; g < 3; ++g) s << " " << e(p.b[l][g]);
    s << "\n";
  }
  s << e(p.zmesh) << " " << e(p.xmin) << " " << e(p.dx) << " " << p.mesh << " 2\n";
  for (int l = 0; l < 2; ++l) {
    s << " Wavefunction 3" << (l == 0 ? 'S' : 'P') << "\n " << l << " 2.0\n";
    for (int i = 1; i <= p.mesh; ++i) s << " " << e(p.chi(l, p.r(i))) << (i % 4 ? "" : "\n");
    s << "\n";
  }
  return s.str();
}

// The oldswirl format: z, zv, nchi, lloc, exfact (0: PZ).
inline std::string oldswirl(const params& p = {}, const std::string& zv_text = "") {
  std::ostringstream s;
  s << "14.0 " << (zv_text.empty() ? e(p.zv) : zv_text) << " 2 2 0\n";
  s << e(p.c1) << " " << e(p.a1) << " " << e(p.c2) << " " << e(p.a2) << "\n";
  for (int l = 0; l < 3; ++l)
    for (int g = 0; g < 3; ++g)
      s << e(p.alpha[l][g]) << " " << e(p.a[l][g]) << " " << e(p.b[l][g]) << "\n";
  for (int l = 0; l < 2; ++l) {
    s << p.mesh << " " << e(std::exp(p.dx)) << "\n";
    for (int i = 1; i <= p.mesh; ++i)
      s << i << " " << e(p.r(i)) << " " << e(p.chi(l, p.r(i))) << "\n";
  }
  return s.str();
}

// The dravol wavefunction section (point count, count, occupations; radius and values).
inline std::string dravol_wf(const params& p) {
  std::ostringstream s;
  s << p.mesh << " 2 2.0 2.0\n";
  for (int i = 1; i <= p.mesh; ++i)
    s << e(p.r(i)) << " " << e(p.chi(0, p.r(i))) << " " << e(p.chi(1, p.r(i))) << "\n";
  return s.str();
}

inline const char* dravol_head(const char* kind) {
  static std::string h;
  h = std::string("F F\n") + kind + " 3 2 1 2\n";
  return h.c_str();
}

inline std::string dravol_analytic(const params& p = {}) {
  std::ostringstream s;
  s << dravol_head("ANALYTIC") << e(p.zv) << " 3\n";
  s << e(p.c1) << " " << e(p.a1) << " " << e(p.c2) << " " << e(p.a2) << "\n";
  for (int l = 0; l < 3; ++l)
    for (int g = 0; g < 3; ++g)
      s << e(p.alpha[l][g]) << " " << e(p.a[l][g]) << " " << e(p.b[l][g]) << "\n";
  s << dravol_wf(p);
  return s.str();
}

inline std::string dravol_numeric(const params& p = {}) {
  std::ostringstream s;
  s << dravol_head("NUMERIC") << e(p.zv) << "\n" << p.mesh << " 3\n";
  for (int i = 1; i <= p.mesh; ++i) {
    const double r = p.r(i);
    s << e(r) << " " << e(p.v(0, r)) << " " << e(p.v(1, r)) << " " << e(p.v(2, r)) << "\n";
  }
  s << dravol_wf(p);
  return s.str();
}

// KELDRIX: potentials in Rydberg, 9 digits.
inline std::string dravol_keldrix(const params& p = {}, const char* core_flag = "F") {
  std::ostringstream s;
  char buf[120];
  s << dravol_head("KELDRIX") << "Si analytic fixture\n";
  std::snprintf(buf, sizeof buf, "    %5.1f%2d%2d%2d  %s  %2d rest\n", p.zv, 2, 0, 0, core_flag, 0);
  s << buf;
  std::snprintf(buf, sizeof buf, "%8.2f%8.4f%10.6f%6d%6d\n", p.zmesh, p.xmin, p.dx, p.mesh, 2);
  s << buf;
  for (int l = 0; l < 3; ++l) {
    std::snprintf(buf, sizeof buf, "%-16s%1d\n", "Pseudopot. l=", l);
    s << buf << e16_lines(p.mesh, [&](int i) { return 2.0 * p.v(l, p.r(i)); });
  }
  if (core_flag[0] == 'T') s << e16_lines(p.mesh, [&](int i) { return 0.0 * i; });
  for (int l = 0; l < 2; ++l) {
    std::snprintf(buf, sizeof buf, "%-16s%s\n%5d%6.2f\n", "Wavefunction", l == 0 ? "3S" : "3P", l,
                  2.0);
    s << buf << e16_lines(p.mesh, [&](int i) { return p.chi(l, p.r(i)); });
  }
  return s.str();
}

inline void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace old_fixture
