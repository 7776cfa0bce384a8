/*
 * Turns a dynamical matrix file into vibrational modes and, at q = 0, infrared and Raman
 * activities and the polar-mode permittivity. gammavib_main broadcasts the input, then fills one
 * dyn_file through readmat (text, I/O process alone) or read_xml (every process); both end with
 * set_asr when a sum rule is asked for. The I/O process then adds the nonanalytic term at q = 0,
 * diagonalizes, and writes and analyses the modes. The matrix is changed in place up to dyndiag,
 * so the order of these steps matters; later steps no longer use it.
 */
#include "phonon_tools/zonecentre/gammavib.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "numeric/constants.hpp"
#include "phonon/output/io_dyn_mat.hpp"
#include "phonon_tools/dispersion/dyndiag.hpp"
#include "phonon_tools/dispersion/mode_writers.hpp"
#include "phonon_tools/forceconst/rigid.hpp"
#include "phonon_tools/zonecentre/dyn_text.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::gammavib {

namespace {

using cplx = std::complex<double>;
constexpr double fpi = 12.566370614359172;
constexpr double tpi = 6.283185307179586;

// The lines of a text file with list-directed reads that join records until every item is read.
struct line_cursor {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  void skip(int n = 1) { pos += static_cast<std::size_t>(n); }
  bool line(std::string& s) {
    if (pos >= lines.size()) return false;
    s = lines[pos++];
    return true;
  }
  // Each try parses the joined text again from its first record, so nine numbers split over two
  // lines fail once and succeed on the second try. The next read starts on a new line, whatever is
  // left on the last one. On failure pos is at the end of the file.
  template <class... A>
  bool read(A&&... args) {
    std::string joined;
    while (pos < lines.size()) {
      joined += lines[pos++];
      joined += '\n';
      if (listio::sreadl(joined, args...) == 0) return true;
    }
    return false;
  }
};

std::string fixed10(std::string_view s) { return fixed_text(s, 10); }

void set_identity(fview<double, 2> e) {
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) e(i, j) = i == j ? 1.0 : 0.0;
}

}  // namespace

