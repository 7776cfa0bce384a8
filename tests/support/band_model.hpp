// The Hamiltonian model of hamiltonian_model.hpp with several k points in the pool, atomic
// wavefunctions for the species, the band arrays, evc and the run settings the band driver and
// the starting bands read. The potential and projectors can be switched off (free electrons).
//
//   bandtest::options o;  o.kpoints = {{0.1, 0, 0}, {-0.1, 0, 0}};
//   bandtest::build(o);   ...  wfcinit(); c_bands(1);  ...  bandtest::release();
//
// Atomic wavefunctions: species 1 has an s and a p function, species 2 an s function, a d
// function with negative occupation (never used) and a second s function, so the three atoms
// (species 2, 1, 2) carry 8 orbitals. Their tables are cubic polynomials of q (exact under
// the 4-point interpolation), zero at q = 0 for l > 0.
#pragma once

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/hamiltonian_model.hpp"

namespace bandtest {

using namespace sorvane;
using hamtest::cplx;

struct options {
  hamtest::model_options model;  // model.k is replaced by the k point of largest |k|
  std::vector<std::array<double, 3>> kpoints{{0.13, -0.07, 0.21}};
  int nbnd = 10;
  bool zero_potential = false;  // V = 0 everywhere (also v_of_0)
  int diag_kind = 0;            // 0 Davidson, 1 CG
  int david_ndim = 4;
  double ethr = 1.0e-10;
  std::string start = "atomic+random";
  int seed = 1234;  // randy restarted with it
};

// l and occupation of the atomic wavefunctions of each species.
struct wfc_def {
  int l;
  double oc;
};
inline const std::vector<wfc_def> species_wfc[2] = {{{0, 1.0}, {1, 2.0}},
                                                    {{0, 1.0}, {2, -1.0}, {0, 0.5}}};

// Table of atomic wavefunction nb of species nt: a cubic polynomial of q (bohr^-1).
inline double wfc_polynomial(int nt, int nb, double q) {
  const int l = species_wfc[nt - 1][nb - 1].l;
  const double a0 = l > 0 ? 0.0 : 1.0 + 0.2 * nb;
  const double a1 = l > 0 ? 0.9 - 0.1 * nt : -0.3 * nt;
  const double a2 = -0.2 + 0.05 * nb, a3 = 0.01 * (nt + nb);
  return a0 + q * (a1 + q * (a2 + q * a3));
}

inline std::string scratch_dir;

inline int rank_in(MPI_Comm c) { return hamtest::rank_of(c); }

inline void release() {
  if (work_buffers::wfc.opened) {
    buffers::close_buffer(work_buffers::wfc.unit, "delete");
    work_buffers::wfc.opened = false;
  }
  if (!scratch_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir, ec);
    scratch_dir.clear();
  }
  hamtest::release();
  kpoint_set::ngk.deallocate();
  kpoint_set::igk_k.deallocate();
  kpoint_set::nks = kpoint_set::nkstot = 0;
  band_set::et.deallocate();
  band_set::wg.deallocate();
  band_set::btype.deallocate();
  band_set::nbnd = band_set::natomwfc = 0;
  wavefunctions_module::evc.deallocate();
  interpolation_tables::tab_at.deallocate();
  control_flags::restart_on = false;
  control_flags::scf_run = false;
  control_flags::bands_run = false;
  control_flags::iverbosity = 0;
  control_flags::disk_level = 0;
  electronic_algorithms::parallel_diag = false;
  local_potential::v_of_0 = 0.0;
  scf_state::ethr = 0.0;
  mp_pools::npool = 1;
  mp_pools::kunit = 1;
}

