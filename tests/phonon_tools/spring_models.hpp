// Spring models whose force constants are known exactly, and the dynamical-matrix files of a q
// grid made from them (text and XML, one file per star of q under the cubic group).
//
// Convention: C_ab(R) couples atom a at R + tau_a with atom b at tau_b, and
// Phi_ab(q) = sum_R C_ab(R) exp(-2 pi i q.R); a central spring of constant k along the unit
// vector d gives -k d d^T to the pair and +k d d^T to the on-site block of each end.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "phonon_tools/forceconst/rigid.hpp"
#include "platform/farray.hpp"
#include "structure/cell_base.hpp"

namespace spring {

using cplx = std::complex<double>;
using mat3 = std::array<std::array<double, 3>, 3>;

struct block {
  int a, b;              // atoms
  std::array<int, 3> n;  // R = n1 a1 + n2 a2 + n3 a3
  mat3 c{};              // Ry/bohr^2
};

struct model {
  int ibrav = 2, nat = 1, ntyp = 1;
  double alat = 10.2;
  sorvane::farray<double, 2> at{3, 3}, bg{3, 3};
  double omega = 0.0;
  sorvane::farray<double, 2> tau;  // (3, nat), alat
  std::vector<int> ityp;
  std::vector<std::string> atm;
  std::vector<double> amass;  // atomic mass units
  std::vector<block> fc;
  bool polar = false;
  sorvane::farray<double, 2> epsil{3, 3};
  sorvane::farray<double, 3> zeu;  // (3, 3, nat)

  void lattice() {
    std::array<double, 6> c{alat, 0, 0, 0, 0, 0};
    std::array<double, 3> a1{}, a2{}, a3{}, b1{}, b2{}, b3{};
    sorvane::cell_base::latgen(ibrav, c, a1, a2, a3, omega);
    for (int i = 0; i < 3; ++i) a1[i] /= alat, a2[i] /= alat, a3[i] /= alat;
    sorvane::recips(a1, a2, a3, b1, b2, b3);
    for (int i = 1; i <= 3; ++i) {
      at(i, 1) = a1[i - 1], at(i, 2) = a2[i - 1], at(i, 3) = a3[i - 1];
      bg(i, 1) = b1[i - 1], bg(i, 2) = b2[i - 1], bg(i, 3) = b3[i - 1];
    }
  }
  std::array<double, 3> rvec(const std::array<int, 3>& n) const {
    std::array<double, 3> r{};
    for (int i = 1; i <= 3; ++i) r[i - 1] = n[0] * at(i, 1) + n[1] * at(i, 2) + n[2] * at(i, 3);
    return r;
  }
  // Central springs between every pair at distance d (alat) with constant k.
  void add_springs(double d, double k) {
    for (int a = 1; a <= nat; ++a)
      for (int b = 1; b <= nat; ++b)
        for (int n1 = -3; n1 <= 3; ++n1)
          for (int n2 = -3; n2 <= 3; ++n2)
            for (int n3 = -3; n3 <= 3; ++n3) {
              const auto r = rvec({n1, n2, n3});
              std::array<double, 3> v{};
              double len = 0.0;
              for (int i = 0; i < 3; ++i) {
                v[i] = r[i] + tau(i + 1, a) - tau(i + 1, b);
                len += v[i] * v[i];
              }
              len = std::sqrt(len);
              if (std::abs(len - d) > 1e-8) continue;
              block p{a, b, {n1, n2, n3}}, s{a, a, {0, 0, 0}};
              for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                  const double dd = k * v[i] * v[j] / (len * len);
                  p.c[i][j] = -dd;
                  s.c[i][j] = dd;
                }
              fc.push_back(p);
              fc.push_back(s);
            }
  }
  // The short-range dynamical matrix at q (Cartesian, 2 pi/alat), phi(3, 3, nat, nat).
  void short_range(const std::array<double, 3>& q, sorvane::fview<cplx, 4> phi) const {
    phi.fill(0.0);
    for (const block& p : fc) {
      const auto r = rvec(p.n);
      const double arg = 2.0 * M_PI * (q[0] * r[0] + q[1] * r[1] + q[2] * r[2]);
      const cplx ph(std::cos(arg), -std::sin(arg));
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) phi(i + 1, j + 1, p.a, p.b) += p.c[i][j] * ph;
    }
  }
  // What the phonon program would write: the short-range part and, for a polar model, the
  // dipole-dipole part on the grid nr.
  void dynmat(const std::array<double, 3>& q, const std::array<int, 3>& nr,
              sorvane::fview<cplx, 4> phi) const {
    short_range(q, phi);
    if (polar)
      sorvane::rgd_blk(nr[0], nr[1], nr[2], nat, phi, q, tau.view(), epsil.view(), zeu.view(),
                       bg.view(), omega, +1.0);
  }
  // The model's force constants folded on the grid: C(m, i, j, a, b), m = m1 + nr1 (m2 - 1) + ...
  sorvane::farray<double, 5> folded(const std::array<int, 3>& nr) const {
    sorvane::farray<double, 5> c(nr[0] * nr[1] * nr[2], 3, 3, nat, nat);
    c.fill(0.0);
    for (const block& p : fc) {
      std::array<int, 3> m{};
      for (int i = 0; i < 3; ++i) m[i] = ((p.n[i] % nr[i]) + nr[i]) % nr[i];
      const int idx = 1 + m[0] + nr[0] * (m[1] + nr[1] * m[2]);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c(idx, i + 1, j + 1, p.a, p.b) += p.c[i][j];
    }
    return c;
  }
};

