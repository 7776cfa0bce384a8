// vibragrad's Raman step by finite differences of the dielectric tensor: the ground state
// recomputed at displaced positions (newscf) and the field response there (cg_neweps); the
// derivatives of the susceptibility with respect to every Cartesian displacement (cg_dchi) and
// their projection on the modes (raman_cs), or displacements along the modes first..last with
// the infrared and Raman cross sections (raman_cs2).
//
// "restart_d" keeps the next step (its integers, record 1) and the tensor summed so far (record
// 2) after every step; a recovering run reads them as they stand. The density and bands of the
// saved run on disk are never overwritten: the displaced ones stay in memory.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/dynamics/extrapolation.hpp"
#include "groundstate/dynamics/move_ions.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/symm_base.hpp"
#include "xc/funct.hpp"

namespace sorvane::vibragrad {

namespace {

namespace cg = cg_common;
using cplx = std::complex<double>;
constexpr double fpi = 4.0 * std::numbers::pi;
constexpr double bohr2_angs2 = bohr_radius_angs * bohr_radius_angs;
// Infrared intensity, (D/A)^2/amu, of a squared mode charge in e^2 per Rydberg mass unit (the
// factor 2 of the cross section outside).
constexpr double ir_unit = 10514.017234205958;

bool on_root() { return mp_world::world_rank == mp_world::world_root; }

template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, mp_world::world_root, mp_world::run_comm);
}

// Reads "restart_d" on the root: the step (integers, record 1) and the tensor (record 2);
// valid(step) decides whether the step is one this run can take. Shared with every process;
// true when the file was read and its step is valid. cg_dchi deletes a file it cannot use.
template <class Step, class Valid>
bool read_restart_d(std::string_view route, Step& step, fview<double, 1> tensor, Valid valid) {
  const int unit = cg::restart_unit;
  int found = 0;
  if (on_root()) {
    bool exists = false;
    io_files::seqopn(unit, "restart_d", "formatted", exists);
    if (exists) {
      int ios = std::apply([&](auto&... v) { return listio::readl(unit, v...); }, step);
      if (ios == 0) ios = listio::readl(unit, tensor);
      if (ios == 0 && valid(step)) found = 1;
    }
    const bool drop = !exists || (route == "cg_dchi" && found == 0);
    file_units::close(unit, drop ? "delete" : "keep");
  }
  bcast(found);
  if (found != 0) {
    std::apply([](auto&... v) { (bcast(v), ...); }, step);
    bcast(tensor);
  }
  return found != 0;
}

template <class Step>
void write_restart_d(std::string_view route, const Step& step, fview<const double, 1> tensor) {
  if (!on_root()) return;
  const int unit = cg::restart_unit;
  bool exists = false;
  io_files::seqopn(unit, "restart_d", "formatted", exists);
  file_units::rewind(unit);
  int ios = std::apply([&](const auto&... v) { return listio::writel(unit, v...); }, step);
  if (ios == 0) ios = listio::writel(unit, tensor);
  if (ios == 0) ios = file_units::endfile(unit);
  file_units::close(unit, "keep");
  if (ios != 0)
    errore(route, "writing restart_d: " + file_units::iostat_message(ios), std::abs(ios));
}

void delete_restart_d() {
  if (!on_root()) return;
  bool exists = false;
  io_files::seqopn(cg::restart_unit, "restart_d", "formatted", exists);
  file_units::close(cg::restart_unit, "delete");
}

// The dielectric / polarizability table of cg_neweps (no effective charges).
void print_eps_table() {
  const int o = io_roles.out_unit;
  const auto& eps = cg::eps_static;
  const double omega = cell_base::omega;
  double chi[3][3];
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      chi[i - 1][j - 1] = i == j ? 3.0 * omega * (eps(i, i) - 1.0) / (fpi * (eps(i, i) + 2.0))
                                 : omega * eps(i, j) / fpi;
  edit::writef(o, "(/,5x,\"dielectric constant\",20x,\"polarizability (A^3)\")");
  for (int i = 1; i <= 3; ++i)
    edit::writef(o, "(3f10.6,5x,3e14.6)", eps(i, 1), eps(i, 2), eps(i, 3),
                 chi[i - 1][0] * bohr3_angs3, chi[i - 1][1] * bohr3_angs3,
                 chi[i - 1][2] * bohr3_angs3);
  edit::writef(o, "(a)", "");
  file_units::flush(o);
}

