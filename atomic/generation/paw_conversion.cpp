// From the ultrasoft generation to the PAW dataset (us2paw): partial waves and projectors, the
// multipoles of the all-electron minus pseudo products, smooth augmentation functions of the
// chosen shape, the descreened potentials and the bare coefficients; and back to the ultrasoft
// arrays the tests and writers read (paw2us).
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "atomic/generation/atomic_paw.hpp"
#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "numeric/elements.hpp"
#include "numeric/sph_bes.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "xc/funct.hpp"

namespace sorvane::atomic_paw {

namespace {

using namespace atomic_state;

template <class... A>
void out(std::string_view format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
}

// Values kept for the run: zeta of the Gaussians of "BG", the largest q^2 of "BESSEL".
double bg_zeta = 4.0;
// The start value -1 lies below any squared wave number, so the first one found replaces it.
double bessel_qmax2 = -1.0;

// Tabulates f on points 1 to top and integrates over the same points. Values beyond top are not
// set here, so the two limits must stay equal. nst is handed on unchanged; the callers derive it
// from the powers of r in the integrand.
double integral(const paw_type::paw_t& paw, int top, int nst, auto&& f) {
  farray<double, 1> w(ndmx);
  for (int k = 1; k <= top; ++k) w(k) = f(k);
  return int_0_inf_dr(w.view(), paw.grid, top, nst);
}

// Q^L_ij and Q^L_ji.
void store_pair(paw_type::paw_t& paw, int i, int j, int L, auto&& q) {
  for (int k = 1; k <= paw.grid.mesh; ++k) paw.augfun(k, i, j, L) = paw.augfun(k, j, i, L) = q(k);
}

// Step 12: the smooth augmentation functions of the requested shape.
void pseudize_augfun(paw_type::paw_t& paw, const std::string& shape, int nb) {
  // Needs augmom, irmax and rmatch_augfun to be set already. Apart from PSQ, each shape is built
  // as a function of r that includes the factor r^2, then scaled so that its moment equals the
  // stored augmom.
  const int mesh = paw.grid.mesh, irmax = paw.irmax;
  const double rm = paw.rmatch_augfun;
  const auto& r = paw.grid.r;
  if (shape == "PSQ") {
    // PSQ does not scale a model function: it hands the full products to pseudo_q, which fills
    // augfun. The products are formed again because they carry no L index, unlike the copies in
    // augfun.
    paw.augfun.fill(0.0);
    farray<double, 3> products(ndmx, nwfs_max, nwfs_max);
    for (int i = 1; i <= nb; ++i)
      for (int j = 1; j <= i; ++j)
        for (int k = 1; k <= mesh; ++k) {
          double p = paw.aewfc(k, i) * paw.aewfc(k, j) - paw.pswfc(k, i) * paw.pswfc(k, j);
          if (paw.rel == 2 && k <= irmax) p += paw.aewfc_rel(k, i) * paw.aewfc_rel(k, j);
          products(k, i, j) = products(k, j, i) = p;
        }
    pseudo_q(products.view(), paw.augfun.view());
    return;
  }
  const bool known = shape == "GAUSS" || shape == "BESSEL" || shape == "BG" || shape == "QVAN";
  if (!known)
    errore("atomforge_to_paw",
           "Specified augmentation functions (" + shape + ") not allowed or coded", 1);
  // One pass suffices except for BG, where a change of zeta invalidates the functions already
  // stored for earlier pairs. The pass is then repeated from a cleared augfun, so that the final
  // functions share one zeta.
  for (;;) {
    paw.augfun.fill(0.0);
    bool restart = false;
    for (int i = 1; i <= nb && !restart; ++i)
      for (int j = 1; j <= i && !restart; ++j) {
        const int li = paw.l(i), lj = paw.l(j);
        const bool first = i == 1 && j == 1;
        if (shape == "GAUSS") {
          if (first)
            infomsg("us2paw",
                    "GAUSS augmentation functions are ususally harder than BESSEL; use BESSEL "
                    "instead unless you have discontinuity in local potential");
          // The Gaussian has width rm / 3. Adding its mirror image centred at 2 rm and subtracting
          // twice their common value at rm makes both the bracket and its slope vanish at rm, so
          // the cut to zero there leaves no step.
          const double sigma = 2.0 * (rm / 3.0) * (rm / 3.0);
          farray<double, 1> g(ndmx);
          for (int k = 1; k <= mesh; ++k)
            g(k) = r(k) <= rm ? r(k) * r(k) *
                                    (std::exp(-r(k) * r(k) / sigma) +
                                     std::exp(-(r(k) - 2.0 * rm) * (r(k) - 2.0 * rm) / sigma) -
                                     2.0 * std::exp(-rm * rm / sigma))
                              : 0.0;
          // L advances by one although us2paw computes moments in steps of two. The values in
          // between have a zero moment, so their functions come out as zero.
          for (int L = std::abs(li - lj); L <= li + lj; ++L) {
            const double nrm =
                integral(paw, irmax, L + 2, [&](int k) { return g(k) * std::pow(r(k), L); });
            if (std::abs(nrm) < 1e-8)
              errore("atomforge_to_paw", "norm of augm. func. is too small", 100 * i + j);
            // Dividing by nrm gives a unit moment and multiplying by m sets the wanted one. The
            // small-norm test above protects this division, and its code 100 i + j names the pair:
            // 201 is i = 2, j = 1.
            const double m = paw.augmom(i, j, L);
            store_pair(paw, i, j, L, [&](int k) { return g(k) * m / nrm; });
          }
        } else if (shape == "BESSEL") {
          // The cut-off is the last point inside rm, searched up to irmax; it stays at 1 if no
          // point qualifies. Wave numbers, moments and the final cut use this grid radius instead
          // of rm, so they agree with each other.
          int iraug = 1;
          for (int k = 1; k <= irmax; ++k)
            if (r(k) < rm) iraug = k;
          for (int L = std::abs(li - lj); L <= li + lj; ++L) {
            farray<double, 1> qc(2);
            int iok = 0;
            find_bes_qi(qc.view(), r(iraug), L, 2, iok);
            if (iok != 0) errore("compute_augfun", "problems with find_bes_qi", 1);
            farray<double, 2> jl(ndmx, 2);
            double b[2], m[2];
            for (int n = 1; n <= 2; ++n) {
              sph_bes(irmax, r.view(), qc(n), L, jl.column(n));
              b[n - 1] = jl(iraug, n);
              m[n - 1] = integral(paw, iraug, L + 2,
                                  [&](int k) { return jl(k, n) * std::pow(r(k), L + 2); });
              // The maximum runs over pairs, L values and earlier calls until reset_shape_values
              // clears it.
              bessel_qmax2 = std::max(bessel_qmax2, qc(n) * qc(n));
            }
            // The weights solve a1 b[0] + a2 b[1] = 0, so the sum vanishes at iraug, and a1 m[0] +
            // a2 m[1] = 1, a unit moment. With b = (1, -0.5) and m = (2, 1), d is -2, a1 is 0.25
            // and a2 is 0.5: the value is 0.25 - 0.25 = 0 and the moment 0.5 + 0.5 = 1.
            const double d = b[1] * m[0] - b[0] * m[1];
            const double a1 = b[1] / d, a2 = -b[0] * a1 / b[1];
            const double mom = paw.augmom(i, j, L);
            store_pair(paw, i, j, L, [&](int k) {
              return k <= iraug ? (a1 * jl(k, 1) + a2 * jl(k, 2)) * mom * r(k) * r(k) : 0.0;
            });
          }
        } else if (shape == "BG") {
          if (first)
            infomsg("us2paw",
                    "WARNING: using Bloechl style augmentation functions is not a good idea, as "
                    "analytical overlap are not implemented in tarvel: use BESSEL or GAUSS "
                    "instead.");
          const double a = (bg_zeta / rm) * (bg_zeta / rm);
          // The downward scan ends with the first point beyond rm, or keeps mesh if the grid does
          // not reach that far.
          int ibg = mesh;
          for (int k = mesh; k >= 1; --k)
            if (r(k) > rm) ibg = k;
          farray<double, 1> g(ndmx);
          for (int k = 1; k <= mesh; ++k) g(k) = r(k) * r(k) * std::exp(-a * r(k) * r(k));
          for (int L = std::abs(li - lj); L <= li + lj && !restart; ++L) {
            auto gl = [&](int k) { return g(k) * std::pow(r(k), L); };
            const double nrm = integral(paw, mesh, L + 2, gl);
            if (std::abs(nrm) < 1e-8)
              errore("atomforge_to_paw", "norm of augm. func. is too small", 100 * i + j);
            const double nin = integral(paw, ibg, L + 2, gl);
            // A Gaussian has no sharp end, so the share of its moment beyond ibg must stay within
            // 1e-10. Otherwise zeta grows, for example from 4.0 to 4.0625, which narrows the
            // Gaussian, and the flag unwinds the three loops.
            if (std::abs((nrm - nin) / nrm) > 1e-10) {
              bg_zeta += 0.0625;
              restart = true;
              break;
            }
            const double m = paw.augmom(i, j, L);
            store_pair(paw, i, j, L, [&](int k) { return g(k) * m / nrm; });
          }
        } else {  // QVAN
          if (first)
            infomsg("us2paw",
                    "WARNING: QVAN augmentation function are for testing ONLY: they will not "
                    "work in tarvel!");
          const double nrm =
              integral(paw, irmax, li + lj + 2, [&](int k) { return qfunc(k, i, j); });
          if (std::abs(nrm) < 1e-8)
            errore("atomforge_to_paw", "norm of augm.func. is too small", 100 * i + j);
          // Just the L = 0 function is stored. For li different from lj the L = 0 moment is zero,
          // since the moments start at |li - lj|, and so is the function.
          const double m = paw.augmom(i, j, 0);
          store_pair(paw, i, j, 0, [&](int k) { return qfunc(k, i, j) * m / nrm; });
        }
      }
    if (!restart) break;
  }
  if (shape == "BG")
    out("(5x,a,f12.6)", std::string("Gaussians generated with zeta: "),
        (bg_zeta / rm) * (bg_zeta / rm));
  // The largest q^2 is an energy in Rydberg and serves as the suggested cut-off.
  if (shape == "BESSEL")
    out("(5x, \"Suggested rho cutoff for augmentation:\",f7.2,\" Ry\")", bessel_qmax2);
}

// Writes the local potentials and the pseudo charge to the file named by file_screen, and does
// nothing if that name is blank. us2paw calls it after descreening, so the columns hold the
// descreened potentials.
void write_screen_file(const paw_type::paw_t& paw) {
  if (file_screen.find_first_not_of(' ') == std::string::npos) return;
  const std::string name = std::string(trim_trailing(file_screen));
  int ios = 0;
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "unknown";
    spec.form = "formatted";
    ios = file_units::open(20, spec);
  }
  // The file is opened on one process alone. Its status is broadcast before the check so that the
  // processes reach the same verdict; a zero status lets them go on.
  mp::mp_bcast(ios, io_roles.run_io_rank, mp_world::run_comm);
  errore("descreening", "opening file" + name, std::abs(ios));
  if (!io_roles.run_io) return;
  edit::writef(20, "(a)", std::string("#   n, r(n),       aeloc(n),   psloc(n),   pscharge(n)"));
  for (int n = 1; n <= paw.grid.mesh; ++n)
    edit::writef(20, "(i5,7e12.4)", n, paw.grid.r(n), paw.aeloc(n), paw.psloc(n), paw.pscharge(n));
  file_units::close(20);
}

void print_rows(std::string_view title, fview<const double, 2> m, int nb) {
  out("(/5x,A)", std::string(title));
  for (int i = 1; i <= nb; ++i) {
    std::vector<io::out_item> row;
    for (int j = 1; j <= nb; ++j) row.push_back(io::out(m(i, j)));
    edit::write(io_roles.out_unit, "(6f12.5)", row);
  }
}

}  // namespace

