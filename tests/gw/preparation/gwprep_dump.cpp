// gwprep_dump: the test tool that reads the files of the GW preparation and prints what a
// consumer checks first: record counts, the Gram errors of vector sets, and eigenvalues.
//
//   gwprep_dump records FILE
//       4-byte-framed sequential records: their count and the length of each.
//   gwprep_dump direct WORDS [--g0] FILE...
//       direct-access files of records of WORDS 8-byte words, read as complex vectors of
//       WORDS/2 coefficients, one file per process (the slices of the same vectors, summed):
//       the record count, the Gram error max |<v_i|v_j> - delta_ij| of the Gamma-point scalar
//       product (with --g0 the first coefficient of the first file is G = 0) and the eigenvalues
//       of the Gram matrix.
//   gwprep_dump wannier FILE | exchange FILE NSPIN | dft_xc FILE NSPIN | wing FILE
//       the files the program writes, read by the readers that stand next to their writers:
//       records, and the eigenvalues they hold (energies, rotation errors).
//   gwprep_dump fcw NFCWS FILE...   |   gwprep_dump fmat NFCWS FILE...
//       the fake-conduction states ("fcw" of every process, in rank order; their G = 0
//       coefficients are zero, so the scalar product needs no correction): the state count and
//       the Gram error; the product matrix ("fmat" of every process, in rank order): its
//       largest asymmetry and its eigenvalues.
//   gwprep_dump fmat-eig NFCWS N FILE...
//       the N largest eigenvalues of the product matrix (LAPACK dsyev on the whole symmetric
//       matrix), ascending, as "top:".
//   gwprep_dump basis WORDS [--g0 K] FILE... [--against FILE...]
//       the polarizability basis files "wiwjwfc_red" of every process (rank order), read by the
//       reader next to their writer; WORDS the record words of all files together. The record
//       count; the file holding G = 0 as its first entry ("g0 file:", file K, else the file whose
//       last record has a non-zero first entry, else 1); whether the last record is the G = 0
//       unit vector ("unit last: 1"); the largest |G = 0 entry| of the other records; the Gram
//       error of all records. With --against a second set of files of the same layout: the
//       Frobenius distance of the projectors on the first min(count) records of each that are
//       not the unit record ("projector distance:").
//   gwprep_dump sc_states FILE | sc_gvphi FILE | wbse FILE | iwwbse FILE | zbse FILE |
//               vww_bse NPW FILE
//       the semicore files and the files of the Bethe-Salpeter program, read by the readers
//       next to their writers: the header, the record count and every record in full (%.17e;
//       complex values as re im), one labelled line per record.
//   gwprep_dump lanczos-vectors N NV NBND G0 VW... --wfc WFC...
//       the per-state polarizability Lanczos vectors ("vw_lanczos" of every process, rank order:
//       NV states of N records each) against the wavefunctions of the run ("wfc" of every
//       process, record 1 of NBND bands), G = 0 the first coefficient of file G0: per state the
//       vectors that are not zero, their Gram error, and the largest overlap with the first NV
//       bands ("state: v kept gram valence").
//   gwprep_dump vpot DIR PREFIX
//       the Coulomb matrix DIR/PREFIX.vpot_no read by the reader of the GW program: its order
//       ("numpw:") and every column in full (%.17e), one "column:" line each.
// A malformed file prints what is wrong and exits with status 1.
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gw/pola_basis/fake_conduction.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/bse_files.hpp"
#include "gw/preparation/dielectric_wings.hpp"
#include "gw/preparation/energies_xc.hpp"
#include "gw/preparation/exchange_energies.hpp"
#include "gw/preparation/go_wannier.hpp"
#include "gw/preparation/semicore_states.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::printf("gwprep_dump: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