// Fills d in file order. The line skips follow the fixed layout, so one line too many or too few
// shifts everything after it. The checks rely on errore not returning, since the code below them
// uses the checked values.
void readmat(const std::string& fildyn, std::string_view asr, int axis, dyn_file& d) {
  const int out = io_roles.out_unit;
  constexpr const char* routine = "readmat";
  if (file_units::open(1, {.file = fildyn, .status = "old", .form = "formatted"}) != 0)
    errore(routine, "cannot open " + fildyn, 1);
  line_cursor f{dyn_text::read_text_lines(1)};
  file_units::close(1);
  const auto need = [&](bool ok) {
    if (!ok) errore(routine, "wrong data read in " + fildyn, 1);
  };
  f.skip(2);
  need(f.read(d.ntyp, d.nat, d.ibrav, d.celldm[0], d.celldm[1], d.celldm[2], d.celldm[3],
              d.celldm[4], d.celldm[5]));
  // Each pair of atoms has its four lines in the matrix, before anything is sized by nat (no
  // atoms reach the diagonalization, which stops).
  const auto lines = static_cast<long long>(f.lines.size());
  // nat is compared with the line count first, so that 4 * nat * nat cannot overflow. A pair takes
  // one header and three rows: 2 atoms need at least 16 lines, and a file of 100 lines allows at
  // most 5 atoms.
  if (d.nat < 0 || d.nat > lines || 4LL * d.nat * d.nat > lines)
    errore(routine,
           "number of atoms " + std::to_string(d.nat) + " out of range (0 to " +
               std::to_string(static_cast<long long>(std::sqrt(lines / 4.0))) + ") in " + fildyn,
           1);
  // Each species has its line, before the species tables are sized by ntyp (with none, the
  // species index of the first atom stops).
  if (d.ntyp < 0 || d.ntyp > lines)
    errore(routine,
           "number of species " + std::to_string(d.ntyp) + " out of range (0 to " +
               std::to_string(lines) + ") in " + fildyn,
           1);
  std::array<double, 3> a1{}, a2{}, a3{};
  if (d.ibrav == 0) {
    f.skip();
    need(f.read(a1[0], a1[1], a1[2]));
    need(f.read(a2[0], a2[1], a2[2]));
    need(f.read(a3[0], a3[1], a3[2]));
  }
  const int nat = d.nat;
  d.dyn = farray<cplx, 4>(3, 3, nat, nat);
  d.dchi = farray<double, 4>(3, 3, 3, nat);
  d.zstar = farray<double, 3>(3, 3, nat);
  d.tau = farray<double, 2>(3, nat);
  d.m_loc = farray<double, 2>(3, nat);
  d.ityp = farray<int, 1>(nat);
  d.m_loc.fill(0.0);
  cell_base::latgen(d.ibrav, d.celldm, a1, a2, a3, d.omega);
  d.alat = d.celldm[0];
  for (int i = 1; i <= 3; ++i)
    d.at(i, 1) = a1[i - 1] / d.alat, d.at(i, 2) = a2[i - 1] / d.alat,
            d.at(i, 3) = a3[i - 1] / d.alat;
  d.atm.assign(d.ntyp, std::string());
  d.amass.assign(d.ntyp, 0.0);
  for (int nt = 1; nt <= d.ntyp; ++nt) {
    int idx = 0;
    std::string name;
    need(f.read(idx, name, d.amass[nt - 1]));
    d.atm[nt - 1] = (name + "   ").substr(0, 3);
    d.amass[nt - 1] /= amu_ry;  // the text file holds Rydberg mass units
  }
  for (int na = 1; na <= nat; ++na) {
    int idx = 0;
    need(f.read(idx, d.ityp(na), d.tau(1, na), d.tau(2, na), d.tau(3, na)));
    if (d.ityp(na) < 1 || d.ityp(na) > d.ntyp)
      errore(routine,
             "species " + std::to_string(d.ityp(na)) + " of atom " + std::to_string(na) +
                 " is not from 1 to " + std::to_string(d.ntyp) + " in " + fildyn,
             na);
  }
  f.skip(3);
  std::string line;
  need(f.line(line));
  // Reads the components from columns 11 to 80. A line of 10 characters or fewer is replaced by an
  // empty text, because substr throws when it starts beyond the end.
  need(listio::sreadl(line.size() > 10 ? line.substr(10, 70) : std::string(), d.q[0], d.q[1],
                      d.q[2]) == 0);
  const bool no_asr = trim_trailing(asr) == "no";
  // An exact comparison with zero. It decides whether a sum rule is allowed and whether the
  // dielectric sections are looked for, while gammavib_main uses a small tolerance for its own
  // test.
  const bool gamma = d.q[0] == 0.0 && d.q[1] == 0.0 && d.q[2] == 0.0;
  if (!gamma && !no_asr) errore(routine, "Acoustic Sum Rule for q != 0 ?", 1);
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      int a = 0, b = 0;
      // The blocks must come with na as the slow index and nb as the fast one. Blank lines ahead
      // of the pair are used up by read, which joins records until it has two numbers.
      need(f.read(a, b));
      if (a != na || b != nb) errore(routine, "mismatch in reading file", 1);
      for (int i = 1; i <= 3; ++i) {
        std::array<double, 6> v{};
        need(f.read(v[0], v[1], v[2], v[3], v[4], v[5]));
        for (int j = 1; j <= 3; ++j) d.dyn(i, j, na, nb) = cplx(v[2 * j - 2], v[2 * j - 1]);
      }
    }
  edit::writef(out, "(5x,a)", "...Force constants read");
  d.dchi.fill(0.0);
  d.zstar.fill(0.0);
  set_identity(d.eps.view());
  if (gamma) {
    f.skip();
    if (f.line(line) && dyn_text::begins_with(line, "     Dielectric Tensor:")) {
      f.skip();
      for (int i = 1; i <= 3; ++i) {
        need(f.read(d.eps(i, 1), d.eps(i, 2), d.eps(i, 3)));
      }
      f.skip();
      // A file of a run without charges has the tensor alone: the charges stay zero.
      if (f.pos < f.lines.size() &&
          dyn_text::begins_with(f.lines[f.pos], "     Effective Charges E-U")) {
        f.skip(2);
        for (int na = 1; na <= nat; ++na) {
          f.skip();
          for (int i = 1; i <= 3; ++i) {
            need(f.read(d.zstar(i, 1, na), d.zstar(i, 2, na), d.zstar(i, 3, na)));
          }
        }
        edit::writef(out, "(5x,a)", "...epsilon and Z* read");
      } else {
        edit::writef(out, "(5x,a)", "...epsilon read, Z* not found on file");
      }
      if (dyn_text::read_raman(f.lines, f.pos, nat, d.dchi.view()))
        edit::writef(out, "(5x,a)", "...Raman cross sections read");
    } else {
      edit::writef(out, "(5x,a)", "...epsilon and Z* not read (not found on file)");
    }
  }
  if (!no_asr) set_asr(asr, axis, nat, d.tau.view(), d.dyn.view(), d.zstar.view());
}

double sp1(fview<const double, 4> u, fview<const double, 4> v) {
  double s = 0.0;
  const double* a = u.data();
  const double* b = v.data();
  for (std::size_t k = 0; k < u.size(); ++k) s += a[k] * b[k];
  return s;
}

