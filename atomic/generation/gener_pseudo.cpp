// The generation driver: from the converged all-electron atom to the pseudo-wavefunctions,
// chi functions, B matrix and projectors of every channel, then the descreened local potential
// and the files of the generation.
#include <cmath>
#include <string>
#include <vector>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/allelectron/all_electron.hpp"
#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/generation/atomic_paw.hpp"
#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/radial/radial_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "numeric/matrix_inversion.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;

// Carries each channel from its all-electron function through a pseudo-wavefunction and its chi
// function to projectors, and in the ultrasoft case to augmentation charges. gener_pseudo() runs
// the stages in a fixed order over shared arrays: local potential and core first, then cutoff
// indices, reference functions, pseudization, the B matrix and its inverse. The last stage is
// either descreening() or the conversion to a PAW dataset, after which the files are written.
// vloc_ps stays screened until that last stage, and the matrices and chi functions depend on this.
template <class... A>
void out(std::string_view format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
}

void print_matrix(std::string_view title, const farray<double, 2>& m) {
  out(title);
  for (int i = 1; i <= nproj; ++i) {
    std::vector<io::out_item> row;
    for (int j = 1; j <= nproj; ++j) row.push_back(io::out(m(i, j)));
    edit::write(io_roles.out_unit, "(6f12.5)", row);
  }
}

// Integral up to index top of the product of two columns, starting as r^nst.
double overlap(fview<const double, 1> a, fview<const double, 1> b, int top, int nst) {
  farray<double, 1> w(ndmx);
  for (int n = 1; n <= top; ++n) w(n) = a(n) * b(n);
  return int_0_inf_dr(w.view(), grid, top, nst);
}

// The last index below radius rr, made odd.
int odd_index_below(double rr) {
  // An even index is raised by one, so 200 becomes 201 and the point returned may no longer lie
  // below rr. A radius below the whole grid gives 1.
  int k = 0;
  for (int n = 1; n <= grid.mesh; ++n)
    if (grid.r(n) < rr) k = n;
  return k % 2 == 0 ? k + 1 : k;
}

}  // namespace

// Gives the radial function of a channel with no bound state, integrated at the fixed energy e
// with the equation that rel selects. Such a function may grow without limit and has no norm over
// the whole grid, so it is scaled by its part up to ik_in, which must therefore be a valid index
// of at least 1.
void set_psi_in(int ik_in, int l, double j, double e, fview<double, 1> wfc,
                fview<double, 1> wfc_small) {
  const int mesh = grid.mesh;
  for (int n = 1; n <= ndmx; ++n) wfc_small(n) = 0.0;
  if (rel == 0) {
    intref(l, e, mesh, grid, vpot.column(1), -2.0 * zed, wfc);
  } else if (rel == 1) {
    int nin = mesh, nstop = 0;
    double en = e;
    lschps(3, zed, 1e-10, grid, nin, 0, l, en, vpot.column(1), wfc, nstop);
  } else {
    farray<double, 2> w(ndmx, 2);
    dir_outward(ndmx, mesh, l, j, e, grid.dx, w.view(), grid.r.view(), grid.rab.view(),
                vpot.column(1));
    for (int n = 1; n <= ndmx; ++n) wfc(n) = w(n, 1), wfc_small(n) = w(n, 2);
  }
  double s = 0.0;
  for (int n = 1; n <= ik_in; ++n) s += grid.dx * grid.r(n) * wfc(n) * wfc(n);
  // The integral of wfc^2 up to ik_in becomes 0.25: with s = 4 the scale is 0.25, and 4 * 0.0625 =
  // 0.25.
  const double scale = 0.5 / std::sqrt(s);
  for (int n = 1; n <= mesh; ++n) {
    wfc(n) *= scale;
    if (rel == 2) wfc_small(n) *= scale;
  }
  // A growing solution is cut to zero from the first point above 1e9 so that later products cannot
  // overflow; the region up to ik_in is left alone.
  for (int n = ik_in + 1; n <= mesh; ++n)
    if (std::abs(wfc(n)) > 1e9) {
      for (int k = n; k <= mesh; ++k) {
        wfc(k) = 0.0;
        if (rel == 2) wfc_small(k) = 0.0;
      }
      break;
    }
}