int records(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open \"" + path + "\"");
  int count = 0;
  std::int32_t head = 0, tail = 0;
  while (in.read(reinterpret_cast<char*>(&head), 4)) {
    if (head < 0) fail("record " + std::to_string(count + 1) + ": negative length");
    in.seekg(head, std::ios::cur);
    if (!in.read(reinterpret_cast<char*>(&tail), 4))
      fail("record " + std::to_string(count + 1) + ": cut short");
    if (tail != head) fail("record " + std::to_string(count + 1) + ": frames disagree");
    ++count;
    std::printf("record %d: %d bytes\n", count, head);
  }
  if (in.gcount() != 0) fail("trailing bytes after record " + std::to_string(count));
  std::printf("records: %d\n", count);
  return 0;
}

// Ascending eigenvalues of the symmetric n x n matrix a (destroyed).
std::vector<double> eigenvalues_of(int n, std::vector<double> a) {
  std::vector<double> w(n);
  if (n < 1) return w;
  a.resize(a.size() + n);  // a spare column: LAPACK never reads past the matrix
  int lwork = 64 * n + 8, info = 0;
  std::vector<double> work(lwork);
  const char jobz = 'N', uplo = 'U';
  LAPACK_dsyev(&jobz, &uplo, &n, a.data(), &n, w.data(), work.data(), &lwork, &info);
  if (info != 0) fail("the eigensolver failed, status " + std::to_string(info));
  return w;
}

int direct(int words, bool g0, const std::vector<std::string>& files) {
  if (words < 2 || words % 2) fail("WORDS must be even and positive");
  const long bytes = 8L * words;
  std::vector<std::vector<cplx>> parts;  // per file: records x coefficients
  long n_records = -1;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) fail("cannot open \"" + path + "\"");
    const long size = static_cast<long>(in.tellg());
    if (size % bytes) fail("\"" + path + "\": not a whole number of records");
    if (n_records >= 0 && size / bytes != n_records) fail("\"" + path + "\": another record count");
    n_records = size / bytes;
    in.seekg(0);
    std::vector<cplx> v(static_cast<std::size_t>(n_records) * (words / 2));
    in.read(reinterpret_cast<char*>(v.data()), size);
    parts.push_back(std::move(v));
  }
  const int n = static_cast<int>(n_records), m = words / 2;
  std::printf("records: %d\n", n);
  std::vector<double> gram(static_cast<std::size_t>(n) * n, 0.0);
  for (std::size_t f = 0; f < parts.size(); ++f)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const cplx* a = parts[f].data() + static_cast<std::size_t>(i) * m;
        const cplx* b = parts[f].data() + static_cast<std::size_t>(j) * m;
        double s = 0.0;
        for (int k = 0; k < m; ++k) s += 2.0 * (std::conj(a[k]) * b[k]).real();
        if (g0 && f == 0) s -= (std::conj(a[0]) * b[0]).real();
        gram[i + static_cast<std::size_t>(j) * n] += s;
      }
  double worst = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      worst = std::max(worst, std::abs(gram[i + static_cast<std::size_t>(j) * n] - (i == j)));
  std::printf("gram error: %.6e\n", worst);
  std::printf("eigenvalues:");
  for (double w : eigenvalues_of(n, gram)) std::printf(" %.15e", w);
  std::printf("\n");
  return 0;
}

void values(const char* label, const std::vector<double>& v) {
  std::printf("%s:", label);
  for (double x : v) std::printf(" %.15e", x);
  std::printf("\n");
}

void full(const char* label, const std::vector<double>& v) {
  std::printf("%s:", label);
  for (double x : v) std::printf(" %.17e", x);
  std::printf("\n");
}
void full(const char* label, const std::vector<cplx>& v) {
  std::printf("%s:", label);
  for (cplx x : v) std::printf(" %.17e %.17e", x.real(), x.imag());
  std::printf("\n");
}

