// Vanderbilt ultrasoft files made from the atomforge ultrasoft silicon (tests/data/pseudo/
// Si_us_pz.UPF): the same pseudopotential in the formatted and the unformatted layout of every
// format version, with the optional parts each version carries.
//
// What the unified file has no field for is made up, each value distinct so that a misplaced one
// shows: the channel cutoffs, the inner radii, the Taylor coefficients of versions 1 and 2, the
// projector energies, the screened D and potential, and (on request) a core charge.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/error_handler.hpp"

namespace vdb_fixture {

inline constexpr double fpi = 12.566370614359172;

struct options {
  int major = 7, minor = 2, patch = 0;
  double exfact = 0.0;  // 0: the Perdew-Zunger functional of the atomforge file
  int core_flag = 0;    // 1: a made-up core charge
  int nqf = 0;          // Taylor coefficients (versions 3 and later; 1 and 2 always have 3)
  int rel_flag = 0;
  int nwave = -1;    // count written for versions 7 and later (-1: the number of states)
  int nstates = -1;  // -1: the atomforge states, and a 3D one before version 3
};

// The atomforge file, read once.
inline const sorvane::pseudo_types::pseudo_upf& atomforge_si() {
  static sorvane::pseudo_types::pseudo_upf upf;
  static bool done = false;
  if (!done) {
    sorvane::radial_grids::radial_grid_type grid;
    int status = 1;
    sorvane::upf_module::read_upf(upf, grid, status, std::nullopt,
                                  std::string(SORVANE_TEST_DATA) + "/pseudo/Si_us_pz.UPF");
    done = status == 0;
  }
  return upf;
}

// The fields of the file in their order, with the counts the version implies.
struct source {
  options o;
  const sorvane::pseudo_types::pseudo_upf& u = atomforge_si();
  int mesh() const { return u.mesh_size; }
  // Before version 3 the channels are the states: a 3D state joins, for the d projectors.
  int nstates() const { return o.nstates >= 0 ? o.nstates : o.major >= 3 ? u.number_of_wfc : 3; }
  int lstate(int i) const { return i <= u.number_of_wfc ? u.lchi(i) : 2; }
  double occ(int i) const { return i <= u.number_of_wfc ? u.oc(i) : 0.0; }
  int nbeta() const { return u.number_of_proj; }
  int beta_mesh() const {
    int k = 0;
    for (int b = 1; b <= nbeta(); ++b) k = std::max(k, u.cutoff_radius_index(b));
    return k;
  }
  int nchannels() const { return o.major >= 3 ? 3 : nstates(); }
  int nqf() const { return o.major >= 3 ? o.nqf : 3; }
  int nqlc() const { return o.major == 1 ? 5 : 2 * nchannels() - 1; }
  int code() const { return 10 * o.major + o.minor; }
  int nwave() const { return o.major >= 7 ? (o.nwave < 0 ? nstates() : o.nwave) : nstates(); }
  int nnlz(int i) const { return 300 + 10 * lstate(i) + 1; }  // the last digit is not used
  double eig(int i) const { return i <= u.number_of_wfc ? u.pseudo_energy(i) : -0.1; }
  static constexpr double rinner_first = 1.25;
  double rinner(int i) const { return 1.0 + 0.05 * i; }
  double rc(int l) const { return 1.9 + 0.1 * l; }
  double eee(int b) const { return -0.8 + 0.11 * b; }
  double qfcoef(int i, int lp, int iv, int jv) const {
    return 0.01 * i - 0.002 * lp + 0.1 * iv + 0.03 * jv;
  }
  static constexpr double local_radius = 1.6;
  // A made-up core charge, 4 pi r^2 rho_c in the file.
  double rho_core(int i) const { return 0.3 * std::exp(-u.r(i) * u.r(i)); }
  double file_core(int i) const { return fpi * u.r(i) * u.r(i) * rho_core(i); }
  double qfunc(int i, int iv, int jv) const {
    const int ijv = jv * (jv - 1) / 2 + iv;
    return u.qfunc(i, ijv);
  }
};

inline std::string fmt(const char* f, auto... v) {
  char b[256];
  std::snprintf(b, sizeof b, f, v...);
  return b;
}

// Values in the layout "(1p4e19.11)", four to a line.
inline std::string e19_lines(const std::vector<double>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    out += fmt("%19.11E", v[i]);
    if (i % 4 == 3 || i + 1 == v.size()) out += '\n';
  }
  if (v.empty()) out += '\n';
  return out;
}

