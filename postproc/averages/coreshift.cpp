/*
 * Prints, for each atom, the energy terms of its replacement pseudopotential minus those of its
 * own. coreshift_main reads the input on one process, broadcasts it, loads the saved run and calls
 * do_coreshift. There the non-local, local and core-correction routines run twice, first with the
 * species of the run and then, after a sign change, with the replacements written into the shared
 * ions_base::ityp. These three therefore add to their output, and projectors must be rebuilt
 * whenever ityp changes. The ionic term is linear in the charge change and takes one call.
 */
#include "postproc/averages/coreshift.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/constants.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"

namespace sorvane::coreshift_tool {

using cplx = std::complex<double>;
namespace ib = ions_base;
constexpr double tpi = 2.0 * std::numbers::pi;

namespace {

// The phase exp(i 2 pi g.tau) of G vector ig at atom na.
cplx phase(int ig, int na) {
  // g is in units of 2 pi/alat and tau in alat, so alat cancels: g = (0,0,1) and tau = (0,0,0.25)
  // give arg = pi/2 and the phase i.
  const double arg = tpi * (gvect::g(1, ig) * ib::tau(1, na) + gvect::g(2, ig) * ib::tau(2, na) +
                            gvect::g(3, ig) * ib::tau(3, na));
  return {std::cos(arg), std::sin(arg)};
}

// Projector count of the current species of every atom, and the projector array sized for it.
void rebuild_projectors() {
  // The coefficients deeq that add_shift_us reads belong to an atom's species, so they are renewed
  // after each change of ityp.
  newd();
  int nkb = 0;
  // Two atoms with nh = 4 and one with nh = 8 give 16. A replacement can change this total, hence
  // the new allocation.
  for (int na = 1; na <= ib::nat; ++na) nkb += uspp_param::nh(ib::ityp(na));
  uspp::nkb = nkb;
  uspp::vkb.allocate(std::max(kpoint_basis::npwx, 1), nkb);
  uspp::vkb.fill(cplx{});
  if (kpoint_set::nks == 1) band_operators::load_kpoint(1);
}

void print_table(const char* title, const std::vector<double>& v, const farray<int, 1>& ityp) {
  const int out = io_roles.out_unit;
  if (title) edit::writef(out, "(5x,a)", title);
  for (int na = 1; na <= ib::nat; ++na)
    edit::writef(out,
                 "(5x,\"atom \",i3,\" type \",i2,\"   shift =\",f13.6,\" Ry, =\",f13.5,\" eV\")",
                 na, ityp(na), v[na - 1], v[na - 1] * rytoev);
}

}  // namespace

// Sums weighted products of the projections of every state, atom by atom. nkb, vkb and deeq must
// match ib::ityp on entry, and with a single k-point evc must already be filled, because it is not
// read here.
void add_shift_us(std::vector<double>& shift) {
  const int nat = ib::nat, nbnd = band_set::nbnd;
  // Holds this call's part alone. Summing shift itself over the pools would also multiply its
  // earlier content, which in the second pass is the negated first one.
  std::vector<double> acc(nat, 0.0);
  auto& evc = wavefunctions_module::evc;
  becmod::bec_type bec;
  becmod::allocate_bec_type(uspp::nkb, nbnd, bec);
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    band_operators::load_kpoint(ik);  // spin, plane waves and projectors of ik
    if (kpoint_set::nks > 1)
      io_files::davcio(std::span<cplx>(evc.data(), evc.size()),
                       static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
    if (uspp::nkb == 0) continue;
    becmod::calbec(kpoint_set::ngk(ik), uspp::vkb.view(), evc.view(), bec);
    const int s = spin_layout::current_spin;
    auto beta = [&](int i, int n) -> cplx {
      return control_flags::gamma_only ? cplx(bec.r(i, n), 0.0) : bec.k(i, n);
    };
    // Offset of the atom's projectors in bec, grouped by species, then by atom. With nh(1) = 4,
    // nh(2) = 8 and atoms of species 1, 2, 1 the offsets are 0 for atom 1, 4 for atom 3 and 8 for
    // atom 2.
    int ijkb0 = 0;
    for (int nt = 1; nt <= ib::nsp; ++nt) {
      const int nh = uspp_param::nh(nt);
      const bool pairs = uspp_param::upf(nt).is_ultrasoft || uspp_param::full_dij(nt);
      for (int na = 1; na <= nat; ++na) {
        if (ib::ityp(na) != nt) continue;
        for (int i = 1; i <= nh; ++i) {
          for (int n = 1; n <= nbnd; ++n) {
            const double w = band_set::wg(n, ik), e = band_set::et(n, ik);
            const cplx bi = beta(ijkb0 + i, n);
            // The eigenvalue problem has an overlap with coefficients qq, so e times qq is taken
            // off the non-local coefficient.
            acc[na - 1] += (uspp::deeq(i, i, na, s) - e * uspp::qq(i, i, nt)) * w * std::norm(bi);
            // Only j > i is visited. The pair (j, i) would add the complex conjugate, so twice the
            // real part covers both.
            if (pairs)
              for (int j = i + 1; j <= nh; ++j)
                acc[na - 1] += 2.0 * (uspp::deeq(i, j, na, s) - e * uspp::qq(i, j, nt)) * w *
                               (std::conj(bi) * beta(ijkb0 + j, n)).real();
          }
        }
        ijkb0 += nh;
      }
    }
  }
  becmod::deallocate_bec_type(bec);
  mp::mp_sum(acc, mp_pools::pool_cross_comm);
  // The k-points may be a symmetry-reduced set, whose plain sum can differ between equivalent
  // atoms until it is averaged.
  symme::symscalar(nat, fview<double, 1>(acc.data(), nat));
  for (int na = 0; na < nat; ++na) shift[na] += acc[na];
}

// For each atom, omega times the sum over G of vloc Re[rho(G) exp(i 2 pi g.tau)]; the density is
// transformed once for all atoms.
void add_shift_lc(std::vector<double>& shift) {
  const auto& dense = fft_base::dfft_dense;
  std::vector<cplx> aux(std::max(dense.nnr, 1), cplx{});
  const auto& rho = scf_state::rho.r_space;
  for (int ir = 1; ir <= dense.nnr; ++ir)
    aux[ir - 1] = spin_layout::nspin == 2 ? rho(ir, 1) + rho(ir, 2) : rho(ir, 1);
  fwfft_x("Dense", std::span<cplx>(aux.data(), dense.nnr), dense);
  // Gamma-only runs keep one vector of each pair G, -G. Both have the same real part, so the kept
  // one counts twice.
  const double f = control_flags::gamma_only ? 2.0 : 1.0;
  const int gstart = gvect::first_nonzero_g;
  std::vector<double> v(ib::nat, 0.0);
  for (int na = 1; na <= ib::nat; ++na) {
    const int nt = ib::ityp(na);
    double sum = 0.0;
    // G = 0 has no partner, yet the whole sum is multiplied by f below. Dividing here cancels
    // that: with f = 2 a term of 3 enters as 1.5 and comes out as 3.
    if (gstart == 2)
      sum = local_potential::vloc(gvect::igtongl(1), nt) * aux[gvect::nl(1) - 1].real() / f;
    for (int ig = gstart; ig <= gvect::ngm; ++ig)
      sum += local_potential::vloc(gvect::igtongl(ig), nt) *
             (phase(ig, na) * aux[gvect::nl(ig) - 1]).real();
    v[na - 1] = sum * f * cell_base::omega;
  }
  mp::mp_sum(v, mp_bands::bgrp_comm);
  for (int na = 0; na < ib::nat; ++na) shift[na] += v[na];
}

// Integrates the exchange-correlation potential of the saved density against the core charge of
// each atom, in reciprocal space.
void add_shift_cc(std::vector<double>& shift) {
  bool any = false;
  for (int nt = 1; nt <= ib::nsp; ++nt) any = any || uspp_param::upf(nt).core_correction;
  if (!any) return;
  infomsg("add_shift_cc", "BEWARE: shift with CC never tested !!!");
  const auto& dense = fft_base::dfft_dense;
  const int nspin = spin_layout::nspin;
  farray<double, 2> vxc(dense.nnr, nspin);
  double etxc = 0.0, vtxc = 0.0;
  v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), etxc,
       vtxc, vxc.view());
  std::vector<cplx> aux(std::max(dense.nnr, 1), cplx{});
  // The core charge is shared equally by the two spins, so it meets the mean of their potentials.
  for (int ir = 1; ir <= dense.nnr; ++ir)
    aux[ir - 1] = nspin == 1 ? vxc(ir, 1) : 0.5 * (vxc(ir, 1) + vxc(ir, 2));
  fwfft_x("Dense", std::span<cplx>(aux.data(), dense.nnr), dense);
  const double f = control_flags::gamma_only ? 2.0 : 1.0;
  const int gstart = gvect::first_nonzero_g;
  std::vector<double> v(ib::nat, 0.0);
  farray<double, 1> rhocg(std::max(gvect::ngl, 1));
  for (int nt = 1; nt <= ib::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    if (!upf.core_correction) continue;
    // The core charge depends on |G| alone, so one transform per species, tabulated by shell,
    // serves all its atoms.
    drhoc(gvect::ngl, gvect::gshell_sq, cell_base::omega, cell_base::tpiba2, upf.mesh_size,
          upf.r.view(), upf.rab.view(), upf.core_charge.view(), rhocg.view());
    for (int na = 1; na <= ib::nat; ++na) {
      if (ib::ityp(na) != nt) continue;
      double sum = 0.0;
      // Here f is applied inside the loop, so G = 0 enters undivided, unlike in add_shift_lc.
      if (gstart == 2)
        sum = cell_base::omega * rhocg(gvect::igtongl(1)) * aux[gvect::nl(1) - 1].real();
      for (int ig = gstart; ig <= gvect::ngm; ++ig)
        sum += f * cell_base::omega * rhocg(gvect::igtongl(ig)) *
               (aux[gvect::nl(ig) - 1] * phase(ig, na)).real();
      v[na - 1] = sum;
    }
  }
  mp::mp_sum(v, mp_bands::bgrp_comm);
  for (int na = 0; na < ib::nat; ++na) shift[na] += v[na];
}

