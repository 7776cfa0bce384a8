/*
 * Computes overlap matrices between the bands of neighbouring string points. init_bond_work fixes
 * the geometry and buffers of one direction; place_current and place_neighbour then scatter the
 * coefficients of two points onto the same local G list, and plane_wave_overlap multiplies them.
 * The bond that closes a string either shifts the neighbour in place_neighbour or goes through
 * closing_overlap, which needs w.cur but not w.par. The augmentation path runs from project and
 * build_aug_tables through augment to add_augmentation, which adds to a finished matrix.
 * determinant and invert overwrite that matrix, so they come last.
 */
#include "groundstate/fields/efield_strings.hpp"

#include <cblas.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/bp_augmentation.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void factor_a(int dir, fview<const double, 2> vectors, double& length) {
  length =
      std::abs(std::sqrt(vectors(1, dir) * vectors(1, dir) + vectors(2, dir) * vectors(2, dir) +
                         vectors(3, dir) * vectors(3, dir)));
}

}  // namespace sorvane

namespace sorvane::efield {

namespace {

int nint(double x) { return static_cast<int>(std::lround(x)); }  // halves away from zero

int miller_of(const double* v, int i) {
  const auto& at = cell_base::at;
  return nint(v[0] * at(1, i) + v[1] * at(2, i) + v[2] * at(3, i));
}

namespace kps = kpoint_set;

}  // namespace

void check_field_run(std::string_view routine, int dir, bool strings) {
  if (dir < 1 || dir > 3) errore(routine, "field direction outside 1..3", 1);
  if (uspp::okvan && noncollin_module::noncolin && !noncollin_module::lspinorb)
    errore(routine,
           "ultrasoft species in a noncollinear run without spin-orbit are not supported with a "
           "finite electric field",
           1);
  // The allocation test comes first so that the extents are read from an allocated array.
  if (strings &&
      (!bp::nx_el.allocated() || bp::nx_el.extent(2) != 3 || bp::nx_el.extent(1) < kps::nks))
    errore(routine, "the k-point strings of the finite field (nx_el) are not set", 1);
}

string_geometry geometry(int dir, bool whole_strings) {
  string_geometry geo;
  // n is tested against 1 before the remainder is taken, so a zero count cannot reach the modulo.
  const int n = bp::string_points[dir - 1];
  // The first string's points give the step: the list must hold one string at least.
  if (n < 1 || kps::nks < n || (whole_strings && kps::nks % n != 0))
    errore("efield strings", "wrong number of points per string", 1);
  geo.n = n;
  const auto& xk = kps::xk;
  for (int c = 1; c <= 3; ++c) {
    if (n == 1) {
      // A single point has its own periodic image as neighbour, one primitive reciprocal vector
      // away, so there is no difference of points to measure.
      geo.g_par[c - 1] = cell_base::bg(c, dir);
    } else {
      const double diff = xk(c, bp::nx_el(n, dir)) - xk(c, bp::nx_el(1, dir));
      // The n points span n - 1 steps, so the difference is stretched to the full n. Four points
      // at 0, 0.25, 0.5 and 0.75 give diff 0.75, g_par 0.75 * 4 / 3 = 1 and a step of 0.25.
      geo.g_par[c - 1] = diff * n / (n - 1);
    }
    geo.dk[c - 1] = geo.g_par[c - 1] / n;
  }
  geo.dk_modulus = cell_base::tpiba *
                   std::sqrt(geo.dk[0] * geo.dk[0] + geo.dk[1] * geo.dk[1] + geo.dk[2] * geo.dk[2]);
  return geo;
}

std::vector<bool> occupied_bands(int s) {
  const int nbnd = band_set::nbnd;
  std::vector<bool> occ(nbnd + 1, false);
  const double nelec = kps::nelec;
  // Halves round up here: 8 electrons fill 4 collinear bands, and 7 also fill 4.
  const int nocc = noncollin_module::noncolin ? nint(nelec) : nint(nelec * 0.5);
  for (int nb = 1; nb <= nbnd; ++nb) {
    // The result depends on s in this branch alone; otherwise both spin channels get the same
    // leading bands.
    if (spin_layout::nspin == 2 && band_set::fixed_occupations)
      occ[nb] = band_set::f_inp(nb, s) != 0.0;
    else
      occ[nb] = nb <= nocc;
  }
  return occ;
}

void build_aug_tables(const std::array<double, 3>& q, aug_tables& t) {
  const int nsp = std::max(ions_base::nsp, 1), nh_max = std::max(uspp_param::nh_max, 1);
  t.q.allocate(nh_max, nh_max, nsp);
  t.q.fill(0.0);
  t.phase.assign(ions_base::nat + 1, cplx(1.0, 0.0));
  const auto& tau = ions_base::tau;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const double arg =
        2.0 * std::numbers::pi * (q[0] * tau(1, na) + q[1] * tau(2, na) + q[2] * tau(3, na));
    // The sign is that of exp(-i arg): q.tau = 0.25 gives arg = pi / 2 and the phase -i.
    t.phase[na] = cplx(std::cos(arg), -std::sin(arg));
  }
  // The phases are complete at this point and are valid without ultrasoft species too; t.q then
  // stays zero and t.q_so is left untouched.
  if (!uspp::okvan) return;
  const int lmaxq = uspp_param::lmaxq, nb = std::max(uspp_param::nbeta_max, 1);
  const int nlm = std::max(lmaxq * lmaxq, 1);
  const double q2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
  farray<double, 4> qrad(nb, nb, std::max(lmaxq, 1), nsp);
  qrad.fill(0.0);
  // The radial part is tabulated once for the modulus of q, converted to bohr^-1, while the
  // direction of q enters through the spherical harmonics below.
  calc_btq(std::sqrt(q2) * cell_base::tpiba, qrad.view(), 0);
  farray<double, 2> qv(3, 1), ylm(1, nlm);
  farray<double, 1> qq2(1), ylk(nlm);
  for (int c = 1; c <= 3; ++c) qv(c, 1) = q[c - 1];
  qq2(1) = q2;
  ylmr2(lmaxq * lmaxq, 1, qv.view(), qq2.view(), ylm.view());
  for (int lm = 1; lm <= nlm; ++lm) ylk(lm) = ylm(1, lm);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    // The table is symmetric in its two projectors, so the upper triangle is computed and
    // mirrored.
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
      for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
        cplx qg;
        qvan3(ih, jh, nt, qg, ylk.view(), qrad.view());
        t.q(ih, jh, nt) = t.q(jh, ih, nt) = cell_base::omega * qg;
      }
  }
  if (noncollin_module::lspinorb) {
    t.q_so.allocate(nh_max, nh_max, 4, nsp);
    // Runs last because the spin blocks are formed from the finished t.q.
    spin_orbit::transform_qq_so(t.q.view(), t.q_so.view(), true);
  }
}