// The formatted file, with the generator's line layouts.
inline std::string formatted(const source& s) {
  const options& o = s.o;
  const auto& u = s.u;
  const int mesh = s.mesh(), nb = s.nbeta(), bm = s.beta_mesh();
  std::string t = fmt("%5d%5d%5d%5d%5d%5d\n", o.major, o.minor, o.patch, 19, 12, 2026);
  t += fmt("%-20.20s%15.9f%15.9f%15.9f\n", "Si  atomforge", 14.0, u.z_valence, o.exfact);
  t += fmt("%5d%5d%19.11E\n", s.nstates(), mesh, u.total_psenergy);
  for (int i = 1; i <= s.nstates(); ++i)
    t += fmt("%5d%15.9f%15.9f\n", s.nnlz(i), s.occ(i), s.eig(i));
  t += fmt("%5d%5d%15.9f\n", 3, o.core_flag, s.rinner_first);
  if (o.major >= 3) t += fmt("%5d%5d%9.5f%5d%5d%9.5f\n", s.nchannels(), -1, 0.0, 2, s.nqf(), 7.5);
  if (s.code() >= 51) {
    for (int i = 1; i <= s.nqlc(); ++i) t += fmt(" %.12f", s.rinner(i));
    t += "\n";
  }
  if (o.major >= 4) t += fmt("%5d\n", o.rel_flag);
  std::vector<double> rc;
  for (int l = 0; l < s.nchannels(); ++l) rc.push_back(s.rc(l));
  t += e19_lines(rc);
  t += fmt("%5d%5d\n", nb, bm);
  for (int iv = 1; iv <= nb; ++iv) {
    t += fmt("%5d\n", u.lll(iv));
    std::vector<double> b = {s.eee(iv)};
    for (int i = 1; i <= bm; ++i) b.push_back(u.beta(i, iv));
    t += e19_lines(b);
    for (int jv = iv; jv <= nb; ++jv) {
      std::vector<double> v = {u.dij(iv, jv), 99.0 + iv, u.qqq(iv, jv)};
      for (int i = 1; i <= bm; ++i) v.push_back(s.qfunc(i, iv, jv));
      for (int lp = 1; lp <= s.nqlc(); ++lp)
        for (int i = 1; i <= s.nqf(); ++i) v.push_back(s.qfcoef(i, lp, iv, jv));
      t += e19_lines(v);
    }
  }
  if (s.code() >= 72) {
    for (int iv = 1; iv <= nb; ++iv) t += fmt("%5d", 1);
    t += "\n" + fmt("%5d%15.9f\n", 0, 0.5);
  }
  std::vector<double> v = {s.local_radius};
  for (int i = 1; i <= mesh; ++i) v.push_back(u.r(i) * u.vloc(i));
  t += e19_lines(v);
  if (o.core_flag > 0) {
    t += e19_lines({1.1});
    std::vector<double> c;
    for (int i = 1; i <= mesh; ++i) c.push_back(s.file_core(i));
    t += e19_lines(c);
  }
  std::vector<double> screened, rho, r, rab;
  for (int i = 1; i <= mesh; ++i) {
    screened.push_back(u.r(i) * u.vloc(i) + 0.5);
    rho.push_back(u.rho_atom(i));
    r.push_back(u.r(i));
    rab.push_back(u.rab(i));
  }
  t += e19_lines(screened) + e19_lines(rho) + e19_lines(r) + e19_lines(rab);
  if (o.major >= 7) t += fmt("%5d\n", s.nwave());
  if (o.major >= 6) {
    std::vector<double> wf;
    for (int n = 1; n <= s.nwave(); ++n)
      for (int i = 1; i <= mesh; ++i) wf.push_back(n <= s.nstates() ? u.chi(i, n) : 0.01 * n);
    t += e19_lines(wf);
  }
  return t;
}

// A real as the formatted file holds it: "%19.11E" (e19) or "%15.9f" (f9).
inline double e19(double x) { return std::strtod(fmt("%19.11E", x).c_str(), nullptr); }
inline double f9(double x) { return std::strtod(fmt("%15.9f", x).c_str(), nullptr); }

