/*
 * Builds the matrices that rotate spinor orbitals under the crystal operations, and the spinor
 * atomic orbitals in plane waves. spinsym finds the 2 x 2 spin matrix of an operation by its name;
 * d_matrix_nc and d_matrix_so combine it with the real-harmonic matrices of d_matrix, the first
 * for orbitals labelled by m and spin, the second for blocks of fixed j. atomic_wfc_nc_proj lists
 * its orbitals in the matching order, so a change of order on one side must be repeated on the
 * other. The operations in symm_base and the interpolation table of the atomic wavefunctions must
 * be set up beforehand.
 */
#include "postproc/projections/spinor_rotations.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "numeric/gvect.hpp"
#include "numeric/matrix_inversion.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/d_matrix.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

// The stored decimals of 1/sqrt(2) and sqrt(3)/2 of the table.
constexpr double r = 0.707106781186547, t = 0.8660254037844386, h = 0.5;

// Each matrix has determinant 1, with U22 = conj(U11) and U21 = -conj(U12), which is a quick test
// for an edited row. The overall sign is a convention, since a spin rotation is defined only up to
// sign: the identity is stored as minus the unit matrix.
struct spin_entry {
  const char* name;
  double u[8];  // re, im of U11, U12, U21, U22
};

// The proper operations; entry 32 + k is "inv. " + name k (33 is "inversion") with the same U.
const spin_entry spin_entries[32] = {
    {"identity", {-1, 0, 0, 0, 0, 0, -1, 0}},
    {"180 deg rotation - cart. axis [0,0,1]", {0, -1, 0, 0, 0, 0, 0, 1}},
    {"180 deg rotation - cart. axis [0,1,0]", {0, 0, -1, 0, 1, 0, 0, 0}},
    {"180 deg rotation - cart. axis [1,0,0]", {0, 0, 0, -1, 0, -1, 0, 0}},
    {"180 deg rotation - cart. axis [1,1,0]", {0, 0, r, -r, -r, -r, 0, 0}},
    {"180 deg rotation - cart. axis [1,-1,0]", {0, 0, -r, -r, r, -r, 0, 0}},
    {" 90 deg rotation - cart. axis [0,0,-1]", {r, -r, 0, 0, 0, 0, r, r}},
    {" 90 deg rotation - cart. axis [0,0,1]", {-r, -r, 0, 0, 0, 0, -r, r}},
    {"180 deg rotation - cart. axis [1,0,1]", {0, -r, 0, -r, 0, -r, 0, r}},
    {"180 deg rotation - cart. axis [-1,0,1]", {0, -r, 0, r, 0, r, 0, r}},
    {" 90 deg rotation - cart. axis [0,1,0]", {-r, 0, r, 0, -r, 0, -r, 0}},
    {" 90 deg rotation - cart. axis [0,-1,0]", {r, 0, r, 0, -r, 0, r, 0}},
    {"180 deg rotation - cart. axis [0,1,1]", {0, -r, r, 0, -r, 0, 0, r}},
    {"180 deg rotation - cart. axis [0,1,-1]", {0, r, r, 0, -r, 0, 0, -r}},
    {" 90 deg rotation - cart. axis [-1,0,0]", {-r, 0, 0, r, 0, r, -r, 0}},
    {" 90 deg rotation - cart. axis [1,0,0]", {-r, 0, 0, -r, 0, -r, -r, 0}},
    {"120 deg rotation - cart. axis [-1,-1,-1]", {h, -h, h, -h, -h, -h, h, h}},
    {"120 deg rotation - cart. axis [-1,1,1]", {-h, -h, h, h, -h, h, -h, h}},
    {"120 deg rotation - cart. axis [1,1,-1]", {-h, h, h, -h, -h, -h, -h, -h}},
    {"120 deg rotation - cart. axis [1,-1,1]", {-h, -h, -h, -h, h, -h, -h, h}},
    {"120 deg rotation - cart. axis [1,1,1]", {-h, -h, h, -h, -h, -h, -h, h}},
    {"120 deg rotation - cart. axis [-1,1,-1]", {-h, h, h, h, -h, h, -h, -h}},
    {"120 deg rotation - cart. axis [1,-1,-1]", {h, -h, h, h, -h, h, h, h}},
    {"120 deg rotation - cart. axis [-1,-1,1]", {-h, -h, -h, h, h, h, -h, h}},
    {" 60 deg rotation - cryst. axis [0,0,1]", {-t, -h, 0, 0, 0, 0, -t, h}},
    {" 60 deg rotation - cryst. axis [0,0,-1]", {t, -h, 0, 0, 0, 0, t, h}},
    {"120 deg rotation - cryst. axis [0,0,1]", {-h, -t, 0, 0, 0, 0, -h, t}},
    {"120 deg rotation - cryst. axis [0,0,-1]", {h, -t, 0, 0, 0, 0, h, t}},
    {"180 deg rotation - cryst. axis [1,-1,0]", {0, 0, -h, -t, h, -t, 0, 0}},
    {"180 deg rotation - cryst. axis [2,1,0]", {0, 0, h, -t, -h, -t, 0, 0}},
    {"180 deg rotation - cryst. axis [0,1,0]", {0, 0, -t, -h, t, -h, 0, 0}},
    {"180 deg rotation - cryst. axis [1,1,0]", {0, 0, t, -h, -t, -h, 0, 0}}};

