// The uniform field of the Wannier picture and the density output in G space
// (efield_calc.hpp).
#include "md/efield/efield_calc.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_grids.hpp"
#include "md/wannier/wannier_localisation.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::efcalc {

namespace {

namespace wb = wannier_base;
using cplx_ef = std::complex<double>;
constexpr int enthalpy_unit = 28;  // "fort.28"
constexpr int density_unit = 29;   // the G-space files, open only while written

// The first index of a selects the vector, the second its Cartesian component, so that c.a[k] can
// be passed as one vector.
struct cell_vectors {
  double a[3][3];     // a_k in bohr
  double ainv[3][3];  // fractional coordinates from Cartesian bohr
};

cell_vectors cell() {
  cell_vectors c;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      // The columns of cell_base::at are the cell vectors in units of alat; the factor turns them
      // into bohr.
      c.a[k][i] = cell_base::at(i + 1, k + 1) * cell_base::alat;
      c.ainv[k][i] = cell_base::ainv(k + 1, i + 1);
    }
  return c;
}

void minimum_image(const cell_vectors& c, const double r[3], double out[3]) {
  pbc(r, c.a[0], c.a[1], c.a[2], c.ainv, out);
}

}  // namespace

// The weight runs from 0 to 1 with w(0.5) = 0.5: there t^5 is 1/32 and the bracket is 16. Its
// derivative is 630 t^4 (1 - t)^4, so the field starts and ends its ramp without a jump in its
// first four derivatives. The clamp holds it at 0 or 1 outside the interval.
double switch_weight(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double t5 = t * t * t * t * t;
  return t5 * (126.0 - 420.0 * t + 540.0 * t * t - 315.0 * t * t * t + 70.0 * t * t * t * t);
}

void ef_field_update(int nfi) {
  const auto& o = wb::options;
  if (!o.wf_efield) {
    // Clearing the field matters because the other routines read these shared values, which would
    // otherwise keep their last setting.
    efx = efy = efz = 0.0;
    return;
  }
  // Tuning takes precedence over the switch-on and over the constant field.
  if (field_tuning.on) {
    efx = field_tuning.field[0];
    efy = field_tuning.field[1];
    // The test on sw_len also guards the division below. With sw_len = 1000, step 500 has weight
    // 0.5 and lies halfway between E0 and E1; step 1000 takes the last branch, which equals the
    // weight 1, so the ramp joins on smoothly.
    efz = field_tuning.field[2];
  } else if (o.wf_switch && o.sw_len > 0 && nfi < o.sw_len) {
    const double w = switch_weight(static_cast<double>(nfi) / o.sw_len);
    efx = o.efx0 + w * (o.efx1 - o.efx0);
    efy = o.efy0 + w * (o.efy1 - o.efy0);
    efz = o.efz0 + w * (o.efz1 - o.efz0);
  } else {
    efx = o.efx1;
    efy = o.efy1;
    efz = o.efz1;
  }
}