// zeta can only grow and the largest q^2 can only rise during generation, so without this call a
// new dataset would start from the values of the previous one.
void reset_shape_values() {
  bg_zeta = 4.0;
  bessel_qmax2 = -1.0;
}

// Gives the ncn wave numbers for the Bessel shape from a table with one row per l from 0 to 6 and
// two entries per row. Requests outside the table stop through errore, so iok is zero on return.
void find_bes_qi(fview<double, 1> qc, double rmatch, int l, int ncn, int& iok) {
  static constexpr double zeros[7][2] = {{0.0, 4.4934094579614},
                                         {2.0815759780862, 5.9403699890844},
                                         {3.3420936578747, 7.2899322987026},
                                         {4.5140996477983, 8.5837549433127},
                                         {5.6467036213923, 9.8404460168549},
                                         {6.7564563311363, 11.0702068269176},
                                         {7.8510776799611, 12.2793339053177}};
  if (ncn > 2) errore("find_aug_qi", "ncn is too large", 1);
  if (l > 6 || l < 0) errore("find_aug_qi", "l not programmed", 1);
  // The product qc * rmatch equals the table entry, so a smaller radius gives larger wave numbers:
  // for l = 1 and rmatch = 2 the first is 2.0816 / 2 = 1.0408. For l = 0 the first is zero, which
  // makes j0 a constant.
  for (int i = 1; i <= ncn; ++i) qc(i) = zeros[l][i - 1] / rmatch;
  iok = 0;
}