// Pads or cuts to exactly 45 characters, so trailing blanks do not affect a comparison of names.
// Leading blanks do count, as in " 90 deg".
std::string pad45(std::string s) {
  s.resize(45, ' ');
  return s;
}

// Sum over all entries of |(M^H M) - 1|^2 for the n x n slice k of m.
double unitarity_defect(fview<const cplx, 3> m, int n, int k) {
  double capel = 0.0;
  for (int p = 1; p <= n; ++p)
    for (int q = 1; q <= n; ++q) {
      cplx dot = 0.0;
      for (int i = 1; i <= n; ++i) dot += std::conj(m(i, p, k)) * m(i, q, k);
      // The defect does not depend on the overall sign of the matrix. A zero matrix scores n, one
      // for each diagonal element.
      capel += std::norm(dot - (p == q ? 1.0 : 0.0));
    }
  return capel;
}

// Larger arrays are accepted, because the callers fill and test only the leading n x n corner.
void require_size(fview<const cplx, 3> a, int n, const char* routine) {
  if (a.extent(1) < n || a.extent(2) < n || a.extent(3) < symm_base::nsym)
    errore(routine, "D_S arrays smaller than the operations need", 1);
}

// Four-point Lagrange interpolation of column (nb, nt) of the atomic-wavefunction table at q.
double interpolate_chi(double q, int nb, int nt) {
  const auto& tab = interpolation_tables::tab_at;
  const double x = q / interpolation_tables::dq;
  // The four points start at the table row at or below q. For x = 2.3, i0 = 3 and px = 0.3, and
  // rows 3 to 6 get the weights 0.5355, 0.6885, -0.2835 and 0.0595, which add up to 1. For px = 0
  // the result is tab(i0) itself, yet row i0 + 3 must still exist.
  const int i0 = static_cast<int>(x) + 1;
  if (i0 + 3 > tab.extent(1))
    errore("atomic_wfc_nc_proj", "|k+G| beyond the table of atomic wavefunctions", i0 + 3);
  const double px = x - static_cast<int>(x), ux = 1.0 - px, vx = 2.0 - px, wx = 3.0 - px;
  return tab(i0, nb, nt) * ux * vx * wx / 6.0 + tab(i0 + 1, nb, nt) * px * vx * wx / 2.0 -
         tab(i0 + 2, nb, nt) * px * ux * wx / 2.0 + tab(i0 + 3, nb, nt) * px * ux * vx / 6.0;
}

}  // namespace

std::string spin_table_name(int k) {
  if (k <= 32) return pad45(spin_entries[k - 1].name);
  if (k == 33) return pad45("inversion");
  // Index 0, the identity, is taken by "inversion", so the prefixed names start at k = 34 with
  // spin_entries[1].
  return pad45(std::string("inv. ") + spin_entries[k - 33].name);
}

void spin_table_entry(std::string_view name, cplx u[2][2], bool& found) {
  found = false;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) u[a][b] = 0.0;
  const std::string key =
      pad45(std::string(name.substr(0, std::min<std::size_t>(name.size(), 45))));
  for (int k = 1; k <= spin_table_size; ++k) {
    if (spin_table_name(k) != key) continue;
    // Inversion does not act on spin, so entries k and k + 32 share one matrix: k = 34 gives 33 %
    // 32 = 1, the same row that supplied its name.
    const double* v = spin_entries[(k - 1) % 32].u;
    u[0][0] = {v[0], v[1]};
    u[0][1] = {v[2], v[3]};
    u[1][0] = {v[4], v[5]};
    u[1][1] = {v[6], v[7]};
    found = true;
    return;
  }
}