void ef_potential(int nfi, fview<const std::complex<double>, 2> c,
                  fview<std::complex<double>, 2> force) {
  // Comes before the return so that the field is also reset to zero when the option is off.
  ef_field_update(nfi);
  if (!wb::options.wf_efield) return;
  const auto& d = fft_base::dffts;
  const int ngw = gvecw::ngw, n = electrons_base::nbsp;
  if (d.use_tg && d.ntg > 1) errore("ef_potential", "task groups are not supported", 1);
  if (mp_bands::nbgrp > 1) errore("ef_potential", "the states must be in one band group", 1);
  if (wb::xdist.size() < static_cast<std::size_t>(std::max(d.nnr, 1)))
    errore("ef_potential", "the grid coordinates (grid_map) are missing", 1);
  const auto& wfc = wannier_module::wfc;
  if (wfc.extent(1) < 3 || wfc.extent(2) < n)
    errore("ef_potential", "the Wannier centres of the states are missing", 1);
  if (c.extent(2) < n || force.extent(2) < n || c.extent(1) < ngw || force.extent(1) < ngw)
    errore("ef_potential", "the states and forces must hold every band", 1);
  start_clock("ef_potential");
  const cell_vectors cv = cell();
  const auto& nls = gvecs::nls;
  const auto& nlsm = gvecs::nlsm;
  const cplx_ef I(0.0, 1.0);
  std::vector<cplx_ef> psi(static_cast<std::size_t>(std::max(d.nnr, 1)));
  // Two real states per transform: V_i psi_i in the real part, V_i+1 psi_i+1 in the imaginary.
  for (int i = 1; i <= n; i += 2) {
    // With an odd number of states the last one travels alone, with a zero partner and zero
    // occupation in the imaginary part.
    const bool pair = i < n;
    // The buffer still holds the previous pair's product, and the loop below sets only the points
    // of the wave-function sphere, so the rest must be cleared.
    std::fill(psi.begin(), psi.end(), cplx_ef(0.0));
    for (int g = 1; g <= ngw; ++g) {
      const cplx_ef b = pair ? c(g, i + 1) : cplx_ef(0.0);
      // Both states are real in space, so the coefficient at -G is conj(c_i) + i conj(c_i+1). The
      // -G point is written first: where both maps name the same point, as for G = 0, the direct
      // value is the one that remains.
      psi[nlsm(g) - 1] = std::conj(c(g, i)) + I * std::conj(b);
      psi[nls(g) - 1] = c(g, i) + I * b;
    }
    invfft_x("Wave", psi, d);
    double ca[3], cb[3];
    for (int k = 0; k < 3; ++k) {
      ca[k] = wfc(k + 1, i);
      cb[k] = pair ? wfc(k + 1, i + 1) : 0.0;
    }
    for (int r = 1; r <= d.nnr; ++r) {
      const double s[3] = {wb::xdist(r), wb::ydist(r), wb::zdist(r)};
      double pos[3], da[3], db[3], ma[3], mb[3];
      // xdist, ydist and zdist serve as multiples of the three cell vectors, which makes pos
      // Cartesian in bohr.
      for (int k = 0; k < 3; ++k)
        pos[k] = s[0] * cv.a[0][k] + s[1] * cv.a[1][k] + s[2] * cv.a[2][k];
      for (int k = 0; k < 3; ++k) {
        da[k] = pos[k] - ca[k];
        db[k] = pos[k] - cb[k];
      }
      // The displacement is folded back into the cell around each state's own centre, so the
      // potential is zero at the centre and its jump lies far from it.
      minimum_image(cv, da, ma);
      minimum_image(cv, db, mb);
      const double va = efx * ma[0] + efy * ma[1] + efz * ma[2];
      const double vb = pair ? efx * mb[0] + efy * mb[1] + efz * mb[2] : 0.0;
      // Scaling the real and imaginary parts separately applies a different potential to each
      // state without mixing them.
      psi[r - 1] = cplx_ef(va * psi[r - 1].real(), vb * psi[r - 1].imag());
    }
    fwfft_x("Wave", psi, d);
    const double fa = electrons_base::f(i), fb = pair ? electrons_base::f(i + 1) : 0.0;
    for (int g = 1; g <= ngw; ++g) {
      // Separates the two states through the symmetry of real functions. If their coefficients are
      // A = 1 + 2i and B = 3 + 4i, the grid holds -3 + 5i at G and 5 + i at -G; then fp = 2 + 6i
      // and fm = -8 + 4i, and the two expressions below return A and B.
      const cplx_ef fp = psi[nls(g) - 1] + psi[nlsm(g) - 1];
      const cplx_ef fm = psi[nls(g) - 1] - psi[nlsm(g) - 1];
      force(g, i) -= fa * 0.5 * cplx_ef(fp.real(), fm.imag());
      if (pair) force(g, i + 1) -= fb * 0.5 * cplx_ef(fp.imag(), -fm.real());
    }
  }
  stop_clock("ef_potential");
}

// ef_potential reads all three arrays, so they must be filled again before it can be used.
void deallocate_efcalc() {
  wb::xdist.deallocate();
  wb::ydist.deallocate();
  wb::zdist.deallocate();
}