void gener_pseudo() {
  const int mesh = grid.mesh;
  // 1, 2.
  if (lpaw)
    out("(/,5x,21('-'),' Generating PAW atomic setup ',20('-'),/)");
  else if (pseudotype == 1 || pseudotype == 2)
    out("(/,5x,21('-'),' Generating NC pseudopotential ',21('-'),/)");
  else if (pseudotype == 3)
    out("(/,5x,21('-'),' Generating US pseudopotential ',21('-'),/)");
  else
    errore("gener_pseudo", "pseudotype not programmed", 1);
  if (pseudotype == 1 && rel == 2) errore("gener_pseudo", "not programmed", 2);
  if (lpaw && pseudotype != 3)
    errore("gener_pseudo", "please start from a US for generating a PAW dataset", pseudotype);

  // 3, 4.
  psi_gen.fill(0.0);
  phi_ps.fill(0.0);
  // The local potential comes first, since vpaw_ref and the chi functions are built on it.
  pseudovloc();
  farray<double, 1> vpaw_ref(ndmx);
  if (lpaw) {
    // The PAW reference is the all-electron potential or, with lnc2paw, the local pseudopotential,
    // which then plays that part.
    for (int n = 1; n <= mesh; ++n) vpaw_ref(n) = lnc2paw ? vloc_ps(n) : vpot(n, 1);
    set_rho_core();
  } else if (nlcc) {
    set_rho_core();
  }

  // 5, 6, 7, 8.
  for (int n = 1; n <= nwfs; ++n)
    if (enls(n) == 0.0) enls(n) = enl(ae_state(n));
  ik.fill(0);
  ikus.fill(0);
  const int ikloc = odd_index_below(rcloc);
  for (int i = 1; i <= nproj; ++i) {
    ik(i) = odd_index_below(rcut(i));
    ikus(i) = odd_index_below(rcutus(i));
    if (ik(i) > mesh) errore("gener_pseudo", "ik is wrong ", i);
    if (ikus(i) + 10 > mesh) errore("gener_pseudo", "ikus is wrong ", i);
    if (ikloc + 5 > mesh) errore("gener_pseudo", "ikloc is wrong ", i);
    // ikk bounds the region where chi and the projectors are used, so it must pass both the
    // channel radius and the local one. With ikus = 301 and ikloc = 281, type 3 gives max(311,
    // 286) = 311.
    ikk(i) = pseudotype == 3 ? std::max(ikus(i) + 10, ikloc + 5) : std::max(ik(i) + 10, ikloc + 5);
    if (ikk(i) > mesh) errore("gener_pseudo", "ikk is wrong ", i);
  }
  // Channels of one l share the largest ikk, so that their mutual integrals run over the same
  // range in either order.
  for (int i = 1; i <= nproj; ++i)
    for (int j = 1; j <= nproj; ++j)
      if (lls(j) == lls(i)) ikk(i) = std::max(ikk(i), ikk(j));
  int irc = 0;
  for (int i = 1; i <= nproj; ++i) irc = std::max(irc, ikk(i));
  // irc lies beyond every ikk and is odd; it bounds the integrals of the small components.
  irc += 8;
  if (irc % 2 == 0) ++irc;
  if (irc > mesh) errore("gener_pseudo", "irc is too large", 1);
  if (rel == 2) out("(/,5x,'Fully relativistic calculation: |psi|^2')");

  // 10, 11. The all-electron functions of the channels.
  for (int i = 1; i <= nproj; ++i) {
    const int nst = 2 * (lls(i) + 1);
    // A channel with no bound state keeps the partial norm set by set_psi_in(); the full
    // normalization below would not apply to it.
    if (new_state(i)) {
      set_psi_in(ikus(i), lls(i), jjs(i), enls(i), psi_gen.column(i), psi_gen_small.column(i));
      continue;
    }
    for (int n = 1; n <= ndmx; ++n) psi_gen(n, i) = psi(n, 1, ae_state(i));
    const double nl = overlap(psi_gen.column(i), psi_gen.column(i), mesh, nst);
    double normalizer = std::sqrt(nl);
    if (rel == 2) {
      for (int n = 1; n <= ndmx; ++n) psi_gen_small(n, i) = psi(n, 2, ae_state(i));
      const double ns = overlap(psi_gen_small.column(i), psi_gen_small.column(i), irc, nst);
      out("(/,5x,'Wfc ',a2,' LC norm =',f12.8,' SC norm =',f12.8,' missing',f12.8)", els(i), nl, ns,
          1.0 - (nl + ns));
      // Both components are divided by the same number, so that together they carry the norm and
      // their ratio stays that of the Dirac solution.
      normalizer = std::sqrt(nl + ns);
      for (int n = 1; n <= ndmx; ++n) psi_gen_small(n, i) /= normalizer;
      if (lpaw) {
        const double x = (enls(i) - vpaw_ref(ikus(i))) * psi_gen(ikus(i), i) * psi_gen(ikus(i), i);
        const double c = cau_fact;
        out("(5x,'Speed at rcutus ',f10.3,' a.u.,  v/c =',f10.6,',  (v/c)^2 =',f12.8)",
            std::sqrt(std::abs(x)), std::sqrt(std::abs(x) / (c * c)), x / (c * c));
      }
    }
    for (int n = 1; n <= ndmx; ++n) psi_gen(n, i) /= normalizer;
  }
  write_wfcfile(file_wfcaegen, psi_gen.view(), els.view(), nwfs);

  // 12. Pseudization of each channel.
  ecutwfc_est = ecutrho_est = 0.0;
  farray<double, 1> xc(8), psi_in(ndmx);
  const bool psq = which_augfun == "PSQ";
  // Fills phi_ps for channel i from psi_in and leaves the coefficients in xc. The chi step of the
  // same channel reads xc, so no other pseudization may come between the two.
  auto pseudize_nc = [&](int i, bool update_cut) {
    if (tm) {
      compute_phi_tm(lls(i), ik(i), psi_in.view(), phi_ps.column(i), 1, xc.view(), enls(i), els(i));
    } else {
      // A negative determinant leaves the coefficients as they were: no function to go on with.
      xc.fill(0.0);
      compute_phi(lls(i), ik(i), psi_in.view(), phi_ps.column(i), xc.view(), 1,
                  new_state(i) ? 1.0 : ocs(i), enls(i), els(i));
      if (xc(1) == 0.0 && xc(2) == 0.0 && xc(3) == 0.0)
        errore("gener_pseudo",
               "no norm-conserving pseudo-wavefunction of " + els(i) + " at this rcut", i);
      // The charge cutoff is four times the one for wavefunctions: xc(6) = 4 gives 128 here and 32
      // for ecutwfc_est below.
      if (update_cut) ecutrho_est = std::max(ecutrho_est, 8.0 * xc(6) * xc(6));
    }
  };
  // For each channel phi_nc becomes the function whose norm the augmentation has to restore, and
  // phi_ps the smooth one. Equal radii ik and ikus mean a norm-conserving channel, where the two
  // coincide unless a PAW run keeps the all-electron function in phi_nc.
  for (int i = 1; i <= nproj; ++i) {
    for (int n = 1; n <= ndmx; ++n) psi_in(n) = psi_gen(n, i);
    if (!lpaw) {
      // With PSQ the all-electron function itself is the reference, and pseudo_q() later smooths
      // the augmentation charge formed from it.
      if (psq && ik(i) != ikus(i)) {
        for (int n = 1; n <= ndmx; ++n) phi_nc(n, i) = psi_in(n);
      } else {
        pseudize_nc(i, true);
        for (int n = 1; n <= ndmx; ++n) phi_nc(n, i) = phi_ps(n, i);
      }
    } else if (!lnc2paw) {
      for (int n = 1; n <= ndmx; ++n) phi_nc(n, i) = psi_in(n);
      // A channel with rcut = rcutus gets no ultrasoft function below: it is pseudized by the
      // norm-conserving scheme, so that it has a pseudo partial wave joining the all-electron
      // one at its radius.
      if (ik(i) == ikus(i)) pseudize_nc(i, true);
    } else {
      // With lnc2paw the norm-conserving function replaces the all-electron one in psi_gen. psi_in
      // still holds the original, so the second pseudization below starts from the same input as
      // the first.
      pseudize_nc(i, false);
      for (int n = 1; n <= mesh; ++n) psi_gen(n, i) = phi_ps(n, i);
      if (psq && ik(i) != ikus(i)) {
        for (int n = 1; n <= ndmx; ++n) phi_nc(n, i) = psi_in(n);
      } else {
        pseudize_nc(i, true);
        for (int n = 1; n <= ndmx; ++n) phi_nc(n, i) = phi_ps(n, i);
      }
    }
    // In every branch above, a channel with equal radii ends with pseudize_nc(), so phi_ps and xc
    // belong to this channel here.
    if (ik(i) == ikus(i)) {
      if (tm) {
        compute_chi_tm(lls(i), ik(i), ikk(i), phi_ps.column(i), chi_ps.column(i), xc.view(),
                       enls(i));
      } else {
        ecutwfc_est = std::max(ecutwfc_est, 2.0 * xc(6) * xc(6));
        compute_chi(lls(i), ikk(i), phi_ps.column(i), chi_ps.column(i), xc.view(), enls(i), false);
      }
    } else {
      // The ultrasoft function is made from phi_nc and refills xc, whose fifth entry then sets the
      // cutoff estimate instead of the sixth.
      compute_phius(lls(i), ikus(i), phi_nc.column(i), phi_ps.column(i), xc.view(), 1, els(i));
      ecutwfc_est = std::max(ecutwfc_est, 2.0 * xc(5) * xc(5));
      compute_chi(lls(i), ikk(i), phi_ps.column(i), chi_ps.column(i), xc.view(), enls(i), true);
    }
  }

  // 13 - 17. B matrix and projectors.
  bmat.fill(0.0);
  // bmat(i, j) is the overlap of phi_i with chi_j, and pairs of different l or j stay at zero. The
  // matrix is therefore blocked by channel, and so is its inverse.
  for (int i = 1; i <= nproj; ++i)
    for (int j = 1; j <= nproj; ++j)
      if (lls(i) == lls(j) && std::abs(jjs(i) - jjs(j)) < 1e-7)
        bmat(i, j) = overlap(phi_ps.column(i), chi_ps.column(j), ikk(j), 2 * (lls(i) + 1));
  const int np1 = std::max(nproj, 1);
  farray<double, 2> b(np1, np1), binv(np1, np1);
  if (pseudotype == 1) {
    vsemilocal.fill(0.0);
    // The semilocal potential is a pointwise ratio, which requires phi_ps to have no zero up to
    // ikk.
    for (int i = 1; i <= nproj; ++i)
      for (int n = 1; n <= ikk(i); ++n) vsemilocal(n, lls(i), 1) = chi_ps(n, i) / phi_ps(n, i);
  } else if (pseudotype == 2) {
    // The two halves are averaged: 1.02 and 0.98 both become 1.00. Each pair is handled once,
    // because j stays below i.
    for (int i = 1; i <= nproj; ++i)
      for (int j = 1; j < i; ++j) bmat(i, j) = bmat(j, i) = 0.5 * (bmat(i, j) + bmat(j, i));
  }
  // The inversion works on a copy, since bmat itself is still needed as the D coefficients.
  for (int i = 1; i <= nproj; ++i)
    for (int j = 1; j <= nproj; ++j) b(i, j) = bmat(i, j);
  print_matrix("(/5x,' The bmat matrix')", bmat);
  if (nproj >= 1) {
    // With beta_i = sum_j chi_j binv(j, i), the overlap of phi_k with beta_i is 1 for k = i and 0
    // otherwise. For a lone channel with bmat = 4 this is simply beta = chi / 4.
    matrix_inversion::invmat_r(nproj, b.view(), binv.view());
    beta_ps.fill(0.0);
    for (int i = 1; i <= nproj; ++i)
      for (int j = 1; j <= nproj; ++j)
        for (int n = 1; n <= mesh; ++n) beta_ps(n, i) += chi_ps(n, j) * binv(j, i);
  }
  // Norm-conserving types leave the overlap matrix at zero; only the next block fills it.
  qq.fill(0.0);

  // 18. Augmentation charges of ultrasoft channels.
  if (pseudotype == 3) {
    for (int i = 1; i <= nproj; ++i)
      for (int j = 1; j <= i; ++j) {
        const int ikl = std::max(ikk(i), ikk(j));
        farray<double, 1> g(ndmx);
        for (int n = 1; n <= ikl; ++n) {
          // This is the charge the smooth pair lacks. The small components join it only with PSQ,
          // where phi_nc may be the large all-electron component alone.
          g(n) = phi_nc(n, i) * phi_nc(n, j) - phi_ps(n, i) * phi_ps(n, j);
          if (psq && rel == 2) g(n) += psi_gen_small(n, i) * psi_gen_small(n, j);
        }
        for (int n = 1; n <= mesh; ++n) qfunc(n, i, j) = n <= ikl ? g(n) : 0.0;
        // qfunc is stored for pairs of different l as well, but only equal l and j give a nonzero
        // overlap integral.
        if (lls(i) == lls(j) && std::abs(jjs(i) - jjs(j)) < 1e-8)
          qq(i, j) = int_0_inf_dr(g.view(), grid, ikl, 2 * (lls(i) + 1));
        // Each element takes the energy of its column. With energies -1.0 and -0.5 and qq = 0.2,
        // bmat(2, 1) gains -0.2 and bmat(1, 2) gains -0.1; the test on j != i keeps the diagonal
        // from being counted twice.
        bmat(i, j) += enls(j) * qq(i, j);
        if (j != i) {
          for (int n = 1; n <= mesh; ++n) qfunc(n, j, i) = qfunc(n, i, j);
          qq(j, i) = qq(i, j);
          bmat(j, i) += enls(i) * qq(i, j);
        }
      }
    print_matrix("(/5x,' The bmat + epsilon qq matrix')", bmat);
    print_matrix("(/5x,' The qq matrix')", qq);
  }

  // 19 - 21.
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= nwfs_max; ++i)
      for (int j = 1; j <= nwfs_max; ++j) dcoef(i, j, s) = bmat(i, j);
  // dcoef has just copied the screened bmat. descreening() changes bmat afterwards, so the copy
  // has to come first.
  if (!lpaw) {
    if (psq) {
      // The array is allocated on first need and reused by later generations.
      if (qfunc_ps.size() == 0)
        qfunc_ps = farray<double, 4>(ndmx, nwfs_max, nwfs_max, fbounds(0, 6));
      pseudo_q(qfunc.view(), qfunc_ps.view());
    }
    descreening();
  } else {
    if (lnc2paw) out("(/5x,'WARNING: __PAW_FROM_NC__')");
    // Kinetic-energy differences <phi|T|phi> - <phi~|T|phi~> of the pairs of one l and j.
    farray<double, 2> kin_diff(nwfs_max, nwfs_max);
    for (int i = 1; i <= nproj; ++i)
      for (int j = 1; j <= i; ++j) {
        if (lls(i) != lls(j) || jjs(i) != jjs(j)) continue;
        const int ikl = std::max(ikk(i), ikk(j)), nst = 2 * (lls(i) + 1);
        farray<double, 1> w(ndmx);
        // The kinetic energy needs no derivatives: the radial equation gives T psi = (e - V) psi.
        for (int n = 1; n <= ikl; ++n)
          w(n) = (enls(j) - vpaw_ref(n)) * psi_gen(n, i) * psi_gen(n, j);
        double ae = int_0_inf_dr(w.view(), grid, ikl, nst);
        if (rel == 2) {
          for (int n = 1; n <= irc; ++n)
            w(n) = (enls(j) - vpaw_ref(n)) * psi_gen_small(n, i) * psi_gen_small(n, j);
          ae += int_0_inf_dr(w.view(), grid, irc, nst);
        }
        // For the pseudo function chi = (e - vloc - T) phi, so (e - vloc) phi - chi is again T
        // phi. vloc_ps must still be screened for this to hold.
        for (int n = 1; n <= ikl; ++n)
          w(n) = ((enls(j) - vloc_ps(n)) * phi_ps(n, j) - chi_ps(n, j)) * phi_ps(n, i);
        const double ps = int_0_inf_dr(w.view(), grid, ikl, nst);
        kin_diff(i, j) = kin_diff(j, i) = ae - ps;
      }
    // us2paw() builds the dataset from the arrays filled above and paw2us() writes it back into
    // them, so the files below show the converted data.
    atomic_paw::us2paw(vpaw_ref.view(), kin_diff.view());
    atomic_paw::paw2us();
  }

  // 22, 23.
  write_wfcfile(file_beta, beta_ps.view(), els.view(), nproj);
  write_wfcfile_ft(file_beta, beta_ps.view(), nproj);
  write_wfcfile(file_chi, chi_ps.view(), els.view(), nproj);
  write_wfcfile_ft(file_chi, chi_ps.view(), nproj);
  if (file_qvan.find_first_not_of(' ') != std::string::npos) {
    const std::string base = file_qvan.substr(0, file_qvan.find_last_not_of(' ') + 1);
    // Channel i gets its own file with i functions, which suffices because Q is symmetric: a base
    // name q gives q3 for the third channel, with three columns.
    for (int i = 1; i <= nproj; ++i)
      write_wfcfile(base + int_to_char(i), qfunc.column(i), els.view(), i);
  }
  write_wfcfile(file_wfcncgen, phi_nc.view(), els.view(), nwfs);
  write_wfcfile_ft(file_wfcncgen, phi_nc.view(), nwfs);
  write_wfcfile(file_wfcusgen, phi_ps.view(), els.view(), nwfs);
  write_wfcfile_ft(file_wfcusgen, phi_ps.view(), nwfs);
  out("(/,5x,19('-'),' End of pseudopotential generation ',19('-'),/)");
}

}  // namespace sorvane
