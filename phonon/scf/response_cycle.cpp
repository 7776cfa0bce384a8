// The steps the response cycles share (see response_cycle.hpp).
#include "phonon/scf/response_cycle.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/zstar_us.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/kq_pair.hpp"
#include "phonon/scf/mix_potential.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "response/paw_dpotential.hpp"
#include "response/perturbations.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Views one spin component of one pattern, which is contiguous because the first index runs
// fastest. It includes any padding and borrows the memory, so the array must outlive it.
fview<cplx, 1> column(farray<cplx, 3>& a, int is, int ip) {
  return fview<cplx, 1>(&a(1, is, ip), a.extent(1));
}

// Number of index pairs of a symmetric matrix stored packed: 8 projectors give 36. The lower bound
// of 1 keeps the arrays non-empty without projectors.
int pairs() {
  const int nhm = std::max(uspp_param::nh_max, 1);
  return nhm * (nhm + 1) / 2;
}

}  // namespace

// When the smooth and dense grids coincide, dvscfins refers to dvscfin itself, so a change of the
// input potential shows up in both. Otherwise it refers to separate storage, sized below, which
// potential_to_smooth must refill after dvscfin changes.
response_cycle::response_cycle(int npert)
    : npert(npert),
      dvscfin(std::max(fft_base::dfft_dense.nnr, 1), spin_layout::nspin_mag, npert),
      dvscfout(std::max(fft_base::dfft_dense.nnr, 1), spin_layout::nspin_mag, npert),
      dvscfins(gvecs::smooth_differs ? dvscfins_storage_ : dvscfin),
      dbecsum(pairs(), ions_base::nat, spin_layout::nspin_mag, npert) {
  const int nnrs = fft_base::dffts.nnr, ns = spin_layout::nspin_mag;
  const int nhm = std::max(uspp_param::nh_max, 1), nbnd = band_set::nbnd;
  const int npol = noncollin_module::noncolin ? 2 : 1;
  if (gvecs::smooth_differs) dvscfins_storage_ = farray<cplx, 3>(std::max(nnrs, 1), ns, npert);
  if (noncollin_module::noncolin)
    dbecsum_nc = farray<cplx, 5>(nhm, nhm, ions_base::nat, spin_layout::nspin, npert);
  // aux1_ holds one band on the smooth real-space grid, with two spinor components if
  // noncollinear; aux2_ collects the products of the potential with the bands in plane waves.
  aux1_ = farray<cplx, 2>(std::max(nnrs, 1), npol);
  aux2_ = farray<cplx, 2>(kpoint_basis::npwx * npol, nbnd);
  // Task groups are switched off in the shared descriptor for the life of this object, and the
  // destructor restores the saved setting.
  tg_saved_ = fft_base::dffts.use_tg;
  fft_base::dffts.use_tg = false;

  // The Sternheimer operator keeps the projections of the bands it acts on in becp.
  own_becp_ = becmod::becp.held == becmod::bec_type::held_array::none || becmod::becp.nbnd < nbnd;
  // An existing becp with enough bands is used as it is. Only one allocated here is freed by the
  // destructor, which own_becp_ records.
  if (own_becp_) {
    becmod::deallocate_bec_type(becmod::becp);
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
  }

  // PAW: the projector-sum change is mixed with the potential; this process mixes its own block
  // of it, whose input part is kept here between iterations. The one-centre potential needs the
  // ground-state projector sums of the whole crystal.
  nproj_ = static_cast<int>(dbecsum.size());
  if (paw_variables::paw_enabled) {
    // The pool sum is made on a copy, so uspp::becsum keeps this pool's own values.
    becsum_gs_ = uspp::becsum;
    mp::mp_sum(becsum_gs_, mp_pools::pool_cross_comm);
    // The block limits are inclusive and one-based: first 6 and last 10 give 5 elements.
    int first = 1, last = nproj_;
    divide(mp_bands::bgrp_comm, nproj_, first, last);
    ndim_paw_ = last - first + 1;
    // The input projector sums start at zero; paw_resume replaces them when a cycle continues from
    // a record.
    dbec_mixin_.assign(static_cast<std::size_t>(std::max(ndim_paw_, 0)), cplx{});
  }
}

response_cycle::~response_cycle() {
  if (own_becp_) becmod::deallocate_bec_type(becmod::becp);
  fft_base::dffts.use_tg = tg_saved_;
}