inline model fcc(bool second_shell) {
  model m;
  m.lattice();
  m.nat = 1, m.ntyp = 1;
  m.tau = sorvane::farray<double, 2>(3, 1);
  m.tau.fill(0.0);
  m.ityp = {1};
  m.atm = {"Al"};
  m.amass = {26.98};
  m.add_springs(std::sqrt(0.5), 0.05);
  if (second_shell) m.add_springs(1.0, 0.012);
  m.zeu = sorvane::farray<double, 3>(3, 3, 1);
  m.zeu.fill(0.0);
  return m;
}

inline model diamond(bool polar) {
  model m;
  m.lattice();
  m.nat = 2, m.ntyp = polar ? 2 : 1;
  m.tau = sorvane::farray<double, 2>(3, 2);
  for (int i = 1; i <= 3; ++i) m.tau(i, 1) = 0.0, m.tau(i, 2) = 0.25;
  m.ityp = polar ? std::vector<int>{1, 2} : std::vector<int>{1, 1};
  m.atm = polar ? std::vector<std::string>{"Ga", "As"} : std::vector<std::string>{"Si"};
  m.amass = polar ? std::vector<double>{69.72, 74.92} : std::vector<double>{28.0855};
  m.add_springs(std::sqrt(3.0) / 4.0, 0.09);
  m.zeu = sorvane::farray<double, 3>(3, 3, 2);
  m.zeu.fill(0.0);
  m.epsil.fill(0.0);
  if (polar) {
    m.polar = true;
    for (int i = 1; i <= 3; ++i) {
      m.epsil(i, i) = 10.9;
      m.zeu(i, i, 1) = 2.1;
      m.zeu(i, i, 2) = -2.1;
    }
  }
  return m;
}

// The q points of the grid (Cartesian, 2 pi/alat), grouped into stars of the 48 cubic
// operations; each member is the rotated vector S q (not folded back).
inline std::vector<std::vector<std::array<double, 3>>> stars(const model& md,
                                                             const std::array<int, 3>& nr) {
  auto index_of = [&](const std::array<double, 3>& q) {
    std::array<int, 3> m{};
    for (int i = 1; i <= 3; ++i) {
      double x = 0.0;
      for (int j = 1; j <= 3; ++j) x += q[j - 1] * md.at(j, i);
      const long k = std::lround(x * nr[i - 1]);
      m[i - 1] = static_cast<int>(((k % nr[i - 1]) + nr[i - 1]) % nr[i - 1]);
    }
    return m[0] + nr[0] * (m[1] + nr[1] * m[2]);
  };
  std::vector<std::vector<std::array<double, 3>>> out;
  std::set<int> done;
  const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
  // Gamma first: its file carries the dielectric data.
  for (int m3 = 0; m3 < nr[2]; ++m3)
    for (int m2 = 0; m2 < nr[1]; ++m2)
      for (int m1 = 0; m1 < nr[0]; ++m1) {
        std::array<double, 3> q{};
        for (int i = 1; i <= 3; ++i)
          q[i - 1] = md.bg(i, 1) * m1 / nr[0] + md.bg(i, 2) * m2 / nr[1] + md.bg(i, 3) * m3 / nr[2];
        if (done.count(index_of(q))) continue;
        std::vector<std::array<double, 3>> star;
        for (const auto& p : perms)
          for (int s = 0; s < 8; ++s) {
            std::array<double, 3> sq{};
            for (int i = 0; i < 3; ++i) sq[i] = ((s >> i) & 1 ? -1.0 : 1.0) * q[p[i]];
            const int k = index_of(sq);
            if (done.count(k)) continue;
            done.insert(k);
            star.push_back(sq);
          }
        out.push_back(star);
      }
  return out;
}

