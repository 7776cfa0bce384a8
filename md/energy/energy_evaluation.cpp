#include "md/energy/energy_evaluation.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/corrections/cluster_volume.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "md/corrections/meta_gga.hpp"
#include "md/corrections/sic_pres_settings.hpp"
#include "md/driver/init_run.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/energy/energies.hpp"
#include "md/energy/exch_corr_grid.hpp"
#include "md/energy/potentials.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/exx/exx_module.hpp"
#include "md/tables/core_charge.hpp"
#include "md/tables/local_pseudo.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"
#include "structure/scaled_coordinates.hpp"
#include "xc/funct.hpp"
#include "xc/nlc.hpp"
#include "xc/tsvdw.hpp"
#include "xc/xc_rVV10.hpp"
#include "xc/xc_vdW_DF.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

void sum_bgrp(double* x, int n) {
  if (n > 0 && mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, x, n, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
}

// The structure factors of the call, for the core-charge share of the non-local stress.
fview<const cplx, 2> sfac_of_step;

// The pressure (GPa) of a cell derivative D: the trace of -(1/omega) D h^T over 3.
double pressure_of(fview<const double, 2> d) {
  farray<double, 2> st(3, 3);
  compute_stress_x(st.view(), d, cell_base::h.view(), cell_base::omega);
  return (st(1, 1) + st(2, 2) + st(3, 3)) / 3.0 * au_gpa;
}

// detot from the pieces of the evaluation: the six-component ones summed over the band group
// and turned into dE/dh, then the nonlocal and exchange-correlation matrices.
void assemble_detot(int nfi) {
  namespace sp = stress_pieces;
  for (int m = 0; m < 6; ++m) sp::detot6[m] = sp::dekin[m] + sp::dh[m] + sp::dps[m] + sp::dsr[m];
  sum_bgrp(sp::detot6.data(), 6);
  strain_to_cell(sp::detot6, cell_base::ainv.view(), sp::detot.view());
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) sp::detot(i, j) += sp::denl(i, j) + sp::dxc(i, j);
  const int ps = swirl::iprint_stdout;
  if (control_flags::tsvdw_on) {
    const auto& ht = tsvdw_module::htsvdw;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) sp::detot(i, j) += ht(i, j);
    if (ps > 0 && nfi % ps == 0 && io_roles.image_io)
      edit::writef(io_roles.out_unit, "(/,5X,'TS-vdW Pressure (GPa)',F15.5,I7)",
                   pressure_of(std::as_const(ht).view()), nfi);
  }
  if (funct::dft_is_hybrid() && funct::exx_is_active()) {
    // The exact-exchange piece: isotropic scaling of its energy, or its cell derivative.
    const double wx = exx_module::exx_fraction;
    farray<double, 2> x(3, 3);
    if (cell_base::isotropic_cell && cell_base::ibrav == 1) {
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          x(i, j) = energies::exx * wx * 0.3333333333333333 * cell_base::ainv(j, i);
    } else {
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) x(i, j) = -wx * exx_module::exx_dexx_dh[i - 1][j - 1];
    }
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) sp::detot(i, j) += x(i, j);
    if (ps > 0 && nfi % ps == 0 && io_roles.image_io)
      edit::writef(io_roles.out_unit, "(5X,'EXX Pressure (GPa)',F15.5,I7)",
                   -(x(1, 1) + x(2, 2) + x(3, 3)) / 3.0 * au_gpa, nfi);
  }
  if (ps > 0 && nfi % ps == 0 && io_roles.image_io)
    edit::writef(io_roles.out_unit, "(5X,'Total Electronic Pressure (GPa)',F15.5,I7)",
                 pressure_of(sp::detot.view()), nfi);
}