void spinsym(fview<cplx, 3> u) {
  std::fill(u.data(), u.data() + u.size(), cplx(0.0));
  for (int isym = 1; isym <= symm_base::nsym; ++isym) {
    cplx m[2][2];
    bool found = false;
    // An unknown name leaves m zero, and found is not read here. The unitarity tests of
    // d_matrix_nc and d_matrix_so stop such a case: the l = 0 block would have a defect of 2
    // against a limit of 1e-9.
    spin_table_entry(symm_base::op_name[isym - 1], m, found);
    for (int a = 1; a <= 2; ++a)
      for (int b = 1; b <= 2; ++b) u(a, b, isym) = m[a - 1][b - 1];
  }
}

void d_matrix_nc(fview<cplx, 3> dy0, fview<cplx, 3> dy1, fview<cplx, 3> dy2, fview<cplx, 3> dy3) {
  const int nsym = symm_base::nsym;
  fview<cplx, 3>* dy[4] = {&dy0, &dy1, &dy2, &dy3};
  // The blocks need 2, 6, 10 and 14 rows for l = 0 to 3.
  for (int l = 0; l <= 3; ++l) require_size(*dy[l], 2 * (2 * l + 1), "d_matrix_nc");
  farray<cplx, 3> u(2, 2, 48);
  spinsym(u.view());
  farray<double, 3> d1(3, 3, 48), d2(5, 5, 48), d3(7, 7, 48);
  d_matrix(d1.view(), d2.view(), d3.view());
  const farray<double, 3>* dl[4] = {nullptr, &d1, &d2, &d3};

  for (int isym = 1; isym <= nsym; ++isym) {
    // l = 0 is the spin matrix itself, as the l >= 1 blocks (D_0 = 1): its conjugate transpose
    // would reverse the order of products (D(S1 S2) = D(S2) D(S1)).
    for (int a = 1; a <= 2; ++a)
      for (int b = 1; b <= 2; ++b) dy0(a, b, isym) = u(a, b, isym);
    for (int l = 1; l <= 3; ++l) {
      const int nm = 2 * l + 1;
      fview<cplx, 3>& m = *dy[l];
      const farray<double, 3>& d = *dl[l];
      // Spin is the slow index: the spin-up functions of all m come first, then the spin-down
      // ones, as in the branch of atomic_wfc_nc_proj without spin-orbit coupling. For l = 2, m = 3
      // with spin down is row 3 + 5 = 8.
      for (int s = 1; s <= 2; ++s)
        for (int sp = 1; sp <= 2; ++sp)
          for (int mm = 1; mm <= nm; ++mm)
            for (int mp = 1; mp <= nm; ++mp)
              m(mm + nm * (s - 1), mp + nm * (sp - 1), isym) = d(mm, mp, isym) * u(s, sp, isym);
    }
  }
  for (int isym = 1; isym <= nsym; ++isym)
    for (int l = 0; l <= 3; ++l)
      if (unitarity_defect(*dy[l], 2 * (2 * l + 1), isym) > 1.0e-9)
        errore("d_matrix_nc",
               "D_S (l=" + std::to_string(l) + ") for this symmetry operation is not unitary",
               isym);
}