// Scalar product of u with a vector that is zero except at the two index sets in ind, so two terms
// replace the full sum.
double sp2(fview<const double, 4> u, const std::array<double, 2>& v,
           const std::array<std::array<int, 4>, 2>& ind) {
  double s = 0.0;
  for (int r = 0; r < 2; ++r) s += u(ind[r][0], ind[r][1], ind[r][2], ind[r][3]) * v[r];
  return s;
}

// Scalar product over the elements with first index i and third index na. It equals sp1 if one of
// the two arrays is zero elsewhere, as the raw sum-rule vectors in set_asr are.
double sp3(fview<const double, 4> u, fview<const double, 4> v, int i, int na) {
  const int nat = static_cast<int>(u.extent(3));
  double s = 0.0;
  for (int nb = 1; nb <= nat; ++nb)
    for (int j = 1; j <= 3; ++j) s += u(i, j, na, nb) * v(i, j, na, nb);
  return s;
}

// Imposes the rule on zstar and on the real part of dyn, both in place. "simple" shifts values
// directly. The other rules build orthonormal vectors that span the violations, project the data
// on them and subtract the projection, which is the smallest change in the least-squares sense.
void set_asr(std::string_view asr, int axis, int nat, fview<const double, 2> tau,
             fview<cplx, 4> dyn, fview<double, 3> zstar) {
  const int out = io_roles.out_unit;
  const std::string rule(trim_trailing(asr));
  if (rule == "simple") {
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        // The violation is shared equally among the atoms: charges 1.2 and -1.0 sum to 0.2, so
        // each loses 0.1 and they become 1.1 and -1.1.
        double sum = 0.0;
        for (int nb = 1; nb <= nat; ++nb) sum += zstar(i, j, nb);
        for (int na = 1; na <= nat; ++na) zstar(i, j, na) -= sum / nat;
      }
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          double sum = 0.0;
          for (int nb = 1; nb <= nat; ++nb)
            if (nb != na) sum += dyn(i, j, na, nb).real();
          // The on-site block is replaced by minus the sum of the other blocks' real parts, so its
          // old value does not matter and its imaginary part becomes zero.
          dyn(i, j, na, na) = cplx(-sum, 0.0);
        }
    return;
  }
  // n counts the rigid motions that must cost no force: three translations, plus one rotation
  // about axis or three rotations. It sizes both vector sets below.
  int n = 0;
  if (rule == "crystal") {
    n = 3;
  } else if (rule == "one-dim") {
    n = 4;
    edit::writef(out, "(\"asr rotation axis in 1D system= \",I4)", axis);
  } else if (rule == "zero-dim") {
    n = 6;
  } else {
    errore("set_asr", "invalid Acoustic Sum Rule:" + fixed10(asr), 1);
  }
  // The two directions perpendicular to axis, in cyclic order: axis 3 gives 1 and 2, axis 1 gives
  // 2 and 3.
  const int a1 = axis % 3 + 1, a2 = (axis + 1) % 3 + 1;

  // Effective charges: translations (and rotations) of the charge array, orthonormalized.
  const int nz = 3 * n;
  // Vectors 0 to 8 belong to the pairs (i, j) and are 1 on all atoms, so their product with zstar
  // is a charge sum. Rotations follow from 9 on, which makes nz 12 for n = 4 and 18 for n = 6.
  std::vector<farray<double, 3>> u(nz, farray<double, 3>(3, 3, nat));
  for (auto& x : u) x.fill(0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na) u[3 * (i - 1) + j - 1](i, j, na) = 1.0;
  if (n == 4)
    for (int i = 1; i <= 3; ++i)
      for (int na = 1; na <= nat; ++na) {
        // A small turn about the axis moves an atom by (-tau(a2), tau(a1)) in the plane across it;
        // the vector holds that displacement for field direction i.
        u[9 + i - 1](i, a1, na) = -tau(a2, na);
        u[9 + i - 1](i, a2, na) = tau(a1, na);
      }
  if (n == 6)
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 3; ++k) {
        const int k1 = k % 3 + 1, k2 = (k + 1) % 3 + 1;
        for (int na = 1; na <= nat; ++na) {
          u[9 + 3 * (i - 1) + k - 1](i, k1, na) = -tau(k2, na);
          u[9 + 3 * (i - 1) + k - 1](i, k2, na) = tau(k1, na);
        }
      }
  const auto zdot = [&](const farray<double, 3>& a, const farray<double, 3>& b) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a.data()[k] * b.data()[k];
    return s;
  };
  std::vector<char> zkept(nz, 0);
  farray<double, 3> wz(3, 3, nat);
  for (int p = 0; p < nz; ++p) {
    wz = u[p];
    for (int q = 0; q < p; ++q)
      if (zkept[q]) {
        const double s = zdot(u[p], u[q]);
        for (std::size_t k = 0; k < wz.size(); ++k) wz.data()[k] -= s * u[q].data()[k];
      }
    const double n2 = zdot(wz, wz);
    // A remainder this small means that the vector depends on earlier ones and adds no condition;
    // scaling it would only blow up rounding noise. This happens for a single atom, where a
    // rotation vector is a combination of translations.
    if (n2 > 1.0e-16) {
      for (double& x : wz) x /= std::sqrt(n2);
      u[p] = wz;
      zkept[p] = 1;
    }
  }
  farray<double, 3> z0(3, 3, nat);
  for (int na = 1; na <= nat; ++na)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) z0(i, j, na) = zstar(i, j, na);
  // wz becomes the part of the charges that breaks the rule. The kept vectors are orthonormal, so
  // their separate projections simply add up.
  wz.fill(0.0);
  for (int p = 0; p < nz; ++p)
    if (zkept[p]) {
      const double s = zdot(u[p], z0);
      for (std::size_t k = 0; k < wz.size(); ++k) wz.data()[k] += s * u[p].data()[k];
    }
  for (int na = 1; na <= nat; ++na)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) zstar(i, j, na) -= wz(i, j, na);
  edit::writef(out, "(5x,\"Acoustic Sum Rule: || Z*(ASR) - Z*(orig)|| = \",ES15.6)",
               std::sqrt(zdot(wz, wz)));

  // The real part of the matrix: index symmetry (sparse pairs) and the sum rules.
  farray<double, 4> r(3, 3, nat, nat);
  for (int nb = 1; nb <= nat; ++nb)
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) r(i, j, na, nb) = dyn(i, j, na, nb).real();
  // Each pair (i, j, na, nb) - (j, i, nb, na) is stored at the member met first in the loop
  // order i, j, na, nb (i outermost).
  const auto order = [&](int i, int j, int na, int nb) {
    return ((static_cast<long>(i - 1) * 3 + (j - 1)) * nat + (na - 1)) * nat + (nb - 1);
  };
  std::vector<std::array<std::array<int, 4>, 2>> pairs;
  // 1/sqrt(2), so the pair vector (w, -w) has unit length and its product with r measures the
  // difference of the two partners. Removing that part makes them equal: 1.0 and 1.2 both become
  // 1.1. Pairs share no element, so they are orthogonal to each other from the start.
  const double w = 0.7071067811865475;
  const std::array<double, 2> xv{w, -w};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na)
        for (int nb = 1; nb <= nat; ++nb) {
          if (i == j && na == nb) continue;
          if (order(j, i, nb, na) < order(i, j, na, nb)) continue;
          pairs.push_back({{{i, j, na, nb}, {j, i, nb, na}}});
        }
  // One vector per motion, direction i and atom na, each with 9 * nat * nat elements, so storage
  // grows with the cube of nat: 100 atoms with n = 6 take 1800 vectors of 90000 doubles, about 1.3
  // GB.
  const int nv = 3 * n * nat;
  std::vector<farray<double, 4>> v(nv, farray<double, 4>(3, 3, nat, nat));
  std::vector<std::pair<int, int>> row(nv);  // (i, na) on which V_p is defined
  for (auto& x : v) x.fill(0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na) {
        const int p = (3 * (i - 1) + (j - 1)) * nat + na - 1;
        row[p] = {i, na};
        // The product of this vector with the matrix is the sum over nb of r(i, j, na, nb), which
        // must vanish because shifting all atoms along j causes no force.
        for (int nb = 1; nb <= nat; ++nb) v[p](i, j, na, nb) = 1.0;
      }
  if (n == 4)
    for (int i = 1; i <= 3; ++i)
      for (int na = 1; na <= nat; ++na) {
        const int p = 9 * nat + (i - 1) * nat + na - 1;
        row[p] = {i, na};
        for (int nb = 1; nb <= nat; ++nb) {
          v[p](i, a1, na, nb) = -tau(a2, nb);
          v[p](i, a2, na, nb) = tau(a1, nb);
        }
      }
  if (n == 6)
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 3; ++k) {
        const int k1 = k % 3 + 1, k2 = (k + 1) % 3 + 1;
        for (int na = 1; na <= nat; ++na) {
          const int p = 9 * nat + (3 * (i - 1) + (k - 1)) * nat + na - 1;
          row[p] = {i, na};
          for (int nb = 1; nb <= nat; ++nb) {
            v[p](i, k1, na, nb) = -tau(k2, nb);
            v[p](i, k2, na, nb) = tau(k1, nb);
          }
        }
      }
  std::vector<char> kept(nv, 0);
  farray<double, 4> wv(3, 3, nat, nat);
  const auto axpy = [](double s, const farray<double, 4>& x, farray<double, 4>& y) {
    for (std::size_t k = 0; k < y.size(); ++k) y.data()[k] += s * x.data()[k];
  };
  for (int p = 0; p < nv; ++p) {
    wv = v[p];
    // vp views the raw v[p], which must stay unchanged until both loops are done. sp3 sums over
    // row[p] alone, and that is the full product because the raw vector is zero outside it. The
    // kept v[q] have been mixed with other vectors and can reach beyond their row.
    const fview<const double, 4> vp = std::as_const(v[p]).view();
    // The sum-rule vectors must be orthogonal to the pair vectors as well, or the projection at
    // the end would count shared parts twice.
    for (const auto& ind : pairs) {
      const double s = sp2(vp, xv, ind);
      for (int e = 0; e < 2; ++e) wv(ind[e][0], ind[e][1], ind[e][2], ind[e][3]) -= s * xv[e];
    }
    for (int q = 0; q < p; ++q)
      if (kept[q])
        axpy(-sp3(vp, std::as_const(v[q]).view(), row[p].first, row[p].second), v[q], wv);
    const double n2 = sp1(std::as_const(wv).view(), std::as_const(wv).view());
    if (n2 > 1.0e-16) {
      for (double& x : wv) x /= std::sqrt(n2);
      v[p] = wv;
      kept[p] = 1;
    }
  }
  wv.fill(0.0);
  const fview<const double, 4> rv = std::as_const(r).view();
  // r is projected on the pairs and then on the kept vectors, each coefficient taken from the
  // unchanged r. This works because the two sets are orthonormal together; wv ends as the whole
  // correction.
  for (const auto& ind : pairs) {
    const double s = sp2(rv, xv, ind);
    for (int e = 0; e < 2; ++e) wv(ind[e][0], ind[e][1], ind[e][2], ind[e][3]) += s * xv[e];
  }
  for (int p = 0; p < nv; ++p)
    if (kept[p]) axpy(sp1(std::as_const(v[p]).view(), rv), v[p], wv);
  for (int nb = 1; nb <= nat; ++nb)
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          dyn(i, j, na, nb) = cplx(r(i, j, na, nb) - wv(i, j, na, nb), dyn(i, j, na, nb).imag());
  edit::writef(out, "(5x,\"Acoustic Sum Rule: ||dyn(ASR) - dyn(orig)||= \",ES15.6)",
               std::sqrt(sp1(std::as_const(wv).view(), std::as_const(wv).view())));
}

