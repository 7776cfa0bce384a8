#include "phonon_tools/cubrix/d3_products.hpp"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <complex>
#include <cstdlib>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace dc = d3com;
namespace ud = units_d3;

bool reduce(MPI_Comm comm) { return comm != MPI_COMM_NULL && mp::mp_size(comm) > 1; }

void read_igk(int& n, farray<int, 1>& igk) {
  const int ios = file_units::read_items(ud::iuigk, n, igk);
  if (ios != file_units::ios_ok) errore("gen_dpdvp", "reading iunigk-iunigkq", std::abs(ios));
}

std::array<double, 3> kvec(int ik) {
  return {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
}

// a(m, n) = <dpsi_m|dvpsi_n> over the npwx rows (zero beyond the plane waves), summed over the
// pool.
void products(const farray<cplx, 2>& dpsi, const farray<cplx, 2>& dvpsi, int nbnd,
              farray<cplx, 2>& a) {
  const cplx one = 1.0, zero = 0.0;
  const int rows = static_cast<int>(dpsi.extent(1));
  cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, rows, &one, dpsi.data(),
              rows, dvpsi.data(), static_cast<int>(dvpsi.extent(1)), &zero, a.data(),
              static_cast<int>(a.extent(1)));
  if (reduce(mp_pools::pool_comm)) mp::mp_sum(a, mp_pools::pool_comm);
}

}  // namespace

void gen_dpdvp() { gen_dpdvp(d3_default_potential_ops()); }

void gen_dpdvp(const d3_potential_ops& ops) {
  if (band_set::degauss == 0.0) return;
  start_clock("gen_dpdvp");
  const int n = dc::nmodes, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  const std::array<double, 3> zero{0.0, 0.0, 0.0};
  const int nnr = std::max(fft_base::dfft_dense.nnr, fft_base::dffts.nnr);
  // The potentials of every mode, of q and (q not zero) of q = 0, before the pair loop: their
  // density reads are collective and the pools may hold different numbers of pairs.
  farray<cplx, 2> dvq(nnr, n), dv0;
  for (int nu = 1; nu <= n; ++nu) ops.potential(nu, dvq.column(nu), dc::xq);
  if (!dc::lgamma) {
    dv0 = farray<cplx, 2>(nnr, n);
    for (int nu = 1; nu <= n; ++nu) ops.potential(nu, dv0.column(nu), zero);
  }
  farray<cplx, 2> evk(npwx, nbnd), evkq(npwx, nbnd), dpsi(npwx, nbnd), dvpsi(npwx, nbnd);
  farray<cplx, 2> pv(nbnd, nbnd);
  farray<int, 1> igk(npwx), igkq(npwx);
  auto& vkb0 = *dc::vkb_q0;
  auto response_products = [&](int unit_in, int unit_out, int nu, int ik) {
    for (int mu = 1; mu <= n; ++mu) {
      io_files::davcio(dpsi, ud::lrdwf, unit_in, (mu - 1) * dc::nkpair + ik, -1);
      products(dpsi, dvpsi, nbnd, pv);
      io_files::davcio(pv, ud::lrdpdvp, unit_out, pv_record(mu, nu, ik, n), +1);
    }
  };

  file_units::rewind(ud::iuigk);
  for (int ik = 1; ik <= dc::nkpair; ++ik) {
    int npw = 0, npwq = 0;
    read_igk(npw, igk);
    if (!dc::lgamma) {
      read_igk(npwq, igkq);
    } else {
      npwq = npw;
      for (int ig = 1; ig <= npwx; ++ig) igkq(ig) = igk(ig);
    }
    const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
    if (uspp::nkb > 0) {
      init_us_2(npw, igk.view(), kvec(ikk), vkb0.view());
      init_us_2(npwq, igkq.view(), kvec(ikq), uspp::vkb.view());
    }
    io_files::davcio(evk, ud::lrwfc, ud::iuwfc, ikk, -1);
    if (!dc::lgamma) io_files::davcio(evkq, ud::lrwfc, ud::iuwfc, ikq, -1);

    // The potentials of q on the bands of k: against the responses of q ("pv1") and of q = 0
    // at k+q ("pv3"), one dvpsi for both.
    for (int nu = 1; nu <= n; ++nu) {
      dvpsi.fill(cplx{});
      ops.apply(nu, dc::xq, dvq.column(nu), vkb0.view(), uspp::vkb.view(), npw, igk.view(), npwq,
                igkq.view(), evk.view(), dvpsi.view());
      response_products(ud::iudqwf, ud::iudpdvp_1, nu, ik);
      if (!dc::lgamma) response_products(ud::iud0qwf, ud::iudpdvp_3, nu, ik);
    }
    if (dc::lgamma) continue;
    // The q = 0 potentials on the bands of k+q against the responses of q ("pv2").
    for (int nu = 1; nu <= n; ++nu) {
      dvpsi.fill(cplx{});
      ops.apply(nu, zero, dv0.column(nu), uspp::vkb.view(), uspp::vkb.view(), npwq, igkq.view(),
                npwq, igkq.view(), evkq.view(), dvpsi.view());
      response_products(ud::iudqwf, ud::iudpdvp_2, nu, ik);
    }
  }
  close_open(4);
  stop_clock("gen_dpdvp");
}

}  // namespace sorvane