// The semicore and Bethe-Salpeter files; false for another kind.
bool semicore_or_bse(const std::string& kind, int argc, char** argv) {
  const std::string path = argv[2];
  if (kind == "sc_states") {
    const auto f = wannier_gw::read_sc_states_file(path);
    std::printf("records: %d\nn: %d\nm: %d\np: %d\n", f.records, f.n, f.m, f.p);
    full("et", f.et);
    for (const auto& r : f.rho) full("rho", r);
    for (const auto& r : f.psi) full("psi", r);
  } else if (kind == "sc_gvphi") {
    const auto f = wannier_gw::read_sc_gvphi_file(path);
    std::printf("records: %d\nm: %d\nn: %d\nk: %d\n", f.records, f.m, f.n, f.k);
    full("et", f.et);
    for (const auto& k : f.v)
      for (const auto& row : k) full("v", row);
  } else if (kind == "wbse") {
    const auto f = wannier_gw::read_wbse_file(path);
    std::printf("records: %d\nn_v: %d\ns_bse: %.17e\n", f.records, f.n_v, f.s_bse);
    for (const auto& c : f.o_mat) full("o_mat", c);
  } else if (kind == "iwwbse") {
    const auto f = wannier_gw::read_iwwbse_file(path);
    std::printf("records: %d\nn_v: %d\ns_bse: %.17e\np: %d\n", f.records, f.n_v, f.s_bse, f.p);
    for (const auto& l : f.partners) {
      std::printf("partners:");
      for (int j : l) std::printf(" %d", j);
      std::printf("\n");
    }
  } else if (kind == "zbse") {
    const auto f = wannier_gw::read_zbse_file(path);
    std::printf("records: %d\nn_v: %d\ns_bse: %.17e\np: %d\nk: %d\n", f.records, f.n_v, f.s_bse,
                f.p, f.k);
    for (const auto& z : f.z) full("z", z);
  } else if (kind == "vww_bse") {
    if (argc < 4) fail("vww_bse needs NPW and FILE");
    const auto r = wannier_gw::read_vww_bse_file(argv[3], std::atoi(argv[2]));
    std::printf("records: %zu\n", r.size());
    for (const auto& v : r) full("vww", v);
  } else {
    return false;
  }
  return true;
}

int known(const std::string& kind, int argc, char** argv) {
  if (semicore_or_bse(kind, argc, argv)) return 0;
  const std::string path = argv[2];
  auto nspin = [&] {
    if (argc < 4) fail(kind + " needs NSPIN");
    return std::atoi(argv[3]);
  };
  if (kind == "wannier") {
    const wannier_gw::wannier_file f = wannier_gw::read_wannier_file(path);
    std::printf("records: %d\nspins: %d\nbands: %d\n", f.records, f.nspin, f.nbnd);
    for (const auto& s : f.spins) {
      values("energies", s.energies);
      // The rotation is unitary: its Gram error.
      double worst = 0.0;
      for (int i = 1; i <= f.nbnd; ++i)
        for (int j = 1; j <= f.nbnd; ++j) {
          cplx o{};
          for (int k = 1; k <= f.nbnd; ++k) o += std::conj(s.u(k, i)) * s.u(k, j);
          worst = std::max(worst, std::abs(o - cplx(i == j ? 1.0 : 0.0)));
        }
      std::printf("gram error: %.6e\n", worst);
    }
  } else if (kind == "exchange") {
    const wannier_gw::exchange_file f = wannier_gw::read_exchange_file(path, nspin());
    std::printf("records: %d\nstates: %d\n", f.records, f.num_nbnds);
    for (const auto& v : f.e_x) values("exchange", v);
  } else if (kind == "dft_xc") {
    const wannier_gw::dft_xc_file f = wannier_gw::read_dft_xc_file(path, nspin());
    std::printf("records: %d\nbands: %d\n", f.records, f.nbnd);
    for (const auto& v : f.e_xc) values("xc", v);
  } else if (kind == "wing") {
    const wannier_gw::wing_file f = wannier_gw::read_wing_file(path);
    std::printf("records: %d\nn: %d\nnumw_prod: %d\n", f.records, f.n, f.numw_prod);
  } else if (kind == "fcw" || kind == "fmat") {
    const int n = fake_cond_mod::read_nfcws_file(path);
    std::vector<std::string> files(argv + 3, argv + argc);
    if (files.empty()) fail(kind + " needs the files of every process");
    std::printf("states: %d\n", n);
    if (kind == "fcw") {
      std::vector<double> gram(static_cast<std::size_t>(n) * n, 0.0);
      for (const std::string& f : files) {
        const auto v = fake_cond_mod::read_fcw_file(f, n);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < v[i].size(); ++k)
              s += 2.0 * (std::conj(v[i][k]) * v[j][k]).real();
            gram[i + static_cast<std::size_t>(j) * n] += s;
          }
      }
      double worst = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          worst = std::max(worst, std::abs(gram[i + static_cast<std::size_t>(j) * n] - (i == j)));
      std::printf("gram error: %.6e\n", worst);
    } else {
      const std::vector<double> m = fake_cond_mod::read_fmat_files(files, n);
      double asym = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          asym = std::max(asym, std::abs(m[i + static_cast<std::size_t>(j) * n] -
                                         m[j + static_cast<std::size_t>(i) * n]));
      std::printf("asymmetry: %.6e\n", asym);
      std::vector<double> sym(m.size());
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          sym[i + static_cast<std::size_t>(j) * n] = 0.5 * (m[i + static_cast<std::size_t>(j) * n] +
                                                            m[j + static_cast<std::size_t>(i) * n]);
      values("eigenvalues", eigenvalues_of(n, sym));
    }
  } else {
    fail("unknown kind \"" + kind + "\"");
  }
  return 0;
}

