// The exact-exchange pair kernel (exx_kernel.hpp). The point-to-point traffic of the orbital
// exchange and of the return of the pair contributions is written with MPI directly here.
#include "md/exx/exx_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "fft/fft_base.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/energy/energies.hpp"
#include "md/exx/exx_poisson.hpp"
#include "md/step/printout_base.hpp"
#include "md/wannier/wannier_base.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "xc/funct.hpp"

namespace sorvane::exx_kernel {

namespace {

namespace xm = exx_module;
namespace xl = exx_pair_list;
namespace xp = exx_poisson;
using shift3 = xl::shift3;

vec3 mul(const mat3& m, const vec3& v) {
  vec3 r{};
  for (int a = 0; a < 3; ++a) r[a] = m[a][0] * v[0] + m[a][1] * v[1] + m[a][2] * v[2];
  return r;
}

// Lattice vectors are the columns of h, so the row index runs and a stays fixed.
double column_length(const mat3& h, int a) {
  return std::sqrt(h[0][a] * h[0][a] + h[1][a] * h[1][a] + h[2][a] * h[2][a]);
}

// The largest tag MPI promises on this communicator; messages of one (source, destination) pair
// are matched in the order both sides walk, so tags may repeat beyond it.
int tag_upper_bound(MPI_Comm comm) {
  // MPI hands back a pointer to the attribute value, and flag tells whether it is set. The
  // fallback 32767 is the smallest upper bound the MPI standard allows.
  int* ub = nullptr;
  int flag = 0;
  MPI_Comm_get_attr(comm, MPI_TAG_UB, &ub, &flag);
  return (flag && ub && *ub > 0) ? *ub : 32767;
}

// Resets a slot only when its point count changes, which includes its first use. Otherwise the
// earlier potentials are kept, since the solver extrapolates from them. Assigning a new object
// also clears the stored distances and the solve counter.
void fresh_history(solve_history& hst, int n) {
  if (static_cast<int>(hst.v1.size()) != n) {
    hst = solve_history{};
    hst.v1.assign(n, 0.0);
    hst.v2.assign(n, 0.0);
    hst.v3.assign(n, 0.0);
  }
}

// One Poisson solve through the history of its slot; the extrapolation order follows the
// exact-exchange steps done (n_exx).
void solve(solve_history& hst, int np_me, int np_ps, double dv, std::span<double> rho_ps,
           std::span<double> v, bool is_self, double d, int& cg_steps) {
  xp::getvofr(np_me, np_ps, dv, rho_ps, v, hst.v1, hst.v2, hst.v3, is_self, d, hst.d1, hst.d2,
              hst.d3, cg_steps);
  ++hst.solves;
}

}  // namespace

kernel_result exx_pairs_kernel(const kernel_input& in, const farray<double, 2>& psi,
                               std::span<const vec3> wfc, farray<double, 2>& vpsil) {
  kernel_result res;
  int nproc = 1, me = 0;
  MPI_Comm_size(in.comm, &nproc);
  MPI_Comm_rank(in.comm, &me);
  const int nbsp = in.nbsp;
  const int nr1 = xm::exx_nr1, nr2 = xm::exx_nr2, nr3 = xm::exx_nr3;
  const long nnrtot = long(nr1) * nr2 * nr3;
  if (nbsp < 1 || static_cast<int>(wfc.size()) < nbsp)
    errore("exx_gs", "the Wannier centres of the states are missing", 1);
  // my_nbsp must have one entry per rank; it is indexed with me just below.
  if (static_cast<int>(xm::my_nbsp.size()) != nproc || xm::sp_ijk.size() == 0)
    errore("exx_gs", "exact exchange is not set up for this image", 1);
  const int mine = xm::my_nbsp[me];
  if (psi.extent(1) < nnrtot || psi.extent(2) < mine)
    errore("exx_gs", "the orbitals do not cover the dense grid", 1);
  const double alpha = in.alpha;
  const auto& h = in.h;
  const auto& ainv = in.ainv;

  // 1-4: grid steps, sphere offsets and stencil of the current cell.
  start_clock("exx_gs_setup");
  const std::array<double, 3> hlen = {column_length(h, 0), column_length(h, 1),
                                      column_length(h, 2)};
  const double ha = hlen[0] / nr1, hb = hlen[1] / nr2, hc = hlen[2] / nr3;
  const double dv = in.omega / double(nnrtot);
  // The sphere points are stored in crystal coordinates, so their Cartesian offsets have to be
  // rebuilt whenever the cell may have changed.
  for (int p = 1; p <= xm::np_me_self; ++p) {
    const vec3 r = mul(h, {xm::sp_s1(p), xm::sp_s2(p), xm::sp_s3(p)});
    xm::sp_x(p) = r[0];
    xm::sp_y(p) = r[1];
    xm::sp_z(p) = r[2];
  }
  xp::fill_stencil(ha, hb, hc, hlen, ainv);
  if (in.ibrav == 0 && in.nfi == 1 && io_roles.image_io)
    listio::writel(io_roles.out_unit,
                   "EXX info: If you are using an orthogonal cell without its cell vectors "
                   "aligned to the xyz directions, the 1 calculation may be twice more "
                   "expensive.");
  stop_clock("exx_gs_setup");

  // 5: centres folded into the cell, copies repeating their state's centre; the pair list.
  start_clock("exx_pairs");
  // With more tasks than states, the extra tasks work on copies. For nbsp = 4 and nproc = 8, wc
  // gets eight entries, and entry 5 repeats centre 5 % 4 = 1.
  const int n = std::max(nbsp, nproc);
  std::vector<vec3> wc(n);
  for (int s = 0; s < nbsp; ++s) {
    vec3 t = mul(ainv, wfc[s]);
    // Subtracting the floor brings each crystal coordinate into the cell; -0.25 becomes 0.75.
    for (auto& c : t) c -= std::floor(c);
    wc[s] = mul(h, t);
  }
  for (int s = nbsp; s < n; ++s) wc[s] = wc[s % nbsp];
  xl::pair_input pin;
  pin.nbsp = nbsp;
  pin.nspin = in.nspin;
  pin.first_down = in.first_down;
  pin.nproc = nproc;
  pin.exx_neigh = xm::params.exx_neigh;
  pin.exx_dis_cutoff = xm::params.exx_dis_cutoff;
  pin.h = h;
  pin.ainv = ainv;
  const xl::pair_table pt =
      xl::exx_index_pair(pin, std::span<const vec3>(wc.data(), static_cast<std::size_t>(nbsp)));
  const int nj_max = pt.nj_max;
  res.nj_max = nj_max;
  stop_clock("exx_pairs");

  // 6: one more exact-exchange step.
  xm::n_exx += 1;

  // Allocated anew so that the sums below start from zero. One column is kept even for a task
  // without states.
  vpsil.deallocate();
  vpsil.allocate(std::max<long>(nnrtot, 1), std::max(mine, 1));
  const int npm = xm::np_me_pair, npp = xm::np_ps_pair;
  const int nms = xm::np_me_self, nps = xm::np_ps_self;
  // Column k serves twice: first it receives the partner orbital of pair k, then it is overwritten
  // with the term owed to that partner.
  farray<double, 2> psi_pair(std::max(npm, 1), std::max(nj_max, 1));
  std::vector<double> psi_send(static_cast<std::size_t>(std::max(npm, 1)));
  // Sized for the larger of the self and pair spheres, since both kinds of solve share phi, rho
  // and v.
  std::vector<double> phi(static_cast<std::size_t>(std::max(nms, npm)));
  std::vector<double> rho(phi.size()), v(phi.size());
  std::vector<MPI_Request> requests;
  const int ub = tag_upper_bound(in.comm);
  const int rows = pt.overlap.extent(1);
  // Returns 0 both past the end of the table and where a state has no k-th partner, so callers
  // need a single test.
  auto partner = [&](int k, int i) { return k <= rows ? pt.overlap(k, i) : 0; };
  // With nproc_per_state = 2 and nbsp = 4 this is 4: ranks 0 to 3 skip the self terms and ranks 4
  // to 7 compute them. With one task per state it is 0 and no rank is excluded.
  const int copies_from = (xm::nproc_per_state - 1) * nbsp;  // ranks below hold no self terms
  // Zero means that no iteration counts are written; the tests on ncg below rely on this.
  const int ncg = in.report && in.writes_files ? printout_base::printout_base_unit("ncg") : 0;
  double energy = 0.0;
  mat3 dh{};
  // For an isotropic cell with ibrav 1 the derivative is neither computed nor reduced, and
  // res.dexx_dh keeps its initial value.
  const bool cell_terms = !(in.isotropic && in.ibrav == 1);
  // Grid shift of the sphere centred between the two Wannier centres. Sender and receiver both
  // call it with the same argument order, so point q means the same grid point on both sides.
  auto sphere_of = [&](int i, int g) {
    const vec3 x = xl::getmiddlewc(wc[i - 1], wc[g - 1], h, ainv);
    return xl::getsftv(nr1, nr2, nr3, ainv, x);
  };
  // Reads rho and v by reference, so it must run right after a solve, before the next pair
  // overwrites them.
  auto add_cell = [&](int np, const shift3& sftv, double weight) {
    start_clock("exx_cell_derv");
    const mat3 d = xm::exx_energy_cell_derivative(
        np, sftv, std::span<const double>(v.data(), v.size()), ha, hb, hc,
        std::span<const double>(rho.data(), rho.size()), ainv);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) dh[a][b] += weight * 0.5 * dv * d[a][b];
    stop_clock("exx_cell_derv");
  };
  auto column = [&](const farray<double, 2>& a, int c) {
    return std::span<const double>(&a(1, c), static_cast<std::size_t>(nnrtot));
  };