// The rows of a 3 x 3 tensor after a label: I(5), 3X, row 1; 8X, rows 2 and 3 (E(14.6)).
void print_tensor_rows(int nu, const double* t, double scale) {
  const int o = io_roles.out_unit;
  // t(i, j) at t[(i - 1) + 3 (j - 1)].
  edit::writef(o, "(i5,3x,3e14.6)", nu, t[0] * scale, t[3] * scale, t[6] * scale);
  edit::writef(o, "(8x,3e14.6)", t[1] * scale, t[4] * scale, t[7] * scale);
  edit::writef(o, "(8x,3e14.6)", t[2] * scale, t[5] * scale, t[8] * scale);
}

// Moves every atom by step * d(3(a-1)+k) bohr (positions in units of alat).
void displace(fview<const double, 1> d, double step) {
  const int nat = ions_base::nat;
  const double alat = cell_base::alat;
  for (int na = 1; na <= nat; ++na)
    for (int k = 1; k <= 3; ++k) ions_base::tau(k, na) += step * d(3 * (na - 1) + k) / alat;
}

}  // namespace

fd_formula raman_formula(int nderiv) {
  fd_formula f;
  if (nderiv == 2) {
    f.n = 2;
    f.c = {-1.0, 1.0, 0.0, 0.0};
    f.w = {-0.5, 0.5, 0.0, 0.0};
  } else if (nderiv == 4) {
    f.n = 4;
    f.c = {-2.0, -1.0, 1.0, 2.0};
    f.w = {0.08333333333333, -0.66666666666666, 0.66666666666667, -0.08333333333337};
  } else {
    errore("raman_formula", "nderiv not allowed", 1);
  }
  return f;
}

void newscf() {
  start_clock("TARVEL");
  namespace cf = control_flags;
  namespace ea = electronic_algorithms;
  // A fresh self-consistent calculation from the bands in memory, without symmetry.
  ldaU::lda_plus_u = false;
  cf::variable_cell = false;
  // Buffers in memory; the density of a displaced configuration is never written over the
  // saved ground state the run started from.
  cf::disk_level = -1;
  run_switches::iprint = 10000;
  cf::restart_on = false;
  cf::scf_run = true;
  io_files::input_drho = std::string(io_files::name_length, ' ');
  io_files::output_drho = std::string(io_files::name_length, ' ');
  cf::wfc_start = fixed_text("file", 30);
  magnetic_settings::report = 1;
  const int nbnd = band_set::nbnd, nks = kpoint_set::nks;
  if (!band_set::btype.allocated()) {
    band_set::btype.allocate(nbnd, nks);
    band_set::btype.fill(1);
  }
  symm_base::nsym = 1;
  ea::david_ndim = 4;
  ea::nbnd_basis = std::max(ea::nbnd_basis, 4 * nbnd);
  ea::diag_kind = 0;
  ea::cg_maxiter = 20;
  ea::scf_maxiter = 50;
  cf::ethr = 1.0e-8;
  ea::scf_thr_init = 1.0e-8;
  ea::scf_thr = 1.0e-8;
  ea::mixing_beta = 0.7;
  ea::mixing_ndim = 4;

  openfil_inputs in;
  in.npwx = kpoint_basis::npwx;
  in.nbnd = nbnd;
  openfil(in);
  extrapolation::extrapolate_charge(1);
  hinit1();
  electrons();
  if (becmod::is_allocated_bec_type(becmod::becp)) becmod::deallocate_bec_type(becmod::becp);

  // The bands of the displaced configuration into this process's wavefunction file.
  auto& wfc = work_buffers::wfc;
  auto& evc = wavefunctions_module::evc;
  const long nword = static_cast<long>(kpoint_basis::npwx) * nbnd;
  buffers::open_buffer(wfc.unit, wfc.extension, nword, 1, nullptr,
                       trim_trailing(io_files::tmp_dir));
  buffers::save_buffer(std::span<const cplx>(evc.data(), nword), nword, wfc.unit, 1);
  buffers::close_buffer(wfc.unit, "keep");
  stop_clock("TARVEL");
}

