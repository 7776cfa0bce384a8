// The response wavefunctions of cubrix: the run's response set-up (d3_init) and, for each of the
// three calculation types, one Sternheimer solution per k pair, mode and occupied band with the
// potential rebuilt from vibrax's response density (gen_dwfc, solve_linter_d3, ch_psi_all2).
//
// Types: 1 the modes of q, bands of k, response at k+q; 2 the modes of q = 0 at k+q; 3 the modes
// of q = 0 at k. Pair i has k at position ikks(i) and k+q at ikqs(i) of the k list.
#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/qpoint/phq_init.hpp"
#include "phonon/scf/psymdvscf.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3_response.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/h_psiq.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

namespace dc = d3com;
namespace ud = units_d3;
namespace kb = kpoint_basis;
using cplx = std::complex<double>;

void pool_sum(std::span<cplx> v) {
  const MPI_Comm c = mp_pools::pool_comm;
  if (c != MPI_COMM_NULL && mp::mp_size(c) > 1) mp::mp_sum(v, c);
}
template <class V>
void cross_pool_sum(V& v) {
  const MPI_Comm c = mp_pools::pool_cross_comm;
  if (c != MPI_COMM_NULL && mp::mp_size(c) > 1) mp::mp_sum(v, c);
}

std::array<double, 3> point(int ik) {
  return {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
}

// The local potential of every species at q = 0 (the phonon tables hold it at q).
void local_potential_at_gamma(fview<double, 2> vloc) {
  const int ngm = gvect::ngm;
  const std::array<double, 3> zero{0.0, 0.0, 0.0};
  vloc.fill(0.0);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    fview<double, 1> v = vloc.column(nt);
    if (upf.is_coulomb) {
      setlocq_coul(zero, upf.z_valence, cell_base::tpiba2, ngm, gvect::g.view(), cell_base::omega,
                   v);
    } else if (upf.analytic_gth) {
      farray<double, 1> g2(std::max(ngm, 1));
      for (int ig = 1; ig <= ngm; ++ig)
        g2(ig) = std::pow(gvect::g(1, ig), 2) + std::pow(gvect::g(2, ig), 2) +
                 std::pow(gvect::g(3, ig), 2);
      m_gth::vloc_gth(nt, upf.z_valence, cell_base::tpiba2, ngm, g2.view(), cell_base::omega, v);
    } else {
      const auto& grid = read_pseudo_mod::rgrid(nt);
      setlocq(zero, grid.mesh, read_pseudo_mod::msh(nt), grid.rab, grid.r, upf.vloc, upf.z_valence,
              cell_base::tpiba2, ngm, gvect::g.view(), cell_base::omega, v);
    }
  }
}

// The small group of q as the phonon symmetrization reads it (the operations of symm_base in
// the order of d3_setup, the small group first).
void map_symmetry_of_q() {
  modes::nsymq = dc::nsym_q;
  modes::minus_q = dc::minus_q;
  lr_symm_base::isym_minus_q = dc::irot_mq;
  lr_symm_base::g_shift_minus_q = dc::g_mq;
  for (int isym = 1; isym <= 48; ++isym)
    for (int i = 1; i <= 3; ++i) lr_symm_base::g_shift(i, isym) = dc::g_ops(i, isym);
  modes::rep_sym = dc::irr_mat;
  modes::rep_sym_minus_q = dc::irr_mat_mq;
}

// One file of response densities symmetrized in place: for every representation (npert of it),
// the records of `unit` symmetrized together by `sym` and written back to the same records.
template <class Sym>
void symmetrize_in_place(int unit, int nirr, fview<const int, 1> npert, const Sym& sym) {
  const int nnr = fft_base::dfft_dense.nnr;
  int offset = 0;
  for (int irr = 1; irr <= nirr; ++irr) {
    const int npe = npert(irr);
    farray<cplx, 2> drho(nnr, npe);
    for (int p = 1; p <= npe; ++p)
      davcio_drho2(std::span<cplx>(&drho(1, p), nnr), ud::lrdrho, unit, offset + p, -1);
    sym(npe, irr, drho.view());
    for (int p = 1; p <= npe; ++p)
      davcio_drho2(std::span<cplx>(&drho(1, p), nnr), ud::lrdrho, unit, offset + p, +1);
    offset += npe;
  }
}

}  // namespace