// Contracts the charges and the Raman tensor with the real part of each column of z, where row 3 *
// (na - 1) + k is atom na along k: atom 2 along y is row 5. All modes are evaluated before the
// table starts, since its layout depends on them.
void ramanir(int nat, double omega, fview<const double, 1> w2, fview<const cplx, 2> z,
             fview<const double, 3> zstar, fview<const double, 2> eps,
             fview<const double, 4> dchi) {
  const int out = io_roles.out_unit;
  const int n = 3 * nat;
  edit::writef(out, "(/5x,\"Polarizability (A^3 units)\")");
  // Uses the mean of the diagonal of eps: a mean of 1 gives the factor 1, a mean of 4 gives 3 / 6
  // = 0.5. The printed values do not include the factor, and the Raman activities take its square.
  const double cm = 3.0 / ((eps(1, 1) + eps(2, 2) + eps(3, 3)) / 3.0 + 2.0);
  edit::writef(out, "(5x,\"multiply by\",f9.6,\" for Clausius-Mossotti correction\")", cm);
  for (int i = 1; i <= 3; ++i) {
    std::array<double, 3> a{};
    for (int j = 1; j <= 3; ++j)
      a[j - 1] = (eps(i, j) - (i == j ? 1.0 : 0.0)) * omega * bohr3_angs3 / fpi;
    edit::writef(out, "(5x,3f12.6)", a[0], a[1], a[2]);
  }
  std::vector<double> ir(n + 1);
  farray<double, 3> rt(3, 3, n);
  bool has_raman = false;
  for (int nu = 1; nu <= n; ++nu) {
    std::array<double, 3> p{};
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j) {
        const double zr = z(3 * (na - 1) + j, nu).real();
        for (int i = 1; i <= 3; ++i) p[i - 1] += zstar(i, j, na) * zr;
      }
    ir[nu] = 2.0 * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) * 10514.017234205958;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        double s = 0.0;
        for (int na = 1; na <= nat; ++na)
          for (int k = 1; k <= 3; ++k) s += dchi(i, j, k, na) * z(3 * (na - 1) + k, nu).real();
        rt(i, j, nu) = s;
        // One element above the threshold in one mode is enough to choose the long table. The zero
        // dchi of a file without a Raman section gives the short one.
        if (std::abs(s) >= 1.0e-12) has_raman = true;
      }
  }
  edit::writef(out, "(/5x,\"IR activities are in (D/A)^2/amu units\")");
  if (has_raman) {
    edit::writef(out, "(5x,\"Raman activities are in A^4/amu units\")");
    edit::writef(out,
                 "(5x,\"multiply Raman by\",f9.6,\" for Clausius-Mossotti\",  \" correction\")",
                 cm * cm);
    edit::writef(out, "(/\"# mode   [cm-1]    [THz]      IR          Raman   depol.fact\")");
  } else {
    edit::writef(out, "(/\"# mode   [cm-1]    [THz]      IR\")");
  }
  for (int nu = 1; nu <= n; ++nu) {
    const double f = std::copysign(std::sqrt(std::abs(w2(nu))), w2(nu)) * ry_to_cmm1;
    if (!has_raman) {
      edit::writef(out, "(i5,f10.2,2f10.4)", nu, f, f * cmm1_to_thz, ir[nu]);
      continue;
    }
    const auto r = [&](int i, int j) { return rt(i, j, nu); };
    // a is the isotropic part and b2 the squared anisotropy, both independent of the choice of
    // axes. The elements below the diagonal are not used, so rt is taken as symmetric. With b2 = 0
    // depol is 0, with a = 0 it is 3/4.
    const double a = (r(1, 1) + r(2, 2) + r(3, 3)) / 3.0;
    const double b2 =
        ((r(1, 1) - r(2, 2)) * (r(1, 1) - r(2, 2)) + (r(2, 2) - r(3, 3)) * (r(2, 2) - r(3, 3)) +
         (r(1, 1) - r(3, 3)) * (r(1, 1) - r(3, 3)) +
         6.0 * (r(1, 2) * r(1, 2) + r(1, 3) * r(1, 3) + r(2, 3) * r(2, 3))) /
        2.0;
    const double activity = (45.0 * a * a + 7.0 * b2) * amu_ry;
    const double depol = 3.0 * b2 / (45.0 * a * a + 4.0 * b2);
    edit::writef(out, "(i5,f10.2,2f10.4,f15.4,f10.4)", nu, f, f * cmm1_to_thz, ir[nu], activity,
                 depol);
  }
}