void augment(const aug_tables& t, const cplx* bec, int ldb, int nbands, cplx* coef,
             bool ultrasoft_only) {
  const int npol = noncollin_module::npol;
  const bool so = noncollin_module::lspinorb && npol == 2;
  // Column-major position of projector a, spinor component s and band m, all counted from 1. With
  // ldb = 10 and npol = 2, (3, 2, 4) gives 2 + 10 * (1 + 2 * 3) = 72.
  auto idx = [&](int a, int s, int m) {
    return (a - 1) + static_cast<long>(ldb) * ((s - 1) + static_cast<long>(npol) * (m - 1));
  };
  // Clearing first supplies the zeros of the species skipped below. It also means that coef and
  // bec must be separate arrays.
  std::fill(coef, coef + static_cast<long>(ldb) * npol * nbands, cplx(0.0));
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (ultrasoft_only && !uspp_param::upf(nt).is_ultrasoft) continue;
    // off counts the projectors that precede this atom, so off + ih addresses its block in bec and
    // coef.
    const int off = uspp::indv_ijkb0(na), nh = uspp_param::nh(nt);
    const cplx ph = t.phase[na];
    for (int m = 1; m <= nbands; ++m)
      for (int ih = 1; ih <= nh; ++ih)
        for (int s = 1; s <= npol; ++s) {
          cplx sum = 0.0;
          for (int jh = 1; jh <= nh; ++jh) {
            if (so) {
              // The spin pair (s, s2) selects blocks 1 to 4 in the order (1,1), (1,2), (2,1),
              // (2,2).
              for (int s2 = 1; s2 <= 2; ++s2)
                sum += t.q_so(ih, jh, 2 * (s - 1) + s2, nt) * bec[idx(off + jh, s2, m)];
            } else {
              sum += t.q(ih, jh, nt) * bec[idx(off + jh, s, m)];
            }
          }
          coef[idx(off + ih, s, m)] = ph * sum;
        }
  }
}