inline void build(const options& o) {
  release();
  hamtest::single_band_group(o.model.comm);
  hamtest::model_options m = o.model;
  if (!m.gamma) {
    auto norm = [](const std::array<double, 3>& k) {
      return k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
    };
    m.k = *std::max_element(o.kpoints.begin(), o.kpoints.end(),
                            [&](const auto& a, const auto& b) { return norm(a) < norm(b); });
  }
  hamtest::build_model(m);
  const int nk = m.gamma ? 1 : static_cast<int>(o.kpoints.size());

  // Atomic wavefunctions and their tables.
  namespace it = interpolation_tables;
  it::tab_at.allocate(it::nqx, 3, 2);
  int natomwfc = 0;
  for (int nt = 1; nt <= 2; ++nt) {
    auto& upf = uspp_param::upf(nt);
    const auto& defs = species_wfc[nt - 1];
    const int nw = static_cast<int>(defs.size());
    upf.number_of_wfc = nw;
    upf.lchi.allocate(nw);
    upf.oc.allocate(nw);
    upf.jchi.allocate(nw);
    upf.has_so = false;
    for (int nb = 1; nb <= nw; ++nb) {
      upf.lchi(nb) = defs[nb - 1].l;
      upf.oc(nb) = defs[nb - 1].oc;
      upf.jchi(nb) = defs[nb - 1].l + 0.5;
      for (int iq = 1; iq <= it::nqx; ++iq)
        it::tab_at(iq, nb, nt) = wfc_polynomial(nt, nb, (iq - 1) * it::dq);
    }
  }
  for (int na = 1; na <= ions_base::nat; ++na)
    for (const auto& d : species_wfc[ions_base::ityp(na) - 1])
      if (d.oc >= 0.0) natomwfc += (2 * d.l + 1) * noncollin_module::npol;
  band_set::natomwfc = natomwfc;

  // The k points of the pool and their plane waves.
  kpoint_set::nks = kpoint_set::nkstot = nk;
  std::vector<std::array<double, 3>> ks =
      m.gamma ? std::vector<std::array<double, 3>>{{0, 0, 0}} : o.kpoints;
  const int room = std::max(gvect::ngm, 1);
  kpoint_set::ngk.allocate(nk);
  farray<int, 2> igk_all(room, nk);
  farray<double, 1> gk(room);
  int npw_max = 0;
  kpoint_basis::npwx = room;  // the bound gk_sort checks while the lists are counted
  for (int ik = 1; ik <= nk; ++ik) {
    for (int c = 1; c <= 3; ++c) kpoint_set::xk(c, ik) = ks[ik - 1][c - 1];
    kpoint_set::wk(ik) = 2.0 / nk;
    spin_layout::kpoint_spin(ik) = 1;
    int n = 0;
    gk_sort(ks[ik - 1], gvect::ngm, gvect::g.view(), m.gcutw, n, igk_all.column(ik), gk.view());
    kpoint_set::ngk(ik) = n;
    npw_max = std::max(npw_max, n);
  }
  const int npwx = npw_max + m.spare;
  kpoint_basis::npwx = npwx;
  kpoint_set::igk_k.allocate(npwx, nk);
  for (int ik = 1; ik <= nk; ++ik)
    for (int ig = 1; ig <= kpoint_set::ngk(ik); ++ig) kpoint_set::igk_k(ig, ik) = igk_all(ig, ik);
  kpoint_basis::igk.allocate(npwx);
  kpoint_basis::g2kin.allocate(npwx);
  uspp::vkb.allocate(npwx, uspp::nkb);  // as the run allocates it: no columns without projectors
  spin_layout::lsda = false;

  if (o.zero_potential) {
    local_potential::vrs.fill(0.0);
    local_potential::v_of_0 = 0.0;
  } else {
    local_potential::v_of_0 = hamtest::state.v0[0];
  }

  // Bands, settings and the scratch directory of this process.
  const int nbnd = o.nbnd, npol = noncollin_module::npol;
  band_set::nbnd = nbnd;
  band_set::et.allocate(nbnd, nk);
  band_set::wg.allocate(nbnd, nk);
  band_set::btype.allocate(nbnd, nk);
  band_set::btype.fill(1);
  wavefunctions_module::evc.allocate(long(npwx) * npol, nbnd);
  namespace ea = electronic_algorithms;
  ea::diag_kind = o.diag_kind;
  ea::david_ndim = o.david_ndim;
  ea::nbnd_basis = o.diag_kind == 0 ? o.david_ndim * nbnd : nbnd;
  ea::cg_maxiter = 400;
  ea::parallel_diag = false;
  control_flags::scf_run = true;
  control_flags::restart_on = false;
  control_flags::disk_level = 0;
  control_flags::wfc_start = fixed_text(o.start, 30);
  berry_settings::lelfield = false;
  scf_state::ethr = o.ethr;
  mp_pools::npool = 1;
  mp_pools::kunit = 1;
  work_buffers::wfc.nword = long(npwx) * nbnd * npol;

  int world_rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);
  scratch_dir = std::filesystem::temp_directory_path().string() + "/bandtest_" +
                std::to_string(getpid()) + "_" + std::to_string(world_rank) + "/";
  std::filesystem::create_directories(scratch_dir);
  io_files::tmp_dir = fixed_text(scratch_dir, io_files::name_length);
  io_files::prefix = fixed_text("bands", io_files::name_length);
  io_files::proc_suffix = std::to_string(rank_in(m.comm) + 1);
  random_numbers::randy(o.seed);
}

// The lowest n values of |k+G|^2 tpiba2 over all G with |k+G|^2 <= gcutw, by enumeration of
// Miller indices (the whole sphere, whatever the distribution of the G vectors).
inline std::vector<double> free_electron_levels(const std::array<double, 3>& k, double gcutw,
                                                int n) {
  std::vector<double> e;
  const int M = 12;
  for (int a = -M; a <= M; ++a)
    for (int b = -M; b <= M; ++b)
      for (int c = -M; c <= M; ++c) {
        const auto g = hamtest::g_of({a, b, c});
        double q2 = 0.0;
        for (int i = 0; i < 3; ++i) q2 += (k[i] + g[i]) * (k[i] + g[i]);
        if (q2 <= gcutw) e.push_back(q2 * cell_base::tpiba2);
      }
  std::sort(e.begin(), e.end());
  e.resize(std::min<std::size_t>(e.size(), n));
  return e;
}

}  // namespace bandtest
