/*
 * Projects the bands of each k point on orthonormalized atomic orbitals and reports how bands and
 * atoms share the charge. projwave prepares the global store and the work arrays, then goes for
 * each k point of the pool from orbitals to overlap, inverse square root and projections, with
 * optional averaging over the symmetry operations. finish_projections gathers the pools, after
 * which the I/O process alone writes files and report. The label list projections::nlmchi ties the
 * steps together: its entry i describes row i of the projections, and symmetrization and charges
 * look up atom, l and m there.
 */
#include "postproc/projections/projwave.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/hpsort.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/projections/projections.hpp"
#include "postproc/projections/projwave_files.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/d_matrix.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using projections::gather_complex;
using projections::gathered;

using cplx = std::complex<double>;
constexpr const char* l_letter = "spdf";
// Indexed by l and m - 1, so l = 2, m = 4 is x2-y2. The s row is blank because lm_entries returns
// before reading it.
const char* const harmonic_names[4][7] = {
    {"", "", "", "", "", "", ""},
    {"z", "x", "y", "", "", "", ""},
    {"z2", "xz", "yz", "x2-y2", "xy", "", ""},
    {"z3", "xz2", "yz2", "zx2-zy2", "xyz", "x3-3xy2", "3yx2-y3"}};

}  // namespace

void write_band_composition(int n, int ik, int index_digits, farray<double, 1>& w,
                            farray<int, 1>& idx) {
  namespace pj = projections;
  const int out = io_roles.out_unit;
  const int natomwfc = band_set::natomwfc;
  const std::string format = "(f5.3,\"*[#\",i" + std::to_string(index_digits) + ",\"]+\")";
  double psum = 0.0;
  for (int i = 1; i <= natomwfc; ++i) {
    // The weights are negated so that an ascending sort puts the largest first; idx then carries
    // the orbital numbers that go with them. The sum also takes in the weights too small to be
    // printed.
    w(i) = -pj::proj(i, n, ik);
    idx(i) = 0;
    psum += pj::proj(i, n, ik);
  }
  hpsort_eps(natomwfc, w.view(), idx.view(), 1e-4);
  // Counting may stop at the first weight under 0.001 because the list is sorted: 0.700, 0.250,
  // 0.0004 gives nshown = 2.
  int nshown = 0;
  while (nshown < natomwfc && -w(nshown + 1) >= 1e-3) ++nshown;
  std::string line = "     psi = ";
  for (int i = 1; i <= nshown; ++i) {
    line += edit::sformat(format, -w(i), idx(i));
    // A new line starts after five terms only when more follow, so five terms fit one line and six
    // take two.
    if (i % 5 == 0 && i < nshown) {
      edit::writef(out, "(a)", line);
      line = "          +";
    }
  }
  edit::writef(out, "(a)", line);
  edit::writef(out, "(4x,\"|psi|^2 = \",f5.3)", psum);
}

void print_band_compositions(const farray<double, 2>& xk_full, const farray<double, 2>& et_full,
                             bool numbered_energies) {
  namespace pj = projections;
  const int out = io_roles.out_unit;
  const int natomwfc = band_set::natomwfc, nbnd = band_set::nbnd;
  farray<double, 1> w(std::max(natomwfc, 1));
  farray<int, 1> idx(std::max(natomwfc, 1));
  for (int ik = 1; ik <= kpoint_set::nkstot; ++ik) {
    edit::writef(out, "(/\" k = \",3f14.10)", xk_full(1, ik), xk_full(2, ik), xk_full(3, ik));
    for (int n = 1; n <= nbnd; ++n) {
      if (numbered_energies)
        edit::writef(out, "(\"==== e(\",i4,\") = \",f11.5,\" eV ==== \")", n,
                     et_full(n, ik) * rytoev);
      else
        edit::writef(out, "(5x,\"e = \",f11.5,\" eV\")", et_full(n, ik) * rytoev);
      write_band_composition(n, ik, 4, w, idx);
    }
  }
}