void project(int ik, const farray<cplx, 2>& psi, farray<cplx, 3>& bec) {
  const int nbnd = band_set::nbnd;
  // The projectors go into the shared uspp::vkb, so projecting another point replaces those of
  // this one.
  init_us_2(kps::ngk(ik), kps::igk_k.column(ik), std::span<const double, 3>(&kps::xk(1, ik), 3),
            uspp::vkb.view());
  // In a collinear run the spinor extent of bec is 1, so its storage can be viewed as a plain
  // matrix of projectors by bands.
  if (noncollin_module::npol == 2)
    becmod::calbec(kps::ngk(ik), uspp::vkb.view(), psi.view(), bec.view(), nbnd);
  else
    becmod::calbec(kps::ngk(ik), uspp::vkb.view(), psi.view(),
                   fview<cplx, 2>(bec.data(), bec.extent(1), nbnd), nbnd);
}

void init_bond_work(int dir, bond_work& w, std::string_view routine, bool whole_strings,
                    bool shifted_neighbours) {
  w.dir = dir;
  w.geo = geometry(dir, whole_strings);
  const int ngm = gvect::ngm, npol = noncollin_module::npol, nbnd = band_set::nbnd;
  const auto& dense = fft_base::dfft_dense;
  const int nr1 = dense.nr1, nr2 = dense.nr2, nr3 = dense.nr3;
  // Negative Miller indices are addressed directly, and 0 marks a G vector that this process does
  // not hold.
  w.g_index.allocate(fbounds(-nr1, nr1), fbounds(-nr2, nr2), fbounds(-nr3, nr3));
  w.g_index.fill(0);
  const auto& g = gvect::g;
  for (int ig = 1; ig <= ngm; ++ig)
    w.g_index(miller_of(&g(1, ig), 1), miller_of(&g(1, ig), 2), miller_of(&g(1, ig), 3)) = ig;
  // At least one row is kept so that a process without G vectors still has a valid allocation and
  // leading dimension.
  const long rows = std::max(static_cast<long>(ngm) * npol, 1L);
  w.cur.allocate(rows, nbnd);
  w.par.allocate(rows, nbnd);
  w.mat.allocate(nbnd, nbnd);
  // Taking the direct lookup in direction 3 with several processes relies on G vectors that differ
  // only in their third index living on the same process.
  w.local_path = mp_bands::nproc_bgrp == 1 || dir == 3;
  if (!w.local_path && shifted_neighbours) {
    // Across processes the shift goes through the global maps of the primitive vector dir.
    if (bp::mapgm_global.extent(1) != gvect::ngm_g || bp::mapgp_global.extent(1) != gvect::ngm_g)
      errore(routine, "the global G maps of bp_global_map are not built", 1);
    // The global maps encode a shift by the primitive vector and nothing else, so another g_par
    // would move coefficients to the wrong place. The local path computes its targets from g_par
    // itself.
    for (int c = 1; c <= 3; ++c)
      if (std::abs(w.geo.g_par[c - 1] - cell_base::bg(c, dir)) > 1e-6)
        errore(routine, "G_par is not the primitive reciprocal vector of the string direction", 1);
    w.aux.allocate(static_cast<long>(gvect::ngm_g) * npol);
  }
}

void place_current(bond_work& w, const farray<cplx, 2>& psi, int ik) {
  const int ngm = gvect::ngm, npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  // The buffer is reused from point to point, and G vectors outside this point's plane-wave set
  // must contribute zero.
  w.cur.fill(0.0);
  for (int nb = 1; nb <= band_set::nbnd; ++nb)
    for (int ig = 1; ig <= kps::ngk(ik); ++ig) {
      const int p = kps::igk_k(ig, ik);
      w.cur(p, nb) = psi(ig, nb);
      // The second spinor component starts after npwx in psi but after ngm in the work arrays.
      if (npol == 2) w.cur(ngm + p, nb) = psi(npwx + ig, nb);
    }
}