int fmat_eig(int argc, char** argv) {
  if (argc < 5) fail("fmat-eig needs NFCWS, N and the files of every process");
  const int n = fake_cond_mod::read_nfcws_file(argv[2]);
  const int top = std::atoi(argv[3]);
  if (top < 0 || top > n) fail("N must lie in 0 .. " + std::to_string(n));
  const std::vector<std::string> files(argv + 4, argv + argc);
  const std::vector<double> m = fake_cond_mod::read_fmat_files(files, n);
  std::vector<double> sym(m.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      sym[i + static_cast<std::size_t>(j) * n] =
          0.5 * (m[i + static_cast<std::size_t>(j) * n] + m[j + static_cast<std::size_t>(i) * n]);
  const std::vector<double> e = eigenvalues_of(n, sym);
  values("top", std::vector<double>(e.end() - top, e.end()));
  return 0;
}

// The Gamma-point product of two records of a file set: entry 1 of file g0 counted once.
double record_dot(const wannier_gw::basis_files& a, int i, const wannier_gw::basis_files& b, int j,
                  int g0) {
  double s = 0.0;
  for (std::size_t f = 0; f < a.records.size(); ++f) {
    const auto& x = a.records[f][i];
    const auto& y = b.records[f][j];
    if (x.size() != y.size()) fail("the two file sets have different layouts");
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double w = (static_cast<int>(f) == g0 && k == 0) ? 1.0 : 2.0;
      s += w * (std::conj(x[k]) * y[k]).real();
    }
  }
  return s;
}

// The file whose first entry is G = 0, and whether the last record is the G = 0 unit vector.
int g0_file(const wannier_gw::basis_files& b, int given, bool& unit_last) {
  unit_last = false;
  const int n = b.count, nf = static_cast<int>(b.records.size());
  int g0 = given;
  if (g0 < 0 && n > 0) {
    for (int f = 0; f < nf; ++f)
      if (!b.records[f][n - 1].empty() && b.records[f][n - 1][0] != cplx{}) g0 = f;
  }
  if (g0 < 0) g0 = 0;
  if (n > 0 && g0 < nf) {
    unit_last = true;
    for (int f = 0; f < nf; ++f)
      for (std::size_t k = 0; k < b.records[f][n - 1].size(); ++k) {
        const cplx want = (f == g0 && k == 0) ? cplx(1.0) : cplx{};
        if (std::abs(b.records[f][n - 1][k] - want) > 1e-14) unit_last = false;
      }
  }
  return g0;
}