void print_lowdin_charges(int lmax_wfc, const farray<double, 2>& wg_full, std::string_view routine,
                          bool per_l) {
  namespace pj = projections;
  const int out = io_roles.out_unit;
  const int nat = ions_base::nat, nspin = spin_layout::nspin, nkstot = kpoint_set::nkstot;
  if (nspin != 1 && nspin != 2) errore(routine, " called in the wrong case ", 1);
  const int nl = lmax_wfc + 1, nm = 2 * lmax_wfc + 1;
  farray<double, 3> charges(nat, fbounds{0, lmax_wfc}, nspin);
  farray<double, 4> charges_lm(nat, fbounds{0, lmax_wfc}, nm, nspin);
  charges.fill(0.0);
  charges_lm.fill(0.0);
  for (int ik = 1; ik <= nkstot; ++ik) {
    // With two spins the first half of the whole k list is spin up and the second half spin down:
    // of 8 points, 1 to 4 are up and 5 to 8 down.
    const int is = nspin == 1 ? 1 : (ik <= nkstot / 2 ? 1 : 2);
    for (int n = 1; n <= band_set::nbnd; ++n)
      for (int i = 1; i <= band_set::natomwfc; ++i) {
        const auto& lab = pj::nlmchi(i);
        // An occupation of 0.5 with a squared projection of 0.8 adds 0.4 to the orbital's atom. No
        // k-point weight is applied here, so wg must already contain it for the total to compare
        // with nelec.
        const double q = wg_full(n, ik) * pj::proj(i, n, ik);
        charges(lab.atom, lab.l, is) += q;
        charges_lm(lab.atom, lab.l, lab.m, is) += q;
      }
  }
  edit::writef(out, "(/\"Lowdin Charges: \"/)");
  const auto f84 = [](double v) { return edit::sformat("(f8.4)", v); };
  const auto lm_entries = [&](int na, int l, int is) {
    std::string s;
    if (l == 0) return s;
    for (int m = 1; m <= 2 * l + 1; ++m)
      s += std::string(1, l_letter[l]) + harmonic_names[l][m - 1] + "=" +
           f84(charges_lm(na, l, m, is)) + ", ";
    return s;
  };
  double total = 0.0;
  for (int na = 1; na <= nat; ++na) {
    std::vector<double> psum(nspin, 0.0);
    for (int is = 1; is <= nspin; ++is)
      for (int l = 0; l < nl; ++l) psum[is - 1] += charges(na, l, is);
    for (double p : psum) total += p;
    const std::string head = "     Atom # " + edit::sformat("(i3)", na) + ": total charge = ";
    // The l-resolved charges of spin is (0: both spins) after a total, four to a line.
    const auto l_tail = [&](int is) {
      std::string t;
      for (int l = 0; l < nl; ++l) {
        const double q = is == 0 ? charges(na, l, 1) + charges(na, l, 2) : charges(na, l, is);
        t += std::string(", ") + l_letter[l] + " =" + f84(q);
      }
      return t;
    };
    if (!per_l) {
      // One line an atom, without the m-resolved charges.
      if (nspin == 1) {
        edit::writef(out, "(a)", head + f84(psum[0]) + l_tail(1));
        continue;
      }
      edit::writef(out, "(a)", head + f84(psum[0] + psum[1]) + l_tail(0));
      edit::writef(out, "(a)",
                   std::string(15, ' ') + "  spin up      = " + f84(psum[0]) + l_tail(1));
      edit::writef(out, "(a)",
                   std::string(15, ' ') + "  spin down    = " + f84(psum[1]) + l_tail(2));
      std::string line = std::string(15, ' ') + "  polarization = " + f84(psum[0] - psum[1]);
      for (int l = 0; l < nl; ++l)
        line += std::string(", ") + l_letter[l] + " =" + f84(charges(na, l, 1) - charges(na, l, 2));
      edit::writef(out, "(a)", line);
      continue;
    }
    if (nspin == 1) {
      for (int l = 0; l < nl; ++l)
        edit::writef(out, "(a)",
                     head + f84(psum[0]) + ", " + l_letter[l] + " =" + f84(charges(na, l, 1)) +
                         ", " + lm_entries(na, l, 1));
    } else {
      std::string line = head + f84(psum[0] + psum[1]);
      for (int l = 0; l < nl; ++l)
        line += std::string(", ") + l_letter[l] + " =" + f84(charges(na, l, 1) + charges(na, l, 2));
      if (nl < 4) line += ", ";
      edit::writef(out, "(a)", line);
      const char* const names[2] = {"  spin up      = ", "  spin down    = "};
      for (int is = 1; is <= 2; ++is)
        for (int l = 0; l < nl; ++l)
          edit::writef(out, "(a)",
                       std::string(15, ' ') + names[is - 1] + f84(psum[is - 1]) + ", " +
                           l_letter[l] + " =" + f84(charges(na, l, is)) + ", " +
                           lm_entries(na, l, is));
      line = std::string(15, ' ') + "  polarization = " + f84(psum[0] - psum[1]);
      for (int l = 0; l < nl; ++l)
        line += std::string(", ") + l_letter[l] + " =" + f84(charges(na, l, 1) - charges(na, l, 2));
      edit::writef(out, "(a)", line);
    }
  }
  // The share of the electrons that the orbitals do not capture: a total of 7.9 for nelec = 8
  // gives 0.0125.
  const double spilling = 1.0 - total / kpoint_set::nelec;
  edit::writef(out, "(5x,\"Spilling Parameter: \",f8.4)", spilling);
}