// Splits the 1/r interaction by alpha into a reciprocal and a real-space sum. Species come from
// the argument ityp, not from ib::ityp, and shift is overwritten.
void do_shift_ew(double alat, int nat, int ntyp, const farray<int, 1>& ityp,
                 const std::vector<double>& zv, const std::vector<double>& dz,
                 fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> tau,
                 double omega, fview<const double, 2> g, fview<const double, 1> gg, int ngm,
                 double gcutm, int gstart, bool gamma_only, std::vector<double>& shift) {
  (void)ntyp;
  const double tpiba2 = (tpi / alat) * (tpi / alat);
  shift.assign(nat, 0.0);
  double charge = 0.0;
  for (int na = 1; na <= nat; ++na) charge += zv[ityp(na) - 1];
  // Ewald parameter: the reciprocal sum converged at the density cut-off.
  double alpha = 2.8;
  // Lowers alpha until the estimated tail of the G sum is at most 1e-7. A smaller alpha makes that
  // sum converge faster: with tpiba2 * gcutm = 100 the argument of erfc is about 2.99 at alpha =
  // 2.8 and 5 at alpha = 1.
  for (;;) {
    const double upperbound = 2.0 * charge * charge * std::sqrt(2.0 * alpha / tpi) *
                              sv_erfc(std::sqrt(tpiba2 * gcutm / 4.0 / alpha));
    if (upperbound <= 1e-7) break;
    alpha -= 0.1;
    if (alpha <= 0.0) errore("do_shift_ew", "optimal alpha not found", 1);
  }
  // The finite part of the G = 0 term, added by the one process that holds this vector. The factor
  // 4 pi / omega applied later belongs to it too.
  if (gstart == 2)
    for (int na = 1; na <= nat; ++na) shift[na - 1] = -charge * dz[ityp(na) - 1] / alpha / 4.0;
  const double f = gamma_only ? 2.0 : 1.0;
  for (int ig = gstart; ig <= ngm; ++ig) {
    cplx s{};
    for (int nb = 1; nb <= nat; ++nb) {
      const double arg =
          tpi * (g(1, ig) * tau(1, nb) + g(2, ig) * tau(2, nb) + g(3, ig) * tau(3, nb));
      s += zv[ityp(nb) - 1] * cplx(std::cos(arg), -std::sin(arg));
    }
    const double gq = gg(ig) * tpiba2;
    const double damp = std::exp(-gq / alpha / 4.0) / gq;
    for (int na = 1; na <= nat; ++na) {
      const double arg =
          tpi * (g(1, ig) * tau(1, na) + g(2, ig) * tau(2, na) + g(3, ig) * tau(3, na));
      const cplx e(std::cos(arg), -std::sin(arg));
      shift[na - 1] += f * dz[ityp(na) - 1] * (e * std::conj(s)).real() * damp;
    }
  }
  // Belongs to the reciprocal part alone, so it precedes the self-interaction and real-space
  // terms.
  for (double& v : shift) v *= 2.0 * tpi / omega;  // 4 pi / omega
  // These terms involve no G vector. One process computes them in full, or the final mp_sum would
  // count them once per process.
  if (gstart == 2) {
    for (int na = 1; na <= nat; ++na)
      shift[na - 1] -=
          std::sqrt(4.0 * alpha / std::numbers::pi) * zv[ityp(na) - 1] * dz[ityp(na) - 1];
    constexpr int mxr = 50;
    farray<double, 2> r(3, mxr);
    farray<double, 1> r2(mxr);
    // In units of alat. Beyond this radius sqrt(alpha) r exceeds 4 and erfc is below 2e-8; for
    // alpha = 1 it is 4 bohr.
    const double rmax = 4.0 / std::sqrt(alpha) / alat;
    for (int na = 1; na <= nat; ++na) {
      for (int nb = 1; nb <= nat; ++nb) {
        const std::array<double, 3> dtau{tau(1, na) - tau(1, nb), tau(2, na) - tau(2, nb),
                                         tau(3, na) - tau(3, nb)};
        int nrm = 0;
        rgen(dtau, rmax, mxr, at, bg, r.view(), r2.view(), nrm);
        for (int nr = 1; nr <= nrm; ++nr) {
          // Leaves out an atom's own position, where erfc(r)/r diverges, but keeps its periodic
          // images.
          if (r2(nr) <= 1e-10) continue;
          const double rr = std::sqrt(r2(nr)) * alat;
          shift[na - 1] +=
              dz[ityp(na) - 1] * zv[ityp(nb) - 1] * sv_erfc(std::sqrt(alpha) * rr) / rr;
        }
      }
    }
  }
  // The squared electron charge is 2 in Rydberg units. The 1/2 of the pair energy has cancelled,
  // since each charge enters that energy twice.
  for (double& v : shift) v *= 2.0;
  mp::mp_sum(shift, mp_bands::bgrp_comm);
}