void cg_neweps() {
  newscf();
  cg_set_dmuxc();
  cg_setupdgc();
  macro();
  solve_e();
  dielec(false);
  if (io_roles.image_io) output_tau(false, false);
  print_eps_table();
}

void mode_raman_tensor(fview<const double, 4> dchi_dtau, fview<const double, 1> z,
                       fview<double, 2> t) {
  const int nat = static_cast<int>(dchi_dtau.extent(4));
  const double f = std::sqrt(amu_ry);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      double s = 0.0;
      for (int na = 1; na <= nat; ++na)
        for (int k = 1; k <= 3; ++k) s += dchi_dtau(i, j, k, na) * z(3 * (na - 1) + k);
      t(i, j) = s * f;
    }
}

double raman_cross_section(fview<const double, 2> t) {
  const double q = (t(1, 1) + t(2, 2) + t(3, 3)) / 3.0;
  const auto sq = [](double x) { return x * x; };
  const double o = (sq(t(1, 1) - t(2, 2)) + sq(t(1, 1) - t(3, 3)) + sq(t(2, 2) - t(3, 3)) +
                    6.0 * (sq(t(1, 2)) + sq(t(1, 3)) + sq(t(2, 3)))) /
                   2.0;
  return 45.0 * q * q + 7.0 * o;
}

