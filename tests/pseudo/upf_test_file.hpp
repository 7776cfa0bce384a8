// Test pseudopotential files in the unified format, version 2, made here.
//
// A file is built as a tree of nodes (containers, empty elements, data elements with their
// values), which the tests then change (drop an attribute, rename an element, break a count)
// and write with the toolkit's writer. The tree keeps every value written, so a test compares
// what the reader stored with the tree.
//
// The contents tabulate potentials of the analytic Goedecker-Teter-Hutter form on a logarithmic
// mesh: the local part -Zion/r erf(r/(sqrt2 rloc)) + exp(-x^2/2)(C1 + C2 x^2 + ...), x = r/rloc,
// and the separable projectors p_i^l(r) = sqrt2 r^(l+2(i-1)) exp(-r^2/(2 rl^2)) /
// (rl^(l+(4i-1)/2) sqrt(Gamma(l+(4i-1)/2))), normalized to 1 (energies in Hartree in the
// parameters, written in Ry). Atomic wavefunctions are normalized Slater-type orbitals
// r R(r) = N r^(l+1) exp(-alpha r), with N^2 = (2 alpha)^(2l+3) / (2l+2)!.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/farray.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace upf_test {

// Texts of attribute values: reals with every digit a double needs.
inline std::string num(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17E", x);
  return b;
}
inline std::string num(int i) { return std::to_string(i); }
inline std::string flag(bool b) { return b ? "T" : "F"; }

struct node {
  enum kind_t { container, empty, data };
  kind_t kind = container;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<double> values;
  std::vector<node> children;