void least_square(int n, std::span<const double> x, std::span<const double> y, double& slope,
                  double& intercept) {
  if (n < 2 || x.size() < static_cast<std::size_t>(n) || y.size() < static_cast<std::size_t>(n))
    errore("least_square", "two points or more are needed", 1);
  double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
  for (int i = 0; i < n; ++i) {
    sx += x[i];
    sy += y[i];
    sxy += x[i] * y[i];
    sxx += x[i] * x[i];
  }
  // Equals n times the sum of squared distances of x from its mean, so it vanishes only for equal
  // abscissae. The test is written as a negation so that a NaN is caught too.
  const double den = n * sxx - sx * sx;
  if (!(std::abs(den) > 0.0)) errore("least_square", "the abscissae are all equal", 1);
  // For the points (0, 1), (1, 3), (2, 5) the sums are sx = 3, sy = 9, sxy = 13, sxx = 5; den is
  // 6, the slope (39 - 27) / 6 = 2 and the intercept 3 - 2 = 1.
  slope = (n * sxy - sx * sy) / den;
  intercept = sy / n - slope * sx / n;
}

// Adds to what fion already holds and uses the field as last set, so ef_field_update for the step
// has to come first.
void ef_force(fview<double, 2> fion) {
  if (!wb::options.wf_efield) return;
  int atom = 0;
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      // The running number advances through the species in order, which is how the columns of fion
      // must be arranged.
      ++atom;
      const double zv = ions_base::zv[is - 1];
      fion(1, atom) += zv * efx;
      fion(2, atom) += zv * efy;
      fion(3, atom) += zv * efz;
    }
}

void ef_enthalpy(double& enthal, fview<const double, 2> tau0) {
  if (!wb::options.wf_efield) {
    enthalpy_electronic = enthalpy_ionic = 0.0;
    return;
  }
  // The images are rebuilt from the cell vectors in units of alat: both dipoles are in alat.
  cell_vectors c = cell();
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) c.a[k][i] = cell_base::at(i + 1, k + 1);
  double del[3] = {0, 0, 0}, dion[3] = {0, 0, 0}, r[3], m[3];
  const auto& wfc = wannier_module::wfc;
  // Bounds the loop by the columns wfc really has, so states without a stored centre are left out
  // of the dipole.
  const int n = std::min<int>(electrons_base::nbsp, static_cast<int>(wfc.extent(2)));
  for (int i = 1; i <= n; ++i) {
    for (int k = 0; k < 3; ++k) r[k] = wfc(k + 1, i);
    // The position itself is folded, so each centre counts with its image nearest the origin; the
    // ions below are treated alike.
    minimum_image(c, r, m);
    for (int k = 0; k < 3; ++k) del[k] += electrons_base::f(i) * m[k];
  }
  int atom = 0;
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++atom;
      for (int k = 0; k < 3; ++k) r[k] = tau0(k + 1, atom);
      minimum_image(c, r, m);
      for (int k = 0; k < 3; ++k) dion[k] += ions_base::zv[is - 1] * m[k];
    }
  enthalpy_electronic = efx * del[0] + efy * del[1] + efz * del[2];
  enthalpy_ionic = efx * dion[0] + efy * dion[1] + efz * dion[2];
  if (io_roles.image_io) {
    // The file is opened, replacing an old one, only at the first call that finds the unit
    // unconnected; later calls add one line each.
    if (!file_units::is_connected(enthalpy_unit))
      file_units::open(enthalpy_unit, {.status = "replace"});
    // The ionic term is written with its minus sign, so the last two columns add up to the change
    // made to enthal.
    edit::writef(enthalpy_unit, "(f12.9,1x,f12.9,1x,f12.9,1x,f20.15,1x,f20.15)", efx, efy, efz,
                 enthalpy_electronic, -enthalpy_ionic);
  }
  enthal += enthalpy_electronic - enthalpy_ionic;
}