// Forms the rotation in the basis of products of a complex harmonic and a spin, transforms it to
// the states of definite j and cuts out the two diagonal blocks. The basis changes C and W do not
// depend on the operation, so they and their inverses are prepared once before the symmetry loop.
void d_matrix_so(fview<cplx, 3> dj1, fview<cplx, 3> dj3, fview<cplx, 3> dj5, fview<cplx, 3> dj7) {
  using spin_orbit::spinor;
  const int nsym = symm_base::nsym;
  fview<cplx, 3>* dj[4] = {&dj1, &dj3, &dj5, &dj7};
  for (int k = 0; k < 4; ++k) require_size(*dj[k], 2 * k + 2, "d_matrix_so");
  farray<cplx, 3> u(2, 2, 48);
  spinsym(u.view());
  farray<double, 3> d1(3, 3, 48), d2(5, 5, 48), d3(7, 7, 48);
  d_matrix(d1.view(), d2.view(), d3.view());

  // C_l: rows the j states (j = l - 1/2, then l + 1/2, each by increasing m_j), columns the
  // products of the complex harmonic a (m_l = a - l - 1) and the spin s, c = 2(a - 1) + s.
  farray<double, 2> c[2], cinv[2];
  // W_l(a, mu): complex harmonic a in terms of the real harmonics of l.
  farray<cplx, 2> w[2], winv[2];
  for (int b = 0; b < 2; ++b) {
    // Two values of l cover the four blocks: l = 1 gives j = 1/2 and 3/2, l = 3 gives j = 5/2 and
    // 7/2.
    const int l = b == 0 ? 1 : 3, n = 2 * (2 * l + 1), nm = 2 * l + 1;
    c[b].allocate(n, n);
    c[b].fill(0.0);
    double j = l - 0.5;
    for (int row = 1; row <= 2 * l; ++row) {
      // Here m_j = m - 1/2, made of m_l = m - 1 with spin up and m_l = m with spin down. For l =
      // 1, row 1 has m = 0 and fills columns 1 (a = 1, up) and 4 (a = 2, down).
      const int m = row - l;
      c[b](row, 2 * row - 1) = spinor(l, j, m, 1);
      c[b](row, 2 * row + 2) = spinor(l, j, m, 2);
    }
    j = l + 0.5;
    for (int k = 1; k <= 2 * l + 2; ++k) {
      const int m = k - l - 2;
      // The two outermost states, m_j = -(l + 1/2) and l + 1/2, consist of a single product.
      // Without the guards, k = 1 would address column -1 and k = 2l + 2 column 4l + 4, beyond the
      // 4l + 2 columns of C.
      if (k != 1) c[b](2 * l + k, 2 * k - 3) = spinor(l, j, m, 1);
      if (k != 2 * l + 2) c[b](2 * l + k, 2 * k) = spinor(l, j, m, 2);
    }
    cinv[b].allocate(n, n);
    matrix_inversion::invmat_r(n, c[b].view(), cinv[b].view());
    w[b].allocate(nm, nm);
    for (int a = 1; a <= nm; ++a)
      for (int mu = 1; mu <= nm; ++mu) {
        // Row 4 of rot_ylm belongs to m_l = 0, whatever l is: l = 1 uses rows 3 to 5 and l = 3
        // rows 1 to 7. The orbitals below are built with the same offset.
        const cplx v = spin_orbit::rot_ylm(a - l - 1 + 4, mu);
        w[b](a, mu) = std::abs(v) > 1.0e-8 ? v : cplx(0.0);
      }
    winv[b].allocate(nm, nm);
    matrix_inversion::invmat_c(nm, w[b].view(), winv[b].view());
  }

  // Scratch sized for l = 3. For l = 1 only the leading corners are used, and leftovers outside
  // them are harmless because the loops stop at nm or n.
  farray<cplx, 2> dc(7, 7), k(14, 14), q(14, 14), tmp(14, 14);
  for (int isym = 1; isym <= nsym; ++isym) {
    for (int b = 0; b < 2; ++b) {
      const int l = b == 0 ? 1 : 3, n = 2 * (2 * l + 1), nm = 2 * l + 1;
      const farray<double, 3>& d = l == 1 ? d1 : d3;
      // D^c = W D_l W^-1: Yc(S r) = D^c Yc(r).
      for (int a = 1; a <= nm; ++a)
        for (int e = 1; e <= nm; ++e) {
          cplx s = 0.0;
          for (int mu = 1; mu <= nm; ++mu)
            for (int nu = 1; nu <= nm; ++nu) s += w[b](a, mu) * d(mu, nu, isym) * winv[b](nu, e);
          dc(a, e) = s;
        }
      // Spin is the fast index here, matching the columns of C, unlike in d_matrix_nc. Changing
      // one of the two layouts alone would mix wrong products in C K C^-1.
      for (int bb = 1; bb <= nm; ++bb)
        for (int a = 1; a <= nm; ++a)
          for (int s = 1; s <= 2; ++s)
            for (int sp = 1; sp <= 2; ++sp)
              k(2 * (bb - 1) + s, 2 * (a - 1) + sp) = dc(bb, a) * u(s, sp, isym);
      // Q = C K C^-1.
      for (int i = 1; i <= n; ++i)
        for (int jj = 1; jj <= n; ++jj) {
          cplx s = 0.0;
          for (int p = 1; p <= n; ++p) s += k(i, p) * cinv[b](p, jj);
          tmp(i, jj) = s;
        }
      for (int i = 1; i <= n; ++i)
        for (int jj = 1; jj <= n; ++jj) {
          cplx s = 0.0;
          for (int p = 1; p <= n; ++p) s += c[b](i, p) * tmp(p, jj);
          q(i, jj) = s;
        }
      // The two j blocks of Q itself. (With the conjugate transpose the products would come in
      // reverse order; Q, like the d_matrix_nc blocks, is the conjugate of the active rotation of
      // the states, the form the projections are combined with.)
      const int lo_size = 2 * l, hi_size = 2 * l + 2;
      fview<cplx, 3>& lo = *dj[b == 0 ? 0 : 2];
      fview<cplx, 3>& hi = *dj[b == 0 ? 1 : 3];
      for (int i = 1; i <= lo_size; ++i)
        for (int jj = 1; jj <= lo_size; ++jj) lo(i, jj, isym) = q(i, jj);
      for (int i = 1; i <= hi_size; ++i)
        for (int jj = 1; jj <= hi_size; ++jj) hi(i, jj, isym) = q(lo_size + i, lo_size + jj);
    }
  }
  const char* const jname[4] = {"1/2", "3/2", "5/2", "7/2"};
  for (int isym = 1; isym <= nsym; ++isym)
    for (int b = 0; b < 4; ++b)
      if (unitarity_defect(*dj[b], 2 * b + 2, isym) > 1.0e-9)
        errore("d_matrix_so",
               std::string("D_S (j=") + jname[b] + ") for this symmetry operation is not unitary",
               isym);
}