void response_cycle::clear_projector_sums() {
  dbecsum.fill(cplx{});
  if (noncollin_module::noncolin) dbecsum_nc.fill(cplx{});
}

void response_cycle::clear_input(int ipert) {
  // One fill covers the spin components of the pattern, because they follow one another in memory.
  std::fill_n(&dvscfin(1, 1, ipert), dvscfin.extent(1) * dvscfin.extent(2), cplx{});
}

void response_cycle::add_dvscf_psi(int ipert, int ik, int nocc) {
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  const int nnrs = fft_base::dffts.nnr, ns = spin_layout::nspin_mag;
  start_clock("vpsifft");
  // The products are gathered apart from dvpsi, which already holds the bare perturbation term and
  // must be added to, not overwritten.
  aux2_.fill(cplx{});
  const fview<const cplx, 2> dv(&dvscfins(1, 1, ipert), dvscfins.extent(1), ns);
  auto& dffts = fft_base::dffts;
  if (dffts.ntg > 1) {
    apply_dvscf_tg(dv, aux2_.view(), nocc);
  } else {
    // Each band goes to real space, is multiplied by the potential and comes back to plane waves.
    // The potential acts on current_spin, so load_k_point must have run for this k point.
    for (int b = 1; b <= nocc; ++b) {
      cft_wave(evc.column(b), aux1_.view(), +1);
      apply_dpot(nnrs, aux1_.view(), dv, spin_layout::current_spin);
      cft_wave(aux2_.column(b), aux1_.view(), -1);
    }
  }
  for (std::size_t i = 0; i < dvpsi.size(); ++i) dvpsi.data()[i] += aux2_.data()[i];
  stop_clock("vpsifft");
  adddvscf(ipert, ik);
}

void response_cycle::add_density(fview<cplx, 3> drho, int ipert, int ik) {
  const int nnr = fft_base::dfft_dense.nnr, ns = spin_layout::nspin_mag, nat = ions_base::nat;
  const int nhm = std::max(uspp_param::nh_max, 1);
  // The weight is looked up through ikks, at the entry of k itself, not by the loop index ik.
  const double weight = kpoint_set::wk(qpoint::ikks(ik));
  if (noncollin_module::noncolin) {
    incdrhoscf_nc(fview<cplx, 2>(&drho(1, 1, ipert), nnr, ns), weight, ik,
                  fview<cplx, 4>(&dbecsum_nc(1, 1, 1, 1, ipert), nhm, nhm, nat, spin_layout::nspin),
                  eqv::dpsi.view());
  } else {
    // A collinear k point contributes to its own spin only, so just that component of the density
    // and of the projector sums is passed on. The noncollinear branch passes the components
    // together.
    const int cs = spin_layout::current_spin;
    incdrhoscf(fview<cplx, 1>(&drho(1, cs, ipert), nnr), weight, ik,
               fview<cplx, 2>(&dbecsum(1, 1, cs, ipert), nhm * (nhm + 1) / 2, nat),
               eqv::dpsi.view());
  }
}

void response_cycle::keep_response(fview<cplx, 3> drho, int ipert, int ik, int nrec) {
  auto& dpsi = eqv::dpsi;
  // The response in dpsi is stored under nrec as the solver left it, and then added to the
  // density.
  buffers::save_buffer(std::span<const cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                       units_ph::iudwf, nrec);
  add_density(drho, ipert, ik);
}

void response_cycle::sum_projector_sums() {
  // Reduces only the array that add_density fills in the current spin treatment.
  if (noncollin_module::noncolin)
    mp::mp_sum(dbecsum_nc, mp_bands::bgrp_comm);
  else
    mp::mp_sum(dbecsum, mp_bands::bgrp_comm);
}

void response_cycle::density_to_dense() {
  if (!gvecs::smooth_differs) return;
  const int nnrs = fft_base::dffts.nnr, ns = spin_layout::nspin_mag;
  farray<cplx, 1> smooth(std::max(nnrs, 1));
  for (int ip = 1; ip <= npert; ++ip)
    for (int is = 1; is <= ns; ++is) {
      // On entry the first nnrs elements hold smooth-grid values. They are copied out because the
      // interpolation writes its dense-grid result over the same memory.
      std::copy_n(&dvscfout(1, is, ip), nnrs, smooth.data());
      cinterpolate(column(dvscfout, is, ip), smooth.view(), 1);
    }
}