// Adds to eps the contribution of the polar modes, the product of mode charges over the squared
// frequency. lplasma only adds the table per mode; the two tensors are printed in either case.
void polar_mode_permittivity(int nat, fview<const double, 2> eps, fview<const cplx, 2> z,
                             fview<const double, 3> zstar, fview<const double, 1> w2, double omega,
                             bool lplasma) {
  const int out = io_roles.out_unit;
  const int n = 3 * nat;
  if (lplasma) {
    edit::writef(out, "()");
    edit::writef(out,
                 "(\"# mode    freq           Z~*_x         Z~*_y         Z~*_z         "
                 "W_eff         deps\")");
    edit::writef(out,
                 "(\"#        [cm^-1]                  [e*Bohr/sqrt(2)]                "
                 "[cm^-1]     [C^2/J*m^2]\")");
  }
  farray<double, 2> eps_new(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) eps_new(i, j) = eps(i, j);
  constexpr double thz2 = ry_to_thz * ry_to_thz;  // THz^2 per Ry^2
  for (int nu = 1; nu <= n; ++nu) {
    std::array<double, 3> zt{};
    for (int k = 1; k <= 3; ++k) {
      double s = 0.0;
      for (int na = 1; na <= nat; ++na)
        for (int j = 1; j <= 3; ++j) s += zstar(k, j, na) * z(3 * (na - 1) + j, nu).real();
      zt[k - 1] = 30.190134847864996 * s;
    }
    // Modes at or below the limit are left out of the sum: rigid translations would divide by
    // almost zero, and unstable modes would enter with a negative sign.
    if (w2(nu) > 1.0e-8)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          eps_new(i, j) += 298441.9195871544 / omega * zt[i - 1] * zt[j - 1] / (w2(nu) * thz2);
    if (lplasma) {
      const double wp = std::sqrt((zt[0] * zt[0] + zt[1] * zt[1] + zt[2] * zt[2]) / omega) / tpi *
                        3432493952231779.5 * 1.0e-12;
      edit::writef(out, "(i5,6f14.6)", nu,
                   std::copysign(std::sqrt(std::abs(w2(nu))), w2(nu)) * ry_to_cmm1, zt[0], zt[1],
                   zt[2], wp * 33.3564095198152, wp * wp / (w2(nu) * thz2));
    }
  }
  edit::writef(out, "()");
  edit::writef(out, "(\"Electronic dielectric permittivity tensor (F/m units)\")");
  for (int i = 1; i <= 3; ++i) edit::writef(out, "(5x,3f12.6)", eps(i, 1), eps(i, 2), eps(i, 3));
  edit::writef(out, "()");
  edit::writef(out, "(\" ... with zone-center polar mode contributions\")");
  for (int i = 1; i <= 3; ++i)
    edit::writef(out, "(5x,3f12.6)", eps_new(i, 1), eps_new(i, 2), eps_new(i, 3));
  edit::writef(out, "()");
}

}  // namespace sorvane::gammavib