void d3_init() {
  // Core components at q = 0, and (when q is not zero) the phonon tables compute them at q.
  nlcc_ph::core_correction_present = dc::any_nlcc;
  if (dc::any_nlcc) {
    if (dc::lgamma) {
      dc::drc_q0 = &nlcc_ph::drc;
    } else {
      set_drhoc({0.0, 0.0, 0.0}, nlcc_ph::drc.view());
      dc::drc_q0_own = nlcc_ph::drc;
      dc::drc_q0 = &dc::drc_q0_own;
    }
  }

  // The phonon tables at q: phases, core charge and local potential at q + G, plane-wave lists.
  // They read the bands from the ground state's buffer; the bare dynamical matrix is not needed.
  control_ph::trans = false;
  // (unit 21 of the ground state is cubrix's "bar" file: the buffer takes a unit of its own; a
  // file is connected to one unit at a time, so cubrix's unit lets go of it meanwhile).
  file_units::close(ud::iuwfc, "keep");
  const auto& wfc = work_buffers::wfc;
  constexpr int wfc_buffer_unit = 1120;
  units_ph::iuwfc = wfc_buffer_unit;
  units_ph::lrwfc = static_cast<long>(band_set::nbnd) * kb::npwx;
  buffers::open_buffer(wfc_buffer_unit, wfc.extension, units_ph::lrwfc, 1, nullptr,
                       trim_trailing(io_files::tmp_dir));
  if (static_cast<int>(phus::becp1.size()) < dc::nkpair)
    errore("d3_init", "the projection tables are not sized for the pairs of the pool", 1);
  phq_init();
  buffers::close_buffer(wfc_buffer_unit, "KEEP");
  bool exists = false;
  io_files::diropn(ud::iuwfc, "wfc", ud::lrwfc, exists);
  write_igk();

  if (!dc::lgamma) local_potential_at_gamma(dc::vloc_q0->view());

  // The response densities of vibrax rewritten in place with their symmetrized form.
  symmetrize_in_place(ud::iud0rho, dc::n_irr0, dc::npert0->view(),
                      [](int npe, int irr, fview<cplx, 2> d) { psymd0rho(npe, irr, d); });
  if (!dc::lgamma) {
    map_symmetry_of_q();
    symmetrize_in_place(ud::iudrho, modes::nirr, modes::npert.view(),
                        [](int npe, int irr, fview<cplx, 2> d) {
                          psymdvscf(npe, irr, fview<cplx, 3>(d.data(), d.extent(1), 1, npe));
                        });
  }
  if (mp_images::image_comm != MPI_COMM_NULL) mp::mp_barrier(mp_images::image_comm);
}

void gen_dwfc(int isw) {
  if (isw < 1 || isw > 3) errore("gen_dwfc", "wrong type of calculation", std::abs(isw) + 1);
  const bool q_set = isw == 1;
  const int nirr = q_set ? modes::nirr : dc::n_irr0;
  const fview<const int, 1> npert = q_set ? modes::npert.view() : dc::npert0->view();
  const int o = io_roles.out_unit;
  int mode_offset = 0;
  for (int irr = 1; irr <= nirr; ++irr) {
    const int npe = npert(irr);
    if (npe == 1) {
      edit::writef(o, "(//,5x,\"Representation #\", i3,\" mode # \",i3)", irr, mode_offset + 1);
    } else {
      std::vector<int> m(static_cast<std::size_t>(npe));
      for (int p = 1; p <= npe; ++p) m[p - 1] = mode_offset + p;
      edit::writef(o, "(//,5x,\"Representation #\", i3,\" modes # \",3i3)", irr, m);
    }
    solve_linter_d3(irr, mode_offset, npe, isw);
    mode_offset += npe;
  }
  if (isw == 3 && band_set::degauss != 0.0 && io_roles.image_io) {
    file_units::rewind(ud::iuef);
    const int ios = file_units::write_items(ud::iuef, dc::ef_sh);
    if (ios != file_units::ios_ok) errore("gen_dwfc", "writing efs", std::abs(ios));
  }
  close_open(isw);
}