void do_coreshift(const std::vector<int>& excite) {
  start_clock("do_shift");
  const int nat = ib::nat, ntyp = ib::nsp;
  if (ntyp > max_excite) errore("do_coreshift", "more species than the entries of excite", ntyp);
  for (int s = 1; s <= ntyp; ++s)
    if (excite[s - 1] < 0 || excite[s - 1] > ntyp)
      errore("do_coreshift", " wrong excite value ", s);
  for (int s = ntyp + 1; s <= max_excite; ++s)
    if (excite[s - 1] != 0) errore("do_coreshift", " cannot exicte nt>ntyp ", s);
  if (noncollin_module::noncolin)
    errore("do_coreshift", "noncollinear runs are not implemented", 1);

  // The ground-state and replaced species of every atom, and the valence-charge changes.
  farray<int, 1> ityp_gs(nat), ityp_ex(nat);
  std::vector<double> zv(ntyp), dz(ntyp, 0.0);
  for (int s = 1; s <= ntyp; ++s) zv[s - 1] = ib::zv[s - 1];
  // Species that are not replaced keep dz = 0: valence charges 4 and 5 with excite = 2, 0 give dz
  // = 1, 0.
  for (int s = 1; s <= ntyp; ++s)
    if (excite[s - 1] != 0) dz[s - 1] = zv[excite[s - 1] - 1] - zv[s - 1];
  for (int na = 1; na <= nat; ++na) {
    ityp_gs(na) = ib::ityp(na);
    // Looked up from the ground-state species, so replacements do not chain: excite = 2, 3 turns
    // species 1 into 2, not 3.
    const int ex = excite[ib::ityp(na) - 1];
    ityp_ex(na) = ex != 0 ? ex : ib::ityp(na);
  }
  std::vector<double> shift_ef(nat), shift_nl(nat, 0.0), shift_lc(nat, 0.0), shift_ion(nat, 0.0),
      shift_cc(nat, 0.0), shift_hub(nat, 0.0), shift_tot(nat, 0.0);

  const int out = io_roles.out_unit;
  edit::writef(out,
               "(/,5x,\"INITIAL STATE CONTRIBUTION TO\",/,5x,\"CORE LEVEL SHIFT ON ATOMS:\",/)");

  const double ef = scf_state::energy_terms.fermi;
  for (int na = 1; na <= nat; ++na) shift_ef[na - 1] = dz[ityp_gs(na) - 1] * ef;

  auto pass = [&] {
    add_shift_us(shift_nl);
    add_shift_lc(shift_lc);
    add_shift_cc(shift_cc);
    if (ldaU::lda_plus_u) errore("do_coreshift", "LDA+U not implemented", 1);
  };
  pass();
  for (int na = 1; na <= nat; ++na) ib::ityp(na) = ityp_ex(na);
  rebuild_projectors();
  // With the first pass negated, the second leaves new minus old: 3.0 becomes -3.0, and adding 3.4
  // gives 0.4.
  for (auto* t : {&shift_nl, &shift_lc, &shift_cc, &shift_hub})
    for (double& v : *t) v = 0.0 - v;  // no negative zeros in the table
  pass();
  // ityp and the projectors are shared program state, so the species of the run are put back.
  for (int na = 1; na <= nat; ++na) ib::ityp(na) = ityp_gs(na);
  rebuild_projectors();

  do_shift_ew(cell_base::alat, nat, ntyp, ityp_gs, zv, dz, cell_base::at.view(),
              cell_base::bg.view(), ib::tau.view(), cell_base::omega, gvect::g.view(),
              gvect::gg.view(), gvect::ngm, gvect::gcutm, gvect::first_nonzero_g,
              control_flags::gamma_only, shift_ion);

  for (int na = 0; na < nat; ++na)
    shift_tot[na] =
        shift_ef[na] + shift_nl[na] + shift_ion[na] + shift_lc[na] + shift_cc[na] + shift_hub[na];
  // Of the separate contributions only the non-local one has been symmetrized before, inside
  // add_shift_us; the others are printed as computed.
  symme::symscalar(nat, fview<double, 1>(shift_tot.data(), nat));

  print_table(nullptr, shift_tot, ityp_gs);
  edit::writef(out, "(a)", "");
  print_table("The FERMI ENERGY contribution to shift", shift_ef, ityp_gs);
  print_table("The NON LOCAL contribution to shift", shift_nl, ityp_gs);
  print_table("The LOCAL contribution to shift", shift_lc, ityp_gs);
  print_table("The IONIC contribution to shift", shift_ion, ityp_gs);
  print_table("The CC contribution to shift", shift_cc, ityp_gs);
  print_table("The Hubbard contribution to shift", shift_hub, ityp_gs);
  stop_clock("do_shift");
}

