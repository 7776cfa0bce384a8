// Writers of synthetic pseudopotential files in the RRKJ3, Vanderbilt and older norm-conserving
// layouts: each struct holds what the file says, and text() writes it in the format's records
// (fixed formats as Fortran writes them, free-format values with every digit of a double).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "old_formats_test_util.hpp"

namespace old_formats {

inline constexpr double fpi = 4.0 * std::numbers::pi;

inline std::string fmt(const char* f, auto... v) {
  char b[256];
  std::snprintf(b, sizeof b, f, v...);
  return b;
}

// Fortran's Ew.d: sign, ".", d digits and a four-character exponent, right-aligned in w.
inline std::string fe(double x, int w, int d) {
  int e = 0;
  double m = std::abs(x);
  if (m != 0.0) {
    // Picks e so that the mantissa lies in [0.1, 1): for 14.0 the logarithm is about 1.15, so e =
    // 2 and m = 0.14. Zero has no finite logarithm and keeps e = 0.
    e = static_cast<int>(std::floor(std::log10(m))) + 1;
    m /= std::pow(10.0, e);
    // Rounding can carry the mantissa up to 1, which would print as "1.00" and lose its leading
    // digit to the substr below. With d = 2, 0.996 rounds to 100 >= 100, so m becomes 0.0996,
    // prints as "0.10", and e goes up by one.
    if (std::lround(m * std::pow(10.0, d)) >= std::pow(10.0, d)) {
      m /= 10.0;
      ++e;
    }
  }
  std::string s = fmt("%.*f", d, m);  // "0.ddd"
  s = (x < 0 ? "-" : "") + s.substr(1) + fmt("E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  // The comparison has to guard the subtraction, which is unsigned and would wrap for a string
  // wider than the field; such a string is returned uncut.
  if (static_cast<int>(s.size()) < w) s = std::string(w - s.size(), ' ') + s;
  return s;
}

// A smooth value that differs for every index, to see each one land in its place.
inline double wave(int i, int k) {
  return std::sin(0.37 * i + 1.3 * k) * std::exp(-0.02 * i) + 0.1 * k;
}

// ---------------------------------------------------------------- Vanderbilt

struct van_file {
  // Some records in text() depend on major alone and others on 10 * major + minor, so changing
  // either number can add or remove lines.
  int major = 7, minor = 3, patch = 2;
  std::string title = "Si  synthetic";
  double zmesh = 14.0, zp = 4.0, exfact = 0.0;
  int nchi = 2, mesh = 61;
  double etot = -7.654321;
  std::vector<int> nnlz = {300, 310};
  std::vector<double> wwnl = {2.0, 2.0}, ee = {-0.79, -0.30};
  int keyps = 3, ifpcor = 1;
  double rinner1 = 1.1;
  int nang = 2, lloc = -1, ifqopt = 2, nqf = 3;
  double eloc = 0.0, qtryc = 7.5;
  std::vector<double> rinner = {1.1, 1.2, 1.3};
  int irel = 1;
  std::vector<double> rc = {1.55, 1.75};
  int nbeta = 2, kkbeta = 41;
  std::vector<int> lll = {0, 1};
  // With nang = 2 this gives 3, the number of entries in rinner. text() writes the whole of rinner
  // whatever this returns, so a change of nang calls for a matching rinner.
  int nqlc() const { return major == 1 ? 5 : 2 * nang - 1; }
  double rcloc = 1.3, rpcor = 1.2;
  int nchi_again = 2;
  bool hs_mesh() const { return major == 1; }
  // Version 1: the full augmentation functions, and the pseudized Q_L(r_i) of record 25.
  std::function<double(int, int, int)> qf;
  // For major == 1 text() calls ql without a fallback, so it must be set first: an empty
  // std::function throws std::bad_function_call. qf may stay empty.
  std::function<double(int, int, int, int)> ql;

  double r(int i) const { return std::exp(-8.0 + (i - 1) * 0.2) / zmesh; }
  double rab(int i) const { return 0.2 * r(i); }
  double beta(int i, int iv) const { return wave(i, iv) * r(i); }
  double eee(int iv) const { return -0.5 + 0.1 * iv; }
  // Not symmetric: dion(1, 2) is 2.2 and dion(2, 1) is 3.1. text() writes pairs with jv >= iv, so
  // the file holds only the 2.2.
  double dion(int iv, int jv) const { return 1.0 + iv + 0.1 * jv; }
  double qqq(int iv, int jv) const { return 0.01 * (iv + jv); }
  double qfunc(int i, int iv, int jv) const {
    return qf ? qf(i, iv, jv) : 0.001 * wave(i, 10 * iv + jv);
  }
  double qfcoef(int i, int l, int iv, int jv) const { return 0.5 * i + 0.05 * l + iv + 0.3 * jv; }
  double rvloc(int i) const { return -2.0 * zp * std::erf(r(i) + 0.3) + 0.01 * i; }
  double core(int i) const { return 3.0 * r(i) * r(i) * std::exp(-r(i)); }
  double rho(int i) const { return 4.0 * r(i) * r(i) * std::exp(-2.0 * r(i)); }
  double chi(int i, int n) const { return wave(i, 5 + n); }

  std::string text() const {
    std::string t;
    t += fmt("%5d%5d%5d%5d%5d%5d\n", major, minor, patch, 19, 12, 2024);
    t += fmt("%-20.20s%15.9f%15.9f%15.9f\n", title.c_str(), zmesh, zp, exfact);
    t += fmt("%5d%5d%19.11E\n", nchi, mesh, etot);
    for (int iv = 0; iv < nchi; ++iv) t += fmt("%5d%15.9f%15.9f\n", nnlz[iv], wwnl[iv], ee[iv]);
    t += fmt("%5d%5d%15.9f\n", keyps, ifpcor, rinner1);
    // Joins major and minor into one number for thresholds inside a major version, 7.3 becoming
    // 73; the order holds only while minor is a single digit.
    const int v10 = 10 * major + minor;
    if (major >= 3) t += fmt("%5d%5d%9.5f%5d%5d%9.5f\n", nang, lloc, eloc, ifqopt, nqf, qtryc);
    if (v10 >= 51) {
      for (double x : rinner) t += fmt(" %.10f", x);
      t += "\n";
    }
    if (major >= 4) t += fmt("%5d\n", irel);
    t += e19_lines(rc);
    t += fmt("%5d%5d\n", nbeta, kkbeta);
    const int nq = nqlc();
    for (int iv = 1; iv <= nbeta; ++iv) {
      t += fmt("%5d\n", lll[iv - 1]);
      // The energy shares its record with the beta values, so its line also carries the first
      // three of them. With kkbeta = 41 the 42 numbers fill eleven lines, and a separate line for
      // the energy would shift every later column.
      std::vector<double> b = {eee(iv)};
      for (int i = 1; i <= kkbeta; ++i) b.push_back(beta(i, iv));
      t += e19_lines(b);
      for (int jv = iv; jv <= nbeta; ++jv) {
        // 99.0 comes from no method of this struct, so finding it in a result means that a value
        // was taken from the wrong slot.
        std::vector<double> v = {dion(iv, jv), 99.0, qqq(iv, jv)};
        for (int i = 1; i <= kkbeta; ++i) v.push_back(qfunc(i, iv, jv));
        // The coefficient index i runs fastest, then l. By default the record holds 3 leading
        // numbers, 41 values of Q and 3 * 3 coefficients: 53 numbers on 14 lines.
        for (int l = 1; l <= nq; ++l)
          for (int i = 1; i <= nqf; ++i) v.push_back(qfcoef(i, l, iv, jv));
        t += e19_lines(v);
      }
    }
    if (v10 >= 72) {
      for (int iv = 1; iv <= nbeta; ++iv) t += fmt("%5d", 1);
      t += "\n";
      t += fmt("%5d%15.9f\n", 1, 0.5);
    }
    std::vector<double> v = {rcloc};
    for (int i = 1; i <= mesh; ++i) v.push_back(rvloc(i));
    t += e19_lines(v);
    if (ifpcor == 1) {
      if (major >= 7) t += e19_lines({rpcor});
      std::vector<double> c;
      for (int i = 1; i <= mesh; ++i) c.push_back(core(i));
      t += e19_lines(c);
    }
    // A negative mesh would turn into a huge unsigned size here, hence the max. With mesh <= 0
    // both vectors are empty, and e19_lines still writes a blank line for each, so the records
    // stay in place.
    std::vector<double> junk(std::max(mesh, 0), 123.0), rh;
    for (int i = 1; i <= mesh; ++i) rh.push_back(rho(i));
    t += e19_lines(junk);
    t += e19_lines(rh);
    if (major >= 2) {
      std::vector<double> rr, ra;
      for (int i = 1; i <= mesh; ++i) {
        rr.push_back(r(i));
        ra.push_back(rab(i));
      }
      t += e19_lines(rr);
      t += e19_lines(ra);
    }
    if (major >= 7) t += fmt("%d\n", nchi_again);
    if (major >= 6) {
      std::vector<double> ch;
      // The functions form one continuous record: with mesh = 61 the second one starts as the
      // second number of the sixteenth line, not on a line of its own.
      for (int n = 1; n <= nchi; ++n)
        for (int i = 1; i <= mesh; ++i) ch.push_back(chi(i, n));
      t += e19_lines(ch);
    }
    if (major == 1) {
      for (int iv = 1; iv <= nbeta; ++iv)
        for (int jv = iv; jv <= nbeta; ++jv) {
          std::vector<double> q;
          const int l1 = lll[iv - 1], l2 = lll[jv - 1];
          // L takes every integer between the two limits, without a parity step. The default pair
          // with l = 0 and 1 gives L = 1 only; the pair with l = 1 twice gives L = 0, 1, 2, or 3 *
          // 41 numbers.
          for (int L = std::abs(l1 - l2); L <= l1 + l2; ++L)
            for (int i = 1; i <= kkbeta; ++i) q.push_back(ql(i, iv, jv, L));
          t += e19_lines(q);
        }
    }
    return t;
  }
};

struct rrkj_file {
  std::string title = "      Si  synthetic RRKJ3 file";
  int pseudotype = 3;
  bool nlcc = true;
  int idx[4] = {1, 1, 0, 0};
  double zp = 4.0, etot = -7.25;
  int lmax = 1;
  double xmin = -7.0, rmax = 60.0, zmesh = 14.0, dx = 0.1;
  int mesh = 101;
  int nwfs = 2, nbeta = 2;
  std::vector<std::string> labels = {"3S", "3P"};
  std::vector<int> lchi = {0, 1};
  std::vector<double> oc = {2.0, 0.0};
  std::vector<int> ikk = {71, 80};
  std::string item5;  // replaces the fifth record when not empty

  double beta(int i, int b) const { return wave(i, b); }
  double dij(int b, int bp) const { return 0.5 * b + 0.25 * bp; }
  double qqq(int b, int bp) const { return 0.02 * b * bp; }
  double qfunc(int i, int ij) const { return 0.01 * wave(i, 20 + ij); }
  double vloc(int i) const { return -8.0 / (1.0 + 0.01 * i); }
  double rho(int i) const { return 0.04 * i * std::exp(-0.05 * i); }
  double core(int i) const { return 0.7 * std::exp(-0.1 * i); }
  double chi(int i, int w) const { return wave(i, 30 + w); }
  // The points themselves are not written: the file carries xmin, dx, zmesh and mesh, and r(i)
  // follows from these.
  double r(int i) const { return std::exp(xmin + (i - 1) * dx) / zmesh; }

  std::string text() const {
    std::string t = fmt("%-75.75s\n", title.c_str());
    t += fmt("%5d\n", pseudotype);
    t += fmt("%5s%5s\n", "F", nlcc ? "T" : "F");
    t += fmt("%5d%5d%5d%5d\n", idx[0], idx[1], idx[2], idx[3]);
    // item5 stands for zp, etot and lmax together and gets its newline here, so it must not bring
    // one along.
    t += item5.empty() ? fe(zp, 17, 11) + fe(etot, 17, 11) + fmt("%5d\n", lmax) : item5 + "\n";
    t += fe(xmin, 17, 11) + fe(rmax, 17, 11) + fe(zmesh, 17, 11) + fe(dx, 17, 11) +
         fmt("%5d\n", mesh);
    t += fmt("%5d%5d\n", nwfs, nbeta);
    t += e19_lines(std::vector<double>(std::max(nwfs, 0), 1.5));
    t += e19_lines(std::vector<double>(std::max(nwfs, 0), 2.5));
    for (int w = 0; w < nwfs; ++w)
      t += fmt("%-2.2s%3d%3d%6.2f\n", labels[w].c_str(), 1, lchi[w], oc[w]);
    for (int b = 1; b <= nbeta; ++b) {
      // Lets nbeta exceed the entries of ikk without reading past its end: each further projector
      // gets 10 points.
      const int k = b <= static_cast<int>(ikk.size()) ? ikk[b - 1] : 10;
      t += fmt("%6d\n", k);
      std::vector<double> v;
      for (int i = 1; i <= k; ++i) v.push_back(beta(i, b));
      t += e19_lines(v);
      for (int bp = 1; bp <= b; ++bp) {
        t += e19_lines({dij(b, bp)});
        if (pseudotype == 3) {
          t += e19_lines({qqq(b, bp)});
          std::vector<double> q;
          // Packs the pairs with bp <= b into one index: (1,1), (2,1), (2,2) become 1, 2, 3, so
          // each pair has its own function.
          for (int i = 1; i <= mesh; ++i) q.push_back(qfunc(i, bp + b * (b - 1) / 2));
          t += e19_lines(q);
        }
      }
    }
    std::vector<double> v = {77.0};
    for (int i = 1; i <= mesh; ++i) v.push_back(vloc(i));
    t += e19_lines(v);
    v.clear();
    for (int i = 1; i <= mesh; ++i) v.push_back(rho(i));
    t += e19_lines(v);
    if (nlcc) {
      v.clear();
      for (int i = 1; i <= mesh; ++i) v.push_back(core(i));
      t += e19_lines(v);
    }
    v.clear();
    for (int w = 1; w <= nwfs; ++w)
      for (int i = 1; i <= mesh; ++i) v.push_back(chi(i, w));
    t += e19_lines(v);
    return t;
  }
};

inline std::string num(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17E", x);
  return b;
}

// When the count is a multiple of four the loop has already ended the last line, and the final
// newline adds a blank one: nine numbers take three lines, four take one line and a blank. An
// empty vector gives a single blank line.
inline std::string values(const std::vector<double>& v) {
  std::string t;
  for (std::size_t i = 0; i < v.size(); ++i) t += " " + num(v[i]) + (i % 4 == 3 ? "\n" : "");
  return t + "\n";
}

struct ncpp_file {
  std::string functional = "**";
  std::string element = "Si";
  double zp = 4.0;
  int lmax = 1, nlc = 0, nnl = 0;
  bool nlcc = false;
  int lloc = 1;
  bool bhs = false;
  // Analytic form.
  double alpc[2] = {1.2, 0.4}, cc[2] = {0.7, 0.3};
  double alps[4][3] = {{1.1, 2.3, 4.5}, {0.9, 1.7, 3.9}, {1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}};
  double aps[4][6] = {{-1.5, 0.8, 0.2, 0.05, -0.1, 0.02},
                      {-0.7, 0.4, -0.3, 0.1, 0.03, -0.01},
                      {0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0}};
  double a_nlcc = 0.6, b_nlcc = 0.2, alpha_nlcc = 1.5;
  // Mesh and wavefunctions.
  double zmesh = 4.0, xmin = -6.0, dx = 0.025;
  int mesh = 433;
  std::vector<int> lchi = {0, 1};
  std::vector<double> oc = {2.0, 2.0};
  int nwfc = -1;  // when >= 0, written instead of the number of entries of lchi

  double r(int i) const { return std::exp(xmin + (i - 1) * dx) / zmesh; }
  // For large r this tends to -2 zp / r, the Coulomb tail in Rydberg units, for every l; the
  // Gaussian term makes the channels differ near the origin. Its amplitude is 3.0 for l = 0, 1.5
  // for l = 1 and zero for l = 2. r must not be zero.
  double vsl(int l, double r) const {  // semilocal potentials of the numeric form (Ry)
    return -2.0 * zp * std::erf(r) / r + (3.0 - 1.5 * l) * std::exp(-r * r / (0.8 + 0.3 * l));
  }
  double core(double r) const { return 0.5 * std::exp(-2.0 * r); }
  double chi(int n, double r) const {  // r R(r) of a Slater-type orbital of angular momentum l
    const int l = lchi[n];
    const double a = 1.3 - 0.2 * n;
    return std::pow(r, l + 1) * std::exp(-a * r);
  }
  // One positive count is enough to select the analytic form. The choice also moves the potential
  // within the file: analytic coefficients come before the mesh line, tabulated potentials after
  // it, where the number of points is already known.
  bool numeric() const { return nlc <= 0 && nnl <= 0; }

  std::string text() const {
    std::string t = functional + "\n";
    char b[200];
    std::snprintf(b, sizeof b, "%s %.17E %d %d %d %s %d %s\n", element.c_str(), zp, lmax, nlc, nnl,
                  nlcc ? "T" : "F", lloc, bhs ? "T" : "F");
    t += b;
    if (!numeric()) {
      t += values({alpc[0], alpc[1], cc[0], cc[1]});
      for (int l = 0; l <= lmax; ++l) {
        std::vector<double> v(alps[l], alps[l] + 3);
        v.insert(v.end(), aps[l], aps[l] + 6);
        t += values(v);
      }
      if (nlcc) t += values({a_nlcc, b_nlcc, alpha_nlcc});
    }
    // Only the count in the mesh line follows nwfc; the blocks below still run over lchi, so
    // header and body can disagree.
    const int nw = nwfc >= 0 ? nwfc : static_cast<int>(lchi.size());
    std::snprintf(b, sizeof b, "%.17E %.17E %.17E %d %d\n", zmesh, xmin, dx, mesh, nw);
    t += b;
    if (numeric()) {
      for (int l = 0; l <= lmax; ++l) {
        t += "   semilocal potential of l = " + std::to_string(l) + "\n";
        std::vector<double> v;
        for (int i = 1; i <= mesh; ++i) v.push_back(vsl(l, r(i)));
        t += values(v);
      }
      if (nlcc) {
        std::vector<double> v;
        for (int i = 1; i <= mesh; ++i) v.push_back(core(r(i)));
        t += values(v);
      }
    }
    for (std::size_t n = 0; n < lchi.size(); ++n) {
      t += "   wavefunction " + std::to_string(n + 1) + "\n";
      t += std::to_string(lchi[n]) + " " + num(oc[n]) + "\n";
      std::vector<double> v;
      for (int i = 1; i <= mesh; ++i) v.push_back(chi(static_cast<int>(n), r(i)));
      t += values(v);
    }
    return t;
  }
};

}  // namespace old_formats