// The pieces of the cell derivative and their stress in kbar.
void print_stress_pieces() {
  namespace sp = stress_pieces;
  const auto& ainv = cell_base::ainv;
  auto three = [&](const std::array<double, 6>& t, farray<double, 2>& out) {
    pstress_conv(t, ainv.view(), out.view());
  };
  three(sp::dekin, sp::dekin3);
  three(sp::dh, sp::dh3);
  three(sp::dsr, sp::dsr3);
  three(sp::dps, sp::dps3);
  if (!io_roles.image_io) return;
  const int u = io_roles.out_unit;
  auto block = [&](const char* title, const farray<double, 2>& d) {
    listio::writel(u, title);
    print_stress_matrix(u, d.view());
    listio::writel(u, "kbar");
    farray<double, 2> st(3, 3);
    compute_stress_x(st.view(), d.view(), cell_base::h.view(), cell_base::omega);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) st(i, j) *= au_gpa * 10.0;
    print_stress_matrix(u, st.view());
  };
  listio::writel(u);
  listio::writel(u, "From vofrho:");
  listio::writel(u, "cell parameters h");
  farray<double, 2> hm(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) hm(i, j) = cell_base::at(i, j) * cell_base::alat;
  print_stress_matrix(u, hm.view());
  listio::writel(u);
  block("derivative of e(tot)", sp::detot);
  listio::writel(u);
  block("derivative of e(kin)", sp::dekin3);
  block("derivative of e(h)", sp::dh3);
  block("derivative of e(sr)", sp::dsr3);
  block("derivative of e(ps)", sp::dps3);
  block("derivative of e(nl)", sp::denl);
  block("derivative of e(xc)", sp::dxc);
  if (control_flags::tsvdw_on) block("derivative of e(TS-vdW)", tsvdw_module::htsvdw);
}

// The non-local functional on the density rho (before the core charge is added) with the core
// charge rhoc: its energy and potential added to exc and to the exchange-correlation potential
// in rhor, and with the stress its cell derivative added to dxc. funct::nlc and the stress
// routines work in Rydberg: everything enters at half their values.
void add_nonlocal_functional(fview<const double, 2> rho, fview<const double, 1> rhoc,
                             fview<double, 2> rhor, bool stress) {
  namespace sp = stress_pieces;
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr, nspin = int(rho.extent(2));
  farray<double, 2> vnl(std::max(nnr, 1), nspin);
  double enl = 0.0, vtxc = 0.0;
  funct::nlc(rho, rhoc, nspin, enl, vtxc, vnl.view());
  sum_bgrp(&enl, 1);
  energies::exc += 0.5 * enl;
  for (int s = 1; s <= nspin; ++s)
    for (int r = 1; r <= nnr; ++r) rhor(r, s) += 0.5 * vnl(r, s);
  sp::dxc_vdw.fill(0.0);
  if (!stress) return;
  const int inlc = funct::get_inlc();
  // Both return the stress already summed over the band group.
  if (inlc == 1 || inlc == 2)
    vdw_df::stress_vdw_df(rho, rhoc, nspin, sp::dxc_vdw.view());
  else if (inlc == 3)
    rvv10::stress_rvv10(rho, rhoc, nspin, sp::dxc_vdw.view());
  const auto& ainv = cell_base::ainv;
  const double omega = cell_base::omega;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      double t = 0.0;
      for (int k = 1; k <= 3; ++k) t += sp::dxc_vdw(i, k) * ainv(j, k);
      sp::dxc(i, j) -= 0.5 * omega * t;
    }
  // The stress routines leave out the change of the energy with the density's scaling, which
  // the exchange-correlation derivative takes from the potential: the same terms for the
  // non-local potential (its integral against the cell derivative of the density, its energy
  // times the volume derivative, and the core charge's share).
  const auto& drhor = cp_main_variables::drhor;
  const double scale = omega / (double(dense.nr1) * dense.nr2 * dense.nr3);
  double d[9] = {};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      double t = 0.0;
      for (int s = 1; s <= nspin; ++s)
        for (int r = 1; r <= nnr; ++r) t += 0.5 * vnl(r, s) * drhor(r, s, i, j);
      d[(i - 1) + 3 * (j - 1)] = t * scale;
    }
  sum_bgrp(d, 9);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) sp::dxc(i, j) += d[(i - 1) + 3 * (j - 1)] + 0.5 * enl * ainv(j, i);
  if (uspp::any_core_correction) {
    for (int s = 1; s <= nspin; ++s)
      for (int r = 1; r <= nnr; ++r) vnl(r, s) *= 0.5;
    xc_core_strain(nspin, std::as_const(vnl).view(), rhoc, sfac_of_step, sp::dxc.view());
  }
}

}  // namespace