int basis_files(int argc, char** argv) {
  if (argc < 4) fail("basis needs WORDS and the files of every process");
  const long words = std::atol(argv[2]);
  int given = -1;
  std::vector<std::string> files, against;
  bool second = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--g0" && i + 1 < argc) {
      given = std::atoi(argv[++i]) - 1;
    } else if (a == "--against") {
      second = true;
    } else {
      (second ? against : files).push_back(a);
    }
  }
  if (files.empty()) fail("basis needs the files of every process");
  if (given >= static_cast<int>(files.size())) fail("--g0 names no file");
  const wannier_gw::basis_files b = wannier_gw::read_basis_files(files, words);
  bool unit_last = false;
  const int g0 = g0_file(b, given, unit_last);
  const int n = b.count;
  std::printf("records: %d\ng0 file: %d\nunit last: %d\n", n, g0 + 1, unit_last ? 1 : 0);
  const int plain = unit_last ? n - 1 : n;
  double g0_max = 0.0;
  for (int i = 0; i < plain; ++i)
    if (!b.records[g0][i].empty()) g0_max = std::max(g0_max, std::abs(b.records[g0][i][0]));
  std::printf("g0 entry max: %.6e\n", g0_max);
  double worst = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      worst = std::max(worst, std::abs(record_dot(b, i, b, j, g0) - (i == j)));
  std::printf("gram error: %.6e\n", worst);
  if (!against.empty()) {
    if (against.size() != files.size()) fail("--against needs as many files");
    const wannier_gw::basis_files c = wannier_gw::read_basis_files(against, words);
    bool unit_c = false;
    g0_file(c, g0, unit_c);
    const int m = std::min(plain, unit_c ? c.count - 1 : c.count);
    // |P_a - P_b|^2 = 2 sum_i |(1 - P_b) a_i|^2 for orthonormal sets of one size m; the residuals
    // are formed explicitly, which keeps small distances above rounding.
    double sum = 0.0;
    for (int i = 0; i < m; ++i) {
      wannier_gw::basis_files r;
      r.count = 1;
      for (const auto& f : b.records) r.records.push_back({f[i]});
      for (int j = 0; j < m; ++j) {
        const double o = record_dot(b, i, c, j, g0);
        for (std::size_t f = 0; f < r.records.size(); ++f)
          for (std::size_t k = 0; k < r.records[f][0].size(); ++k)
            r.records[f][0][k] -= o * c.records[f][j][k];
      }
      sum += record_dot(r, 0, r, 0, g0);
    }
    const double cross = sum;
    std::printf("projector distance: %.15e\n", std::sqrt(2.0 * std::max(0.0, cross)));
  }
  return 0;
}

// Raw complex records of equal length of one direct-access file.
std::vector<std::vector<cplx>> raw_records(const std::string& path, long count) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) fail("cannot open \"" + path + "\"");
  const long bytes = static_cast<long>(in.tellg());
  if (count < 1 || bytes % (16 * count))
    fail("\"" + path + "\" is not " + std::to_string(count) + " equal records");
  const long len = bytes / (16 * count);
  in.seekg(0);
  std::vector<std::vector<cplx>> r(count, std::vector<cplx>(len));
  for (auto& v : r) in.read(reinterpret_cast<char*>(v.data()), 16 * len);
  return r;
}

