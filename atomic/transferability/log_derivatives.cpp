// Energy scans of the radial solutions at a fixed radius: the all-electron logarithmic
// derivative `lderiv`, the pseudo one `lderivps` and the partial-wave expansion error
// `partial_wave_expansion`, each written as one line per energy by write_efun.
#include <cmath>
#include <string>
#include <vector>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/allelectron/all_electron.hpp"
#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/radial/radial_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

using namespace atomic_state;

namespace {

// The grid point just inside radius: the first i >= 2 with r(i) > radius, less one. The
// integration to ik + 5 must stay on the grid, and so must the seven-point stencil around ik
// where one is taken, so a radius closer than five points to the end of the grid, or (with
// the stencil) below r(4), is refused too.
int matching_point(double radius, std::string_view routine, const std::string& message,
                   bool stencil = true) {
  const auto& r = grid.r;
  const int mesh = grid.mesh;
  int found = 0;
  for (int i = 2; i <= mesh; ++i)
    if (r(i) > radius) {
      found = i;
      break;
    }
  if (mesh < 1 || found == 0) errore(routine, message, 1);
  const int ik = found - 1;
  if ((stencil && ik < 4) || ik + 5 > mesh)
    errore(routine, message + " (the radius leaves no seven points around it on the grid)", 1);
  return ik;
}

// The energies of a scan; npte is the truncated count of steps plus one (0 or less: none).
std::vector<double> scan_energies() {
  npte = static_cast<int>((emaxld - eminld) / deld) + 1;
  std::vector<double> e(static_cast<std::size_t>(std::max(npte, 0)) + 1, 0.0);
  for (int k = 1; k <= npte; ++k) e[k] = eminld + (k - 1) * deld;
  return e;
}

// l and j of channel c: l = c - 1 without spin-orbit; with rel = 2 the channels run s1/2,
// p1/2, p3/2, d3/2, d5/2, ...
void channel_lj(int c, int& l, double& j) {
  if (rel < 2) {
    l = c - 1;
    j = 0.0;
  } else {
    l = c / 2;
    j = (c % 2 == 1) ? l + 0.5 : l - 0.5;
  }
}

// The file of one spin channel: the name itself, or with "up" / "dw" appended for nspin = 2.
std::string spin_file(const std::string& name, int is) {
  if (nspin == 1) return name;
  return std::string(trim_trailing(name)) + (is == 1 ? "up" : "dw");
}

void write_scan(const std::string& name, const farray<double, 2>& dat,
                const std::vector<double>& energies) {
  farray<double, 1> e(std::max(npte, 1));
  for (int k = 1; k <= npte; ++k) e(k) = energies[k];
  write_efun(name, dat.view(), e.view(), std::max(npte, 0), nld);
}

// The projector count and the potential of one channel of the pseudo-atom: vtot_ps, plus the
// semilocal potential of l (and j) for a semilocal pseudopotential, which then has no projectors.
int pseudo_channel_potential(int is, int l, double j, fview<double, 1> v) {
  const int mesh = grid.mesh;
  for (int i = 1; i <= mesh; ++i) v(i) = vtot_ps(i, is);
  if (pseudotype != 1) return nproj;
  // Channels above the semilocal set (l > 3) feel the local potential alone.
  if (l > 3) return 0;
  int k = 1;
  if (rel == 2 && l > 0 && std::abs(j - l - 0.5) < 0.001) k = 2;
  for (int i = 1; i <= mesh; ++i) v(i) += vsemilocal(i, l, k);
  return 0;
}

// The outward pseudo solution u = y sqrt(r) of channel l, j at energy e up to nstop.
void pseudo_solution(int l, double j, double e, fview<const double, 1> v, fview<const double, 1> b,
                     int nbeta, int is, int nstop, fview<double, 1> f, fview<double, 1> y) {
  const int mesh = grid.mesh;
  const double dx2_12 = grid.dx * grid.dx / 12.0;
  for (int i = 1; i <= ndmx; ++i) y(i) = 0.0;
  start_scheq(l, e, b, grid, 0.0, y);
  for (int i = 1; i <= mesh; ++i)
    f(i) = 1.0 - dx2_12 * ((v(i) - e) * grid.r2(i) + (l + 0.5) * (l + 0.5));
  integrate_outward(l, j, e, mesh, ndmx, grid, f, b, y, beta_ps.view(), dcoef.column(is), qq.view(),
                    nbeta, nwfs_max, lls.view(), jjs.view(), ikk.view(), nstop);
}

int projector_end(int ik) {
  int nstop = ik + 5;
  for (int b = 1; b <= nproj; ++b) nstop = std::max(nstop, ikk(b));
  return std::min(nstop, grid.mesh);
}

}  // namespace