// The buffers grow but do not shrink, so they can be larger than n x n; the code using them takes
// n itself as the leading dimension. The product is formed in size_t so that a large n does not
// overflow int.
void lowdin_work::resize(int n) {
  const std::size_t nn = static_cast<std::size_t>(std::max(n, 1)) * std::max(n, 1);
  if (e.size() < static_cast<std::size_t>(std::max(n, 1))) e.resize(std::max(n, 1));
  if (v.size() < nn) v.resize(nn);
  if (w.size() < nn) w.resize(nn);
}

void lowdin_inverse_sqrt_eigenvalues(int n, double* e, int ik, std::string_view routine) {
  if (n <= 0) return;
  // A non-positive eigenvalue has no inverse square root: it would turn the projections into NaN.
  for (int q = 0; q < n; ++q)
    if (!(e[q] > 0.0))
      errore(routine,
             "atomic wavefunctions nearly linearly dependent at k point " + std::to_string(ik) +
                 ": overlap eigenvalue " + edit::sformat("(1pe12.4)", e[q]),
             std::max(ik, 1));
  for (int q = 0; q < n; ++q) e[q] = 1.0 / std::sqrt(e[q]);
}

void lowdin_inverse_sqrt(int n, fview<const cplx, 2> o, fview<cplx, 2> x, int ik,
                         std::string_view routine) {
  lowdin_work work;
  lowdin_inverse_sqrt(n, o, x, ik, routine, work);
}

// Diagonalizes o, scales each eigenvector by e^-1/2 and multiplies by V^H. For o with 1 on the
// diagonal and 0.6 off it, the eigenvalues 0.4 and 1.6 become 1.581 and 0.791, and x has 1.186 on
// the diagonal and -0.395 off it, so that x o x is the identity. x is written with leading
// dimension n and must not share storage with the work arrays.
void lowdin_inverse_sqrt(int n, fview<const cplx, 2> o, fview<cplx, 2> x, int ik,
                         std::string_view routine, lowdin_work& work) {
  if (n <= 0) return;
  // Sizing comes before the pointers are taken, since growth can move the storage.
  work.resize(n);
  double* e = work.e.data();
  cplx* v = work.v.data();
  cplx* w = work.w.data();
  cdiagh(n, o.data(), n, e, v);
  lowdin_inverse_sqrt_eigenvalues(n, e, ik, routine);
  for (int q = 0; q < n; ++q) {
    // w = V e^-1/2, column by column.
    for (int i = 0; i < n; ++i)
      w[i + static_cast<std::size_t>(q) * n] = v[i + static_cast<std::size_t>(q) * n] * e[q];
  }
  // x = w V^H (Hermitian by construction).
  const cplx one = 1.0, zero = 0.0;
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, n, n, n, &one, w, n, v, n, &zero,
              x.data(), n);
}

projwave_work::projwave_work(int natomwfc, int nbnd)
    : overlap(natomwfc, natomwfc),
      xinv(natomwfc, natomwfc),
      proj0(natomwfc, nbnd),
      roverlap(natomwfc, natomwfc),
      rxinv(natomwfc, natomwfc),
      rproj0(natomwfc, nbnd) {
  lowdin.resize(natomwfc);
}