void ch_psi_all2(int n, fview<cplx, 2> h, fview<cplx, 2> ah, fview<const double, 1> e, int /*ik*/,
                 int m) {
  start_clock("ch_psi");
  const int npwx = kb::npwx, nbnd = band_set::nbnd;
  // Work blocks kept between calls (the solver calls this once per iteration).
  static farray<cplx, 2> hpsi, spsi, hp;
  static std::vector<cplx> ps;
  if (hpsi.extent(1) != npwx || hpsi.extent(2) < m) {
    hpsi = farray<cplx, 2>(npwx, m);
    spsi = farray<cplx, 2>(npwx, m);
    hp = farray<cplx, 2>(npwx, m);
  }
  ps.resize(static_cast<std::size_t>(nbnd) * m);
  h_psiq(npwx, n, m, h, hpsi.view(), spsi.view());
  start_clock("last");
  for (int b = 1; b <= m; ++b) {
    for (int g = 1; g <= n; ++g) ah(g, b) = hpsi(g, b) - e(b) * spsi(g, b);
    for (int g = n + 1; g <= npwx; ++g) ah(g, b) = 0.0;
  }
  // alpha_pv S P S h, P over every band of the response point.
  const auto& evq = *eqv::evc_kq;
  const cplx alpha = control_lr::alpha_pv, zero = 0.0, one = 1.0;
  cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, m, n, &alpha, evq.data(),
              static_cast<int>(evq.extent(1)), spsi.data(), npwx, &zero, ps.data(), nbnd);
  pool_sum(ps);
  hp.fill(0.0);
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, nbnd, &one, evq.data(),
              static_cast<int>(evq.extent(1)), ps.data(), nbnd, &zero, hp.data(), npwx);
  if (uspp::okvan) {
    becmod::calbec(n, uspp::vkb.view(), hp.view(), becmod::becp, m);
    s_psi(npwx, n, m, hp.view(), spsi.view());
    for (int b = 1; b <= m; ++b)
      for (int g = 1; g <= n; ++g) ah(g, b) += spsi(g, b);
  } else {
    for (int b = 1; b <= m; ++b)
      for (int g = 1; g <= n; ++g) ah(g, b) += hp(g, b);
  }
  stop_clock("last");
  stop_clock("ch_psi");
}