int lanczos_vectors(int argc, char** argv) {
  if (argc < 8) fail("lanczos-vectors needs N, NV, NBND, G0 and the files");
  const int n = std::atoi(argv[2]), nv = std::atoi(argv[3]), nbnd = std::atoi(argv[4]);
  const int g0 = std::atoi(argv[5]) - 1;
  std::vector<std::string> vw, wfc;
  bool second = false;
  for (int i = 6; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--wfc")
      second = true;
    else
      (second ? wfc : vw).push_back(a);
  }
  if (vw.empty() || vw.size() != wfc.size()) fail("as many wfc files as vw_lanczos files needed");
  const std::size_t nf = vw.size();
  std::vector<std::vector<std::vector<cplx>>> q(nf), bands(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    q[f] = raw_records(vw[f], static_cast<long>(n) * nv);
    const auto w = raw_records(wfc[f], 1);  // one spin: nbnd columns of npwx rows
    const std::size_t npw = q[f][0].size(), npwx = w[0].size() / nbnd;
    if (npwx < npw || w[0].size() % nbnd) fail("\"" + wfc[f] + "\" does not hold NBND bands");
    for (int b = 0; b < nv; ++b)
      bands[f].emplace_back(w[0].begin() + b * npwx, w[0].begin() + b * npwx + npw);
  }
  auto dot = [&](auto&& x, auto&& y) {
    double s = 0.0;
    for (std::size_t f = 0; f < nf; ++f) {
      const std::vector<cplx>& a = x(f);
      const std::vector<cplx>& b = y(f);
      for (std::size_t k = 0; k < a.size(); ++k)
        s += (static_cast<int>(f) == g0 && k == 0 ? 1.0 : 2.0) * (std::conj(a[k]) * b[k]).real();
    }
    return s;
  };
  for (int v = 0; v < nv; ++v) {
    std::vector<int> kept;
    for (int k = 0; k < n; ++k) {
      const int r = v * n + k;
      if (dot([&](std::size_t f) -> const std::vector<cplx>& { return q[f][r]; },
              [&](std::size_t f) -> const std::vector<cplx>& { return q[f][r]; }) > 0.0)
        kept.push_back(r);
    }
    double gram = 0.0, val = 0.0;
    for (int a : kept) {
      for (int b : kept)
        gram = std::max(
            gram, std::abs(dot([&](std::size_t f) -> const std::vector<cplx>& { return q[f][a]; },
                               [&](std::size_t f) -> const std::vector<cplx>& { return q[f][b]; }) -
                           (a == b ? 1.0 : 0.0)));
      for (int b = 0; b < nv; ++b)
        val = std::max(
            val,
            std::abs(dot([&](std::size_t f) -> const std::vector<cplx>& { return q[f][a]; },
                         [&](std::size_t f) -> const std::vector<cplx>& { return bands[f][b]; })));
    }
    std::printf("state: %d %zu %.6e %.6e\n", v + 1, kept.size(), gram, val);
  }
  return 0;
}

// The Coulomb matrix through the GW program's reader.
int vpot(int argc, char** argv) {
  if (argc < 4) fail("vpot needs DIR and PREFIX");
  quasiel::prepared_names names;
  names.outdir = argv[2];
  names.prefix = argv[3];
  quasiel::v_pot v;
  quasiel::read_data_pw_v(v, names, false, 0, false);
  std::printf("numpw: %d\n", v.numpw);
  for (int j = 1; j <= v.numpw; ++j) {
    std::printf("column:");
    for (int i = 1; i <= v.numpw; ++i) std::printf(" %.17e", (*v.vmat)(i, j));
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  if (argc < 3)
    fail(
        "usage: gwprep_dump records|direct|wannier|exchange|dft_xc|wing|fcw|fmat|fmat-eig|basis "
        "...");
  const std::string kind = argv[1];
  int status = 0;
  if (kind == "records") {
    status = records(argv[2]);
  } else if (kind == "direct") {
    const int words = std::atoi(argv[2]);
    bool g0 = false;
    std::vector<std::string> files;
    for (int i = 3; i < argc; ++i) {
      if (std::string(argv[i]) == "--g0")
        g0 = true;
      else
        files.emplace_back(argv[i]);
    }
    if (files.empty()) fail("direct needs at least one FILE");
    status = direct(words, g0, files);
  } else if (kind == "fmat-eig") {
    status = fmat_eig(argc, argv);
  } else if (kind == "vpot") {
    status = vpot(argc, argv);
  } else if (kind == "basis") {
    status = basis_files(argc, argv);
  } else if (kind == "lanczos-vectors") {
    status = lanczos_vectors(argc, argv);
  } else {
    status = known(kind, argc, argv);
  }
  std::fflush(stdout);
  mp_world::mp_world_end();
  MPI_Finalize();
  return status;
}