// Prints, for each pair and L, the Hartree potential of the all-electron product minus the pseudo
// product minus the augmentation function. Outside its charge a multipole potential is
// proportional to the moment, so values near zero at large r show that the moments agree.
void check_multipole(const paw_type::paw_t& paw) {
  const int mesh = paw.grid.mesh, nb = paw.nwfc;
  const auto& r = paw.grid.r;
  out("(a,i3)", std::string("check_multipole : lmaxx ="), lmaxx);
  int start = 1;
  // Printing begins at the last point below r = 1 within irmax, or at the first point if there is
  // none.
  for (int k = 1; k <= paw.irmax; ++k)
    if (r(k) < 1.0) start = k;
  for (int i = 1; i <= nb; ++i)
    for (int j = 1; j <= nb; ++j) {
      const int li = paw.l(i), lj = paw.l(j), lmin = std::abs(li - lj), lmx = li + lj;
      farray<double, 2> v(ndmx, fbounds(0, 6));
      for (int L = lmin; L <= lmx; ++L) {
        farray<double, 1> res(ndmx);
        for (int k = 1; k <= mesh; ++k)
          res(k) = paw.aewfc(k, i) * paw.aewfc(k, j) - paw.pswfc(k, i) * paw.pswfc(k, j) -
                   paw.augfun(k, i, j, L);
        radial_grids::hartree(L, li + lj + 2, mesh, paw.grid, res.view(), v.column(L));
      }
      out("(a,2i3,a,2i3)", std::string(" MULTIPOLE OF "), i, li, std::string(":"), j, lj);
      // Every third point is printed, up to 30 points past irmax but not beyond the mesh, to show
      // the outer region where the potential should have died out.
      for (int k = start; k <= std::min(paw.irmax + 30, mesh); k += 3) {
        std::vector<io::out_item> row{io::out(r(k))};
        for (int L = 0; L <= lmx; ++L) row.push_back(io::out(v(k, L)));
        edit::write(io_roles.out_unit, "(10f8.4)", row);
      }
    }
}

