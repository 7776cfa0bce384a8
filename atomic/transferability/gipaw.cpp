// The GIPAW reconstruction data of a pseudo-atom: the all-electron and pseudo orbitals at the
// reference energies of the first test configuration (`calculate_gipaw_orbitals`) and the
// reconstruction file with one block of functions per test state (`write_paw_recon`).
#include <cmath>
#include <string>
#include <vector>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/radial/radial_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

using namespace atomic_state;

namespace {

// The last grid point with r below radius; 10 when there is none.
int last_point_below(double radius) {
  int last = 0;
  for (int i = 1; i <= grid.mesh; ++i)
    if (grid.r(i) < radius) last = i;
  // The 0 that marks an empty search is replaced by 10, so the result can serve as a grid index in
  // either case.
  return last == 0 ? 10 : last;
}

// The thresholds are compared in their single-precision values.
const double energy_given = static_cast<double>(1e-8f);
// Widening 1e-5f gives about 9.9999997e-06 rather than 1e-5, so a pseudo value between the two
// still passes the matching test below.
const double smallest_match = static_cast<double>(1e-5f);

bool verbose() { return trim_trailing(verbosity) == "high"; }

void banner(const std::string& label) {
  edit::writef(io_roles.out_unit, "( /, 5X, 3A )", std::string("========================= "),
               std::string(trim_trailing(label)), std::string(" ========================="));
}

}  // namespace