inline void put_text_block(std::ofstream& f, const std::array<double, 3>& q,
                           sorvane::fview<const cplx, 4> phi, int nat) {
  char b[256];
  std::snprintf(
      b, sizeof b,
      "\n     Dynamical  Matrix in cartesian axes\n\n     q = ( %14.9f%14.9f%14.9f ) \n\n", q[0],
      q[1], q[2]);
  f << b;
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      std::snprintf(b, sizeof b, "%5d%5d\n", na, nb);
      f << b;
      for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
          // More digits than the phonon program writes, so that 1e-10 checks are meaningful.
          std::snprintf(b, sizeof b, " %23.16e %23.16e", phi(i, j, na, nb).real(),
                        phi(i, j, na, nb).imag());
          f << b;
        }
        f << "\n";
      }
    }
}

// Options that break a file set on purpose.
struct breakage {
  int drop_file = 0;           // leave out this file (1-based)
  bool add_q_plus_g = false;   // repeat the first q of file 2 shifted by a reciprocal vector
  double shift = 0.0;          // grid-coordinate offset of the first q of file 2
  bool gamma_last = false;     // write the Gamma file last
  bool no_dielectric = false;  // drop the dielectric block of the Gamma file
};

// Text files stem1..stemN and the list file stem0; returns the number of files.
inline int write_text(const model& md, const std::array<int, 3>& nr, const std::string& stem,
                      const breakage& br = {}) {
  auto st = stars(md, nr);
  if (br.gamma_last) std::rotate(st.begin(), st.begin() + 1, st.end());
  int nfile = 0;
  for (std::size_t s = 0; s < st.size(); ++s) {
    if (static_cast<int>(s) + 1 == br.drop_file) continue;
    auto qs = st[s];
    if (s == (br.gamma_last ? 0u : 1u) && br.add_q_plus_g) {
      auto q = qs[0];
      for (int i = 1; i <= 3; ++i) q[i - 1] += md.bg(i, 1);
      qs.push_back(q);
    }
    if (s == (br.gamma_last ? 0u : 1u) && br.shift != 0.0)
      for (int i = 1; i <= 3; ++i) qs[0][i - 1] += br.shift * md.bg(i, 1) / nr[0];
    std::ofstream f(stem + std::to_string(++nfile));
    char b[256];
    f << "Dynamical matrix file\n\n";
    std::snprintf(b, sizeof b, "%3d%5d%3d%11.7f%11.7f%11.7f%11.7f%11.7f%11.7f\n", md.ntyp, md.nat,
                  md.ibrav, md.alat, 0.0, 0.0, 0.0, 0.0, 0.0);
    f << b;
    for (int nt = 1; nt <= md.ntyp; ++nt) {
      std::snprintf(b, sizeof b, "           %d  '%-3s'    %.12f\n", nt, md.atm[nt - 1].c_str(),
                    md.amass[nt - 1] * 911.4442421322725);
      f << b;
    }
    for (int na = 1; na <= md.nat; ++na) {
      std::snprintf(b, sizeof b, "%5d%5d%18.10f%18.10f%18.10f\n", na, md.ityp[na - 1],
                    md.tau(1, na), md.tau(2, na), md.tau(3, na));
      f << b;
    }
    sorvane::farray<cplx, 4> phi(3, 3, md.nat, md.nat);
    for (const auto& q : qs) {
      md.dynmat(q, nr, phi.view());
      put_text_block(f, q, phi.view(), md.nat);
    }
    const auto& q0 = qs.back();
    if (md.polar && !br.no_dielectric && q0[0] == 0.0 && q0[1] == 0.0 && q0[2] == 0.0) {
      f << "\n     Dielectric Tensor:\n\n";
      for (int i = 1; i <= 3; ++i) {
        std::snprintf(b, sizeof b, "%24.12f%24.12f%24.12f\n", md.epsil(i, 1), md.epsil(i, 2),
                      md.epsil(i, 3));
        f << b;
      }
      f << "\n     Effective Charges E-U: Z_{alpha}{s,beta}\n\n";
      for (int na = 1; na <= md.nat; ++na) {
        f << "     atom # " << na << "\n";
        for (int i = 1; i <= 3; ++i) {
          std::snprintf(b, sizeof b, "%24.12f%24.12f%24.12f\n", md.zeu(i, 1, na), md.zeu(i, 2, na),
                        md.zeu(i, 3, na));
          f << b;
        }
      }
    }
  }
  std::ofstream l(stem + "0");
  l << nr[0] << " " << nr[1] << " " << nr[2] << "\n" << nfile << "\n";
  return nfile;
}

}  // namespace spring