void lderiv() {
  if (nld == 0 || blank(file_logder)) return;
  if (nld > nwfs_max) errore("lderiv", "nld is too large", 1);
  const int ik = matching_point(rlderiv, "lderiv", "wrong rlderiv?");
  const auto& r = grid.r;
  edit::writef(io_roles.out_unit, "(5x,'Computing logarithmic derivative in',f10.5)",
               (r(ik) + r(ik + 1)) * 0.5);
  const std::vector<double> energies = scan_energies();
  farray<double, 2> dlchi(std::max(npte, 1), nld);
  farray<double, 1> u(ndmx), f7(7);
  farray<double, 2> w(ndmx, 2);
  for (int is = 1; is <= nspin; ++is) {
    for (int c = 1; c <= nld; ++c) {
      int l = 0;
      double j = 0.0;
      channel_lj(c, l, j);
      for (int k = 1; k <= npte; ++k) {
        double e = energies[k];
        u.fill(0.0);
        if (rel == 0) {
          intref(l, e, ik + 5, grid, vpot.column(is), -2.0 * zed, u.view());
        } else if (rel == 1) {
          int nin = ik + 5, nst = 0;
          lschps(3, zed, 1e-10, grid, nin, 0, l, e, vpot.column(is), u.view(), nst);
        } else {
          dir_outward(ndmx, ik + 5, l, j, e, grid.dx, w.view(), r.view(), grid.rab.view(),
                      vpot.column(is));
          for (int i = 1; i <= ik + 5; ++i) u(i) = w(i, 1);
        }
        for (int m = 1; m <= 7; ++m) f7(m) = u(ik - 4 + m);
        dlchi(k, c) = compute_log(f7.view(), r(ik), grid.dx);
      }
    }
    write_scan(spin_file(file_logder, is), dlchi, energies);
  }
}

void lderivps() {
  if (nld == 0 || blank(file_logderps)) return;
  if (nld > nwfs_max) errore("lderivps", "nld is too large", 1);
  const int ik = matching_point(rlderiv, "lderivps", "wrong rlderiv?");
  const auto& r = grid.r;
  edit::writef(io_roles.out_unit, "(5x,'Computing logarithmic derivative in',f10.5)",
               (r(ik) + r(ik + 1)) * 0.5);
  const std::vector<double> energies = scan_energies();
  const int nstop = projector_end(ik);
  farray<double, 2> dlchi(std::max(npte, 1), nld);
  farray<double, 1> v(ndmx), f(ndmx), y(ndmx), b(4), f7(7);
  for (int is = 1; is <= nspin; ++is) {
    for (int c = 1; c <= nld; ++c) {
      int l = 0;
      double j = 0.0;
      channel_lj(c, l, j);
      const int nbeta = pseudo_channel_potential(is, l, j, v.view());
      radial_grids::series(v.view(), r.view(), grid.r2.view(), b.view());
      for (int k = 1; k <= npte; ++k) {
        pseudo_solution(l, j, energies[k], v.view(), b.view(), nbeta, is, nstop, f.view(),
                        y.view());
        for (int m = 1; m <= 7; ++m) f7(m) = y(ik - 4 + m) * grid.sqr(ik - 4 + m);
        dlchi(k, c) = compute_log(f7.view(), r(ik), grid.dx);
      }
    }
    write_scan(spin_file(file_logderps, is), dlchi, energies);
  }
}

void partial_wave_expansion() {
  if (nld == 0 || blank(file_pwe)) return;
  if (nld > nwfs_max) errore("partial_wave_expansion", "nld is too large", 1);
  const int ik = matching_point(rpwe, "partial_wave_expansion", "wrong rpwe?", false);
  const auto& r = grid.r;
  edit::writef(io_roles.out_unit, "(5x,'Computing the partial wave expansion ')");
  const std::vector<double> energies = scan_energies();
  const int nstop = projector_end(ik);
  int R = std::min(ik, nstop);
  if (R % 2 == 0) ++R;
  farray<double, 2> pwe(std::max(npte, 1), nld);
  farray<double, 1> v(ndmx), f(ndmx), y(ndmx), b(4), w(ndmx), work(ndmx);
  for (int is = 1; is <= nspin; ++is) {
    for (int c = 1; c <= nld; ++c) {
      int l = 0;
      double j = 0.0;
      channel_lj(c, l, j);
      const int nst = 2 * (l + 1);
      const int nbeta = pseudo_channel_potential(is, l, j, v.view());
      radial_grids::series(v.view(), r.view(), grid.r2.view(), b.view());
      for (int k = 1; k <= npte; ++k) {
        pseudo_solution(l, j, energies[k], v.view(), b.view(), nbeta, is, nstop, f.view(),
                        y.view());
        for (int i = 1; i <= nstop; ++i) y(i) *= grid.sqr(i);
        w.fill(0.0);
        bool any = false;
        for (int p = 1; p <= nproj; ++p) {
          if (lls(p) != l || jjs(p) != j) continue;
          any = true;
          if (std::max(rcutus(p), rcloc) < r(R) && k == 1)
            edit::writef(io_roles.out_unit,
                         "(5x,\"R is outside the sphere for l=\",i5,\" j=\",f5.2)", l, j);
          work.fill(0.0);
          for (int i = 1; i <= ikk(p); ++i) work(i) = beta_ps(i, p) * y(i);
          const double pb = int_0_inf_dr(work.view(), grid, ikk(p), nst);
          for (int i = 1; i <= R; ++i) w(i) += phi_ps(i, p) * pb;
        }
        if (nproj < 1 || !any) {
          for (int kk = 1; kk <= npte; ++kk) pwe(kk, c) = 0.0;
          edit::writef(io_roles.out_unit, "(7x,a,i3)", std::string("no projector for channel: "),
                       l);
          break;
        }
        work.fill(0.0);
        for (int i = 1; i <= R; ++i) work(i) = y(i) * y(i);
        const double norm = int_0_inf_dr(work.view(), grid, R, nst);
        for (int i = 1; i <= R; ++i) work(i) = (w(i) - y(i)) * (w(i) - y(i));
        const double dev = int_0_inf_dr(work.view(), grid, R, nst);
        pwe(k, c) = dev / norm;
      }
    }
    for (int k = 1; k <= npte; ++k)
      for (int c = 1; c <= nld; ++c) pwe(k, c) *= 100.0;
    write_scan(spin_file(file_pwe, is), pwe, energies);
  }
}

}  // namespace sorvane