// Works in two passes that must keep their order. The first integrates the all-electron orbitals
// outward and stores them in gipaw_ae_wfc by all-electron state; the second integrates the pseudo
// orbitals, stores them in gipaw_ps_wfc by test state and scales them to the results of the first.
// It reads vtot_ps, dcoef and enl_test, so run_pseudo calls it after the final solution of the
// pseudo-atom and before write_paw_recon.
void calculate_gipaw_orbitals() {
  constexpr std::string_view routine = "calculate_gipaw_orbitals";
  const int mesh = grid.mesh;
  const auto& r = grid.r;
  const int out = io_roles.out_unit;
  if (verbose())
    edit::writef(out, "( 3A )", std::string("     ------------------------"),
                 std::string(" (GI)PAW reconstruction "), std::string("-------------------------"));
  if (nld > nwfs_max) errore(routine, "nld is too large", 1);
  const double vz = -2.0 * zed;
  const int inorm = last_point_below(1.5);
  const int ntest = nwfts(1);
  farray<double, 1> u(ndmx);
  farray<double, 2> w(ndmx, 2);

  // All-electron orbitals, scaled to a largest magnitude of 1 inside 1.5 bohr.
  for (int is = 1; is <= nspin; ++is)
    for (int n = 1; n <= ntest; ++n) {
      const int lam = llts(n, 1);
      // At an energy that is not an eigenvalue the outward solution grows without bound, so it is
      // followed to 15 bohr and set to zero beyond.
      const int ik = last_point_below(15.0);
      // The loop runs to the end, so the last state with a matching label wins; 0 stays as the
      // mark for no match.
      int m = 0;
      for (int s = 1; s <= nwf; ++s)
        if (el(s) == elts(n, 1)) m = s;
      if (m == 0)
        errore(routine,
               "no all-electron state has the label " + std::string(trim_trailing(elts(n, 1))) +
                   " of the first test configuration",
               n);
      // A reference energy of magnitude up to about 1e-8 counts as not given: an entry of 0.0
      // selects the eigenvalue enl(m), while -0.5 is used as it stands.
      double e = std::abs(enerts(n, 1)) > energy_given ? enerts(n, 1) : enl(m);
      if (verbose()) {
        banner(el(m));
        listio::writel(out, std::string("     AE: e(ref), l, n_idx "), e, lam, m);
      }
      u.fill(0.0);
      // Each level of relativity has its own integrator, and all of them leave their result in u;
      // the Dirac branch solves for two components and keeps the first.
      if (rel == 1) {
        int nin = ik, nstop = 0;
        lschps(3, zed, 1e-10, grid, nin, 1, lam, e, vpot.column(is), u.view(), nstop);
      } else if (rel == 0) {
        intref(lam, e, ik, grid, vpot.column(is), vz, u.view());
      } else {
        dir_outward(ndmx, ik, lam, jjts(n, 1), e, grid.dx, w.view(), r.view(), grid.rab.view(),
                    vpot.column(is));
        for (int i = 1; i <= ik; ++i) u(i) = w(i, 1);
      }
      for (int i = 1; i <= mesh; ++i) gipaw_ae_wfc(i, m) = i <= ik ? u(i) : 0.0;
      // The maximum is searched up to inorm but divides the whole orbital, so values farther out
      // may exceed 1. With a largest magnitude of 0.8 every point is divided by 0.8 and the sign
      // is kept; an orbital that is zero there is left alone to avoid dividing by zero.
      double big = 0.0;
      for (int i = 1; i <= inorm; ++i) big = std::max(big, std::abs(gipaw_ae_wfc(i, m)));
      if (big > 0.0)
        for (int i = 1; i <= mesh; ++i) gipaw_ae_wfc(i, m) /= big;
    }

  // Pseudo orbitals, scaled to the all-electron ones at the matching radius of their channel.
  farray<double, 1> v(ndmx), f(ndmx), y(ndmx), b(4), vreg(4), work(ndmx);
  const double dx2_12 = grid.dx * grid.dx / 12.0;
  for (int is = 1; is <= nspin; ++is) {
    if (rel >= 2) errore(routine, "not implemented for rel >= 2", rel);
    for (int n = 1; n <= ntest; ++n) {
      const int lam = llts(n, 1);
      for (int i = 1; i <= mesh; ++i) v(i) = vtot_ps(i, is);
      // A semilocal pseudopotential adds its channel term here and then runs with nbeta = 0, since
      // it has no projectors. Channels above l = 3 have no such term and keep vtot_ps alone.
      if (pseudotype == 1 && lam <= 3)
        for (int i = 1; i <= mesh; ++i) v(i) += vsemilocal(i, lam, 1);
      const int nbeta = pseudotype == 1 ? 0 : nproj;
      // Splits v into vz/r and a smooth remainder, whose expansion in powers of r goes into b and
      // feeds the series start below.
      for (int i = 1; i <= 4; ++i) vreg(i) = v(i) - vz / r(i);
      radial_grids::series(vreg.view(), r.view(), grid.r2.view(), b.view());
      const double e = std::abs(enerts(n, 1)) > energy_given ? enerts(n, 1) : enl_test(n);
      if (n > nwf_test)
        errore(routine,
               "the configuration under test has fewer states than the first test "
               "configuration, whose orbitals are reconstructed",
               n);
      // The label leads from test state n to its place k in the first configuration. That k
      // selects both the slot of gipaw_ps_wfc and, through ae_state_test(k), the all-electron
      // orbital used for scaling.
      const std::string& label = el(ae_state_test(n));
      int k = 0;
      for (int s = 1; s <= ntest; ++s)
        if (elts(s, 1) == label) k = s;
      if (k == 0 || k > nwf_test)
        errore(routine,
               "state " + std::string(trim_trailing(label)) +
                   " is not in the first test configuration",
               n);
      const int ma = ae_state_test(k);
      if (verbose()) {
        banner(elts(n, 1));
        listio::writel(out, std::string("     PS: e(ref), e(eig), n_idx "), e, enl_test(n), k);
      }
      // The matching radius: that of the generation state of the same label, else of the same
      // l, else where the all-electron orbital peaks inside 5 bohr.
      double rc = -1.0;
      // A negative rc means not found yet. Neither loop stops at a hit, so among several
      // generation states that match, the last one sets the radius.
      for (int j = 1; j <= nwfs; ++j)
        if (els(j) == label) rc = rcutus(j);
      if (rc < 0.0)
        for (int j = 1; j <= nwfs; ++j)
          if (lls(j) == lam) rc = rcutus(j);
      if (rc < 0.0) {
        // If the orbital is zero throughout this range rc stays at -1, and last_point_below then
        // returns its fallback of 10.
        double big = 0.0;
        for (int i = 1; i <= mesh && r(i) < 5.0; ++i)
          if (std::abs(gipaw_ae_wfc(i, ma)) > big) {
            big = std::abs(gipaw_ae_wfc(i, ma));
            rc = r(i);
          }
        if (rc > 5.0) rc = 5.0;
      }
      const int ikrc = last_point_below(rc);
      int ik = last_point_below(15.0);
      if (verbose()) listio::writel(out, std::string("     r(cut): "), rc, ikrc, ik);
      ik = last_point_below(15.0);

      // The series start of the Coulomb-like origin, then Numerov with the projectors.
      const double c1 = vz / (2.0 * lam + 2.0);
      const double c2 = (vz * c1 + b(1) - e) / (4.0 * lam + 6.0);
      const double c3 = (vz * c2 + (b(1) - e) * c1 + b(2)) / (6.0 * lam + 12.0);
      const double c4 = (vz * c3 + (b(1) - e) * c2 + b(2) * c1 + b(3)) / (8.0 * lam + 20.0);
      y.fill(0.0);
      // Numerov's recursion needs two known points to start from. Dividing by sqrt(r) turns u into
      // the function y that obeys an equation without first derivative on the logarithmic grid.
      for (int i = 1; i <= 2; ++i) {
        const double x = r(i);
        y(i) = std::pow(x, lam + 1) *
               (1.0 + c1 * x + c2 * x * x + c3 * x * x * x + c4 * x * x * x * x) / grid.sqr(i);
      }
      // The Numerov factor for the uniform step dx in ln r; the change of variable turns l(l+1)
      // into (l + 1/2)^2.
      for (int i = 1; i <= mesh; ++i)
        f(i) = 1.0 - dx2_12 * ((v(i) - e) * grid.r2(i) + (lam + 0.5) * (lam + 0.5));
      integrate_outward(lam, 0.0, e, mesh, ndmx, grid, f.view(), b.view(), y.view(), beta_ps.view(),
                        dcoef.column(1), qq.view(), nbeta, nwfs_max, lls.view(), jjs.view(),
                        ikk.view(), ik);
      for (int i = 1; i <= mesh; ++i) gipaw_ps_wfc(i, k) = i <= ik ? y(i) * grid.sqr(i) : 0.0;

      // The scale factor divides by this value, so a pseudo orbital with a node close to the
      // matching point stops the run.
      if (std::abs(gipaw_ps_wfc(ikrc, k)) < smallest_match) {
        listio::writel(out, std::string("     Warning: "), gipaw_ps_wfc(ikrc, k), n);
        errore(routine, "safer to stop here...", ikrc);
      }
      // The factor carries the sign as well as the size: 0.6 over 0.2 gives 3, and -0.6 over 0.2
      // gives -3, which flips the pseudo orbital.
      const double scale = gipaw_ae_wfc(ikrc, ma) / gipaw_ps_wfc(ikrc, k);
      for (int i = 1; i <= mesh; ++i) gipaw_ps_wfc(i, k) *= scale;
      if (verbose()) {
        // The orbital is already scaled here, so the first ratio prints as 1 up to rounding; the
        // one five points farther out shows how well the two orbitals agree past the matching
        // point.
        listio::writel(out, std::string("     SCALE: "),
                       gipaw_ae_wfc(ikrc, ma) / gipaw_ps_wfc(ikrc, k), r(ikrc), scale);
        listio::writel(out, std::string("     SCALE: "),
                       gipaw_ae_wfc(ikrc + 5, ma) / gipaw_ps_wfc(ikrc + 5, k), r(ikrc + 5));
        // Near the origin u behaves as r^(l+1), so its square starts as r^(2l+2), for instance r^4
        // for l = 1.
        const int nst = 2 * (lam + 1);
        work.fill(0.0);
        for (int i = 1; i <= ikrc; ++i) work(i) = gipaw_ae_wfc(i, ma) * gipaw_ae_wfc(i, ma);
        const double nae = int_0_inf_dr(work.view(), grid, ikrc, nst);
        for (int i = 1; i <= ikrc; ++i) work(i) = gipaw_ps_wfc(i, k) * gipaw_ps_wfc(i, k);
        const double nps = int_0_inf_dr(work.view(), grid, ikrc, nst);
        edit::writef(out, "(A,3F12.8)", std::string("     NORM: "), nae, nps);
      }
    }
  }
  if (verbose())
    edit::writef(out, "( 3A )", std::string("     ---------------------"),
                 std::string(" End of (GI)PAW reconstruction "),
                 std::string("---------------------"));
}