  // 8: the local state slots; every task walks all of them for the message pattern.
  for (int ir = 1; ir <= xm::max_my_nbsp; ++ir) {
    // 8.1: partner orbitals onto the pair spheres of this task's pairs.
    start_clock("send_psi");
    std::fill(psi_pair.begin(), psi_pair.end(), 0.0);
    requests.clear();
    // All tasks walk the same (k, p) order and each picks out its own part. Receives are only
    // posted, so a task never blocks on one here, and a blocking send finds its receiver moving
    // towards the matching post.
    for (int k = 1; k <= nj_max; ++k)
      for (int p = 1; p <= nproc; ++p) {
        const int i = xm::index_my_nbsp(ir, p);
        // An index above n marks a task that has no state in this slot.
        if (i > n) continue;
        const int g = partner(k, i);
        if (g == 0) continue;
        const int rk = xm::rk_of_obtl[g - 1], l = xm::lindex_of_obtl[g - 1];
        const int tag = message_tag(k, p, nproc, ub);
        if (me == p - 1) {
          if (rk == me) {
            xl::getpsil(npm, column(psi, l), std::span<double>(&psi_pair(1, k), npm),
                        sphere_of(i, g));
          } else {
            requests.emplace_back();
            // MPI stores the handle before returning, so the vector may safely grow and move it
            // afterwards. The target column must not be touched until the wait below.
            MPI_Irecv(&psi_pair(1, k), npm, MPI_DOUBLE, rk, tag, in.comm, &requests.back());
          }
        } else if (me == rk) {
          xl::getpsil(npm, column(psi, l), psi_send, sphere_of(i, g));
          MPI_Send(psi_send.data(), npm, MPI_DOUBLE, p - 1, tag, in.comm);
        }
      }
    start_clock("send_psi_wait");
    // No pair may be computed before this, as psi_pair is incomplete until all receives have
    // finished.
    if (!requests.empty())
      MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
    stop_clock("send_psi_wait");
    stop_clock("send_psi");

    // 8.3: the iteration counts of the solves of this slot.
    if (ncg > 0) {
      printout_base::printout_base_open("ncg");
      edit::writef(ncg, "(I8,F16.8)", in.nfi, in.tps);
    }

    // 8.4: the pairs of the local state.
    start_clock("getpairv");
    const int i = xm::index_my_nbsp(ir, me + 1);
    // The second test guards the columns of psi and vpsil, which exist only up to mine.
    if (i <= n && ir <= mine) {
      for (int k = 1; k <= pt.nj[i - 1]; ++k) {
        const int g = partner(k, i);
        if (g == 0) continue;
        const vec3 x = xl::getmiddlewc(wc[i - 1], wc[g - 1], h, ainv);
        const double d = xl::get_pair_dist(wc[i - 1], wc[g - 1], h, ainv);
        const shift3 sftv = xl::getsftv(nr1, nr2, nr3, ainv, x);
        xl::getpsil(npm, column(psi, ir), phi, sftv);
        // The pair density is formed on all npm points, but the solve below takes only the first
        // npp as its source.
        for (int q = 0; q < npm; ++q) rho[q] = phi[q] * psi_pair(q + 1, k) / in.omega;
        // The solver gets a writable copy, which leaves rho intact for the energy and the cell
        // derivative.
        std::vector<double> rho_ps(rho.begin(), rho.begin() + npp);
        std::fill(v.begin(), v.end(), 0.0);
        // The history belongs to the slot (ir, k), not to the partner state g. The distance d is
        // handed to the solver next to the older ones, so it can compare the current pair with
        // those before.
        auto& hst = pair_histories[{ir, k}];
        fresh_history(hst, npp);
        int cg_steps = 0;
        start_clock("getvofr");
        solve(hst, npm, npp, dv, rho_ps, v, false, d, cg_steps);
        stop_clock("getvofr");
        if (ncg > 0) edit::writef(ncg, "(3X,\"(i,j,cgsteps)\",3I6)", i, g, cg_steps);
        for (int q = 1; q <= npm; ++q) {
          const long t = xl::l2goff(q, sftv);
          // The order matters: the own orbital needs the partner's values, and only then may
          // psi_pair be replaced by the term for the partner, -alpha v phi.
          vpsil(t, ir) -= alpha * v[q - 1] * psi_pair(q, k);
          psi_pair(q, k) = -alpha * v[q - 1] * phi[q - 1];
        }
        double e = 0.0;
        for (int q = 0; q < npm; ++q) e += rho[q] * v[q];
        // The pair is solved once but stands for both (i, g) and (g, i), hence the 2 next to the
        // usual one half. add_cell gets the same weight 2.
        energy += 2.0 * 0.5 * e * dv;
        if (cell_terms) add_cell(npp, sftv, 2.0);
      }
    }

    // 8.5: the self term, computed by the last block of copies only.
    if (ir <= mine && me + 1 > copies_from) {
      // The self sphere is centred on the state's own centre, so no midpoint is needed.
      const shift3 sftv = xl::getsftv(nr1, nr2, nr3, ainv, wc[i - 1]);
      xl::getpsil(nms, column(psi, ir), phi, sftv);
      for (int q = 0; q < nms; ++q) rho[q] = phi[q] * phi[q] / in.omega;
      std::vector<double> rho_ps(rho.begin(), rho.begin() + nps);
      std::fill(v.begin(), v.end(), 0.0);
      auto& hst = self_histories[ir];
      fresh_history(hst, nps);
      int cg_steps = 0;
      start_clock("getvofr");
      // The self solve uses its own sphere sizes and a history keyed by ir alone; the distance is
      // zero by definition.
      solve(hst, nms, nps, dv, rho_ps, v, true, 0.0, cg_steps);
      stop_clock("getvofr");
      if (ncg > 0) edit::writef(ncg, "(3X,\"(i,i,cgsteps)\",3I6)", i, i, cg_steps);
      for (int q = 1; q <= nms; ++q)
        vpsil(xl::l2goff(q, sftv), ir) -= alpha * v[q - 1] * phi[q - 1];
      double e = 0.0;
      for (int q = 0; q < nms; ++q) e += rho[q] * v[q];
      // A self term occurs once in the double sum, so the plain one half stays and add_cell gets
      // weight 1.
      energy += 0.5 * e * dv;
      if (cell_terms) add_cell(nps, sftv, 1.0);
    }
    if (ncg > 0) printout_base::printout_base_close("ncg");
    stop_clock("getpairv");

    // 8.6: the contributions owed to the partners go back to their tasks.
    start_clock("sendv");
    // Both sides use blocking calls here. They match because every task walks the same (k, p)
    // order, so changing the loops on one side alone would hang the run.
    for (int k = 1; k <= nj_max; ++k)
      for (int p = 1; p <= nproc; ++p) {
        const int ip = xm::index_my_nbsp(ir, p);
        if (ip > n) continue;
        const int g = partner(k, ip);
        if (g == 0) continue;
        const int tag = message_tag(k, p, nproc, ub);
        // Tasks in the last block of copies return the term to the partner's copy in that block,
        // the others to the first block. With copies_from = 4 and an owner rank 2, task p = 6
        // sends to rank 6 and task p = 2 sends to rank 2.
        const int rk = xm::rk_of_obtl[g - 1] + (p > copies_from ? copies_from : 0);
        if (me == rk) {
          const int l = xm::lindex_of_obtl[g - 1];
          const shift3 sftv = sphere_of(ip, g);
          const double* add = nullptr;
          if (me == p - 1) {
            add = &psi_pair(1, k);
          } else {
            // psi_send is free again by now, since the earlier sends were blocking, and serves as
            // the receive buffer.
            MPI_Recv(psi_send.data(), npm, MPI_DOUBLE, p - 1, tag, in.comm, MPI_STATUS_IGNORE);
            add = psi_send.data();
          }
          // Several partners may contribute to one orbital, so the values are added, through the
          // same grid shift the computing task used.
          for (int q = 1; q <= npm; ++q) vpsil(xl::l2goff(q, sftv), l) += add[q - 1];
        } else if (me == p - 1) {
          MPI_Send(&psi_pair(1, k), npm, MPI_DOUBLE, rk, tag, in.comm);
        }
      }
    stop_clock("sendv");
  }