namespace sorvane {

namespace {

template <class V>
void bcast(V& v) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// The XML file on every process (the readers broadcast); masses in atomic mass units.
void read_xml(const std::string& fildyn, std::string_view asr, int axis, gammavib::dyn_file& d) {
  io_dyn_mat::read_dyn_mat_param(fildyn, d.ntyp, d.nat);
  const int nat = d.nat;
  d.m_loc = farray<double, 2>(3, nat);
  d.tau = farray<double, 2>(3, nat);
  d.ityp = farray<int, 1>(nat);
  d.zstar = farray<double, 3>(3, 3, nat);
  d.dchi = farray<double, 4>(3, 3, 3, nat);
  d.zstar.fill(0.0), d.dchi.fill(0.0), d.eps.fill(0.0);
  d.atm.assign(d.ntyp, std::string());
  d.amass.assign(d.ntyp, 0.0);
  farray<double, 2> bg(3, 3);
  int nspin_mag = 1, nqs = 0;
  bool lrigid = false, lraman = true;
  io_dyn_mat::dielectric_out diel;
  // diel points into d, so the header reader stores the tensors there directly. lrigid comes back
  // as the sign, tested below, that the dielectric section was present.
  diel.lrigid = &lrigid;
  diel.epsil = d.eps.view();
  diel.zstareu = d.zstar.view();
  diel.lraman = &lraman;
  diel.ramtns = d.dchi.view();
  io_dyn_mat::read_dyn_mat_header(d.ntyp, nat, d.ibrav, nspin_mag, d.celldm, d.at.view(), bg.view(),
                                  d.omega, d.atm, d.amass, d.tau.view(), d.ityp.view(),
                                  d.m_loc.view(), nqs, diel);
  d.alat = d.celldm[0];
  if (nqs > 1) errore("gammavib", "only q=0 matrix allowed", 1);
  // Without a dielectric section the medium is the vacuum, not a zero tensor.
  if (!lrigid) {
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) d.eps(i, j) = i == j ? 1.0 : 0.0;
    d.zstar.fill(0.0), d.dchi.fill(0.0);
  }
  d.dyn = farray<std::complex<double>, 4>(3, 3, nat, nat);
  io_dyn_mat::read_dyn_mat(nat, 1, d.q, d.dyn.view());
  io_dyn_mat::read_dyn_mat_tail(nat);
  if (trim_trailing(asr) != "no")
    gammavib::set_asr(asr, axis, nat, d.tau.view(), d.dyn.view(), d.zstar.view());
}

}  // namespace