void coreshift_main() {
  mp_global::mp_startup();
  environment::environment_start("CORESHIFT");
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;

  std::string outdir = tool_outdir();
  std::string prefix = "tarvel";
  std::vector<int> excite(max_excite, 0);
  int ios = 0;
  if (io_roles.image_io) {
    input_from_file();
    namelist::group g("inputpp");
    g.add("outdir", outdir).add("prefix", prefix).add("excite", excite);
    ios = namelist::read(5, g).iostat;
    outdir = trimcheck(outdir);
  }
  mp::mp_bcast(ios, root, comm);
  if (ios != 0) errore("postforces", "reading inputpp namelist", std::abs(ios));
  mp::mp_bcast(outdir, root, comm);
  mp::mp_bcast(prefix, root, comm);
  mp::mp_bcast(excite, root, comm);
  io_files::tmp_dir = fixed_text(outdir, io_files::name_length);
  io_files::prefix = fixed_text(std::string(trim_trailing(prefix)), io_files::name_length);

  read_file();
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});
  hinit0();
  // With one k-point the wavefunctions are read this single time, once openfil_pp has run, and
  // serve both passes of add_shift_us.
  if (kpoint_set::nks == 1) {
    auto& evc = wavefunctions_module::evc;
    io_files::davcio(std::span<cplx>(evc.data(), evc.size()),
                     static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, 1, -1);
    band_operators::load_kpoint(1);
  }
  do_coreshift(excite);
  environment::environment_end("CORESHIFT");
  stop_pp();
}

}  // namespace sorvane::coreshift_tool