// An orbital is the product of a phase factor for the atom, an angular part and the interpolated
// radial part at |k+G|. Orbitals are numbered by the running counter n over atoms, then their
// wavefunctions, then the states within each; the final test requires n to end exactly at
// natomwfc.
void atomic_wfc_nc_proj(int ik, fview<cplx, 3> wfcatom) {
  namespace up = uspp_param;
  start_clock("atomic_wfc");
  const int ntyp = ions_base::nsp, nat = ions_base::nat, natomwfc = band_set::natomwfc;
  const int npw = kpoint_set::ngk(ik);
  if (wfcatom.extent(1) < npw || wfcatom.extent(2) < 2 || wfcatom.extent(3) < natomwfc)
    errore("atomic_wfc_nc_proj", "wfcatom smaller than the spinor orbitals", 1);

  int lmax_wfc = 0, nwfcm = 1;
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = up::upf(nt);
    nwfcm = std::max(nwfcm, upf.number_of_wfc);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) lmax_wfc = std::max(lmax_wfc, upf.lchi(nb));
  }
  const int lmax2 = (lmax_wfc + 1) * (lmax_wfc + 1);
  const int rows = std::max(npw, 1);
  const double xk[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
  farray<double, 2> gk(3, rows);
  farray<double, 1> qg(rows);
  for (int ig = 1; ig <= npw; ++ig) {
    const int ng = kpoint_set::igk_k(ig, ik);
    for (int c = 1; c <= 3; ++c) gk(c, ig) = xk[c - 1] + gvect::g(c, ng);
    // The squared length, as handed to ylmr2; the root is taken only for the radial interpolation,
    // where tpiba converts it to the units of the table.
    qg(ig) = gk(1, ig) * gk(1, ig) + gk(2, ig) * gk(2, ig) + gk(3, ig) * gk(3, ig);
  }
  farray<double, 2> ylm(rows, lmax2);
  ylmr2(lmax2, npw, gk.view(), qg.view(), ylm.view());
  farray<double, 3> chiq(rows, nwfcm, std::max(ntyp, 1));
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = up::upf(nt);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
      // Wavefunctions with negative occupation are not projected. The orbital loop below applies
      // the same test; if the two differed, it could read columns of chiq that were never
      // computed.
      if (upf.oc(nb) < 0.0) continue;
      for (int ig = 1; ig <= npw; ++ig)
        chiq(ig, nb, nt) = interpolate_chi(std::sqrt(qg(ig)) * cell_base::tpiba, nb, nt);
    }
  }

  farray<cplx, 1> sk(rows);
  const cplx I(0.0, 1.0);
  const auto& rot = spin_orbit::rot_ylm;
  int n = 0;
  // One (l, j) channel of wavefunction nb: the states with a nonzero spinor coefficient.
  const auto channel = [&](int l, double j, int nb, int nt, cplx lphase, const char* routine) {
    // The range covers j = l + 1/2, which has 2l + 2 states. For j = l - 1/2 only 2l of these m
    // carry a nonzero coefficient, and the others are dropped without advancing n.
    for (int m = -l - 1; m <= l; ++m) {
      const double f[2] = {spin_orbit::spinor(l, j, m, 1), spin_orbit::spinor(l, j, m, 2)};
      if (std::abs(f[0]) <= 1.0e-8 && std::abs(f[1]) <= 1.0e-8) continue;
      ++n;
      if (n > natomwfc) errore(routine, "internal error: too many wfcs", 1);
      for (int s = 1; s <= 2; ++s) {
        if (std::abs(f[s - 1]) <= 1.0e-8) continue;
        const int ind = 4 + spin_orbit::sph_ind(l, j, m, s);
        for (int ig = 1; ig <= npw; ++ig) {
          cplx a = 0.0;
          // The complex harmonic is assembled from the real ones, which occupy columns l * l + 1
          // to l * l + 2l + 1 of ylm: for l = 2, columns 5 to 9.
          for (int mu = 1; mu <= 2 * l + 1; ++mu)
            if (std::abs(rot(ind, mu)) > 1.0e-8) a += rot(ind, mu) * ylm(ig, l * l + mu);
          wfcatom(ig, s, n) = lphase * f[s - 1] * sk(ig) * a * chiq(ig, nb, nt);
        }
      }
    }
  };
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    const double arg = tpi * (xk[0] * ions_base::tau(1, na) + xk[1] * ions_base::tau(2, na) +
                              xk[2] * ions_base::tau(3, na));
    // The Bloch phase exp(-i k.tau), which is the same for all plane waves of the atom: k.tau =
    // 0.25 gives arg = pi/2 and kphase = -i.
    const cplx kphase = std::polar(1.0, -arg);
    for (int ig = 1; ig <= npw; ++ig) {
      const int ng = kpoint_set::igk_k(ig, ik);
      sk(ig) = kphase * gvect::eigts1(gvect::mill(1, ng), na) *
               gvect::eigts2(gvect::mill(2, ng), na) * gvect::eigts3(gvect::mill(3, ng), na);
    }
    const auto& upf = up::upf(nt);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
      if (upf.oc(nb) < 0.0) continue;
      const int l = upf.lchi(nb);
      const cplx lphase = std::pow(I, l);
      if (!noncollin_module::lspinorb) {
        const int nm = 2 * l + 1;
        for (int m = 1; m <= nm; ++m) {
          ++n;
          // Each pass writes the spin-up orbital n and its spin-down partner n + nm, so the bound
          // is tested on the higher index.
          if (n + nm > natomwfc) errore("atomic_wfc_nc_z", "internal error: too many wfcs", 1);
          for (int ig = 1; ig <= npw; ++ig) {
            const cplx a = sk(ig) * ylm(ig, l * l + m) * chiq(ig, nb, nt);
            wfcatom(ig, 1, n) = a;
            wfcatom(ig, 2, n) = 0.0;
            wfcatom(ig, 1, n + nm) = 0.0;
            wfcatom(ig, 2, n + nm) = a;
          }
        }
        // The loop advanced n over the spin-up half only; this steps over the spin-down half.
        n += nm;
      } else if (upf.has_so) {
        channel(l, upf.jchi(nb), nb, nt, lphase, "atomic_wfc_so");
      } else {
        // Data without spin-orbit labels get both j channels from one radial function: for l = 1,
        // 2 + 4 = 6 states, the same 2(2l + 1) as without spin-orbit coupling. For l = 0 the lower
        // channel does not exist and only j = 1/2 remains.
        if (l - 0.5 > 0.0) channel(l, l - 0.5, nb, nt, lphase, "atomic_wfc_so2");
        channel(l, l + 0.5, nb, nt, lphase, "atomic_wfc_so2");
      }
    }
  }
  if (n != natomwfc) errore("atomic_wfc_nc_proj", "internal error: some wfcs were lost ", 1);
  stop_clock("atomic_wfc");
}

}  // namespace sorvane