void response_cycle::field_density_sums(double paw_factor) {
  const bool okvan = uspp::okvan;
  // Noncollinear sums are first converted into dbecsum, which the augmentation step on the next
  // line reads.
  if (noncollin_module::noncolin && okvan) set_dbecsum_nc(dbecsum_nc.view(), dbecsum.view(), npert);
  if (okvan) addusddense(dvscfout.view(), dbecsum.view());
  mp::mp_sum(dvscfout, mp_pools::pool_cross_comm);
  if (paw_variables::paw_enabled) {
    // The projector sums cross the pools only now. Had they been summed before addusddense, each
    // pool would have added the full augmentation and the reduction of dvscfout would have counted
    // it once per pool.
    mp::mp_sum(dbecsum, mp_pools::pool_cross_comm);
    for (std::size_t i = 0; i < dbecsum.size(); ++i) dbecsum.data()[i] *= paw_factor;
  }
}

void response_cycle::paw_resume(bool converged) {
  if (!paw_variables::paw_enabled) return;
  // A converged record needs only the one-centre integrals. Otherwise this process's block of
  // dbecsum becomes the projector input of the next mixing.
  if (converged) {
    paw_integrals();
    return;
  }
  std::vector<cplx> mix(static_cast<std::size_t>(nproj_));
  // With npot 0 the vector has no potential part, so the block starts at its first element.
  setmixout(0, nproj_, mix, {}, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw_, -1);
  dbec_mixin_.assign(mix.begin(), mix.begin() + ndim_paw_);
}

void response_cycle::mix(double alpha, double tr2, int& iter, double& dr2, bool& converged) {
  namespace cp = control_ph;
  const bool okpaw = paw_variables::paw_enabled;
  const auto& dfft = fft_base::dfft_dense;
  const int ns = spin_layout::nspin_mag;
  // The mixing vector holds the grid points of this process only (not the padding of the local
  // arrays), so that the residual and the Broyden products are those of the grid. PAW: the
  // projector sums of this process's block follow the grid points.
  const long nloc = long(dfft.my_npp) * dfft.plane_size;
  // With 1000 local points, 2 spin components and 3 patterns the grid part has 6000 elements, and
  // component 2 of pattern 3 starts at 1000 * (1 + 2 * 2) = 5000.
  const long nblk = nloc * ns * npert;
  const long nmixc = nblk + (okpaw ? ndim_paw_ : 0);
  std::vector<cplx> mix_out(static_cast<std::size_t>(nmixc)), mix_in(mix_out.size());
  for (int ip = 1; ip <= npert; ++ip)
    for (int is = 1; is <= ns; ++is) {
      const long off = nloc * ((is - 1) + long(ns) * (ip - 1));
      std::copy_n(&dvscfout(1, is, ip), nloc, mix_out.data() + off);
      std::copy_n(&dvscfin(1, is, ip), nloc, mix_in.data() + off);
    }
  if (okpaw) {
    // The output projector sums of this process's block, and the input kept from the last
    // mixing.
    std::vector<cplx> tail(static_cast<std::size_t>(nproj_));
    setmixout(0, nproj_, tail, {}, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw_, -1);
    std::copy_n(tail.begin(), ndim_paw_, mix_out.begin() + nblk);
    std::copy(dbec_mixin_.begin(), dbec_mixin_.end(), mix_in.begin() + nblk);
  }
  // A complex number counts as two reals, so 6000 elements become 12000. std::complex guarantees
  // the layout that the casts below rely on.
  const int nmix = static_cast<int>(2 * nmixc);
  mix_potential(nmix, fview<double, 1>(reinterpret_cast<double*>(mix_out.data()), nmix),
                fview<double, 1>(reinterpret_cast<double*>(mix_in.data()), nmix), alpha, dr2, tr2,
                iter, cp::nmix_ph, cp::mixing_file, converged);
  // The mixed vector becomes the next input potential, while dvscfout now holds the residual and
  // no longer the output potential. Only local grid points are copied back; padding keeps its old
  // contents.
  for (int ip = 1; ip <= npert; ++ip)
    for (int is = 1; is <= ns; ++is) {
      const long off = nloc * ((is - 1) + long(ns) * (ip - 1));
      std::copy_n(mix_in.data() + off, nloc, &dvscfin(1, is, ip));
      std::copy_n(mix_out.data() + off, nloc, &dvscfout(1, is, ip));
    }
  if (okpaw) {
    // The next input projector sums: this block kept, the whole gathered over the band group.
    dbec_mixin_.assign(mix_in.begin() + nblk, mix_in.end());
    // Full length for the gather, although only the first ndim_paw_ elements carry this process's
    // block. Afterwards dbecsum holds the mixed input on each process, ready for paw_integrals.
    std::vector<cplx> tail(static_cast<std::size_t>(nproj_));
    std::copy(dbec_mixin_.begin(), dbec_mixin_.end(), tail.begin());
    setmixout(0, nproj_, tail, {}, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw_, +1);
  }
}