// Fills pawset from the arrays of the ultrasoft generation. The order matters: waves and radii
// give the moments, the moments scale the augmentation functions, these enter the charges, the
// charges descreen the potentials, and the finished dataset goes to new_paw_hamiltonian for the
// bare coefficients. vpaw_ref and vloc_ps are taken as screened potentials.
void us2paw(fview<const double, 1> vpaw_ref, fview<const double, 2> kin_diff) {
  paw_type::paw_t& paw = pawset;
  const int nb = nproj, mesh = grid.mesh;
  const std::string shape = std::string(trim_trailing(which_augfun));
  // 1 - 3.
  paw_type::deallocate_pseudo_paw(paw);
  paw_type::nullify_pseudo_paw(paw);
  paw_type::allocate_pseudo_paw(paw, ndmx, nwfs_max, lmaxx);
  radial_grids::radial_grid_copy(grid, paw.grid);
  paw.grid.mesh = mesh;
  {
    // The nuclear charge is rounded to the nearest integer for the lookup. Leading blanks are
    // removed so that a one-letter symbol sits on the left of the two-character field.
    std::string s = atom_name(static_cast<int>(std::lround(zed)));
    const std::size_t f = s.find_first_not_of(' ');
    paw.symbol = fixed_text(f == std::string::npos ? std::string() : s.substr(f), 2);
  }
  paw.zval = zval;
  // 4 - 7.
  double rmax_us = 0.0;
  for (int i = 1; i <= nb; ++i) rmax_us = std::max(rmax_us, rcutus(i));
  // A positive rmatch_augfun is taken as given; zero or a negative value selects the largest
  // rcutus of the channels.
  paw.rmatch_augfun = rmatch_augfun > 0.0 ? rmatch_augfun : rmax_us;
  paw.rel = rel;
  paw.irmax = 0;
  for (int i = 1; i <= nb; ++i) paw.irmax = std::max(paw.irmax, ikk(i));
  // Eight points of margin follow the largest ikk: with ikk of 301 and 305, irmax is 313. It
  // bounds the moment integrals and the region where augmentation functions are kept.
  paw.irmax += 8;
  paw.nwfc = nb;
  paw.lmax = 0;
  for (int i = 1; i <= nb; ++i) {
    paw.ikk(i) = ikk(i);
    paw.l(i) = lls(i);
    paw.oc(i) = ocs(i);
    paw.jj(i) = jjs(i);
    paw.rcutus(i) = rcutus(i);
    paw.els(i) = els(i);
    paw.enl(i) = enls(i);
    paw.lmax = std::max(paw.lmax, lls(i));
    for (int k = 1; k <= mesh; ++k) {
      paw.aewfc(k, i) = psi_gen(k, i);
      paw.aewfc_rel(k, i) = psi_gen_small(k, i);
      paw.pswfc(k, i) = phi_ps(k, i);
      paw.proj(k, i) = beta_ps(k, i);
    }
  }
  // 8 - 10. Multipoles.
  paw.augfun.fill(0.0);
  paw.augmom.fill(0.0);
  out("(//,4x,a)", std::string("multipoles (all-electron charge) - (pseudo charge)"));
  out("(7x,2a,\":\",2a,2x,6a)", std::string(" ns"), std::string(" l1"), std::string("ns1"),
      std::string(" l2"), std::string("  l=0   "), std::string("  l=1   "), std::string("  l=2   "),
      std::string("  l=3   "), std::string("  l=4   "), std::string("  l=5  "));
  const auto& r = paw.grid.r;
  for (int i = 1; i <= nb; ++i)
    for (int j = 1; j <= i; ++j) {
      const int li = paw.l(i), lj = paw.l(j);
      // Parity and the triangle rule leave |li - lj| to li + lj in steps of two: two p waves give
      // L = 0 and 2, an s and a p wave give L = 1.
      for (int L = std::abs(li - lj); L <= li + lj; L += 2) {
        for (int k = 1; k <= mesh; ++k) {
          double p = paw.aewfc(k, i) * paw.aewfc(k, j) - paw.pswfc(k, i) * paw.pswfc(k, j);
          if (rel == 2 && k <= paw.irmax) p += paw.aewfc_rel(k, i) * paw.aewfc_rel(k, j);
          // The product does not depend on L, so the same values are stored for each L. With shape
          // AE they remain as the augmentation functions; the other shapes use them just for the
          // moments and then replace them.
          paw.augfun(k, i, j, L) = paw.augfun(k, j, i, L) = p;
        }
        // Each wave starts as r^(l+1), so the integrand starts as r^(L + li + lj + 2), the power
        // passed on.
        paw.augmom(i, j, L) = paw.augmom(j, i, L) =
            integral(paw, paw.irmax, L + li + lj + 2,
                     [&](int k) { return paw.augfun(k, i, j, L) * std::pow(r(k), L); });
      }
      // The items point at their values, which must outlive the row: the colon is a literal.
      std::vector<io::out_item> row{io::out(i), io::out(li), io::out(":"), io::out(j), io::out(lj)};
      // The row starts at L = 0 to fit the column headings; moments ruled out above print as the
      // zeros set at the start.
      for (int L = 0; L <= li + lj; ++L) row.push_back(io::out(paw.augmom(i, j, L)));
      edit::write(io_roles.out_unit, "(7x,2i3,a,2i3,10f8.4)", row);
    }
  // 11, 12.
  if (shape != "AE") {
    out("(5x,3a,f12.6)", std::string("Required augmentation: "), shape, std::string("   radius:"),
        paw.rmatch_augfun);
    // The moments must be complete before this call, which clears augfun and rebuilds it.
    pseudize_augfun(paw, shape, nb);
  }
  // 13.
  for (int L = 0; L <= 2 * paw.lmax; ++L)
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= nb; ++i)
        for (int k = paw.irmax + 1; k <= mesh; ++k) paw.augfun(k, i, j, L) = 0.0;

  // 14.
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i) paw.kdiff(i, j) = kin_diff(i, j);
  paw.nlcc = nlcc;
  paw.psccharge.fill(0.0);
  for (int k = 1; k <= mesh; ++k) {
    // Without a nonlinear core correction the pseudo core charge stays zero, while the
    // all-electron core charge is stored in both cases.
    if (nlcc) paw.psccharge(k) = rho_core_paw(k);
    paw.aeccharge(k) = rhoc(k);
    // These two entries are still screened; both are replaced once the charges are known.
    paw.psloc(k) = vloc_ps(k);
    paw.aeloc(k) = vpaw_ref(k);
  }

  // 15. The charges of the generation configuration.
  farray<int, 1> spin(nwfs_max);
  // One spin component is used, so the charges and potentials are read from column 1.
  spin.fill(1);
  farray<double, 3> projsum(nwfs_max, nwfs_max, 2);
  farray<double, 2> charge(ndmx, 2), charge1(ndmx, 2), charge1ps(ndmx, 2);
  compute_charges(projsum.view(), charge.view(), charge1.view(), charge1ps.view(), paw, nb,
                  paw.l.view(), paw.jj.view(), 1, spin.view(), paw.oc.view(), paw.pswfc.view(), 0);
  for (int k = 1; k <= mesh; ++k) paw.pscharge(k) = charge(k, 1);

  // 16. Descreening.
  farray<double, 2> v(ndmx, 2);
  farray<double, 1> none;
  double energy = 0.0;
  compute_onecenter_energy(energy, v.view(), paw, charge.view(), nlcc, paw.psccharge.view(), 1,
                           mesh, none.view(), none.view());
  // The potential of the valence and pseudo core charge is subtracted now, because the next call
  // writes into the same v.
  for (int k = 1; k <= mesh; ++k) paw.psloc(k) = vloc_ps(k) - v(k, 1);
  // The all-electron side pairs charge1 with the full core charge. The flag is true here instead
  // of nlcc because that core belongs to the all-electron potential regardless of the core
  // correction.
  compute_onecenter_energy(energy, v.view(), paw, charge1.view(), true, paw.aeccharge.view(), 1,
                           mesh, none.view(), none.view());
  for (int k = 1; k <= mesh; ++k) paw.aeloc(k) = vpaw_ref(k) - v(k, 1);

  // 17, 18.
  write_screen_file(paw);
  // The long name of the current functional's indices (blank when it has none).
  std::string longname, shortname;
  funct::dft_name(funct::get_iexch(), funct::get_icorr(), funct::get_igcx(), funct::get_igcc(),
                  funct::get_inlc(), funct::get_meta(), longname, shortname);
  paw.dft = longname;

  // 19, 20.
  farray<double, 2> vs(ndmx, 2), dion(nwfs_max, nwfs_max), e(5, 3);
  farray<double, 3> dscr(nwfs_max, nwfs_max, 2);
  double etot_paw = 0.0;
  // Runs after descreening because it receives paw with the final local potentials. It returns the
  // screened coefficients in dscr and the bare ones in dion, which are then copied into the
  // dataset.
  new_paw_hamiltonian(vs.view(), dscr.view(), etot_paw, paw, nb, paw.l.view(), paw.jj.view(), 1,
                      spin.view(), paw.oc.view(), paw.pswfc.view(), paw.enl.view(), e.view(),
                      dion.view());
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i) paw.dion(i, j) = dion(i, j);
  out("(/5x,A,f12.6,A)", std::string("Estimated PAW energy ="), etot_paw, std::string(" Ryd"));
  print_rows("The PAW screened D coefficients", dscr.column(1), nb);
  print_rows("The PAW descreened D coefficients (US)", dion.view(), nb);
}