// The overlap has to be taken from the plain orbitals in wfcatom before the product overwrites
// them. swfcatom is an input of that product and needs storage of its own. As the new orbitals
// already contain S, the bands are projected with a plain scalar product and S need not be applied
// to them.
void project_kpoint(int npw, int npwx, int natomwfc, int nbnd, bool gamma, fview<cplx, 2> wfcatom,
                    fview<const cplx, 2> swfcatom, fview<const cplx, 2> evc, int ik,
                    projwave_work& work) {
  auto& overlap = work.overlap;
  // O = <phi|S|phi>, then S phi O^-1/2: column i = sum_j S phi_j (O^-1/2)(j, i), so that
  // <phi~_i|S|phi~_j> = delta_ij also when O is complex.
  const fview<const cplx, 2> phi(wfcatom.data(), fbounds(npwx), fbounds(natomwfc));
  // At Gamma the overlap is real. It is copied to the complex array so that one diagonalization
  // routine serves both cases and the caller finds O in work.overlap either way.
  if (gamma) {
    becmod::calbec(npw, phi, swfcatom, work.roverlap.view());
    for (int j = 1; j <= natomwfc; ++j)
      for (int i = 1; i <= natomwfc; ++i) overlap(i, j) = work.roverlap(i, j);
  } else {
    becmod::calbec(npw, phi, swfcatom, overlap.view());
  }
  lowdin_inverse_sqrt(natomwfc, overlap.view(), work.xinv.view(), ik, "projwave", work.lowdin);
  if (gamma) {
    for (int j = 1; j <= natomwfc; ++j)
      for (int i = 1; i <= natomwfc; ++i) work.rxinv(i, j) = work.xinv(i, j).real();
    // Real and imaginary parts are treated as separate rows: with npw = 100 and npwx = 120 the
    // product runs over 200 rows with a stride of 240. This equals the complex product because a
    // real matrix acts on both parts alike.
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, natomwfc, natomwfc, 1.0,
                reinterpret_cast<const double*>(swfcatom.data()), 2 * npwx, work.rxinv.data(),
                natomwfc, 0.0, reinterpret_cast<double*>(wfcatom.data()), 2 * npwx);
    becmod::calbec(npw, phi, evc, work.rproj0.view(), nbnd);
    for (int n = 1; n <= nbnd; ++n)
      for (int i = 1; i <= natomwfc; ++i) work.proj0(i, n) = work.rproj0(i, n);
  } else {
    const cplx one = 1.0, zero = 0.0;
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, natomwfc, natomwfc, &one,
                swfcatom.data(), npwx, work.xinv.data(), natomwfc, &zero, wfcatom.data(), npwx);
    becmod::calbec(npw, phi, evc, work.proj0.view(), nbnd);
  }
}

// For each orbital and operation, finds the matching group on the image atom, combines its
// components with the rotation matrix and adds the squared modulus over nsym. Since proj_k is
// added to, it has to be zero on entry. The average is of squares, not of amplitudes: if one of
// two operations swaps p_x and p_y, the other is the identity, and a band has 0.8 on p_x and 0 on
// p_y, both orbitals get 0.64 / 2 = 0.32.
void symmetrize_projections(int nbnd, fview<const cplx, 2> p, int nsym,
                            fview<const int, 2> atom_map, fview<const double, 3> dy1,
                            fview<const double, 3> dy2, fview<const double, 3> dy3,
                            fview<double, 2> proj_k, std::string_view routine) {
  namespace pj = projections;
  const int natomwfc = static_cast<int>(p.extent(1));
  std::vector<cplx> w(std::max(nbnd, 1));
  for (int i = 1; i <= natomwfc; ++i) {
    const auto& lab = pj::nlmchi(i);
    for (int s = 1; s <= nsym; ++s) {
      const int nb = atom_map(s, lab.atom);
      int i1 = 0;
      // Looks for the m = 1 member of the group, from which the others are reached by offset; this
      // relies on fill_nlmchi listing m = 1 to 2l+1 in a row. If two atoms each have an s and a p,
      // the p group of atom 2 starts at i1 = 6 and uses rows 6 to 8.
      for (int k = 1; k <= natomwfc && i1 == 0; ++k) {
        const auto& o = pj::nlmchi(k);
        if (o.atom == nb && o.wfc == lab.wfc && o.l == lab.l && o.m == 1) i1 = k;
      }
      if (i1 == 0) errore(routine, "cannot symmetrize", 1);
      const fview<const double, 3>* d = lab.l == 1 ? &dy1 : lab.l == 2 ? &dy2 : &dy3;
      for (int n = 1; n <= nbnd; ++n) {
        if (lab.l == 0) {
          w[n - 1] = p(i1, n);
        } else {
          cplx sum = 0.0;
          for (int m1 = 1; m1 <= 2 * lab.l + 1; ++m1) sum += (*d)(m1, lab.m, s) * p(i1 + m1 - 1, n);
          w[n - 1] = sum;
        }
        proj_k(i, n) += std::norm(w[n - 1]) / nsym;
      }
    }
  }
}