void response_cycle::potential_to_smooth() {
  // Nothing to do on equal grids, where dvscfins is dvscfin.
  if (!gvecs::smooth_differs) return;
  const int ns = spin_layout::nspin_mag;
  for (int ip = 1; ip <= npert; ++ip)
    for (int is = 1; is <= ns; ++is)
      cinterpolate(column(dvscfin, is, ip), column(dvscfins, is, ip), -1);
}

void response_cycle::paw_integrals() {
  // Reads the projector sums as they stand, so they must be complete over pools and band group.
  // The result goes to phus::int3_paw, which the caller has to allocate first.
  if (paw_variables::paw_enabled)
    paw_onecenter::paw_dpotential(dbecsum.view(), becsum_gs_.view(), phus::int3_paw.view(), npert);
}

void response_cycle::update_integrals(bool with_paw) {
  if (with_paw) paw_integrals();
  // Works from the input potential, so it belongs after mix or after a restart has filled dvscfin.
  newdq(dvscfin.view(), npert);
}

void set_kinetic_energies(std::span<const double, 3> xk, fview<const int, 1> igk, int npw) {
  for (int ig = 1; ig <= npw; ++ig) {
    double s = 0.0;
    // Squared length of k + G in units of tpiba2, with igk choosing the G vectors of this k point.
    // Entries of g2kin beyond npw are left as they were.
    for (int i = 1; i <= 3; ++i) s += std::pow(xk[i - 1] + gvect::g(i, igk(ig)), 2);
    kpoint_basis::g2kin(ig) = s * cell_base::tpiba2;
  }
}

void set_preconditioner(farray<double, 2>& h_diag, int npw, int nocc, int ik) {
  const bool noncolin = noncollin_module::noncolin;
  const int npwx = kpoint_basis::npwx;
  h_diag.fill(0.0);
  for (int b = 1; b <= nocc; ++b)
    for (int ig = 1; ig <= npw; ++ig) {
      // Plane waves below the band's reference energy keep weight 1 and higher ones are damped:
      // with eprec 2, a kinetic energy of 6 gives 1/3 and one of 1 gives 1. Elements beyond npw
      // stay zero from the fill.
      const double d = 1.0 / std::max(1.0, kpoint_basis::g2kin(ig) / eqv::eprec(b, ik));
      h_diag(ig, b) = d;
      // The second spinor component starts at npwx, not at npw, and has the same kinetic energies.
      if (noncolin) h_diag(ig + npwx, b) = d;
    }
}

void load_k_point(int ik, const char* routine) {
  const int ikk = qpoint::ikks(ik);
  // Sets the spin that add_dvscf_psi and add_density pick up later.
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
  // With a single k point the index list and wavefunctions already in memory are used. With more,
  // the index record is read from the file's current position, so the k points have to be visited
  // in record order.
  if (qpoint::nksq > 1) {
    read_igk_record(kpoint_basis::npw, kpoint_basis::igk, routine, "reading igk");
    eqv::npw_kq = kpoint_basis::npw;
    auto& evc = wavefunctions_module::evc;
    const long nword = units_ph::lrwfc;
    buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, units_ph::iuwfc, ikk);
  }
  const int npw = kpoint_basis::npw;
  const std::array<double, 3> xk{kpoint_set::xk(1, ikk), kpoint_set::xk(2, ikk),
                                 kpoint_set::xk(3, ikk)};
  // Needs npw and igk of this k point, hence its place after the read.
  if (uspp::nkb > 0) init_us_2(npw, kpoint_basis::igk.view(), xk, uspp::vkb.view());
  set_kinetic_energies(xk, kpoint_basis::igk.view(), npw);
}