// The unformatted file, record by record, on a free unit; its reals are those the formatted file
// holds, so that both forms carry the same pseudopotential.
inline void write_unformatted(const source& s, const std::string& file) {
  using namespace sorvane;
  const options& o = s.o;
  const auto& u = s.u;
  const int mesh = s.mesh(), nb = s.nbeta(), bm = s.beta_mesh();
  const int un = find_free_unit();
  file_units::open_spec spec;
  spec.file = file;
  spec.status = "replace";
  spec.form = "unformatted";
  file_units::open(un, spec);
  auto col = [](auto f, int n) {
    std::vector<double> v;
    for (int i = 1; i <= n; ++i) v.push_back(e19(f(i)));
    return v;
  };
  file_units::write_items(un, std::vector<int>{o.major, o.minor, o.patch, 19, 12, 2026});
  std::string title = "Si  atomforge";
  title.resize(20, ' ');
  file_units::write_items(un, title, 14.0, f9(u.z_valence), f9(o.exfact), s.nstates(), mesh,
                          e19(u.total_psenergy));
  std::vector<std::byte> states;
  auto append = [&](const auto& x) {
    const auto* p = reinterpret_cast<const std::byte*>(&x);
    states.insert(states.end(), p, p + sizeof x);
  };
  for (int i = 1; i <= s.nstates(); ++i) {
    append(s.nnlz(i));
    append(f9(s.occ(i)));
    append(f9(s.eig(i)));
  }
  file_units::write_items(un, states);
  file_units::write_items(un, 3, o.core_flag, f9(s.rinner_first));
  if (o.major >= 3) file_units::write_items(un, s.nchannels(), -1, 0.0, 2, s.nqf(), 7.5);
  if (s.code() >= 51)
    file_units::write_items(un, col([&](int i) { return s.rinner(i); }, s.nqlc()));

  if (o.major >= 4) file_units::write_items(un, o.rel_flag);
  file_units::write_items(un, col([&](int l) { return s.rc(l - 1); }, s.nchannels()));
  file_units::write_items(un, nb, bm);
  for (int iv = 1; iv <= nb; ++iv) {
    file_units::write_items(un, static_cast<int>(u.lll(iv)), e19(s.eee(iv)),
                            col([&](int i) { return u.beta(i, iv); }, bm));
    for (int jv = iv; jv <= nb; ++jv) {
      std::vector<double> coef;
      for (int lp = 1; lp <= s.nqlc(); ++lp)
        for (int i = 1; i <= s.nqf(); ++i) coef.push_back(e19(s.qfcoef(i, lp, iv, jv)));
      file_units::write_items(un, e19(u.dij(iv, jv)), 99.0 + iv, e19(u.qqq(iv, jv)),
                              col([&](int i) { return s.qfunc(i, iv, jv); }, bm), coef);
    }
  }
  if (s.code() >= 72) file_units::write_items(un, std::vector<int>(nb, 1), 0, 0.5);
  file_units::write_items(un, e19(s.local_radius),
                          col([&](int i) { return u.r(i) * u.vloc(i); }, mesh));
  if (o.core_flag > 0) {
    file_units::write_items(un, 1.1);
    file_units::write_items(un, col([&](int i) { return s.file_core(i); }, mesh));
  }
  file_units::write_items(un, col([&](int i) { return u.r(i) * u.vloc(i) + 0.5; }, mesh));
  file_units::write_items(un, col([&](int i) { return u.rho_atom(i); }, mesh));
  file_units::write_items(un, col([&](int i) { return u.r(i); }, mesh));
  file_units::write_items(un, col([&](int i) { return u.rab(i); }, mesh));
  if (o.major >= 7) file_units::write_items(un, s.nwave());
  if (o.major >= 6) {
    std::vector<double> wf;
    for (int n = 1; n <= s.nwave(); ++n)
      for (int i = 1; i <= mesh; ++i) wf.push_back(e19(n <= s.nstates() ? u.chi(i, n) : 0.01 * n));
    file_units::write_items(un, wf);
  }
  file_units::close(un);
}

}  // namespace vdb_fixture