// Every rank must call this, because the open status is broadcast; the ranks without run I/O
// return right after it.
void write_paw_recon() {
  constexpr int unit = 51;
  const int mesh = grid.mesh;
  const auto& r = grid.r;
  int ios = 0;
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = std::string(trim_trailing(file_recon));
    spec.status = "unknown";
    spec.form = "formatted";
    ios = file_units::open(unit, spec);
  }
  // Sharing the status before the check makes all ranks stop together on a failed open. A status
  // of 0 passes through errore.
  mp::mp_bcast(ios, io_roles.run_io_rank, mp_world::run_comm);
  errore("write_result", "opening 51", std::abs(ios));
  if (!io_roles.run_io) return;

  // The same condition under which run_pseudo calls calculate_gipaw_orbitals, so the gipaw arrays
  // are read when they have been filled; otherwise psi and phi_test are written.
  const bool gipaw = lgipaw_reconstruction && !use_paw_as_gipaw;
  // The sign of the value of largest magnitude inside 4 bohr; start when there is none.
  auto sign_of = [&](const std::vector<double>& fn, double start) {
    double big = 0.0, s = start;
    for (int i = 1; i <= mesh; ++i)
      if (r(i) < 4.0 && std::abs(fn[i]) > big) {
        big = std::abs(fn[i]);
        s = fn[i] < 0.0 ? -1.0 : 1.0;
      }
    return s;
  };
  auto write_values = [&](const std::vector<double>& fn, double s) {
    std::vector<io::out_item> items;
    std::vector<double> scaled(static_cast<std::size_t>(mesh));
    for (int i = 1; i <= mesh; ++i) scaled[i - 1] = s * fn[i];
    for (const double& x : scaled) items.push_back(io::out(x));
    // Four values go on a line, so a mesh of 10 points gives lines of 4, 4 and 2.
    edit::write(unit, "(1p4e19.11)", items);
  };
  auto tag = [&](const char* t) { listio::writel(unit, std::string(t)); };

  tag("<PP_PAW>");
  listio::writel(unit, nwf_test);
  tag("</PP_PAW>");
  std::vector<double> fa(static_cast<std::size_t>(mesh) + 1), fp(fa.size());
  // Blocks are written from the last test state to the first. Index 0 of fa and fp is unused, to
  // keep the grid numbering from 1.
  for (int n = nwf_test; n >= 1; --n) {
    // The all-electron partner of test state n is ae_state_test(n), wherever it stands in the
    // all-electron configuration.
    const int m = ae_state_test(n);
    for (int i = 1; i <= mesh; ++i) {
      fa[i] = gipaw ? gipaw_ae_wfc(i, m) : psi(i, 1, m);
      fp[i] = gipaw ? gipaw_ps_wfc(i, n) : phi_test(i, n);
    }
    tag("<PP_REC>");
    tag("<PP_kkbeta>");
    listio::writel(unit, mesh);
    tag("</PP_kkbeta>");
    tag("<PP_L>");
    listio::writel(unit, ll_test(n));
    tag("</PP_L>");
    const double sa = sign_of(fa, 1.0);
    tag("<PP_REC_AE>");
    write_values(fa, sa);
    tag("</PP_REC_AE>");
    // Each function is turned so that its largest value inside 4 bohr is positive; a pseudo
    // function that is zero there takes the sign of its partner.
    const double sp = sign_of(fp, sa);
    tag("<PP_REC_PS>");
    write_values(fp, sp);
    tag("</PP_REC_PS>");
    tag("</PP_REC>");
  }
  file_units::close(unit);
}

}  // namespace sorvane