void clear_nbeg(int& nbeg) {
  const auto& o = wb::options;
  if (!(o.wf_efield && o.wf_switch)) return;
  const int out = io_roles.out_unit;
  edit::writef(out, "(/,5X,\"!----------------------------------!\")");
  edit::writef(out, "(  5X,\"!                                  !\")");
  edit::writef(out, "(  5X,\"! ADIABATIC SWITCHING OF THE FIELD !\")");
  edit::writef(out, "(  5X,\"!                                  !\")");
  edit::writef(out, "(  5X,\"!----------------------------------!\",/)");
  nbeg = 0;
}

// Every process of the band group must call this, because the density is gathered collectively
// before the run ends.
void write_charge_and_exit(fview<const std::complex<double>, 2> rhog) {
  if (!wb::options.writev) return;
  write_rho_g(rhog);
  wannier_localisation::finish_run();
}

void write_rho_g(fview<const std::complex<double>, 2> rhog) {
  MPI_Comm comm = mp_bands::bgrp_comm;
  int np = 1, me = 0;
  MPI_Comm_size(comm, &np);
  MPI_Comm_rank(comm, &me);
  const int ngm = gvect::ngm;
  if (rhog.extent(1) < ngm) errore(" write_rho_g ", " density shorter than the G vectors ", 1);
  std::vector<int> counts(np), displs(np);
  MPI_Allgather(&ngm, 1, MPI_INT, counts.data(), 1, MPI_INT, comm);
  int ntot = 0;
  // Running sums give each process its offset: counts of 3, 5 and 2 yield offsets 0, 3 and 8 and a
  // total of 10.
  for (int p = 0; p < np; ++p) displs[p] = ntot, ntot += counts[p];
  const bool root = me == 0;
  // G vectors (three reals each) and one spin's density (two reals each).
  std::vector<double> gl(3 * std::size_t(std::max(ngm, 1))), ga(root ? 3 * std::size_t(ntot) : 1);
  for (int ig = 1; ig <= ngm; ++ig)
    for (int k = 1; k <= 3; ++k) gl[3 * (ig - 1) + k - 1] = gvect::g(k, ig);
  std::vector<int> c3(np), d3(np);
  // The G vectors travel as plain doubles, so their counts and offsets are three times those of
  // the density.
  for (int p = 0; p < np; ++p) c3[p] = 3 * counts[p], d3[p] = 3 * displs[p];
  MPI_Barrier(comm);
  MPI_Gatherv(gl.data(), 3 * ngm, MPI_DOUBLE, ga.data(), c3.data(), d3.data(), MPI_DOUBLE, 0, comm);
  const int out = io_roles.out_unit;
  // At most two spin columns are written. They use the same offsets as the G vectors, so line k of
  // each density file belongs to line k of G_PARA.
  for (int s = 1; s <= static_cast<int>(rhog.extent(2)) && s <= 2; ++s) {
    std::vector<std::complex<double>> rl(std::max(ngm, 1)), ra(root ? std::max(ntot, 1) : 1);
    for (int ig = 1; ig <= ngm; ++ig) rl[ig - 1] = rhog(ig, s);
    MPI_Barrier(comm);
    MPI_Gatherv(rl.data(), ngm, MPI_C_DOUBLE_COMPLEX, ra.data(), counts.data(), displs.data(),
                MPI_C_DOUBLE_COMPLEX, 0, comm);
    const std::string name = "CH_DEN_G_PARA." + std::to_string(s);
    int status = 0;
    if (root) {
      file_units::open_spec spec;
      spec.file = name;
      spec.form = "formatted";
      status = file_units::open(density_unit, spec);
      if (status == 0) {
        for (int k = 0; k < ntot; ++k) listio::writel(density_unit, ra[k]);
        file_units::close(density_unit);
      }
    }
    // Only the root knows whether the file opened; sharing the status makes all processes take the
    // error branch together rather than leaving some in the next gather.
    MPI_Bcast(&status, 1, MPI_INT, 0, comm);
    if (status != 0) errore(" write_rho_g ", " cannot open " + name, 1);
    if (io_roles.image_io) listio::writel(out, "Charge density written to " + name);
  }
  int status = 0;
  if (root) {
    file_units::open_spec spec;
    spec.file = "G_PARA";
    spec.form = "formatted";
    status = file_units::open(density_unit, spec);
    if (status == 0) {
      for (int k = 0; k < ntot; ++k)
        listio::writel(density_unit, ga[3 * k], ga[3 * k + 1], ga[3 * k + 2]);
      file_units::close(density_unit);
    }
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, comm);
  if (status != 0) errore(" write_rho_g ", " cannot open G_PARA ", 1);
  if (io_roles.image_io) listio::writel(out, "G-vectors written to G_PARA");
}