// Overwrites the shared ultrasoft arrays with the contents of pawset, up to its mesh and number of
// waves. phi_ps and psi_gen are left as they were.
void paw2us() {
  const paw_type::paw_t& paw = pawset;
  const int nb = paw.nwfc, mesh = paw.grid.mesh;
  zval = paw.zval;
  radial_grids::radial_grid_copy(paw.grid, grid);
  grid.mesh = mesh;
  nproj = nb;
  for (int i = 1; i <= nb; ++i) {
    lls(i) = paw.l(i);
    jjs(i) = paw.jj(i);
    els(i) = paw.els(i);
    rcutus(i) = paw.rcutus(i);
    ikk(i) = paw.ikk(i);
    for (int k = 1; k <= mesh; ++k) {
      beta_ps(k, i) = paw.proj(k, i);
      psi_gen_small(k, i) = paw.aewfc_rel(k, i);
    }
    for (int j = 1; j <= nb; ++j) {
      // The overlap charge is the L = 0 moment, which couples waves of equal l; other pairs are
      // set to zero explicitly.
      qq(i, j) = paw.l(i) == paw.l(j) ? paw.augmom(i, j, 0) : 0.0;
      // The ultrasoft array has no L index, so it receives the L = 0 part alone.
      for (int k = 1; k <= mesh; ++k) qfunc(k, i, j) = paw.augfun(k, i, j, 0);
      bmat(i, j) = paw.dion(i, j);
    }
  }
  for (int k = 1; k <= mesh; ++k) {
    // From here on vloc_ps holds the descreened potential, whereas us2paw reads it as screened; a
    // second conversion needs the screened one restored first.
    vloc_ps(k) = paw.psloc(k);
    rho_ps(k, 1) = paw.pscharge(k);
  }
  pseudotype = 3;
  // A blank name (a functional without a long name) is no name: the current functional stays.
  const std::string name = std::string(trim_trailing(paw.dft));
  // The functional is set anew just when the stored name differs from the current one.
  if (!name.empty() && name != trim_trailing(funct::get_dft_name())) funct::set_dft_from_name(name);
}

}  // namespace sorvane::atomic_paw