void place_neighbour(bond_work& w, const farray<cplx, 2>& psi1, int nb, int shift,
                     const std::vector<bool>& occ, std::string_view routine) {
  const int ngm = gvect::ngm, ngm_g = gvect::ngm_g, npwx = kpoint_basis::npwx;
  const int npol = noncollin_module::npol, nbnd = band_set::nbnd, npw1 = kps::ngk(nb);
  const auto& g = gvect::g;
  // Columns of unoccupied bands stay zero; plane_wave_overlap later replaces their rows and
  // columns by the identity.
  w.par.fill(0.0);
  if (shift == 0) {
    for (int m = 1; m <= nbnd; ++m) {
      if (!occ[m]) continue;
      for (int ig = 1; ig <= npw1; ++ig) {
        const int p = kps::igk_k(ig, nb);
        w.par(p, m) = psi1(ig, m);
        if (npol == 2) w.par(ngm + p, m) = psi1(npwx + ig, m);
      }
    }
    return;
  }
  if (w.local_path) {
    // Plane wave G of the neighbour goes to G - shift g_par on this process. A failure on any
    // process stops every process, the first failing one's vector reported.
    auto& target = w.target;
    target.assign(npw1 + 1, 0);
    double bad[10] = {0};
    int first_bad = 0;
    const auto& dense = fft_base::dfft_dense;
    // The loop stops at the first failure so that gtr and its indices in the report belong to that
    // plane wave.
    for (int ig = 1; ig <= npw1 && first_bad == 0; ++ig) {
      const int gi = kps::igk_k(ig, nb);
      double gtr[3];
      for (int c = 0; c < 3; ++c) gtr[c] = g(c + 1, gi) - shift * w.geo.g_par[c];
      const int m1 = miller_of(gtr, 1), m2 = miller_of(gtr, 2), m3 = miller_of(gtr, 3);
      if (gtr[0] * gtr[0] + gtr[1] * gtr[1] + gtr[2] * gtr[2] > gvect::gcutm) {
        first_bad = 1;
      } else {
        // g_index covers -nr to nr in each direction, so the bounds are checked before it is read.
        const bool inside =
            std::abs(m1) <= dense.nr1 && std::abs(m2) <= dense.nr2 && std::abs(m3) <= dense.nr3;
        const int q = inside ? w.g_index(m1, m2, m3) : 0;
        bool wrong = q < 1;
        // Catches a vector that rounding has matched to a G it does not equal. A missing entry is
        // already marked wrong, which keeps g from being read at index 0.
        for (int c = 0; c < 3 && !wrong; ++c) wrong = std::abs(g(c + 1, q) - gtr[c]) > 1e-6;
        if (wrong) {
          first_bad = 2;
          bad[6] = q;
          for (int c = 0; c < 3; ++c) bad[7 + c] = q > 0 ? g(c + 1, q) : 0.0;
        }
        target[ig] = q;
      }
      if (first_bad != 0) {
        for (int c = 0; c < 3; ++c) bad[c] = gtr[c];
        bad[3] = m1, bad[4] = m2, bad[5] = m3;
      }
    }
    int kind = first_bad;
    // The outcome is shared even when this process succeeded; otherwise it would go on to later
    // collective calls while a failing process stops.
    mp::mp_max(kind, mp_bands::bgrp_comm);
    if (kind != 0) {
      // The report of the lowest failing rank.
      int rank = first_bad != 0 ? mp_bands::bgrp_rank : mp_bands::nproc_bgrp;
      mp::mp_min(rank, mp_bands::bgrp_comm);
      // With the other ranks zeroed, the sums below act as a broadcast. If ranks 2 and 5 of 8
      // fail, the others propose 8, the minimum is 2, and the sums deliver rank 2's values to the
      // whole group.
      if (rank != mp_bands::bgrp_rank) std::fill(bad, bad + 10, 0.0);
      // This can differ from kind: if rank 2 fails with 1 and rank 5 with 2, kind is 2 but the
      // report describes case 1.
      int what = rank == mp_bands::bgrp_rank ? first_bad : 0;
      mp::mp_sum(std::span<double>(bad, 10), mp_bands::bgrp_comm);
      mp::mp_sum(what, mp_bands::bgrp_comm);
      if (what == 1) {
        listio::writel(6, " |gtr| > gcutm  for gtr=", bad[0], bad[1], bad[2]);
      } else {
        // The finite-field operator names itself in the report.
        const char* head = routine == "h_epsi_her_set" ? " error hepsiher: translated G="
                                                       : " error: translated G=";
        listio::writel(6, head, bad[0], bad[1], bad[2], " with crystal coordinates", nint(bad[3]),
                       nint(bad[4]), nint(bad[5]), " corresponds to ng=", nint(bad[6]),
                       " but G(ng)=", bad[7], bad[8], bad[9]);
        listio::writel(6, " probably because G_par is NOT", " a reciprocal lattice vector ");
        listio::writel(6, " Possible choices as smallest ", " G_par:");
        for (int i = 1; i <= std::min(50, ngm); ++i)
          listio::writel(6, " i=", i, "   G=", g(1, i), g(2, i), g(3, i));
      }
      // The report above is all: the run ends without a further message.
      file_units::flush(6);
      fatal_stop_info info;
      info.source = "stop";
      info.routine = std::string(routine);
      info.message = what == 1 ? "translated G beyond the cutoff" : "wrong translated G";
      fatal_stop(info);
    }
    // Each target is a valid local index here, since a failed lookup on any process has ended the
    // run above.
    for (int m = 1; m <= nbnd; ++m) {
      if (!occ[m]) continue;
      for (int ig = 1; ig <= npw1; ++ig) {
        const int p = target[ig];
        w.par(p, m) = psi1(ig, m);
        if (npol == 2) w.par(ngm + p, m) = psi1(npwx + ig, m);
      }
    }
    return;
  }
  // Across processes: each band over the global list, moved by the global map, summed.
  const auto& map = shift > 0 ? bp::mapgm_global : bp::mapgp_global;
  // An index out of range stops every process (it would otherwise move a coefficient to a
  // wrong place or be lost).
  int out_of_range = 0;
  // One pass checks the indices for all bands, so the band loop below can read the map unguarded.
  // A map entry of 0 passes, while -1 stands for a global index outside 1..ngm_g.
  for (int ig = 1; ig <= npw1; ++ig) {
    const int gl = gvect::ig_l2g(kps::igk_k(ig, nb));
    const int to = gl >= 1 && gl <= ngm_g ? map(gl, w.dir) : -1;
    if (to < 0 || to > ngm_g) out_of_range = 1;
  }
  mp::mp_max(out_of_range, mp_bands::bgrp_comm);
  if (out_of_range != 0) errore(routine, "G-vector index out of range at the string end", 1);
  for (int m = 1; m <= nbnd; ++m) {
    if (!occ[m]) continue;
    w.aux.fill(0.0);
    for (int ig = 1; ig <= npw1; ++ig) {
      const int to = map(gvect::ig_l2g(kps::igk_k(ig, nb)), w.dir);
      if (to == 0) continue;  // the translated vector is outside the set
      w.aux(to) = psi1(ig, m);
      if (npol == 2) w.aux(ngm_g + to) = psi1(npwx + ig, m);
    }
    // Each process has filled just the entries reached from its own plane waves; the sum completes
    // the band so that each can pick out its local G vectors, whichever process held them before
    // the shift.
    mp::mp_sum(w.aux, mp_bands::bgrp_comm);
    for (int ig = 1; ig <= ngm; ++ig) {
      const int gl = gvect::ig_l2g(ig);
      w.par(ig, m) = w.aux(gl);
      if (npol == 2) w.par(ngm + ig, m) = w.aux(ngm_g + gl);
    }
  }
}