void cg_dchi(fview<double, 4> dchi_dtau) {
  start_clock("cg_dchi");
  const int o = io_roles.out_unit, nat = ions_base::nat;
  const fd_formula fd = raman_formula(cg::nderiv);
  std::fill_n(dchi_dtau.data(), dchi_dtau.size(), 0.0);
  fview<double, 1> flat(dchi_dtau.data(), static_cast<int>(dchi_dtau.size()));
  std::tuple<int, int, int> step{1, 1, 1};
  if (cg::recover) {
    // Only a step of this run's range is taken: another one would index past the tensor.
    const auto valid = [&](const std::tuple<int, int, int>& s) {
      const auto [a, k, p] = s;
      return (a >= 1 && a <= nat && k >= 1 && k <= 3 && p >= 1 && p <= fd.n) ||
             (a == nat + 1 && k == 1 && p == 1);
    };
    if (read_restart_d("cg_dchi", step, flat, valid)) {
      const auto [a, k, p] = step;
      if (a > nat)
        edit::writef(o, "(5x,\"Reading saved data\")");
      else
        edit::writef(o, "(5x,\"Restarting from atom \",i2,\",  pol \",i1,\", nd=\",i1)", a, k, p);
    } else {
      step = {1, 1, 1};
      std::fill_n(dchi_dtau.data(), dchi_dtau.size(), 0.0);
      edit::writef(o, "(/,5x,\"Restart failed, starting new calculation\")");
      delete_restart_d();
    }
  } else {
    edit::writef(o, "(5x,\"Starting calculation of Raman coefficients\")");
  }
  file_units::flush(o);

  const auto [a0, k0, p0] = step;
  farray<double, 1> d(3 * nat);
  for (int na = a0; na <= nat; ++na)
    for (int k = na == a0 ? k0 : 1; k <= 3; ++k)
      for (int p = na == a0 && k == k0 ? p0 : 1; p <= fd.n; ++p) {
        d.fill(0.0);
        d(3 * (na - 1) + k) = 1.0;
        const double c = fd.c[p - 1] * cg::deltatau;
        displace(std::as_const(d).view(), c);
        cg_neweps();
        displace(std::as_const(d).view(), -c);
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i)
            dchi_dtau(i, j, k, na) += fd.w[p - 1] * cg::eps_static(i, j) / cg::deltatau *
                                      cell_base::omega / fpi * bohr2_angs2;
        std::tuple<int, int, int> next{na, k, p + 1};
        if (p == fd.n) next = k < 3 ? std::tuple{na, k + 1, 1} : std::tuple{na + 1, 1, 1};
        write_restart_d("cg_dchi", next, fview<const double, 1>(flat.data(), flat.extent(1)));
      }

  edit::writef(o, "(/,5x,\"Raman tensor (A^2)\",/)");
  for (int na = 1; na <= nat; ++na)
    for (int k = 1; k <= 3; ++k) {
      edit::writef(o, "(a)", "");
      edit::writef(o, "(5x,\"D X(i,j)\",7x,3e14.6)", dchi_dtau(1, 1, k, na), dchi_dtau(1, 2, k, na),
                   dchi_dtau(1, 3, k, na));
      edit::writef(o, "(5x,\"----------  =  \",3e14.6)", dchi_dtau(2, 1, k, na),
                   dchi_dtau(2, 2, k, na), dchi_dtau(2, 3, k, na));
      edit::writef(o, "(5x,\"D tau(\",i2,\")_\",i1,4x,3e14.6)", na, k, dchi_dtau(3, 1, k, na),
                   dchi_dtau(3, 2, k, na), dchi_dtau(3, 3, k, na));
    }
  edit::writef(o, "(a)", "");
  file_units::flush(o);

  // The block is appended to fildyn (the name as given) whatever it holds, or starts a new file.
  if (on_root()) {
    const int unit = 20;
    file_units::open_spec spec;
    spec.file = cg::fildyn;
    spec.form = "formatted";
    spec.status = "unknown";
    spec.position = "append";
    int ios = file_units::open(unit, spec);
    if (ios != 0)
      errore("cg_dchi", "cannot open " + spec.file + ": " + file_units::iostat_message(ios), 1);
    edit::writef(unit, "(/,5x,\"Raman: D X_{alpha,beta}/D tau_{s,gamma} (units: A^2)\",/)");
    for (int na = 1; na <= nat; ++na)
      for (int k = 1; k <= 3; ++k) {
        edit::writef(unit, "(\"atom # \",i4,\"   pol. \",i2)", na, k);
        for (int i = 1; i <= 3; ++i)
          edit::writef(unit, "(3e24.12)", dchi_dtau(i, 1, k, na), dchi_dtau(i, 2, k, na),
                       dchi_dtau(i, 3, k, na));
      }
    ios = file_units::close(unit, "keep");
    if (ios != 0)
      errore("cg_dchi", "writing " + spec.file + ": " + file_units::iostat_message(ios), 1);
  }
  stop_clock("cg_dchi");
}

void raman_cs(fview<const double, 2> modes_out, fview<const double, 4> dchi_dtau) {
  const int o = io_roles.out_unit;
  edit::writef(o, "(/,5x,\"Raman tensor for mode nu : dX_{alpha,beta}/d nu\",/)");
  farray<double, 2> t(3, 3);
  for (int nu = 1; nu <= cg::nmodes; ++nu) {
    mode_raman_tensor(dchi_dtau, modes_out.column(nu), t.view());
    print_tensor_rows(nu, t.data(), 1.0);
  }
  file_units::flush(o);
}