void ef_tune(fview<const std::complex<double>, 2> rhog, fview<const double, 2> tau0) {
  if (!field_tuning.on) return;
  auto& copy = wannier_module::rhogdum;
  // The copy keeps its storage from call to call and is given up only when the shape of the
  // density changes.
  if (copy.allocated() && (copy.extent(1) != rhog.extent(1) || copy.extent(2) != rhog.extent(2)))
    copy.deallocate();
  if (!copy.allocated()) copy.allocate(rhog.extent(1), rhog.extent(2));
  for (long s = 1; s <= rhog.extent(2); ++s)
    for (long ig = 1; ig <= rhog.extent(1); ++ig) copy(ig, s) = rhog(ig, s);
  // The result goes straight into the tuning settings, so it takes effect at the next
  // ef_field_update.
  macroscopic_average(std::as_const(copy).view(), tau0, field_tuning.field);
}

void macroscopic_average(fview<const std::complex<double>, 2> rhog, fview<const double, 2> tau0,
                         std::array<double, 3>& field) {
  using cplx = std::complex<double>;
  const field_tuning_settings& t = field_tuning;
  const int dir = t.direction, np = t.npoints;
  if (dir < 1 || dir > 3) errore("macroscopic_average", "the direction must be 1, 2 or 3", 1);
  // This return precedes the index checks, so with fewer than two points the shift and slope
  // settings are not examined.
  if (np < 2) return;
  const bool shift_ok = t.shift_mode == 0 || (t.shift_reference >= 1 && t.shift_reference <= np);
  if (!shift_ok || t.slope_first < 1 || t.slope_first > np || t.slope_last < 1 ||
      t.slope_last > np || t.slope_first == t.slope_last)
    errore("macroscopic_average", "the profile indices must lie in 1 to the number of points", 1);
  const MPI_Comm comm = mp_bands::bgrp_comm;
  // Without a communicator the count stays 1, and the gathering below becomes a plain copy.
  int nproc = 1;
  if (comm != MPI_COMM_NULL) MPI_Comm_size(comm, &nproc);
  const int ngm = gvect::ngm, nspin = static_cast<int>(rhog.extent(2));
  if (rhog.extent(1) < ngm) errore("macroscopic_average", "density shorter than the G vectors", 1);
  // The local G of the line (integer coordinate m along the direction, 0 along the other two),
  // with the electron density summed over the spins.
  std::vector<int> m_local;
  std::vector<cplx> rho_local;
  for (int ig = 1; ig <= ngm; ++ig) {
    int m[3];
    for (int k = 1; k <= 3; ++k) {
      double c = 0.0;
      // G is in units of 2 pi / alat and the cell vectors in units of alat, so G . a_k is an
      // integer up to rounding error, which lround removes. Plain truncation could turn 2.9999
      // into 2.
      for (int x = 1; x <= 3; ++x) c += gvect::g(x, ig) * cell_base::at(x, k);
      m[k - 1] = static_cast<int>(std::lround(c));
    }
    bool on_line = true;
    for (int k = 1; k <= 3; ++k)
      if (k != dir && m[k - 1] != 0) on_line = false;
    // G = 0 is dropped because the potential divides by G^2; it would only add a constant, which
    // has no effect on the slope.
    if (!on_line || m[dir - 1] == 0) continue;
    cplx r = 0.0;
    for (int s = 1; s <= nspin; ++s) r += rhog(ig, s);
    m_local.push_back(m[dir - 1]);
    rho_local.push_back(r);
  }
  const int nl = static_cast<int>(m_local.size());
  // Starting from nl makes the counts right for a single process, where no MPI call follows.
  std::vector<int> counts(nproc, nl), displs(nproc, 0);
  if (nproc > 1) MPI_Allgather(&nl, 1, MPI_INT, counts.data(), 1, MPI_INT, comm);
  int ntot = 0;
  for (int p = 0; p < nproc; ++p) displs[p] = ntot, ntot += counts[p];
  std::vector<int> m_all(std::max(ntot, 1));
  std::vector<cplx> rho_all(std::max(ntot, 1));
  if (nproc > 1) {
    MPI_Allgatherv(m_local.data(), nl, MPI_INT, m_all.data(), counts.data(), displs.data(), MPI_INT,
                   comm);
    MPI_Allgatherv(rho_local.data(), nl, MPI_C_DOUBLE_COMPLEX, rho_all.data(), counts.data(),
                   displs.data(), MPI_C_DOUBLE_COMPLEX, comm);
  } else {
    std::copy(m_local.begin(), m_local.end(), m_all.begin());
    std::copy(rho_local.begin(), rho_local.end(), rho_all.begin());
  }
  // The lattice vector's length and the ionic charges at each G of the line; the full sphere
  // adds -G with the conjugate density.
  double len = 0.0;
  for (int x = 1; x <= 3; ++x) len += cell_base::at(x, dir) * cell_base::at(x, dir);
  len = std::sqrt(len) * cell_base::alat;  // bohr
  const double tpi = 2.0 * std::numbers::pi, fpi = 4.0 * std::numbers::pi;
  std::vector<double> profile(static_cast<std::size_t>(np), 0.0);
  for (int k = 0; k < ntot; ++k)
    for (int sign : {1, -1}) {
      const int m = sign * m_all[k];
      const double gabs = tpi * std::abs(m) / len;
      cplx rho_ion = 0.0;
      for (int is = 1, a = 0; is <= ions_base::nsp; ++is)
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
          ++a;
          // G . tau0 for G = m b_dir (2 pi / alat units): 2 pi m times the coordinate along a_dir.
          double coord = 0.0;
          for (int x = 1; x <= 3; ++x) coord += tau0(x, a) * cell_base::bg(x, dir);
          const double phase = -tpi * m * coord / cell_base::alat;
          // The exponential is the transform of a Gaussian charge of unit weight, which replaces
          // the point ion and damps the large G; the phase places it at the atom.
          rho_ion += ions_base::zv[is - 1] * std::exp(-0.25 * gabs * gabs) *
                     cplx(std::cos(phase), std::sin(phase));
        }
      rho_ion /= cell_base::omega;
      const cplx rho_el = sign > 0 ? rho_all[k] : std::conj(rho_all[k]);
      cplx phi = fpi * (rho_ion - rho_el) / (gabs * gabs);
      // Averaging over a window multiplies each wave by sin(x)/x. A window as long as the cell
      // gives x = pi for m = 1, so that wave drops out. For a zero window the test avoids 0/0 and
      // leaves the potential unaveraged.
      const double x = 0.5 * gabs * t.window;
      if (x != 0.0) phi *= std::sin(x) / x;
      for (int j = 0; j < np; ++j) {
        // Point j lies at the fraction j / np of the cell length, so the last point is one spacing
        // short of the periodic image of the first.
        const double arg = tpi * m * static_cast<double>(j) / np;
        profile[j] += (phi * cplx(std::cos(arg), std::sin(arg))).real();
      }
    }
  // The shift moves the whole profile by one constant; it cancels in the difference taken for the
  // field.
  const double zero =
      t.shift_mode == 0 ? 0.5 * (profile.front() + profile.back()) : profile[t.shift_reference - 1];
  for (double& v : profile) v -= zero;
  // The distance is signed, so exchanging slope_first and slope_last leaves the field unchanged.
  // With 100 points over 40 bohr, the indices 20 and 70 give 50 * 40 / 100 = 20 bohr.
  const double dz = (t.slope_last - t.slope_first) * len / np;
  // The other two components of field keep whatever the caller had in them.
  field[dir - 1] = -(profile[t.slope_last - 1] - profile[t.slope_first - 1]) / dz;
}

}  // namespace sorvane::efcalc