void solve_linter_d3(int irr, int mode_offset, int npe, int isw) {
  start_clock("solve_linter");
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, nat = ions_base::nat, nmodes = 3 * nat;
  const int nbnd = band_set::nbnd, npwx = kb::npwx, nkpair = dc::nkpair;
  const bool lgamma = dc::lgamma;
  const std::array<double, 3> x = isw == 1 ? dc::xq : std::array<double, 3>{0.0, 0.0, 0.0};
  const int unit_dpsi = isw == 1 ? ud::iudqwf : isw == 2 ? ud::iud0qwf : ud::iudwf;
  const int unit_prod = isw == 1 ? ud::iupdqvp : ud::iupd0vp;

  // The self-consistent potentials of the representation, once for every pair.
  farray<cplx, 2> dvloc(nnr, npe);
  for (int p = 1; p <= npe; ++p) dvscf(mode_offset + p, dvloc.column(p), x);

  farray<double, 2> h_diag(npwx, nbnd);
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  auto& psidqvpsi = dc::psidqvpsi;
  farray<int, 1> list_k(npwx), list_kq(npwx);
  if (!becmod::is_allocated_bec_type(becmod::becp))
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp);
  long iter_total = 0, calls = 0;
  // Metals, type 3: the density response of the occupation-weighted responses, which fixes the
  // Fermi-energy shifts of the q = 0 modes.
  const bool metal = band_set::degauss != 0.0 && isw == 3;
  const double degauss = band_set::degauss, ef = scf_state::energy_terms.fermi;
  const int ngauss = band_set::smearing_kind;
  farray<cplx, 2> drhoscf, dpsiaux, dbecsum;
  if (metal) {
    drhoscf = farray<cplx, 2>(std::max(nnr, fft_base::dffts.nnr), npe);
    dpsiaux = farray<cplx, 2>(npwx, nbnd);
    dbecsum = farray<cplx, 2>(1, 1);
  }

  file_units::rewind(ud::iuigk);
  for (int i = 1; i <= nkpair; ++i) {
    int npw_k = 0, npw_kq = 0;
    {
      std::int32_t n = 0;
      int ios = file_units::read_items(ud::iuigk, n, list_k);
      if (ios != file_units::ios_ok) errore("solve_linter_d3", "reading igk", std::abs(ios));
      npw_k = n;
      npw_kq = npw_k;
      if (!lgamma) {
        ios = file_units::read_items(ud::iuigk, n, list_kq);
        if (ios != file_units::ios_ok) errore("solve_linter_d3", "reading igkq", std::abs(ios));
        npw_kq = n;
      }
    }
    // Type 1: k -> k+q; type 2: k+q -> k+q; type 3: k -> k (one position when q is zero).
    const int ikk = qpoint::ikks(i), ikq = qpoint::ikqs(i);
    const int ik_u = isw == 2 ? ikq : ikk, ik_r = isw == 3 ? ikk : ikq;
    const farray<int, 1>& lu = (isw == 2 && !lgamma) ? list_kq : list_k;
    const farray<int, 1>& lr = (isw == 3 || lgamma) ? list_k : list_kq;
    const int npw_u = (isw == 2 && !lgamma) ? npw_kq : npw_k;
    const int npw_r = (isw == 3 || lgamma) ? npw_k : npw_kq;
    kb::igk = lu;
    kb::npw = npw_u;
    if (!lgamma) *eqv::igkq = lr;
    eqv::npw_kq = npw_r;

    const std::array<double, 3> xk_u = point(ik_u), xk_r = point(ik_r);
    if (uspp::nkb > 0) {
      init_us_2(npw_u, kb::igk.view(), xk_u, dc::vkb_q0->view());
      init_us_2(npw_r, eqv::igkq->view(), xk_r, uspp::vkb.view());
    }
    io_files::davcio(evc, ud::lrwfc, ud::iuwfc, ik_u, -1);
    auto& evq = *eqv::evc_kq;
    if (!lgamma) io_files::davcio(evq, ud::lrwfc, ud::iuwfc, ik_r, -1);
    for (int g = 1; g <= npw_r; ++g) {
      double s = 0.0;
      for (int c = 1; c <= 3; ++c) s += std::pow(xk_r[c - 1] + gvect::g(c, lr(g)), 2);
      kb::g2kin(g) = s * cell_base::tpiba2;
    }
    const int nocc = control_lr::nbnd_occ(ik_u);

    for (int p = 1; p <= npe; ++p) {
      const int m = mode_offset + p;
      const int rec_dpsi = (m - 1) * nkpair + i, rec_prod = (i - 1) * nmodes + m;
      if (!lgamma && isw != 1 && !dc::q0mode(m)) {
        psidqvpsi.fill(0.0);
        dpsi.fill(0.0);
        if (isw == 3) io_files::davcio(psidqvpsi, ud::lrpdqvp, unit_prod, rec_prod, +1);
        io_files::davcio(dpsi, ud::lrdwf, unit_dpsi, rec_dpsi, +1);
        continue;
      }
      dvdpsi(m, x, dvloc.column(p), dc::vkb_q0->view(), uspp::vkb.view(), npw_u, kb::igk.view(),
             npw_r, eqv::igkq->view(), evc.view(), dvpsi.view());
      // <psi_j(response point)| dV psi_n> for every pair of bands; the projections of the
      // occupied columns are those of P_c below.
      const cplx one = 1.0, minus_one = -1.0, zero = 0.0;
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, npw_r, &one, evq.data(),
                  npwx, dvpsi.data(), npwx, &zero, psidqvpsi.data(), nbnd);
      pool_sum(std::span<cplx>(psidqvpsi.data(), psidqvpsi.size()));
      if (metal) {
        // dpsiaux_n = sum_j w_nj psidqvpsi(j, n) psi_j / 2, w the divided difference of the
        // occupations (minus the delta at degenerate energies).
        dpsiaux.fill(cplx{});
        for (int n = 1; n <= nbnd; ++n) {
          const double en = band_set::et(n, ik_u), xn = (ef - en) / degauss;
          const double thn = wgauss(xn, ngauss);
          for (int j = 1; j <= nbnd; ++j) {
            const double ej = band_set::et(j, ik_r), delta = en - ej;
            const double w = std::abs(delta) > 1.0e-5
                                 ? (thn - wgauss((ef - ej) / degauss, ngauss)) / delta
                                 : -w0gauss(xn, ngauss) / degauss;
            const cplx c = 0.5 * w * psidqvpsi(j, n);
            for (int g = 1; g <= npw_r; ++g) dpsiaux(g, n) += c * evq(g, j);
          }
        }
      }
      // dvpsi <- -P_c dvpsi for the occupied bands, P_c = 1 - sum over every band at the
      // response point.
      start_clock("ortho");
      if (nocc > 0)
        cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw_r, nocc, nbnd, &minus_one,
                    evq.data(), npwx, psidqvpsi.data(), nbnd, &one, dvpsi.data(), npwx);
      stop_clock("ortho");
      for (long k = 0; k < dvpsi.size(); ++k) dvpsi.data()[k] = -dvpsi.data()[k];

      h_diag.fill(0.0);
      for (int n = 1; n <= nocc; ++n) {
        cplx s = 0.0;
        for (int g = 1; g <= npw_r; ++g) s += kb::g2kin(g) * std::norm(evq(g, n));
        std::span<cplx> one(&s, 1);
        pool_sum(one);
        const double eprec = s.real();
        for (int g = 1; g <= npw_r; ++g) h_diag(g, n) = 1.0 / std::max(1.0, kb::g2kin(g) / eprec);
      }
      dpsi.fill(0.0);
      int iter = 0;
      bool conv = false;
      double anorm = 0.0;
      cgsolve_all(ch_psi_all2, cg_psi, band_set::et.column(ik_u), dvpsi.view(), dpsi.view(),
                  h_diag.view(), npwx, npw_r, dc::ethr_ph, i, iter, conv, anorm, nocc, 1);
      iter_total += iter;
      calls += 1;
      if (!conv)
        edit::writef(io_roles.out_unit,
                     "(5x,\"kpoint\",i4,\" ibnd\",i4,  \" linter: root not converged \",e10.3)", i,
                     nocc + 1, anorm);
      for (int n = 1; n <= nbnd; ++n)
        for (int g = n <= nocc ? npw_r + 1 : 1; g <= npwx; ++g) dpsi(g, n) = 0.0;
      if (isw != 2) io_files::davcio(psidqvpsi, ud::lrpdqvp, unit_prod, rec_prod, +1);
      io_files::davcio(dpsi, ud::lrdwf, unit_dpsi, rec_dpsi, +1);
      if (metal) {
        for (int n = 1; n <= nbnd; ++n) {
          const double th = wgauss((ef - band_set::et(n, ik_u)) / degauss, ngauss);
          for (int g = 1; g <= npwx; ++g) dpsi(g, n) = th * dpsi(g, n) + dpsiaux(g, n);
        }
        incdrhoscf2(drhoscf.column(p), kpoint_set::wk(ikk), i, dbecsum.view(), m, 1);
      }
    }
  }
  if (metal) {
    // Smooth to dense grid, the sum over the pools, the shifts of these modes.
    if (fft_base::dffts.nnr != nnr) {
      farray<cplx, 1> smooth(fft_base::dffts.nnr);
      for (int p = 1; p <= npe; ++p) {
        for (int r = 1; r <= fft_base::dffts.nnr; ++r) smooth(r) = drhoscf(r, p);
        cinterpolate(drhoscf.column(p), smooth.view(), 1);
      }
    }
    farray<cplx, 2> dense(nnr, npe);
    for (int p = 1; p <= npe; ++p)
      for (int r = 1; r <= nnr; ++r) dense(r, p) = drhoscf(r, p);
    cross_pool_sum(dense);
    set_efsh(dense.view(), mode_offset, irr, npe);
  }
  std::array<double, 2> counts{static_cast<double>(iter_total), static_cast<double>(calls)};
  cross_pool_sum(counts);
  const double average = counts[1] > 0.0 ? counts[0] / counts[1] : 0.0;
  edit::writef(io_roles.out_unit,
               "(//,5x,\" thresh=\",e10.3,\" total cpu time : \",f8.1,       \" s   av.# it.: "
               "\",f5.1)",
               dc::ethr_ph, get_clock("CUBRIX"), average);
  file_units::flush(io_roles.out_unit);
  stop_clock("solve_linter");
}

}  // namespace sorvane