// The processes of the image must make this call with the same flags, since lwrite_overlaps
// decides whether the overlaps take part in the gathering at the end.
void projwave(std::string_view filproj, bool lsym, bool lwrite_overlaps, bool lbinary_data) {
  namespace pj = projections;
  namespace kps = kpoint_set;
  namespace kb = kpoint_basis;
  const int out = io_roles.out_unit;
  const bool gamma = control_flags::gamma_only;
  const int natomwfc = band_set::natomwfc, nbnd = band_set::nbnd;
  const int nkstot = kps::nkstot, nks = kps::nks, npwx = kb::npwx, nkb = uspp::nkb;
  const bool ionode = io_roles.image_io;

  if (ionode) {
    edit::writef(out, "(/5x,\"Calling projwave .... \")");
    if (gamma) edit::writef(out, "(5x,\"gamma-point specific algorithms are used\")");
  }
  farray<double, 3> dy1(3, 3, 48), dy2(5, 5, 48), dy3(7, 7, 48);
  dy1.fill(0.0), dy2.fill(0.0), dy3.fill(0.0);
  d_matrix(dy1.view(), dy2.view(), dy3.view());

  int nwfc = 0, lmax_wfc = 0;
  pj::fill_nlmchi(natomwfc, nwfc, lmax_wfc);

  // Checked before allocating because allocate_store assigns a new array and would quietly replace
  // earlier results.
  pj::refuse_allocated(pj::proj.allocated(), "proj");
  pj::refuse_allocated(pj::proj_aux.allocated(), "proj_aux");
  pj::refuse_allocated(pj::ovps_aux.allocated(), "ovps_aux");
  // Sized for nkstot although the loop fills only nks columns: the pools are later merged in
  // place.
  pj::allocate_store(pj::proj, natomwfc, nbnd, std::max(nkstot, 1));
  pj::proj.fill(0.0);
  pj::allocate_store(pj::proj_aux, natomwfc, nbnd, std::max(nkstot, 1));
  pj::proj_aux.fill(0.0);
  if (lwrite_overlaps)
    pj::allocate_store(pj::ovps_aux, natomwfc, natomwfc, std::max(nkstot, 1));
  else
    pj::allocate_store(pj::ovps_aux, 1, 1, 1);
  pj::ovps_aux.fill(0.0);

  // Work arrays, sized once: nothing is allocated inside the k loop.
  farray<cplx, 2> wfcatom(npwx, natomwfc), swfcatom(npwx, natomwfc);
  projwave_work work(natomwfc, nbnd);
  farray<double, 1> gk(npwx);
  auto& evc = wavefunctions_module::evc;
  if (!evc.allocated() || evc.extent(1) < npwx || evc.extent(2) < nbnd)
    evc = farray<cplx, 2>(npwx, nbnd);
  auto& becp = becmod::becp;
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(nkb, natomwfc, becp);

  init_us_1();
  if (interpolation_tables::tab_at.size() > 0) init_at_1();

  for (int ik = 1; ik <= nks; ++ik) {
    const int npw = read_pp_kpoint(
        ik, gk.view(), std::span<cplx>(evc.data(), static_cast<std::size_t>(npwx) * nbnd));

    // The same storage seen with a middle dimension of 1, the number of spin components in a
    // collinear run.
    atomic_wfc(ik, fview<cplx, 3>(wfcatom.data(), fbounds(npwx), fbounds(1), fbounds(natomwfc)));
    // s_psi takes no projector argument: it relies on the products in becp, so vkb for this k
    // point and then becp must be filled before it is called. Without projectors there is nothing
    // to fill.
    if (nkb > 0) {
      init_us_2(npw, kps::igk_k.column(ik), std::span<const double, 3>(&kps::xk(1, ik), 3),
                uspp::vkb.view());
      becmod::calbec(npw, uspp::vkb.view(), wfcatom.view(), becp);
    }
    s_psi(npwx, npw, natomwfc, wfcatom.view(), swfcatom.view());

    project_kpoint(npw, npwx, natomwfc, nbnd, gamma, wfcatom.view(), swfcatom.view(), evc.view(),
                   ik, work);
    if (lwrite_overlaps)
      for (int j = 1; j <= natomwfc; ++j)
        for (int i = 1; i <= natomwfc; ++i) pj::ovps_aux(i, j, ik) = work.overlap(i, j);
    const farray<cplx, 2>& proj0 = work.proj0;
    for (int n = 1; n <= nbnd; ++n)
      for (int i = 1; i <= natomwfc; ++i) pj::proj_aux(i, n, ik) = proj0(i, n);

    // A window on the part of proj for this k point, still zero from the fill above, as
    // symmetrize_projections adds to it.
    fview<double, 2> proj_k(&pj::proj(1, 1, ik), fbounds(natomwfc), fbounds(nbnd));
    if (lsym) {
      symmetrize_projections(nbnd, proj0.view(), symm_base::nsym, symm_base::atom_map.view(),
                             dy1.view(), dy2.view(), dy3.view(), proj_k);
    } else {
      for (int n = 1; n <= nbnd; ++n)
        for (int i = 1; i <= natomwfc; ++i) proj_k(i, n) = std::norm(proj0(i, n));
    }
  }
  becmod::deallocate_bec_type(becp);
  finish_projections(filproj, lwrite_overlaps, lbinary_data, lmax_wfc, true, "projave");
}