  node& set(const std::string& a, const std::string& v) {
    for (auto& [k, old] : attrs)
      if (k == a) {
        old = v;
        return *this;
      }
    attrs.emplace_back(a, v);
    return *this;
  }
  node& erase(const std::string& a) {
    std::erase_if(attrs, [&](const auto& p) { return p.first == a; });
    return *this;
  }
  std::string attr(const std::string& a) const {
    for (const auto& [k, v] : attrs)
      if (k == a) return v;
    return {};
  }
  // The descendant at "A/B/C" (names of children, in turn); nullptr when absent.
  node* find(std::string_view path) {
    node* n = this;
    while (!path.empty() && n) {
      const std::size_t slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      node* next = nullptr;
      for (auto& c : n->children)
        if (c.name == part) next = &c;
      n = next;
      path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return n;
  }
  node& at(std::string_view path) {
    node* n = find(path);
    if (!n) {
      std::fprintf(stderr, "upf_test: no element %.*s\n", static_cast<int>(path.size()),
                   path.data());
      std::abort();
    }
    return *n;
  }
  const node* find(std::string_view path) const { return const_cast<node*>(this)->find(path); }
  const node& at(std::string_view path) const { return const_cast<node*>(this)->at(path); }
  void remove(std::string_view child) {
    std::erase_if(children, [&](const node& c) { return c.name == child; });
  }
  node& add(node c) {
    children.push_back(std::move(c));
    return children.back();
  }
};

inline node container(std::string name) {
  return node{node::container, std::move(name), {}, {}, {}};
}
inline node empty(std::string name) { return node{node::empty, std::move(name), {}, {}, {}}; }
inline node data(std::string name, std::vector<double> v) {
  return node{node::data, std::move(name), {}, std::move(v), {}};
}

inline std::string attr_string(const node& n) {
  std::string attr;
  bool first = true;
  for (const auto& [k, v] : n.attrs) {
    sorvane::strata_write_attr(attr, k, std::string_view(v), {.first = first});
    first = false;
  }
  return attr;
}

inline void write_node(int u, const node& n) {
  const std::string attr = attr_string(n);
  switch (n.kind) {
    case node::empty:
      sorvane::strata_write_empty(u, n.name, attr);
      break;
    case node::data:
      sorvane::strata_write_dat(
          u, n.name,
          sorvane::fview<const double, 1>(n.values.data(), static_cast<long>(n.values.size())),
          {.attr = attr, .columns = 4});
      break;
    case node::container:
      sorvane::strata_write_begin(u, n.name, attr);
      for (const auto& c : n.children) write_node(u, c);
      sorvane::strata_write_end(u, n.name);
      break;
  }
}

// Writes the tree (its root is the document's root element) as a textual toolkit file.
inline void write_file(const std::string& file, const node& root) {
  int u = 0;
  sorvane::strata_free_unit(u);
  const std::string attr = attr_string(root);
  sorvane::strata_open_write(u, file, {.attr = attr, .root = root.name});
  for (const auto& c : root.children) write_node(u, c);
  sorvane::strata_close_write(u);
}

// ---- analytic species ----

struct projector {
  int l;
  int i;     // 1, 2, 3 within l
  double r;  // r_l, bohr
};
struct orbital {
  std::string label;
  int n, l;
  double occupation;
  double alpha;  // bohr^-1
  double jchi = 0.0;
};
struct species {
  std::string element;
  double z, zion;
  double rloc;
  std::array<double, 4> c{};  // Hartree
  std::vector<projector> proj;
  std::vector<double> h;  // np x np, column-major, Hartree
  std::vector<orbital> orb;
  std::vector<double> jjj;  // per projector, for spin-orbit files
  std::string functional = "PZ";
};

// Silicon, the 1996 LDA parameters (the values of ../shared/data/Si.gth).
inline species silicon() {
  species s{"Si", 14.0, 4.0, 0.44, {-6.9136286, 0.0, 0.0, 0.0}, {}, {}, {}, {}, "PZ"};
  s.proj = {{0, 1, 0.4243338}, {0, 2, 0.4243338}, {1, 1, 0.4853587}};
  s.h = {3.2081318, 0.0, 0.0, 0.0, 2.5888808, 0.0, 0.0, 0.0, 2.6562230};
  s.orb = {{"3S", 3, 0, 2.0, 1.3, 0.5}, {"3P", 3, 1, 2.0, 1.1, 1.5}};
  s.jjj = {0.5, 0.5, 1.5};
  return s;
}

// Hydrogen, local part only (C1, C2 of the analytic tables).
inline species hydrogen() {
  species s{"H", 1.0, 1.0, 0.2, {-4.180237, 0.725075, 0.0, 0.0}, {}, {}, {}, {}, "PZ"};
  s.orb = {{"1S", 1, 0, 1.0, 1.0, 0.5}};
  return s;
}

// Hydrogen, the 1996 LDA parameters (the values of ../data/H.gth).
inline species hydrogen_gth() {
  species s{"H", 1.0, 1.0, 0.2, {-4.0663326, 0.6778322, 0.0, 0.0}, {}, {}, {}, {}, "PZ"};
  s.orb = {{"1S", 1, 0, 1.0, 1.0, 0.5}};
  return s;
}

// Carbon, the 1996 LDA parameters (the values of ../data/C.gth); the p channel has h = 0 and no
// projector.
inline species carbon() {
  species s{"C", 6.0, 4.0, 0.3488304, {-8.5137711, 1.2284320, 0.0, 0.0}, {}, {}, {}, {}, "PZ"};
  s.proj = {{0, 1, 0.3045532}};
  s.h = {9.5228418};
  s.orb = {{"2S", 2, 0, 2.0, 1.6, 0.5}, {"2P", 2, 1, 2.0, 1.4, 1.5}};
  return s;
}

// Oxygen, the 1996 LDA parameters; the p channel has h = 0 and no projector.
inline species oxygen() {
  species s{"O", 8.0, 6.0, 0.247621, {-16.580318, 2.395701, 0.0, 0.0}, {}, {}, {}, {}, "PZ"};
  s.proj = {{0, 1, 0.221786}};
  s.h = {18.266917};
  s.orb = {{"2S", 2, 0, 2.0, 2.2, 0.5}, {"2P", 2, 1, 4.0, 1.9, 1.5}};
  return s;
}

// A synthetic ultrasoft silicon: the local part of silicon and two analytic projectors in each
// of the s and p channels, coupled within the channel.
inline species ultrasoft_silicon() {
  species s = silicon();
  s.proj = {{0, 1, 0.4243338}, {0, 2, 0.4243338}, {1, 1, 0.4853587}, {1, 2, 0.4853587}};
  s.h.assign(16, 0.0);
  const double h[4][4] = {{3.2081318, -0.4, 0.0, 0.0},
                          {-0.4, 2.5888808, 0.0, 0.0},
                          {0.0, 0.0, 2.6562230, 0.3},
                          {0.0, 0.0, 0.3, -1.2}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) s.h[j * 4 + i] = h[i][j];
  s.jjj = {0.5, 0.5, 1.5, 1.5};
  return s;
}

// Gaussian augmentation functions with given moments: Q_ij,L(r) = M_ijL r^(L+2) exp(-r^2/d) /
// n_L with n_L = Gamma(L + 3/2) d^(L+3/2) / 2, so that the integral of r^L Q_ij,L is M_ijL. Their
// transforms are closed: the integral of Q_ij,L j_L(q r) is
// M_ijL sqrt(pi) q^L exp(-q^2 d/4) / (2^(L+1) Gamma(L + 3/2)).
inline double q_gauss_norm(int l, double d) {
  return std::tgamma(l + 1.5) * std::pow(d, l + 1.5) / 2.0;
}
inline double q_gauss(int l, double d, double r) {
  return std::pow(r, l + 2) * std::exp(-r * r / d) / q_gauss_norm(l, d);
}
inline double q_gauss_transform(int l, double d, double q) {
  return std::sqrt(std::numbers::pi) * std::pow(q, l) * std::exp(-q * q * d / 4.0) /
         (std::pow(2.0, l + 1) * std::tgamma(l + 1.5));
}

struct mesh_t {
  double xmin = -7.0, dx = 0.0125, rmax = 100.0, zmesh = 14.0;
  std::vector<double> r, rab;
  int size() const { return static_cast<int>(r.size()); }
};
// r(i) = exp(xmin + (i-1) dx) / zmesh up to rmax, an odd number of points.
inline mesh_t log_mesh(double zmesh, double dx = 0.0125, double xmin = -7.0, double rmax = 100.0) {
  mesh_t m;
  m.xmin = xmin;
  m.dx = dx;
  m.rmax = rmax;
  m.zmesh = zmesh;
  int n = static_cast<int>((std::log(rmax * zmesh) - xmin) / dx + 1.0);
  n = 2 * (n / 2) + 1;
  for (int i = 1; i <= n; ++i) {
    const double r = std::exp(xmin + (i - 1) * dx) / zmesh;
    m.r.push_back(r);
    m.rab.push_back(r * dx);
  }
  return m;
}

inline double gth_vloc(const species& s, double r) {  // Ry
  const double x = r / s.rloc, x2 = x * x;
  const double ha =
      -s.zion / r * std::erf(r / (std::sqrt(2.0) * s.rloc)) +
      std::exp(-0.5 * x2) * (s.c[0] + s.c[1] * x2 + s.c[2] * x2 * x2 + s.c[3] * x2 * x2 * x2);
  return 2.0 * ha;
}
inline double gth_projector(const projector& p, double r) {  // p(r), normalized to 1
  const double a = p.l + (4.0 * p.i - 1.0) / 2.0;
  return std::sqrt(2.0) * std::pow(r, p.l + 2 * (p.i - 1)) * std::exp(-r * r / (2 * p.r * p.r)) /
         (std::pow(p.r, a) * std::sqrt(std::tgamma(a)));
}
inline double slater(const orbital& o, double r) {  // r R(r), normalized to 1
  double fact = 1.0;
  for (int k = 2; k <= 2 * o.l + 2; ++k) fact *= k;
  const double norm = std::sqrt(std::pow(2.0 * o.alpha, 2 * o.l + 3) / fact);
  return norm * std::pow(r, o.l + 1) * std::exp(-o.alpha * r);
}

template <class F>
std::vector<double> tabulate(const mesh_t& m, F f) {
  std::vector<double> v;
  for (double r : m.r) v.push_back(f(r));
  return v;
}

// PAW partial waves of projector b (angular momentum l): all-electron r^(l+1) exp(-a r), and a
// pseudo wave equal to it from the augmentation radius rc on, smoothed inside.
inline double paw_ae_wave(int b, int l, double r) {
  return std::pow(r, l + 1) * std::exp(-(1.0 + 0.4 * b) * r);
}
inline double paw_ps_wave(int b, int l, double r, double rc) {
  const double f = r < rc ? 1.0 - 0.3 * std::pow(1.0 - r * r / (rc * rc), 2) : 1.0;
  return f * paw_ae_wave(b, l, r);
}

// Simpson's rule (1, 4, 1)/3 over the first n points (n - 1 when n is even), as the system's.
inline double simpson_points(const std::vector<double>& f, const std::vector<double>& rab, int n) {
  if (n % 2 == 0) --n;
  double s = 0.0;
  for (int k = 1; k <= n; ++k) {
    const double w = (k == 1 || k == n) ? 1.0 : (k % 2 == 0 ? 4.0 : 2.0);
    s += w * f[k - 1] * rab[k - 1];
  }
  return s / 3.0;
}

struct build_options {
  double dx = 0.0125;
  double beta_cut = 6.0;  // projectors end at beta_cut r_l
  bool core_correction = false;
  double core_amp = 0.8, core_d = 0.5;  // core charge core_amp exp(-r^2 / core_d)
  bool ultrasoft = false;
  bool paw = false;
  bool q_with_l = false;
  double q_decay = 0.8;  // q_with_l: Q_ij,L ~ r^(L+2) exp(-r^2 / q_decay)
  // q_with_l: the Gaussians of q_gauss with moments q_moment (L = 0: the q_ij of PP_Q).
  bool q_moments = false;
  // Index of each projector in the augmentation amplitudes (default its own): projectors of
  // one index get the same q_ij and Q_ij.
  std::vector<int> q_channel{};
  int nqf = 0;
  bool spin_orbit = false;
  bool gipaw = false;
  bool paw_as_gipaw = false;
  bool coulomb = false;
  std::vector<double> chi_scale{};  // factor per wavefunction (default 1)
  std::string version = "2.0.1";
};

inline int cutoff_index(const mesh_t& m, double rc) {
  int k = 1;
  while (k < m.size() && m.r[k - 1] < rc) ++k;
  return k;
}

// The whole file of a species.
inline node make_upf(const species& s, const build_options& o = {}) {
  const mesh_t m = log_mesh(s.z, o.dx);
  const int mesh = m.size();
  const int np = o.coulomb ? 0 : static_cast<int>(s.proj.size());
  const int nw = static_cast<int>(s.orb.size());
  int l_max = 0;
  for (const auto& p : s.proj) l_max = std::max(l_max, p.l);
  const bool aug = o.ultrasoft || o.paw;
  const std::string type = o.coulomb ? "1/r" : o.paw ? "PAW" : o.ultrasoft ? "US" : "NC";

  node root = container("UPF");
  root.set("version", o.version);

  node& info = root.add(container("PP_INFO"));
  info.add(data("PP_INPUTFILE", {1.0, 2.0, 3.0}));

  node header = empty("PP_HEADER");
  header.set("generated", "analytic GTH tabulated by the test helper")
      .set("author", "Sorvane tests")
      .set("date", "2024-01-01")
      .set("comment", "for the reader tests & nothing else")
      .set("element", s.element)
      .set("pseudo_type", type)
      .set("relativistic", o.spin_orbit ? "full" : "scalar")
      .set("is_ultrasoft", flag(o.ultrasoft))
      .set("is_paw", flag(o.paw))
      .set("is_coulomb", flag(o.coulomb))
      .set("has_so", flag(o.spin_orbit))
      .set("has_wfc", flag(o.paw))
      .set("has_gipaw", flag(o.gipaw))
      .set("paw_as_gipaw", flag(o.paw_as_gipaw))
      .set("core_correction", flag(o.core_correction))
      .set("functional", s.functional)
      .set("z_valence", num(s.zion))
      .set("total_psenergy", num(-7.5))
      .set("wfc_cutoff", num(30.0))
      .set("rho_cutoff", num(120.0))
      .set("l_max", num(l_max))
      .set("l_max_rho", num(2 * l_max))
      .set("l_local", num(-1))
      .set("mesh_size", num(mesh))
      .set("number_of_wfc", num(nw))
      .set("number_of_proj", num(np));
  root.add(header);

  node& mesh_node = root.add(container("PP_MESH"));
  mesh_node.set("dx", num(m.dx))
      .set("mesh", num(mesh))
      .set("xmin", num(m.xmin))
      .set("rmax", num(m.rmax))
      .set("zmesh", num(m.zmesh));
  mesh_node.add(data("PP_R", m.r));
  mesh_node.add(data("PP_RAB", m.rab));

  if (o.core_correction)
    root.add(data("PP_NLCC", tabulate(m, [&o](double r) {
                    return o.core_amp * std::exp(-r * r / o.core_d);
                  })));
  if (!o.coulomb) root.add(data("PP_LOCAL", tabulate(m, [&](double r) { return gth_vloc(s, r); })));

  // A section no reader asks for.
  node& semilocal = root.add(container("PP_SEMILOCAL"));
  semilocal.add(data("PP_VNL.1", std::vector<double>(mesh, 0.25)));

  const int kaug = cutoff_index(m, 1.6);  // augmentation sphere
  const auto qsum = [&o](int i, int j) {
    const auto ch = [&o](int k) {
      return k <= static_cast<int>(o.q_channel.size()) ? o.q_channel[k - 1] : k;
    };
    return static_cast<double>(ch(i) + ch(j));
  };
  // Moments of the Gaussian augmentation functions (q_moments): L = 0 gives q_ij.
  const auto q_moment = [&](int i, int j, int l) { return (l == 0 ? 0.1 : 0.05 / l) / qsum(i, j); };
  if (np > 0) {
    node& nl = root.add(container("PP_NONLOCAL"));
    for (int b = 1; b <= np; ++b) {
      const projector& p = s.proj[b - 1];
      const int kb = cutoff_index(m, o.beta_cut * p.r);
      std::vector<double> beta = tabulate(m, [&](double r) { return r * gth_projector(p, r); });
      for (int k = kb; k < mesh; ++k) beta[k] = 0.0;
      node& bn = nl.add(data("PP_BETA." + std::to_string(b), beta));
      bn.set("index", num(b))
          .set("label", std::to_string(p.i) + "SPDF"[p.l])
          .set("angular_momentum", num(p.l))
          .set("cutoff_radius_index", num(kb))
          .set("cutoff_radius", num(m.r[kb - 1]))
          .set("ultrasoft_cutoff_radius", num(1.1 * m.r[kb - 1]));
    }
    std::vector<double> dij(np * np);
    for (int k = 0; k < np * np; ++k) dij[k] = 2.0 * s.h[k];
    nl.add(data("PP_DIJ", dij));
    if (aug) {
      node& an = nl.add(container("PP_AUGMENTATION"));
      an.set("q_with_l", flag(o.q_with_l)).set("nqf", num(o.nqf)).set("nqlc", num(2 * l_max + 1));
      if (o.paw)
        an.set("shape", "PSQ")
            .set("cutoff_r", num(m.r[kaug - 1]))
            .set("cutoff_r_index", num(kaug))
            .set("l_max_aug", num(2 * l_max));
      an.set("augmentation_epsilon", num(1.0e-12));
      std::vector<double> q(np * np, 0.0);
      for (int i = 1; i <= np; ++i)
        for (int j = 1; j <= np; ++j)
          if (s.proj[i - 1].l == s.proj[j - 1].l) q[(j - 1) * np + i - 1] = 0.1 / qsum(i, j);
      // PAW: multipoles of the all-electron minus pseudo products inside the sphere, and
      // augmentation functions of those multipoles (a normalized shape per l times them).
      const double rc = m.r[kaug - 1];
      const auto paw_multipole = [&](int i, int j, int l) {
        const int li = s.proj[i - 1].l, lj = s.proj[j - 1].l;
        if (l < std::abs(li - lj) || l > li + lj || (l + li + lj) % 2 != 0) return 0.0;
        std::vector<double> f;
        for (double r : m.r)
          f.push_back(std::pow(r, l) * (paw_ae_wave(i, li, r) * paw_ae_wave(j, lj, r) -
                                        paw_ps_wave(i, li, r, rc) * paw_ps_wave(j, lj, r, rc)));
        return simpson_points(f, m.rab, kaug);
      };
      const auto paw_shape = [&](int l) {  // r^(l+2) exp(-r^2/a^2) with unit l-th moment
        std::vector<double> g, f;
        for (int k = 1; k <= mesh; ++k) {
          const double r = m.r[k - 1];
          g.push_back(k <= kaug ? std::pow(r, l + 2) * std::exp(-r * r / 0.36) : 0.0);
          f.push_back(std::pow(r, l) * g.back());
        }
        const double n = simpson_points(f, m.rab, kaug);
        for (double& x : g) x /= n;
        return g;
      };
      if (o.paw) {
        for (int i = 1; i <= np; ++i)
          for (int j = 1; j <= np; ++j) q[(j - 1) * np + i - 1] = paw_multipole(i, j, 0);
      }
      an.add(data("PP_Q", q));
      if (o.paw) {
        std::vector<double> mp(np * np * (2 * l_max + 1));
        for (int l = 0; l <= 2 * l_max; ++l)
          for (int j = 1; j <= np; ++j)
            for (int i = 1; i <= np; ++i)
              mp[(l * np + j - 1) * np + i - 1] = paw_multipole(i, j, l);
        an.add(data("PP_MULTIPOLES", mp));
      }
      const int nqlc = 2 * l_max + 1;
      if (o.nqf > 0) {
        std::vector<double> qf(o.nqf * nqlc * np * np);
        for (std::size_t k = 0; k < qf.size(); ++k) qf[k] = 1.0e-3 * static_cast<double>(k);
        an.add(data("PP_QFCOEF", qf));
        std::vector<double> rin(nqlc);
        for (int k = 0; k < nqlc; ++k) rin[k] = 0.5 + 0.1 * k;
        an.add(data("PP_RINNER", rin));
      }
      if (o.ultrasoft) {
        for (int i = 1; i <= np; ++i) {
          for (int j = i; j <= np; ++j) {
            const int li = s.proj[i - 1].l, lj = s.proj[j - 1].l;
            if (o.q_with_l && o.paw) {
              for (int l = std::abs(li - lj); l <= li + lj; l += 2) {
                std::vector<double> aug = paw_shape(l);
                const double qijl = paw_multipole(i, j, l);
                for (double& x : aug) x *= qijl;
                an.add(data("PP_QIJL." + std::to_string(i) + "." + std::to_string(j) + "." +
                                std::to_string(l),
                            aug));
              }
            } else if (o.q_with_l && o.q_moments) {
              for (int l = std::abs(li - lj); l <= li + lj; l += 2) {
                const double mom = q_moment(i, j, l);
                an.add(data("PP_QIJL." + std::to_string(i) + "." + std::to_string(j) + "." +
                                std::to_string(l),
                            tabulate(m, [&](double r) { return mom * q_gauss(l, o.q_decay, r); })));
              }
            } else if (o.q_with_l) {
              for (int l = std::abs(li - lj); l <= li + lj; l += 2) {
                an.add(data("PP_QIJL." + std::to_string(i) + "." + std::to_string(j) + "." +
                                std::to_string(l),
                            tabulate(m, [&](double r) {
                              return (0.1 + l) * std::pow(r, l + 2) * std::exp(-r * r / o.q_decay) /
                                     qsum(i, j);
                            })));
              }
            } else {
              const double qij = q[(j - 1) * np + i - 1];
              an.add(data("PP_QIJ." + std::to_string(i) + "." + std::to_string(j),
                          tabulate(m, [&](double r) {
                            const double a = 0.9;
                            return qij * 4.0 / (std::sqrt(std::numbers::pi) * a * a * a) * r * r *
                                   std::exp(-r * r / (a * a));
                          })));
            }
          }
        }
      }
    }
  }

  node& ps = root.add(container("PP_PSWFC"));
  for (int w = 1; w <= nw; ++w) {
    const orbital& orb = s.orb[w - 1];
    const double f = w <= static_cast<int>(o.chi_scale.size()) ? o.chi_scale[w - 1] : 1.0;
    node& c = ps.add(data("PP_CHI." + std::to_string(w),
                          tabulate(m, [&](double r) { return f * slater(orb, r); })));
    c.set("index", num(w))
        .set("label", orb.label)
        .set("l", num(orb.l))
        .set("occupation", num(orb.occupation))
        .set("n", num(orb.n))
        .set("pseudo_energy", num(-0.3 * w))
        .set("cutoff_radius", num(1.5 + w))
        .set("ultrasoft_cutoff_radius", num(1.8 + w));
  }

  if (o.paw) {
    node& full = root.add(container("PP_FULL_WFC"));
    full.set("number_of_wfc", num(np));
    for (int b = 1; b <= np; ++b)
      full.add(data("PP_AEWFC." + std::to_string(b),
                    tabulate(m, [&](double r) { return paw_ae_wave(b, s.proj[b - 1].l, r); })));
    if (o.spin_orbit) {
      for (int b = 1; b <= np; ++b)
        full.add(data("PP_AEWFC_REL." + std::to_string(b),
                      tabulate(m, [&](double r) { return 0.01 * b * r * std::exp(-r); })));
    }
    for (int b = 1; b <= np; ++b)
      full.add(data("PP_PSWFC." + std::to_string(b), tabulate(m, [&](double r) {
                      return paw_ps_wave(b, s.proj[b - 1].l, r, m.r[kaug - 1]);
                    })));
  }

  // Atomic charge: a Gaussian holding the valence charge, 4 pi r^2 rho.
  root.add(data("PP_RHOATOM", tabulate(m, [&](double r) {
                  const double rc = 1.1;
                  return s.zion * 4.0 * std::numbers::pi * r * r *
                         std::exp(-r * r / (2 * rc * rc)) /
                         std::pow(2.0 * std::numbers::pi * rc * rc, 1.5);
                })));

  if (o.spin_orbit) {
    node& so = root.add(container("PP_SPIN_ORB"));
    for (int w = 1; w <= nw; ++w)
      so.add(empty("PP_RELWFC." + std::to_string(w)))
          .set("index", num(w))
          .set("els", s.orb[w - 1].label)
          .set("nn", num(s.orb[w - 1].n - s.orb[w - 1].l))
          .set("lchi", num(s.orb[w - 1].l))
          .set("jchi", num(s.orb[w - 1].jchi))
          .set("oc", num(s.orb[w - 1].occupation));
    for (int b = 1; b <= np; ++b)
      so.add(empty("PP_RELBETA." + std::to_string(b)))
          .set("index", num(b))
          .set("lll", num(s.proj[b - 1].l))
          .set("jjj", num(s.jjj[b - 1]));
  }

  if (o.paw) {
    node& pw = root.add(container("PP_PAW"));
    pw.set("paw_data_format", num(2)).set("core_energy", num(-12.25));
    std::vector<double> occ;
    for (int b = 1; b <= np; ++b) occ.push_back(0.5 * b);
    pw.add(data("PP_OCCUPATIONS", occ));
    pw.add(data("PP_AE_NLCC", tabulate(m, [](double r) { return 50.0 * std::exp(-8.0 * r); })));
    pw.add(data("PP_AE_VLOC", tabulate(m, [&](double r) { return -2.0 * s.z / r; })));
  }

  if (o.gipaw) {
    node& g = root.add(container("PP_GIPAW"));
    g.set("gipaw_data_format", num(2));
    node& core = g.add(container("PP_GIPAW_CORE_ORBITALS"));
    core.set("number_of_core_orbitals", num(2));
    for (int c = 1; c <= 2; ++c)
      core.add(data("PP_GIPAW_CORE_ORBITAL." + std::to_string(c),
                    tabulate(m, [&](double r) { return r * std::exp(-s.z * r / c); })))
          .set("index", num(c))
          .set("label", std::to_string(c) + "S")
          .set("n", num(static_cast<double>(c)))
          .set("l", num(0.0));
    if (!o.paw_as_gipaw && !o.coulomb) {
      node& orbs = g.add(container("PP_GIPAW_ORBITALS"));
      orbs.set("number_of_valence_orbitals", num(2));
      for (int v = 1; v <= 2; ++v) {
        node& ov = orbs.add(container("PP_GIPAW_ORBITAL." + std::to_string(v)));
        ov.set("index", num(v))
            .set("label", v == 1 ? "3S" : "3P")
            .set("l", num(v - 1))
            .set("cutoff_radius", num(1.7 + v))
            .set("ultrasoft_cutoff_radius", num(2.2 + v));
        ov.add(
            data("PP_GIPAW_WFS_AE", tabulate(m, [&](double r) { return r * std::exp(-r * v); })));
        ov.add(data("PP_GIPAW_WFS_PS",
                    tabulate(m, [&](double r) { return r * r * std::exp(-r * v); })));
      }
      node& vl = g.add(container("PP_GIPAW_VLOCAL"));
      vl.add(data("PP_GIPAW_VLOCAL_AE", tabulate(m, [&](double r) { return -2.0 * s.z / r; })));
      vl.add(data("PP_GIPAW_VLOCAL_PS", tabulate(m, [&](double r) { return gth_vloc(s, r); })));
    }
  }
  return root;
}

}  // namespace upf_test
