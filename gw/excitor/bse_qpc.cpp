#include "gw/excitor/bse_qpc.hpp"

#include <algorithm>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/bands_file.hpp"
#include "numeric/constants.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::bse {

std::string bands_dat_name() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + "-bands.dat";
}

void build_qpc(fview<double, 1> q) {
  constexpr const char* routine = "build_qpc";
  const int imin = input.qpe_imin, imax = input.qpe_imax;
  if (imin < 1 || imin > imax || imax > band_set::nbnd)
    errore(routine,
           "the band range qpe_imin = " + std::to_string(imin) +
               ", qpe_imax = " + std::to_string(imax) +
               " must satisfy 1 <= qpe_imin <= qpe_imax <= " + std::to_string(band_set::nbnd) +
               " (the bands of the run)",
           1);
  if (q.extent(1) < imax) errore(routine, "the correction array is shorter than qpe_imax", 1);
  for (int i = 1; i <= imax; ++i) q(i) = 0.0;
  std::string message;
  std::vector<double> values(imax + 1, 0.0);
  if (gw_run::io_node()) {
    const std::string name = bands_dat_name();
    quasiel::bands_table t;
    message = quasiel::read_bands_file(name, t);
    if (message.empty() && t.max_i < imax)
      message = "\"" + name + "\" holds " + std::to_string(t.max_i) +
                " states, fewer than qpe_imax = " + std::to_string(imax);
    if (message.empty())
      for (int i = imin; i <= imax; ++i) {
        const quasiel::band_line& l = t.at(i, 1);
        values[i] = (l.e_gw - l.e_dft) / rytoev;
      }
  }
  mp::mp_bcast(message, 0, gw_run::world());
  if (!message.empty()) errore(routine, message, 1);
  for (int i = imin; i <= imax; ++i) {
    mp::mp_bcast(values[i], 0, gw_run::world());
    q(i) = values[i];
  }
}

void qpcorrections(c_state& c_corr) {
  const int imin = input.qpe_imin, imax = input.qpe_imax, nv = input.num_nbndv(1);
  if (!qpc.allocated() || qpc.size() < static_cast<std::size_t>(std::max(imax, 1)))
    qpc = farray<double, 1>(std::max(imax, 1));
  build_qpc(qpc.view());
  farray<double, 1> f(std::max(c_corr.n_cond, 1));
  f.fill(0.0);
  if (nv >= imin) {
    qpc_lowest = qpc(imin);
    for (int i = 1; i <= imin; ++i) qpc(i) = qpc_lowest;
  } else {
    for (int i = 1; i <= imin; ++i) qpc(i) = -input.scissor;
  }
  if (nv < imax) {
    qpc_uniform = qpc(imax);
    for (int j = 1; j <= imax - nv && j <= c_corr.n_cond; ++j) f(j) = qpc(nv + j) - qpc_uniform;
    c_times_cstate(f.view(), c_corr, c_corr);
  } else {
    qpc_uniform = input.scissor;
  }
}

}  // namespace sorvane::bse