void raman_cs2(fview<const double, 1> omega_sq, fview<const double, 2> modes_out) {
  start_clock("raman_cs2");
  const int o = io_roles.out_unit, nat = ions_base::nat, n3 = 3 * nat;
  // An empty range (first > last) computes nothing: every mode's Raman cross section is 0.
  const int first = cg::first, last = cg::last, nm = std::max(last - first + 1, 0);
  const fd_formula fd = raman_formula(cg::nderiv);
  farray<double, 3> raman_activity(3, 3, nm);
  raman_activity.fill(0.0);
  fview<double, 1> flat(raman_activity.data(), 9 * nm);
  std::tuple<int, int> step{first, 1};
  if (cg::recover) {
    // Only a step of this run's range is taken: another one would index past the tensor.
    const auto valid = [&](const std::tuple<int, int>& s) {
      const auto [nu, p] = s;
      return (nu >= first && nu <= last && p >= 1 && p <= fd.n) || (nu == last + 1 && p == 1);
    };
    if (read_restart_d("raman_cs2", step, flat, valid)) {
      const auto [nu, p] = step;
      if (nu > last)
        edit::writef(o, "(5x,\"Reading saved data\")");
      else
        edit::writef(o, "(5x,\"Restarting from mode \",i3,\", nd=\",i1)", nu, p);
    } else {
      step = {first, 1};
      raman_activity.fill(0.0);
      edit::writef(o, "(/,5x,\"Restart failed, starting new calculation\")");
    }
  } else {
    edit::writef(o, "(5x,\"Starting calculation of Raman coeficients\")");
  }
  file_units::flush(o);

  const auto [nu0, p0] = step;
  for (int nu = nu0; nu <= last; ++nu) {
    const auto z = modes_out.column(nu);
    double norm2 = 0.0;
    for (int i = 1; i <= n3; ++i) norm2 += z(i) * z(i);
    const double norm = std::sqrt(norm2);
    if (norm == 0.0) errore("raman_cs2", "mode " + std::to_string(nu) + " has no eigenvector", 1);
    for (int p = nu == nu0 ? p0 : 1; p <= fd.n; ++p) {
      const double c = fd.c[p - 1] * cg::deltatau / norm;
      displace(z, c);
      cg_neweps();
      displace(z, -c);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          raman_activity(i, j, nu - first + 1) += fd.w[p - 1] * cg::eps_static(i, j) /
                                                  cg::deltatau * norm * cell_base::omega / fpi *
                                                  bohr2_angs2 * std::sqrt(amu_ry);
      const std::tuple<int, int> next = p < fd.n ? std::tuple{nu, p + 1} : std::tuple{nu + 1, 1};
      write_restart_d("raman_cs2", next, fview<const double, 1>(flat.data(), flat.extent(1)));
    }
  }

  edit::writef(o, "(/,5x,\"Raman tensor dX_{alpha,beta}/dQ_nu (A^2/amu^1/2)\",/)");
  for (int nu = first; nu <= last; ++nu)
    print_tensor_rows(nu, &raman_activity(1, 1, nu - first + 1), 1.0);

  // The Clausius-Mossotti factor of the tensor in use: the last displaced configuration's, or
  // the equilibrium one when this run computed no step.
  const auto& eps = cg::eps_static;
  const double l = 3.0 / ((eps(1, 1) + eps(2, 2) + eps(3, 3)) / 3.0 + 2.0);
  edit::writef(o, "(/,5x,\"IR cross sections are in (D/A)^2/amu units\")");
  edit::writef(o, "(5x,\"Raman cross sections are in A^4/amu units\")");
  edit::writef(o, "(5x,\"multiply by\",f9.6,\" for Clausius-Mossotti correction\")", l * l);
  edit::writef(o, "(/,\"#  mode   [cm-1]     [THz]       IR      Raman\")");
  for (int nu = 1; nu <= n3; ++nu) {
    double v2 = 0.0;
    for (int i = 1; i <= 3; ++i) {
      double v = 0.0;
      for (int na = 1; na <= nat; ++na)
        for (int k = 1; k <= 3; ++k) v += cg::zstar(i, k, na) * modes_out(3 * (na - 1) + k, nu);
      v2 += v * v;
    }
    const double ir = 2.0 * v2 * ir_unit;
    const double w = omega_sq(nu) < 0.0 ? -std::sqrt(-omega_sq(nu)) : std::sqrt(omega_sq(nu));
    const double rcs = nu >= first && nu <= last ? raman_cross_section(fview<const double, 2>(
                                                       &raman_activity(1, 1, nu - first + 1), 3, 3))
                                                 : 0.0;
    edit::writef(o, "(i5,f10.2,f12.4,2f10.4)", nu, w * ry_to_cmm1, w * ry_to_thz, ir, rcs);
  }
  file_units::flush(o);
  stop_clock("raman_cs2");
}

}  // namespace sorvane::vibragrad