void plugin_get_potential(fview<const double, 2>, int) {}
void plugin_energy(fview<const double, 2>, double&) {}
void plugin_add_potential(fview<double, 2>) {}
void plugin_int_forces(fview<double, 2>) {}

void vofrho_x(int nfi, fview<double, 2> rhor, fview<cplx, 2> rhog, fview<double, 2> rhos,
              fview<const double, 1> rhoc, bool tfirst, fview<const cplx, 2> ei1,
              fview<const cplx, 2> ei2, fview<const cplx, 2> ei3, fview<const int, 2> irb,
              fview<const cplx, 2> eigrb, fview<const cplx, 2> sfac, fview<const double, 2> tau0,
              fview<double, 2> fion) {
  start_clock("vofrho");
  const auto& dense = fft_base::dfft_dense;
  const auto& smooth = fft_base::dffts;
  const int nspin = int(rhor.extent(2)), nat = ions_base::nat, nsp = ions_base::nsp;
  const int ngm = gvect::ngm, ngms = gvecs::ngms, gs = gvect::first_nonzero_g;
  if (nspin != 1 && nspin != 2) errore("vofrho_x", "the density needs one or two spins", nspin);
  if (rhor.extent(1) < dense.nnr || rhog.extent(1) < ngm || rhog.extent(2) < nspin ||
      rhos.extent(1) < smooth.nnr || rhos.extent(2) < nspin)
    errore("vofrho_x", "density arrays smaller than the grids and spins", 1);
  if (fion.extent(2) < nat || tau0.extent(2) < nat || sfac.extent(1) < ngms || sfac.extent(2) < nsp)
    errore("vofrho_x", "position, force or structure-factor arrays too small", 1);
  const double omega = cell_base::omega, tpiba2 = cell_base::tpiba2;
  constexpr double fpi = 4.0 * std::numbers::pi;
  const bool forces = control_flags::tprnfor || control_flags::ions_in_motion;
  const bool stress = control_flags::stress_on;
  namespace sp = stress_pieces;
  const auto& drhog = cp_main_variables::drhog;
  if (stress && (drhog.extent(1) < ngm || drhog.extent(2) < nspin || drhog.extent(4) < 3))
    errore("vofrho_x", "the cell derivative of the density is missing", 1);

  // Dispersion from the density, the atoms in input order.
  const bool tsvdw = control_flags::tsvdw_on;
  if (tsvdw) {
    if (tsvdw_module::vfree.size() == 0)
      errore("vofrho_x", "the Tkatchenko-Scheffler correction is not set up", 1);
    start_clock("ts_vdw");
    farray<double, 2> stmp(3, std::max(nat, 1));
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) stmp(k, a) = tau0(k, ions_base::ind_bck(a));
    tsvdw_module::tsvdw_calculate(std::as_const(stmp).view(), fview<const double, 2>(rhor));
    stop_clock("ts_vdw");
  }
  farray<double, 2> gagb;
  if (stress) {
    gagb.allocate(6, std::max(ngm, 1));
    compute_gagb_x(gagb.view(), gvect::g.view(), ngm, tpiba2);
  }

  // The cluster volume and surface of the density as it comes in.
  const bool cluster = pres_ai_mod::abivol || pres_ai_mod::abisur;
  if (cluster) pres_ai_mod::vol_clu(rhor, rhog, nfi);

  eplugin = 0.0;
  plugin_get_potential(rhor, nfi);
  plugin_energy(rhor, eplugin);

  // Ewald part.
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) fion(k, a) = 0.0;
  if (forces || tfirst || stress) {
    farray<double, 2> stmp(3, std::max(nat, 1));
    cell_base::r_to_s3(tau0, stmp.view(),
                       std::span<const int>(ions_base::na.data(), std::size_t(nsp)), nsp,
                       cell_base::ainv.view());
    potentials::vofesr(control_flags::iesr, energies::esr, sp::dsr, fion, stmp.view(), stress,
                       cell_base::h.view());
    sum_bgrp(fion.data(), 3 * nat);
  }

  // Local pseudopotential energy of the electron density.
  std::vector<cplx> vtemp(std::size_t(std::max(ngm, 1))), rhotmp(std::size_t(std::max(ngm, 1)));
  for (int ig = 1; ig <= ngm; ++ig)
    rhotmp[ig - 1] = rhog(ig, 1) + (nspin == 2 ? rhog(ig, 2) : cplx{});
  double eps = 0.0;
  for (int ig = 1; ig <= ngms; ++ig) {
    cplx v{};
    for (int is = 1; is <= nsp; ++is) v += sfac(ig, is) * local_pseudo::vps(ig, is);
    eps += (std::conj(rhotmp[ig - 1]) * v).real();
    vtemp[ig - 1] = v;  // kept for the potential below
  }
  eps *= 2.0;
  if (gs == 2 && ngms >= 1) eps -= (std::conj(rhotmp[0]) * vtemp[0]).real();
  sum_bgrp(&eps, 1);
  energies::epseu = eps * omega;

  // The strain derivative of the electron charge and the local-pseudopotential share.
  farray<cplx, 2> drhot;
  if (stress) {
    drhot.allocate(std::max(ngm, 1), 6);
    const auto& h = cell_base::h;
    for (int m = 1; m <= 6; ++m) {
      const int im = voigt_alpha[m - 1], jm = voigt_beta[m - 1];
      for (int ig = 1; ig <= ngm; ++ig) {
        cplx d{};
        for (int s = 1; s <= nspin; ++s)
          for (int k = 1; k <= 3; ++k) d += drhog(ig, s, jm, k) * h(im, k);
        drhot(ig, m) = d;
      }
    }
    const fview<const cplx, 1> rt(rhotmp.data(), std::max(ngm, 1));
    stress_local_x(sp::dps, energies::epseu, gagb.view(), sfac, rt, drhot.view(), omega);
  }

  // Total charge and its Hartree energy per unit volume.
  for (int ig = 1; ig <= ngms; ++ig)
    for (int is = 1; is <= nsp; ++is) rhotmp[ig - 1] += sfac(ig, is) * local_pseudo::rhops(ig, is);
  double ehv = 0.0;  // Hartree energy per unit volume
  for (int ig = gs; ig <= ngm; ++ig) ehv += std::norm(rhotmp[ig - 1]) / gvect::gg(ig);
  ehv *= fpi / tpiba2;  // 2 x 0.5 x 4 pi: one of each pair (G, -G) stored
  sum_bgrp(&ehv, 1);
  // Self-interaction correction: the Hartree energy of the magnetisation, scaled by
  // sic_epsilon, comes off the Hartree energy; its potential self_vloc moves the two channels.
  const bool tsic = sic_module::sic_mode != 0;
  farray<cplx, 1> self_vloc;
  if (tsic) {
    self_vloc.allocate(std::max(ngm, 1));
    potentials::self_vofhar_x(false, energies::sic_ehte, self_vloc.view(), rhog, omega,
                              cell_base::h.view(), sic_module::sic_epsilon);
    ehv -= energies::sic_ehte / omega;
  }
  if (stress) {
    add_drhoph_x(drhot.view(), sfac, gagb.view());
    const fview<const cplx, 1> rt(rhotmp.data(), std::max(ngm, 1));
    stress_hartree_x(sp::dh, ehv * omega, sfac, rt, drhot.view(), gagb.view(), omega);
    drhot.deallocate();
    gagb.deallocate();
  }

  // Local and Hartree forces from the electron density.
  farray<double, 2> fion1(3, std::max(nat, 1));
  if (forces) {
    farray<cplx, 1> rhoe(std::max(ngm, 1)), none(1);
    for (int ig = 1; ig <= ngm; ++ig) rhoe(ig) = rhog(ig, 1) + (nspin == 2 ? rhog(ig, 2) : cplx{});
    potentials::force_loc_x(false, rhoe.view(), fion1.view(), local_pseudo::rhops.view(),
                            local_pseudo::vps.view(), ei1, ei2, ei3, sfac, omega, none.view());
  }

  // Spin-independent local potential in G space: vps sfac (G = 0 included) plus the Hartree
  // potential of the total charge.
  for (int ig = gs; ig <= ngm; ++ig) {
    const cplx vh = rhotmp[ig - 1] * fpi / (tpiba2 * gvect::gg(ig));
    vtemp[ig - 1] = (ig <= ngms ? vtemp[ig - 1] : cplx{}) + vh;
  }
  rhotmp.clear();

  // The valence density and the core charge as the non-local functional takes them.
  const bool nonlocal = funct::dft_is_nonlocc();
  farray<double, 2> rhosave;
  farray<double, 1> rhocsave;
  if (nonlocal) {
    rhosave.allocate(std::max(dense.nnr, 1), nspin);
    for (int s = 1; s <= nspin; ++s)
      for (int r = 1; r <= dense.nnr; ++r) rhosave(r, s) = rhor(r, s);
    rhocsave.allocate(std::max(dense.nnr, 1));
    if (rhoc.extent(1) == dense.nnr)
      for (int r = 1; r <= dense.nnr; ++r) rhocsave(r) = rhoc(r);
  }

  // Exchange and correlation of the density with the core charge.
  if (uspp::any_core_correction) add_cc(rhoc, rhog, rhor);
  exch_corr_h(nspin, rhog, rhor, rhoc, sfac, energies::exc, sp::dxc.view(), energies::sic_exc,
              tsic ? xc_sic{sic_module::sic_alpha} : xc_sic{});
  if (funct::dft_is_meta()) metagga::vofrho_meta(stress, sp::dxc.view());
  sp::dxc_vdw.fill(0.0);
  if (nonlocal) {
    sfac_of_step = sfac;
    add_nonlocal_functional(std::as_const(rhosave).view(), std::as_const(rhocsave).view(), rhor,
                            stress);
    rhosave.deallocate();
    rhocsave.deallocate();
  }
  if (tsvdw) {
    // The dispersion potential covers this process's planes of the dense grid.
    const auto& u = tsvdw_module::utsvdw;
    const long n = std::min<long>(u.size(), dense.nnr);
    for (int s = 1; s <= nspin; ++s)
      for (long r = 1; r <= n; ++r) rhor(r, s) += u(r);
  }
  plugin_add_potential(rhor);

  // Total potential in G space, with the cluster potential (which the core-correction forces
  // below do not see).
  std::vector<cplx> v(std::size_t(std::max(dense.nnr, 1)));
  for (int r = 1; r <= dense.nnr; ++r) {
    const double w = cluster ? pres_ai_mod::v_vol(r) : 0.0;
    v[r - 1] = cplx(rhor(r, 1) + w, nspin == 2 ? rhor(r, 2) + w : 0.0);
  }
  fwfft_x("Dense", v, dense);
  for (int ig = 1; ig <= ngm; ++ig) {
    const cplx a = v[gvect::nl(ig) - 1];
    if (nspin == 1) {
      rhog(ig, 1) = vtemp[ig - 1] + a;
    } else {
      const cplx b = v[gvect::nlm(ig) - 1], fp = a + b, fm = a - b;
      rhog(ig, 1) = vtemp[ig - 1] + 0.5 * cplx(fp.real(), fm.imag());
      rhog(ig, 2) = vtemp[ig - 1] + 0.5 * cplx(fp.imag(), -fm.real());
      if (tsic) {
        rhog(ig, 1) -= self_vloc(ig);
        rhog(ig, 2) += self_vloc(ig);
      }
    }
  }
  vtemp.clear();
  self_vloc.deallocate();

  // Core-correction forces from the exchange-correlation potential, then the sum.
  if (forces) {
    if (uspp::any_core_correction) force_cc(irb, eigrb, rhor, fion1.view());
    sum_bgrp(fion1.data(), 3 * nat);
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) fion(k, a) += fion1(k, a);
    // The dispersion forces are complete on every process.
    if (tsvdw)
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) fion(k, a) += tsvdw_module::ftsvdw(k, ions_base::ind_srt(a));
    plugin_int_forces(fion);
  }

  // Total potential on the dense grid and its average.
  const cplx I(0.0, 1.0);
  std::fill(v.begin(), v.end(), cplx{});
  for (int ig = 1; ig <= ngm; ++ig) {
    const cplx a = rhog(ig, 1), b = nspin == 2 ? rhog(ig, 2) : cplx{};
    v[gvect::nl(ig) - 1] = a + I * b;
    v[gvect::nlm(ig) - 1] = std::conj(a) + I * std::conj(b);
  }
  invfft_x("Dense", v, dense);
  double vsum = 0.0;
  const long planes = long(dense.nr1x) * dense.nr2x * dense.my_npp;
  for (int r = 1; r <= dense.nnr; ++r) {
    rhor(r, 1) = v[r - 1].real();
    if (nspin == 2) rhor(r, 2) = v[r - 1].imag();
  }
  // The average over the grid points proper (the padding of the leading sizes left out).
  for (int k = 0; k < dense.my_npp; ++k)
    for (int j = 0; j < dense.nr2; ++j)
      for (int i = 0; i < dense.nr1; ++i) {
        const long r = 1 + i + long(j) * dense.nr1x + long(k) * dense.nr1x * dense.nr2x;
        if (r > planes) continue;
        vsum += nspin == 1 ? rhor(r, 1) : 0.5 * (rhor(r, 1) + rhor(r, 2));
      }
  sum_bgrp(&vsum, 1);
  energies::vave = vsum / (double(dense.nr1) * dense.nr2 * dense.nr3);

  // Total potential on the smooth grid.
  std::vector<cplx> vs(std::size_t(std::max(smooth.nnr, 1)));
  for (int ig = 1; ig <= ngms; ++ig) {
    const cplx a = rhog(ig, 1), b = nspin == 2 ? rhog(ig, 2) : cplx{};
    vs[gvecs::nls(ig) - 1] = a + I * b;
    vs[gvecs::nlsm(ig) - 1] = std::conj(a) + I * std::conj(b);
  }
  invfft_x("Smooth", vs, smooth);
  for (int r = 1; r <= smooth.nnr; ++r) {
    rhos(r, 1) = vs[r - 1].real();
    if (nspin == 2) rhos(r, 2) = vs[r - 1].imag();
  }

  // The energies.
  namespace e = energies;
  e::eht = ehv * omega + e::esr - e::eself;
  e::eextfor = control_flags::external_forces ? ions_base::compute_eextfor(tau0) : 0.0;
  const double eu = ldau_cp::lda_plus_u ? ldau_cp::hubbard_energy : 0.0;
  e::etot = e::eht + e::ekin + e::epseu + e::enl + e::exc + eu + e::eextfor;
  if (funct::dft_is_hybrid() && funct::exx_is_active())
    e::etot -= funct::get_exx_fraction() * e::exx;
  if (tsvdw) e::etot += tsvdw_module::etsvdw;
  if (pres_ai_mod::abivol) e::etot += pres_ai_mod::P_ext * pres_ai_mod::cluster_volume;
  if (pres_ai_mod::abisur) e::etot += pres_ai_mod::surf_t * pres_ai_mod::cluster_surface;
  e::etot = eplugin + e::etot;
  if (stress) assemble_detot(nfi);
  stop_clock("vofrho");
  if (stress && control_flags::iverbosity > 1 && control_flags::iprint > 0 &&
      (nfi - 1) % control_flags::iprint == 0)
    print_stress_pieces();
}

}  // namespace sorvane