void gammavib_main() {
  using cplx = std::complex<double>;
  mp_global::mp_startup();
  environment::environment_start("GAMMAVIB");
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;

  farray<double, 1> amass(10), q(3);
  amass.fill(0.0), q.fill(0.0);
  std::string asr = "no", fildyn = "phondisp", filout = "gammavib.out", filmol = "gammavib.mold",
              filxsf = "gammavib.axsf", fileig;
  int axis = 3;
  bool lperm = false, lplasma = false;
  int ios = 0;
  if (io) {
    namelist::group g("input");
    g.add("amass", amass).add("asr", asr).add("axis", axis).add("fildyn", fildyn);
    g.add("filout", filout).add("filmol", filmol).add("filxsf", filxsf).add("fileig", fileig);
    g.add("lperm", lperm).add("lplasma", lplasma).add("q", q);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(out, "(5X,A)", r.message);
  }
  // The status is shared before the values, so that a failed read stops every process and none is
  // left waiting in a later broadcast.
  bcast(ios);
  if (ios != 0) errore("gammavib", "reading input namelist", std::abs(ios));
  bcast(amass), bcast(asr), bcast(axis), bcast(fildyn), bcast(filout), bcast(filmol);
  bcast(filxsf), bcast(fileig), bcast(lperm), bcast(lplasma), bcast(q);

  // Tested by one process and shared for the same reason. The error_code form makes a file system
  // error count as not found instead of throwing.
  int found = 0;
  if (io) {
    std::error_code ec;
    found = std::filesystem::exists(trimmed(fildyn), ec) ? 1 : 0;
  }
  bcast(found);
  if (found == 0) errore("gammavib", "File " + trimmed(fildyn) + " not found", 1);
  if (io) edit::writef(out, "(/5x,a,a)", "Reading Dynamical Matrix from file ", trimmed(fildyn));

  gammavib::dyn_file d;
  std::string name = fildyn;
  const bool xml = has_xml(name);
  // The XML readers broadcast, so every process has to call read_xml, while the text file is read
  // on the I/O process alone. Elsewhere d may still be empty, which is why the work below runs
  // under analyse.
  bool analyse = io;
  if (xml) {
    read_xml(trimmed(name), asr, axis, d);
  } else if (io) {
    gammavib::readmat(trimmed(name), asr, axis, d);
  }
  if (analyse) {
    const int nat = d.nat, n = 3 * nat;
    // amass has 10 entries, and a larger species index would read past them. A positive entry
    // replaces the mass from the file; zero, the default, keeps it.
    if (d.ntyp > 10) errore("gammavib", "too many species for the mass table (at most 10)", d.ntyp);
    farray<double, 1> mass(d.ntyp);
    for (int nt = 1; nt <= d.ntyp; ++nt) mass(nt) = amass(nt) > 0.0 ? amass(nt) : d.amass[nt - 1];
    const bool gamma = d.q[0] * d.q[0] + d.q[1] * d.q[1] + d.q[2] * d.q[2] < 1.0e-8;
    const std::array<double, 3> qdir{q(1), q(2), q(3)};
    if (gamma) {
      // self maps each atom to itself, since the cell is its own supercell. The direction comes
      // from the namelist q, not from the q in the file. d.dyn is passed writable and must be
      // final before dyndiag reads it.
      farray<int, 1> self(nat);
      for (int na = 1; na <= nat; ++na) self(na) = na;
      nonanal(nat, nat, self.view(), std::as_const(d.eps).view(), qdir,
              std::as_const(d.zstar).view(), d.omega, d.dyn.view());
    }
    farray<double, 1> w2(n);
    farray<cplx, 2> z(n, n);
    dyndiag(nat, d.ntyp, mass.view(), d.ityp.view(), std::as_const(d.dyn).view(), w2.view(),
            z.view());
    const std::span<const double, 3> qf(d.q);
    // A blank filout sends the mode list to the main output unit, while a blank fileig, the
    // default, means that no eigenvector file is written.
    if (trim_trailing(filout).empty()) {
      writemodes(nat, qf, w2.view(), z.view(), out);
    } else {
      if (file_units::open(
              4, {.file = trimmed(filout), .status = "unknown", .form = "formatted"}) != 0)
        errore("gammavib", "cannot open " + trimmed(filout), 1);
      writemodes(nat, qf, w2.view(), z.view(), 4);
      file_units::close(4);
    }
    if (!trim_trailing(fileig).empty()) {
      if (file_units::open(
              15, {.file = trimmed(fileig), .status = "unknown", .form = "formatted"}) != 0)
        errore("gammavib", "cannot open " + trimmed(fileig), 1);
      write_eigenvectors(nat, d.ntyp, mass.view(), d.ityp.view(), qf, w2.view(), z.view(), 15);
      file_units::close(15);
    }
    writemolden(trimmed(filmol), gamma, nat, d.atm, d.alat, d.tau.view(), d.ityp.view(), w2.view(),
                z.view());
    writexsf(trimmed(filxsf), gamma, nat, d.atm, d.alat, d.at.view(), d.tau.view(), d.ityp.view(),
             z.view());
    if (gamma) {
      gammavib::ramanir(nat, d.omega, w2.view(), z.view(), std::as_const(d.zstar).view(),
                        std::as_const(d.eps).view(), std::as_const(d.dchi).view());
      if (lperm || lplasma) {
        gammavib::polar_mode_permittivity(nat, std::as_const(d.eps).view(), z.view(),
                                          std::as_const(d.zstar).view(), w2.view(), d.omega,
                                          lplasma);
        // With a direction given in the namelist, w2 comes from a matrix that went through nonanal
        // with it, so the sum is not over purely transverse modes. The tensor is still printed,
        // followed by this warning.
        if (q(1) * q(1) + q(2) * q(2) + q(3) * q(3) > 1.0e-8)
          edit::writef(
              out, "(5x,a)",
              "BEWARE: phonon contribution to  permittivity computed with TO-LO splitting");
      }
    }
  }
  environment::environment_end("GAMMAVIB");
  mp_global::mp_global_end();
}

}  // namespace sorvane