// Row n is a band of w.cur and column m a band of w.par, with the conjugate on the current band.
void plane_wave_overlap(bond_work& w, const std::vector<bool>& occ) {
  const int nbnd = band_set::nbnd;
  const long rows = static_cast<long>(gvect::ngm) * noncollin_module::npol;
  const cplx one = 1.0, zero = 0.0;
  if (rows > 0)
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, static_cast<int>(rows),
                &one, w.cur.data(), static_cast<int>(w.cur.extent(1)), w.par.data(),
                static_cast<int>(w.par.extent(1)), &zero, w.mat.data(), nbnd);
  else
    w.mat.fill(0.0);
  // Stays outside the branch because a process without rows must still join the collective sum.
  mp::mp_sum(w.mat, mp_bands::bgrp_comm);
  // The identity is set after the sum; set before, its ones would be added once per process,
  // giving 4 on four processes. It leaves the determinant equal to that of the occupied block.
  for (int n = 1; n <= nbnd; ++n)
    for (int m = 1; m <= nbnd; ++m)
      if (!occ[n] || !occ[m]) w.mat(n, m) = n == m ? 1.0 : 0.0;
}

bool closing_exchange_defined() {
  return mp_pools::npool == 1 && mp_bands::nbgrp == 1 && mp_images::nimage == 1;
}