  // 9, 10: energy and cell derivative summed over the image.
  start_clock("totalenergy");
  MPI_Allreduce(MPI_IN_PLACE, &energy, 1, MPI_DOUBLE, MPI_SUM, in.comm);
  // Without spin polarisation each orbital stands for two electrons of opposite spin, so the
  // energy doubles; the cell derivative below is scaled the same way.
  res.energy = in.nspin == 1 ? 2.0 * energy : energy;
  stop_clock("totalenergy");
  start_clock("exx_cell_derv");
  if (cell_terms) {
    MPI_Allreduce(MPI_IN_PLACE, &dh[0][0], 9, MPI_DOUBLE, MPI_SUM, in.comm);
    for (auto& row : dh)
      for (auto& x : row) x *= in.nspin == 1 ? 2.0 : 1.0;
    res.dexx_dh = dh;
  }
  stop_clock("exx_cell_derv");
  return res;
}

// Collects the cell, the centres and the run settings, runs the kernel, stores energy and cell
// derivative in the shared modules, and finally moves vpsil from whole orbitals per task to grid
// planes per task. All tasks of the image must call it.
void exx_gs(int nfi, fview<const std::complex<double>, 2> c0) {
  namespace eb = electrons_base;
  namespace cb = cell_base;
  const int nbsp = eb::nbsp, nproc = mp_images::nproc_image, me = mp_images::image_rank;
  // The orbitals are taken whole from one band group; a Wannier run (the only one with exact
  // exchange) refuses several at its set-up.
  if (mp_bands::nbgrp > 1) errore("exx_gs", "exact exchange needs all states in one band group", 1);
  const auto& wfc = wannier_module::wfc;
  if (wfc.extent(1) < 3 || wfc.extent(2) < nbsp)
    errore("exx_gs", "the Wannier centres of the step are missing", 1);
  kernel_input in;
  in.nfi = nfi;
  in.nbsp = nbsp;
  in.nspin = eb::nspin;
  // In the unpolarised case nbsp + 1 lies past the last state, so no state counts as spin down.
  in.first_down = eb::nspin == 2 ? eb::first_updwn[1] : nbsp + 1;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      in.h[a][b] = cb::h(a + 1, b + 1);
      in.ainv[a][b] = cb::ainv(a + 1, b + 1);
    }
  in.omega = cb::omega;
  in.ibrav = cb::ibrav;
  in.isotropic = cell_base::isotropic_cell;
  in.alpha = xm::exx_fraction;
  // iprint is tested first so that the remainder is never taken with zero.
  in.report = control_flags::iprint > 0 && nfi % control_flags::iprint == 0;
  in.writes_files = io_roles.image_io;
  in.tps = time_step::simulation_time_ps;
  in.comm = mp_images::image_comm;
  std::vector<vec3> centres(static_cast<std::size_t>(nbsp));
  for (int s = 1; s <= nbsp; ++s) centres[s - 1] = vec3{wfc(1, s), wfc(2, s), wfc(3, s)};

  start_clock("r_orbital");
  farray<double, 2> psi;
  xl::exx_psi(c0, psi, nbsp);
  stop_clock("r_orbital");
  farray<double, 2> vpsil;
  const kernel_result r = exx_pairs_kernel(in, psi, centres, vpsil);
  energies::exx = r.energy;
  xm::exx_dexx_dh = r.dexx_dh;

  // 11: vpsil from the state distribution to the planes of the smooth grid.
  start_clock("vl2vg");
  // With fewer states than tasks the orbitals exist in copies, and the plain redistribution does
  // not apply. The clock is stopped here because this path returns early.
  if (nbsp < nproc) {
    exx_potential_of_copies(vpsil, nbsp);
    stop_clock("vl2vg");
    return;
  }
  const auto& d = fft_base::dffts;
  const int npl = d.npp(me + 1);
  farray<double, 2> planes(static_cast<long>(xm::my_nxyz[me]), nbsp);
  std::vector<int> counts(xm::my_nxyz.begin(), xm::my_nxyz.end());
  std::vector<int> states(xm::my_nbsp.begin(), xm::my_nbsp.end());
  mp_wave::redistwfr(planes, vpsil, counts, states, mp_images::image_comm, -1);
  auto& xp_ = xm::exx_potential;
  if (xp_.extent(1) < long(d.nr1x) * d.nr2x * npl || xp_.extent(2) < nbsp)
    errore("exx_gs", "exx_potential does not cover the planes of this task", 1);
  // The target has padded rows and columns that the loops below do not write, so it is cleared
  // first.
  std::fill(xp_.begin(), xp_.end(), 0.0);
  for (int c = 1; c <= nbsp; ++c)
    for (int z = 0; z < npl; ++z)
      for (int j = 0; j < d.nr2; ++j)
        for (int k = 0; k < d.nr1; ++k)
          xp_(1 + k + long(j) * d.nr1x + long(z) * d.nr1x * d.nr2x, c) =
              planes(1 + k + long(j) * d.nr1 + long(z) * d.nr1 * d.nr2, c);
  stop_clock("vl2vg");
}