void finish_projections(std::string_view filproj, bool lwrite_overlaps, bool lbinary_data,
                        int lmax_wfc, bool numbered_energies, std::string_view routine) {
  namespace pj = projections;
  const int out = io_roles.out_unit;
  const int natomwfc = band_set::natomwfc;
  const bool ionode = io_roles.image_io;
  // The whole k list on the I/O process, which works on it from here on.
  const pj::whole_kpoints whole = pj::recover_projections(lwrite_overlaps);
  // The return stands after the gathering because that step is collective; leaving earlier would
  // keep the other processes out of it.
  if (!ionode) return;
  const farray<double, 2>&wg_full = whole.wg, &xk_full = whole.xk, &wk_full = whole.wk;

  if (!trim_trailing(filproj).empty()) write_projection_text(filproj, xk_full);
  // Written before the two arrays are released just below; proj and the labels are kept for the
  // report.
  write_proj("atomic_proj", lbinary_data, pj::proj_aux, lwrite_overlaps, pj::ovps_aux, xk_full,
             wk_full);
  pj::proj_aux.deallocate();
  pj::ovps_aux.deallocate();

  edit::writef(out, "(/5x,\"Atomic states used for projection\")");
  edit::writef(out, "(5x,\"(read from pseudopotential files):\"/)");
  for (int i = 1; i <= natomwfc; ++i) {
    const auto& lab = pj::nlmchi(i);
    edit::writef(
        out,
        "(5x,\"state #\",i4,\": atom \",i3,\" (\",a3,\"), wfc \",i2,\" (l=\",i1,\" m=\",i2,"
        "\")\")",
        i, lab.atom, fixed_text(ions_base::atm[ions_base::ityp(lab.atom) - 1], 3), lab.wfc, lab.l,
        lab.m);
  }
  // band_set::et covers the whole k list here because recover_projections merged it in place.
  print_band_compositions(xk_full, band_set::et, numbered_energies);
  print_lowdin_charges(lmax_wfc, wg_full, routine, numbered_energies);
}

}  // namespace sorvane