void closing_overlap(bond_work& w, const farray<cplx, 2>& psi1, int nb,
                     const std::vector<bool>& occ) {
  const int ngm = gvect::ngm, npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  const int nbnd = band_set::nbnd, npw1 = kps::ngk(nb);
  const int np = mp_bands::nproc_bgrp, own = mp_bands::bgrp_rank;
  const MPI_Comm comm = mp_bands::bgrp_comm;
  w.mat.fill(0.0);
  // The destination of each plane wave of the neighbour: the owner's rank and its local index
  // (owner 0 when G - b_dir is not in the set).
  std::vector<int> owner(npw1 + 1, 0), local(npw1 + 1, 0);
  for (int ig = 1; ig <= npw1; ++ig) {
    const int t = bp::mapgm_global(gvect::ig_l2g(kps::igk_k(ig, nb)), w.dir);
    if (t == 0) continue;
    // Owners are stored counting from 1, so owner 3 is rank 2, and 0 is free to mean that the
    // plane wave has no destination.
    owner[ig] = bp::mapg_owner(1, t);
    local[ig] = bp::mapg_owner(2, t);
  }
  // A list ends at its first zero index.
  auto length = [](const std::vector<int>& idx) {
    // Without a zero the search returns the end, so the full size is the length.
    const auto z = std::find(idx.begin(), idx.end(), 0);
    return static_cast<int>(z - idx.begin());
  };
  std::vector<std::vector<int>> idx(np);
  std::vector<std::vector<cplx>> val(np);
  std::vector<cplx> sum(nbnd + 1);
  std::vector<int> bad;
  for (int sp = 1; sp <= npol; ++sp)
    for (int n = 1; n <= nbnd; ++n) {
      for (int o = 0; o < np; ++o) idx[o].clear(), val[o].clear();
      for (int ig = 1; ig <= npw1; ++ig) {
        const int o = owner[ig] - 1;
        if (o < 0 || o >= np) continue;
        idx[o].push_back(local[ig]);
        val[o].push_back(psi1((sp - 1) * npwx + ig, n));
      }
      int c_max = 0;
      for (int o = 0; o < np; ++o)
        if (o != own) c_max = std::max(c_max, length(idx[o]));
      // The all-to-all calls use one block size for all pairs of processes, so the largest list
      // sets it. With longest lists of 5 and 9 entries on two processes, both use blocks of 9. The
      // own list is left out because it is not sent.
      MPI_Allreduce(MPI_IN_PLACE, &c_max, 1, MPI_INT, MPI_MAX, comm);
      const std::size_t total = static_cast<std::size_t>(c_max) * np;
      std::vector<cplx> send_val(total), recv_val(total);
      // Zero-filled indices pad the shorter blocks and tell the receiver where the entries end.
      std::vector<int> send_idx(total, 0), recv_idx(total, 0);
      for (int o = 0; o < np; ++o) {
        if (o == own) continue;
        const int k = std::min(c_max, static_cast<int>(idx[o].size()));
        std::copy_n(val[o].begin(), k, send_val.begin() + static_cast<long>(o) * c_max);
        std::copy_n(idx[o].begin(), k, send_idx.begin() + static_cast<long>(o) * c_max);
      }
      MPI_Alltoall(send_val.data(), c_max, MPI_C_DOUBLE_COMPLEX, recv_val.data(), c_max,
                   MPI_C_DOUBLE_COMPLEX, comm);
      // Indices travel in the same block layout as the values, so one position addresses both.
      MPI_Alltoall(send_idx.data(), c_max, MPI_INT, recv_idx.data(), c_max, MPI_INT, comm);
      std::fill(sum.begin(), sum.end(), cplx(0.0));
      bad.clear();
      const long off = static_cast<long>(sp - 1) * ngm;
      auto add = [&](int l, cplx v) {
        // Index 0 does not get here, since received and own lists both stop before their first
        // zero.
        if (l < 0 || l > ngm) {
          bad.push_back(l);
          return;
        }
        for (int m = 1; m <= nbnd; ++m)
          if (occ[m] && occ[n]) sum[m] += std::conj(w.cur(off + l, m)) * v;
      };
      for (int o = 0; o < np; ++o) {
        if (o == own) continue;
        for (int e = 0; e < c_max; ++e) {
          const long at = static_cast<long>(o) * c_max + e;
          if (recv_idx[at] == 0) break;
          add(recv_idx[at], recv_val[at]);
        }
      }
      // Entries that stay on this process skip the exchange and are added directly.
      const int mine = length(idx[own]);
      for (int e = 0; e < mine; ++e) add(idx[own][e], val[own][e]);
      // An index outside the local list is skipped, and reported for every band it meets.
      for (int m = 1; m <= nbnd; ++m)
        if (occ[m] && occ[n])
          for (const int l : bad) listio::writel(6, "OH BOY", l);
      // Entry 0 of sum is unused padding for counting from 1, so the span starts one element
      // later.
      mp::mp_sum(std::span<cplx>(sum.data() + 1, nbnd), comm);
      for (int m = 1; m <= nbnd; ++m) {
        if (!occ[m] || !occ[n]) {
          if (m == n) w.mat(m, m) = 1.0;
          continue;
        }
        // Adds up the spinor components, whereas the identity above is assigned and so stays 1
        // after the second component.
        w.mat(m, n) += sum[m];
      }
    }
}