// Every task holds the whole grid for one copy of one state. It cuts that grid into planes and
// sends them to the tasks that transform the state, where the shares of all its copies are added.
void exx_potential_of_copies(const farray<double, 2>& vpsil, int nbsp) {
  const int nproc = mp_images::nproc_image, me = mp_images::image_rank;
  const auto& d = fft_base::dffts;
  const int ntg = xl::wave_groups();
  const long plane = long(d.nr1) * d.nr2;
  if (vpsil.extent(1) < plane * d.nr3)
    errore("exx_gs", "the exchange products do not cover the dense grid", 1);
  std::vector<xl::wave_slab> slab(static_cast<std::size_t>(nproc));
  std::vector<int> state(static_cast<std::size_t>(nproc));
  for (int p = 0; p < nproc; ++p) {
    slab[p] = xl::wave_slab_of(p);
    state[p] = xl::state_of_copy(p, nbsp);
  }
  // A state's pass of 2 x ntg bands, its slot in the pass and its part (real or imaginary).
  auto slot_of = [&](int s) { return ((s - 1) % (2 * ntg)) / 2; };
  // With ntg = 2 a pass covers 4 states. State 3 has slot 1 and column 1, state 6 has slot 0 and
  // column 4. States 1 and 3 share column 1 but belong to different slots, so they never meet on
  // one task.
  auto column_of = [&](int s) { return 2 * ((s - 1) / (2 * ntg)) + 1 + (s - 1) % 2; };
  const xl::wave_slab mine = slab[me];
  const int my_slot = xl::wave_slot(me);
  std::vector<int> sc(nproc), sd(nproc), rc(nproc), rd(nproc);
  long total = 0;
  for (int p = 0; p < nproc; ++p) {
    // Task me sends the planes of process p when p transforms the state of me's copy.
    const bool to = slab[p].planes > 0 && xl::wave_slot(p) == slot_of(state[me]);
    // Both directions are worked out from the same slab and state tables, so what one task sends
    // equals what the other expects. Counts and offsets must fit an int, as MPI_Alltoallv
    // requires.
    sc[p] = to ? static_cast<int>(plane * slab[p].planes) : 0;
    sd[p] = to ? static_cast<int>(plane * slab[p].first) : 0;
    const bool from = mine.planes > 0 && slot_of(state[p]) == my_slot;
    rc[p] = from ? static_cast<int>(plane * mine.planes) : 0;
    // Incoming blocks are packed one after another in rank order, and tasks that send nothing take
    // no space.
    rd[p] = static_cast<int>(total);
    total += rc[p];
  }
  std::vector<double> got(static_cast<std::size_t>(std::max<long>(total, 1)));
  MPI_Alltoallv(vpsil.data(), sc.data(), sd.data(), MPI_DOUBLE, got.data(), rc.data(), rd.data(),
                MPI_DOUBLE, mp_images::image_comm);
  // The copies of a state add up in its column, laid out as the wave transform's planes.
  auto& xp_ = xm::exx_potential;
  // Must be cleared before the loop, which adds because several copies can land in the same
  // column.
  std::fill(xp_.begin(), xp_.end(), 0.0);
  if (mine.planes > 0 && xp_.extent(1) < long(d.nr1x) * d.nr2x * mine.planes)
    errore("exx_gs", "exx_potential does not cover the planes of this task", 1);
  for (int p = 0; p < nproc; ++p) {
    if (rc[p] == 0) continue;
    const int c = column_of(state[p]);
    if (c > xp_.extent(2)) errore("exx_gs", "exx_potential has too few state columns", c);
    const double* v = got.data() + rd[p];
    for (int z = 0; z < mine.planes; ++z)
      for (int y = 0; y < d.nr2; ++y)
        for (int x = 0; x < d.nr1; ++x)
          xp_(1 + x + long(y) * d.nr1x + long(z) * d.nr1x * d.nr2x, c) +=
              v[x + long(y) * d.nr1 + z * plane];
  }
}

// Numbers the messages of one slot by (k, p) and wraps them into 1 .. ub. For k = 2, p = 3 and
// nproc = 4, t is 6 and the tag 7; with ub = 5 it would be 2. The product is taken in long so that
// it cannot overflow an int.
int message_tag(int k, int p, int nproc, int ub) {
  const long t = (long(k) - 1) * nproc + (p - 1);
  return static_cast<int>(t % ub) + 1;
}

// Drops the stored potentials, so a later run starts its slots without extrapolation data from
// this one.
void exx_kernel_finalize() {
  pair_histories.clear();
  self_histories.clear();
  xm::exx_dexx_dh = {};
}

}  // namespace sorvane::exx_kernel