void solver_tally::add(int lter, bool conv_root, int ik, int nocc, double anorm) {
  iterations += lter;
  calls += 1;
  // A band set that does not converge still counts in the average; it gives a warning and the run
  // goes on.
  if (!conv_root)
    edit::writef(
        io_roles.out_unit,
        std::string("(5x,'kpoint',i4,' ibnd',i4,' ") + routine + ": root not converged ',es10.3)",
        ik, nocc + 1, anorm);
}

void report_iteration(int iter, solver_tally tally, double thresh, double alpha, double& dr2,
                      int npert, bool over_pools) {
  const int o = io_roles.out_unit;
  if (over_pools) {
    // The tally is passed by value, so the pool totals do not leak back into the caller's
    // counters.
    mp::mp_sum(tally.iterations, mp_pools::pool_cross_comm);
    mp::mp_sum(tally.calls, mp_pools::pool_cross_comm);
  }
  // Average solver iterations per call: 90 iterations in 12 calls print as 7.5, and no calls give
  // 0 instead of a division by zero.
  const double averlt = tally.calls > 0 ? double(tally.iterations) / tally.calls : 0.0;
  const double tcpu = get_clock("VIBRAX");
  edit::writef(o,
               "(/,5x,\" iter # \",i3,\" total cpu time :\",f8.1,       \" secs   av.it.: "
               "\",f5.1)",
               iter, tcpu, averlt);
  // Changes the caller's value as well: a squared residual of 6e-8 for 3 patterns becomes 2e-8 per
  // pattern. A second call with the same dr2 would divide again.
  dr2 /= npert;
  edit::writef(o, "(5x,' thresh=',es10.3, ' alpha_mix = ',f6.3,       ' |ddv_scf|^2 = ',es10.3 )",
               thresh, alpha, dr2);
  file_units::flush(o);
}

void check_all_convt(bool conv) {
  const int nproc = mp_images::nproc_image;
  if (nproc <= 1) return;
  std::vector<int> flags(static_cast<std::size_t>(nproc), 0);
  // Each process sets only its own slot, 0 when converged and 1 when not, so the sum works as a
  // gather.
  flags[static_cast<std::size_t>(mp_images::image_rank)] = conv ? 0 : 1;
  mp::mp_sum(flags, mp_images::image_comm);
  const bool some_zero = std::find(flags.begin(), flags.end(), 0) != flags.end();
  const bool some_set = std::find(flags.begin(), flags.end(), 1) != flags.end();
  // Both values present means the processes disagree and would take different paths next: flags 0,
  // 0, 1, 0 stop the run, while four equal flags pass.
  if (some_zero && some_set)
    errore("check_all_convt",
           "Only some processors converged: ' something is wrong with solve_linter", 1);
}

// Packs (flag -1) or unpacks (any other flag) a mixing vector made of npot potential elements
// followed by this process's block of projector sums. ndim returns the block length, so the vector
// needs room for npot + ndim elements.
void setmixout(int npot, int nproj, std::span<cplx> mix, std::span<cplx> dvscfout,
               std::span<cplx> dbecsum, int& ndim, int flag) {
  int first = 1, last = nproj;
  divide(mp_bands::bgrp_comm, nproj, first, last);
  ndim = last - first + 1;
  if (flag == -1) {
    std::copy_n(dvscfout.begin(), npot, mix.begin());
    std::copy_n(dbecsum.begin() + (first - 1), ndim, mix.begin() + npot);
  } else {
    std::copy_n(mix.begin(), npot, dvscfout.begin());
    // Zeroing the whole array first lets the sum join the blocks: with 10 elements on two
    // processes holding 1 to 5 and 6 to 10, each position gets one contribution and zeros. Old
    // values left outside the block would be added in.
    std::fill_n(dbecsum.begin(), nproj, cplx{});
    std::copy_n(mix.begin() + npot, ndim, dbecsum.begin() + (first - 1));
    mp::mp_sum(dbecsum.subspan(0, static_cast<std::size_t>(nproj)), mp_bands::bgrp_comm);
  }
}

}  // namespace sorvane