// Call it after the plane-wave matrix is complete, since plane_wave_overlap and closing_overlap
// overwrite w.mat. Rows follow bec and columns coef, so bec belongs to the current point and coef
// to the neighbour. There is no sum over processes: bec and coef must hold complete projections,
// or the group total in mat would receive partial ones.
void add_augmentation(farray<cplx, 2>& mat, const farray<cplx, 3>& bec, const farray<cplx, 3>& coef,
                      const std::vector<bool>& occ) {
  const int nbnd = band_set::nbnd;
  const long len = bec.extent(1) * bec.extent(2);
  for (int m = 1; m <= nbnd; ++m) {
    if (!occ[m]) continue;
    const cplx* c = &coef(1, 1, m);
    for (int n = 1; n <= nbnd; ++n) {
      if (!occ[n]) continue;
      const cplx* b = &bec(1, 1, n);
      cplx sum = 0.0;
      for (long i = 0; i < len; ++i) sum += std::conj(b[i]) * c[i];
      mat(n, m) += sum;
    }
  }
}

cplx determinant(farray<cplx, 2>& mat, std::string_view routine) {
  const int n = static_cast<int>(mat.extent(1));
  std::vector<lapack_int> ipiv(n);
  const lapack_int info = LAPACKE_zgetrf_work(
      LAPACK_COL_MAJOR, n, n, reinterpret_cast<lapack_complex_double*>(mat.data()), n, ipiv.data());
  // Called even on success, with 0. The absolute value makes a negative info, LAPACK's sign for a
  // bad argument, stop the run as well as a zero pivot.
  errore(routine, "error in zgetrf", std::abs(static_cast<int>(info)));
  cplx det = 1.0;
  for (int i = 1; i <= n; ++i) {
    det *= mat(i, i);
    // ipiv counts from 1 and names the row exchanged with row i, and each real exchange flips the
    // sign. For n = 2, ipiv = (2, 2) is one exchange and gives -u11 u22.
    if (ipiv[i - 1] != i) det = -det;
  }
  return det;
}

void invert(farray<cplx, 2>& mat, std::string_view routine) {
  const int n = static_cast<int>(mat.extent(1));
  std::vector<lapack_int> ipiv(n);
  auto* a = reinterpret_cast<lapack_complex_double*>(mat.data());
  lapack_int info = LAPACKE_zgetrf_work(LAPACK_COL_MAJOR, n, n, a, n, ipiv.data());
  errore(routine, "error in zgefa", std::abs(static_cast<int>(info)));
  // zgetri needs n elements; 64 per row leave room for its blocked algorithm.
  std::vector<lapack_complex_double> work(std::max(n, 1) * 64);
  info = LAPACKE_zgetri_work(LAPACK_COL_MAJOR, n, a, n, ipiv.data(), work.data(),
                             static_cast<lapack_int>(work.size()));
  errore(routine, "error in zgedi", std::abs(static_cast<int>(info)));
}

}  // namespace sorvane::efield
