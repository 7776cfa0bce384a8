// The Wannier localisation driver (wannier_localisation.hpp).
#include "md/wannier/wannier_localisation.hpp"

#include <cblas.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/driver/cpr_loop.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "md/tables/projection_rows.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_optimisers.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::wannier_localisation {

namespace {

namespace wb = wannier_base;
namespace eb = electrons_base;
constexpr double tpi = 2.0 * std::numbers::pi;

// Falls back to the world communicator while no band group has been set up, so the collectives in
// this file have a communicator in either case.
MPI_Comm pw_comm() {
  return mp_bands::bgrp_comm == MPI_COMM_NULL ? MPI_COMM_WORLD : mp_bands::bgrp_comm;
}

// States per process of the state distribution: the first nbsp mod nproc hold one more.
std::vector<std::int32_t> state_counts(int nbsp, int nproc) {
  std::vector<std::int32_t> ns(static_cast<std::size_t>(nproc));
  // Ten states on four processes give 3, 3, 2, 2. With fewer states than processes the last ones
  // get 0, which is why callers size their arrays with at least one column.
  for (int p = 0; p < nproc; ++p) ns[p] = nbsp / nproc + (p < nbsp % nproc ? 1 : 0);
  return ns;
}

// The test a process needs before treating its row 1 as G = 0. The check on ngw matters because
// row 1 does not exist on a process without wave-function plane waves.
bool holds_g0() { return gvect::first_nonzero_g == 2 && gvecw::ngw > 0; }

// The state distribution of the image's processes, reported at iverbosity above 2.
void report_state_distribution(const std::vector<std::int32_t>& ns) {
  if (!(control_flags::iverbosity > 2 && io_roles.image_io)) return;
  const int out = io_roles.out_unit;
  listio::writel(out, std::vector<int>(ns.begin(), ns.end()));
  for (std::size_t p = 0; p < ns.size(); ++p)
    listio::writel(out, "I am proceessor", static_cast<int>(p) + 1, "and i have", ns[p],
                   " states.");
  listio::writel(out, "All allocations done");
}

// Turns the integer combination in row inw of wfg into a Cartesian vector. inw is 1-based, and the
// result has the units of b1, b2, b3.
vec3 direction(int inw, const vec3& b1, const vec3& b2, const vec3& b3) {
  vec3 g{};
  for (int k = 0; k < 3; ++k)
    g[k] = wb::wfg(inw, 1) * b1[k] + wb::wfg(inw, 2) * b2[k] + wb::wfg(inw, 3) * b3[k];
  return g;
}

// The augmentation part of direction inw: sum over the ultrasoft atoms and projector pairs of
// integral Q_ij(r) exp(-i G . r) times bec_i bec_j (same spin only), as a full matrix.
void augmentation_part(int inw, fview<const double, 2> bec, fview<const cplx, 2> eigrb,
                       fview<const int, 2> irb, int nbsp, std::vector<cplx>& x, MPI_Comm comm) {
  // Cleared before the early return, so a run without ultrasoft species hands back zeros that the
  // caller can add unconditionally.
  std::fill(x.begin(), x.end(), cplx{});
  const int nvb = uspp_param::n_ultrasoft;
  if (nvb <= 0) return;
  const auto& box = smallbox_grid_dim::dfftb;
  const int ngb = smallbox_gvec::ngb;
  std::vector<cplx> qv(static_cast<std::size_t>(std::max(box.nnr, 1)));
  // Column inw of expo, the phase exp(-i G . r) on this process's dense planes, viewed in place
  // without a copy.
  const auto grid =
      std::span<const cplx>(wb::expo.data() + std::size_t(inw - 1) * wb::expo.extent(1),
                            static_cast<std::size_t>(wb::expo.extent(1)));
  // States are ordered by spin: with two spins, those from first_updwn[1] onwards are the second
  // channel.
  const auto spin_of = [&](int i) { return eb::nspin == 2 && i >= eb::first_updwn[1] ? 2 : 1; };
  for (int is = 1; is <= nvb; ++is) {
    const int nh = uspp_param::nh(is);
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      const int isa = cp_uspp::atom_of(is, ia);
      // Only pairs with iv <= jv are visited. The transform and the reduction run once per atom
      // and pair, before the loop over states, because alpha does not depend on the states.
      for (int jv = 1; jv <= nh; ++jv)
        for (int iv = 1; iv <= jv; ++iv) {
          const int ijv = cp_uspp::pair_index(iv, jv);
          // The transform below works in place and the loop fills only the entries in npb and nmb,
          // so values from the previous pair must be cleared.
          std::fill(qv.begin(), qv.end(), cplx{});
          for (int ig = 1; ig <= ngb; ++ig) {
            const cplx a = qgb_mod::qgb(ig, ijv, is) * eigrb(ig, isa);
            // Each stored G also fills its -G entry with the conjugate, which makes the function
            // real on the box after the transform.
            qv[smallbox_gvec::npb(ig) - 1] = a;
            qv[smallbox_gvec::nmb(ig) - 1] = std::conj(a);
          }
          invfft_b("Box", qv, box, isa);
          cplx alpha = boxdotgridcplx(irb.column(isa), qv, grid);
          // boxdotgridcplx sees only the local planes, so the box integral is complete only after
          // this sum. The call is collective inside the loops: every process must run through the
          // same atoms and pairs in the same order, even when the box touches none of its planes.
          MPI_Allreduce(MPI_IN_PLACE, &alpha, 1, MPI_C_DOUBLE_COMPLEX, MPI_SUM, comm);
          const int ri = cp_uspp::proj_row(is, iv, ia), rj = cp_uspp::proj_row(is, jv, ia);
          for (int j = 1; j <= nbsp; ++j)
            for (int i = 1; i <= j; ++i) {
              if (spin_of(i) != spin_of(j)) continue;
              double t = bec(ri, i) * bec(ri, j);
              // An off-diagonal pair is visited once but stands for both (iv, jv) and (jv, iv), so
              // both products enter. For iv = jv the single product above is already the whole
              // term.
              if (iv < jv) t = bec(ri, i) * bec(rj, j) + bec(rj, i) * bec(ri, j);
              x[(j - 1) * std::size_t(nbsp) + (i - 1)] += alpha * t;
            }
        }
    }
  }
  const auto& dense = fft_base::dfft_dense;
  // Volume per dense grid point, which turns the plain sums over points into integrals.
  const double dv = cell_base::omega / (double(dense.nr1) * dense.nr2 * dense.nr3);
  for (int j = 1; j <= nbsp; ++j)
    for (int i = 1; i <= j; ++i) {
      x[(j - 1) * std::size_t(nbsp) + (i - 1)] *= dv;
      // Only i <= j was accumulated. The mirror takes no conjugate: the projections are real and
      // alpha is common to both orders, so the matrix is complex symmetric, not Hermitian.
      x[(i - 1) * std::size_t(nbsp) + (j - 1)] = x[(j - 1) * std::size_t(nbsp) + (i - 1)];
    }
}

}  // namespace

void rotate_columns(fview<cplx, 2> c, fview<double, 2> bec, fview<const double, 2> u, int n) {
  if (n < 1) return;
  const int ldu = static_cast<int>(u.extent(1));
  // The complex coefficients as real rows (real and imaginary parts): one real product.
  const int rows = 2 * static_cast<int>(c.extent(1));
  // Too few columns for n states skips this product without an error; the projections below have
  // their own check. Callers must therefore pass c and bec that both hold n columns, or only one
  // of them gets rotated.
  if (rows > 0 && c.extent(2) >= n) {
    std::vector<double> out(static_cast<std::size_t>(rows) * n);
    // The product goes to scratch storage because dgemm's output may not overlap its inputs.
    // Copying it back replaces the first n columns and leaves later ones as they were.
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, n, n, 1.0,
                reinterpret_cast<const double*>(c.data()), rows, u.data(), ldu, 0.0, out.data(),
                rows);
    std::copy(out.begin(), out.end(), reinterpret_cast<double*>(c.data()));
  }
  const int nkb = static_cast<int>(bec.extent(1));
  if (nkb > 0 && bec.extent(2) >= n) {
    std::vector<double> out(static_cast<std::size_t>(nkb) * n);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nkb, n, n, 1.0, bec.data(), nkb,
                u.data(), ldu, 0.0, out.data(), nkb);
    std::copy(out.begin(), out.end(), bec.data());
  }
}

void finish_run() {
  // The hook runs first, and if it returns the normal stop still follows. A replacement that wants
  // to keep the process alive must leave another way, for instance by throwing.
  if (end_run) end_run();
  swirl::stop_run();
  swirl::do_stop(true);
}

cplx boxdotgridcplx(fview<const int, 1> irb, std::span<const cplx> box,
                    std::span<const cplx> grid) {
  const auto& b = smallbox_grid_dim::dfftb;
  const auto& dense = fft_base::dfft_dense;
  // Subtracted from a global plane number to give the local one. Local planes run from 1 to
  // my_npp.
  const int first_plane = dense.plane_offset(dense.my_rank + 1);
  cplx sum{};
  for (int i3 = 1; i3 <= b.nr3; ++i3) {
    // Folds the 1-based plane periodically. With nr3 = 40, irb(3) = 38 and i3 = 5, (38 + 5 - 2) %
    // 40 + 1 = 2, so the box wraps round to plane 2. irb must be at least 1, since % keeps the
    // sign of a negative operand.
    const int g3 = (irb(3) + i3 - 2) % dense.nr3 + 1 - first_plane;
    if (g3 < 1 || g3 > dense.my_npp) continue;
    for (int i2 = 1; i2 <= b.nr2; ++i2) {
      const int g2 = (irb(2) + i2 - 2) % dense.nr2 + 1;
      for (int i1 = 1; i1 <= b.nr1; ++i1) {
        const int g1 = (irb(1) + i1 - 2) % dense.nr1 + 1;
        // Offsets use the allocated dimensions nr1x and nr2x, which may exceed the logical ones in
        // the loops. Both arrays run first index fastest.
        const std::size_t ib =
            (i1 - 1) + std::size_t(i2 - 1) * b.nr1x + std::size_t(i3 - 1) * b.nr1x * b.nr2x;
        const std::size_t ig = (g1 - 1) + std::size_t(g2 - 1) * dense.nr1x +
                               std::size_t(g3 - 1) * dense.nr1x * dense.nr2x;
        if (ib < box.size() && ig < grid.size()) sum += box[ib] * grid[ig];
      }
    }
  }
  return sum;
}

void overlap_matrices(fview<const cplx, 2> c, fview<const double, 2> bec,
                      fview<const cplx, 2> eigrb, fview<const int, 2> irb, farray<cplx, 3>& o) {
  const int nbsp = eb::nbsp, ngw = gvecw::ngw, nw = wb::nw;
  MPI_Comm comm = pw_comm();
  int nproc = 1, me = 0;
  MPI_Comm_size(comm, &nproc);
  MPI_Comm_rank(comm, &me);
  const std::vector<int> counts_i = wb::plane_wave_counts();
  const std::vector<std::int32_t> counts(counts_i.begin(), counts_i.end());
  const std::vector<std::int32_t> ns = state_counts(nbsp, nproc);
  // At least one column, so that a process without states still has valid arrays to pass to the
  // collective redistribution.
  const int ngwt = wb::ngwt, mine = std::max(ns[me], 1);
  const bool verbose = control_flags::iverbosity > 2 && io_roles.image_io;
  const int out = io_roles.out_unit;
  report_state_distribution(ns);
  farray<cplx, 2> cc(ngw, std::max(nbsp, 1)), psitot(std::max(ngwt, 1), mine);
  for (int j = 1; j <= nbsp; ++j)
    for (int ig = 1; ig <= ngw; ++ig) cc(ig, j) = c(ig, j);
  // Moves from all states on some plane waves to some states on all plane waves. Afterwards the
  // partner G + b of any G is a row of the same local column, whichever process stored it before.
  mp_wave::redistwf(cc, psitot, counts, ns, comm, 1);

  // Reallocated on entry, so the caller may pass an array of any earlier shape; its old contents
  // are lost.
  o.deallocate();
  o.allocate(std::max(nw, 1), std::max(nbsp, 1), std::max(nbsp, 1));
  o.fill(cplx{});
  farray<cplx, 2> cp(ngw, std::max(nbsp, 1)), cm(ngw, std::max(nbsp, 1));
  farray<cplx, 2> pl(std::max(ngwt, 1), mine), mi(std::max(ngwt, 1), mine);
  std::vector<cplx> x(std::size_t(nbsp) * nbsp), aug(x.size());
  for (int inw = 1; inw <= nw; ++inw) {
    // For a multiple of b3 alone the partners are on this process, so c is read directly and no
    // redistribution is needed. These tables carry no flag: the plus partner is taken as it is and
    // the minus partner is conjugated.
    if (wb::wfg(inw, 1) == 0 && wb::wfg(inw, 2) == 0) {
      for (int i = 1; i <= nbsp; ++i)
        for (int ig = 1; ig <= ngw; ++ig) {
          const int p = wb::indexplusz(ig), m = wb::indexminusz(ig);
          cp(ig, i) = p == -1 ? cplx{} : c(p, i);
          cm(ig, i) = m == -1 ? cplx{} : std::conj(c(m, i));
        }
    } else {
      for (int i = 1; i <= ns[me]; ++i)
        for (int g = 1; g <= ngwt; ++g) {
          // The tables number plane waves in the gathered rank order, which is also the row order
          // of psitot, so p and m index it directly. A value of -1 means the partner is not among
          // the stored waves and its coefficient counts as zero. A tag of 1 means the negative is
          // stored, and at Gamma c(-G) = conj(c(G)).
          const int p = wb::indexplus(g, inw), m = wb::indexminus(g, inw);
          pl(g, i) =
              p == -1 ? cplx{} : (wb::tagp(g, inw) == 1 ? std::conj(psitot(p, i)) : psitot(p, i));
          mi(g, i) =
              m == -1 ? cplx{} : (wb::tag(g, inw) == 1 ? std::conj(psitot(m, i)) : psitot(m, i));
        }
      // Back to the plane-wave distribution, so that cp and cm line up row by row with c in the
      // products below.
      mp_wave::redistwf(cp, pl, counts, ns, comm, -1);
      mp_wave::redistwf(cm, mi, counts, ns, comm, -1);
      if (verbose) listio::writel(out, "Step 3. do the translation of the 2-d array...Done, wf");
    }
    augmentation_part(inw, bec, eigrb, irb, nbsp, aug, comm);
    if (verbose && uspp_param::n_ultrasoft > 0) listio::writel(out, "Augmentation Part Done");
    // The full-sphere sum: conj(c_i(G)) c_j(G + b) over the stored G, plus c_i(G) c_j(b - G)
    // over the stored G other than 0.
    if (holds_g0())
      for (int j = 1; j <= nbsp; ++j) cm(1, j) = cplx{};
    // Both products accumulate into x, so it must start at zero for each direction. The G = 0 row
    // of cm was cleared above because G = 0 is its own negative and the first product already
    // counts it.
    std::fill(x.begin(), x.end(), cplx{});
    if (ngw > 0 && nbsp > 0) {
      const cplx one(1.0, 0.0);
      const int ldc = static_cast<int>(c.extent(1));
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbsp, nbsp, ngw, &one, c.data(), ldc,
                  cp.data(), ngw, &one, x.data(), nbsp);
      // Plain transpose, no conjugate: this is the -G half of the sphere, where conj(c_i(-G))
      // equals c_i(G).
      cblas_zgemm(CblasColMajor, CblasTrans, CblasNoTrans, nbsp, nbsp, ngw, &one, c.data(), ldc,
                  cm.data(), ngw, &one, x.data(), nbsp);
    }
    // Also entered by processes with no plane waves, which contribute zeros. The augmentation part
    // is added only afterwards because it has already been summed over processes; adding it
    // earlier would count it once per process.
    MPI_Allreduce(MPI_IN_PLACE, x.data(), static_cast<int>(x.size()), MPI_C_DOUBLE_COMPLEX, MPI_SUM,
                  comm);
    for (int j = 1; j <= nbsp; ++j)
      for (int i = 1; i <= nbsp; ++i)
        o(inw, i, j) =
            x[(j - 1) * std::size_t(nbsp) + (i - 1)] + aug[(j - 1) * std::size_t(nbsp) + (i - 1)];
    if (verbose) listio::writel(out, "Soft Part Done");
  }
}

void wannier_centres(fview<const cplx, 3> o, int n, const vec3& b1, const vec3& b2, const vec3& b3,
                     fview<double, 2> wfc) {
  const int nw = wb::nw;
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= 3; ++k) wfc(k, i) = 0.0;
  // Without directions the centres stay at the zeros just set.
  if (nw < 1) return;
  std::vector<vec3> g(static_cast<std::size_t>(nw));
  for (int inw = 1; inw <= nw; ++inw) g[inw - 1] = direction(inw, b1, b2, b3);
  std::vector<double> p(std::size_t(nw) * nw);
  for (int k = 0; k < nw; ++k)
    for (int l = 0; l < nw; ++l) {
      const double gg = g[k][0] * g[l][0] + g[k][1] * g[l][1] + g[k][2] * g[l][2];
      // Builds P(k, l) = w_l g_k . g_l - delta_kl. If the phases come from one point r, m_l = g_l
      // . r, then completeness of the weights gives P m = 0. A nonzero P m therefore shows that
      // some phases sit on different branches.
      p[k * std::size_t(nw) + l] = wb::weight(l + 1) * gg - (k == l ? 1.0 : 0.0);
    }
  const auto residual = [&](const std::vector<double>& m) {
    double r = 0.0;
    for (int k = 0; k < nw; ++k) {
      double v = 0.0;
      for (int l = 0; l < nw; ++l) v += p[k * std::size_t(nw) + l] * m[l];
      r += v * v;
    }
    return r;
  };
  int combos = 1;
  // Three shifts (-1, 0, +1) per direction: 27 combinations for three directions, 729 for six.
  for (int k = 0; k < nw; ++k) combos *= 3;
  std::vector<double> m(static_cast<std::size_t>(nw)), trial(m.size()), best(m.size());
  for (int i = 1; i <= n; ++i) {
    // The phase as a fraction of a turn, between -0.5 and 0.5. For a unit-weight direction (1, 0,
    // 0) and a centre at x = 0.25 alat, the diagonal has phase -pi/2, so m = 0.25 and the sum
    // below returns 0.25 alat. A centre at 0.75 alat gives -0.25, its periodic image.
    for (int inw = 1; inw <= nw; ++inw) m[inw - 1] = -std::arg(o(inw, i, i)) / tpi;
    // Take directions b1, b2 and b1 + b2 with true values 0.4, 0.4 and 0.8. The last is read as
    // -0.2, which disagrees with 0.4 + 0.4, and raising it by one restores consistency. Phases
    // that already agree skip the search.
    if (residual(m) >= 1.0e-6) {
      double best_r = 100.0;
      // Kept if no combination brings the residual below the starting bound of 100.
      best = m;
      for (int code = combos - 1; code >= 0; --code) {
        int rest = code;
        for (int k = 0; k < nw; ++k) {
          // Reads code as base-3 digits, digit 1 meaning no shift. For three directions, code 13
          // (digits 1, 1, 1) tries m unchanged and code 26 raises all three by one.
          trial[k] = m[k] + (rest % 3 - 1);
          rest /= 3;
        }
        const double r = residual(trial);
        // The strict comparison keeps the first of equal residuals, so the downward scan favours
        // upward shifts in the later directions. Consistent choices can differ by a lattice
        // vector, so changing the scan order can move a centre to another periodic image.
        if (r < best_r) {
          best_r = r;
          best = trial;
        }
      }
      m = best;
    }
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      // Completeness again: with m_l = g_l . r, the weighted sum of g_l m_l is r itself in units
      // of alat.
      for (int inw = 0; inw < nw; ++inw) s += wb::weight(inw + 1) * g[inw][k] * m[inw];
      wfc(k + 1, i) = cell_base::alat * s;
    }
  }
}

void write_psi(fview<const cplx, 2> c, int state) {
  MPI_Comm comm = pw_comm();
  int nproc = 1, me = 0;
  MPI_Comm_size(comm, &nproc);
  MPI_Comm_rank(comm, &me);
  const std::vector<int> counts = wb::plane_wave_counts();
  std::vector<int> displs(counts.size(), 0);
  // Running sum of the counts: 5, 4, 4 gives offsets 0, 5, 9 and a total of 13.
  for (int p = 1; p < nproc; ++p) displs[p] = displs[p - 1] + counts[p - 1];
  const int total = displs.back() + counts.back();
  // Only the root receives data; the others keep a one-element placeholder.
  std::vector<cplx> all(me == 0 ? std::size_t(std::max(total, 1)) : 1);
  MPI_Barrier(comm);
  const int ngw = gvecw::ngw;
  std::vector<cplx> mine(static_cast<std::size_t>(std::max(ngw, 1)));
  for (int ig = 1; ig <= ngw; ++ig) mine[ig - 1] = c(ig, state);
  MPI_Gatherv(mine.data(), ngw, MPI_C_DOUBLE_COMPLEX, all.data(), counts.data(), displs.data(),
              MPI_C_DOUBLE_COMPLEX, 0, comm);
  if (me == 0) {
    file_units::open(22, {.status = "replace"});
    // One coefficient per record in rank order, so the row order depends on how the plane waves
    // were distributed.
    for (int k = 0; k < total; ++k) listio::writel(22, all[k]);
    file_units::close(22);
  }
  if (io_roles.image_io) listio::writel(io_roles.out_unit, "State Written", state);
  finish_run();
}

void wf(int mode, fview<cplx, 2> c, fview<double, 2> bec, fview<const cplx, 2> eigrb,
        fview<const int, 2> irb, const vec3& b1, const vec3& b2, const vec3& b3, fview<double, 2> u,
        bool skip, fview<double, 2> wfc, int state, int ibrav) {
  const int nbsp = eb::nbsp, nw = wb::nw, out = io_roles.out_unit;
  start_clock("wf_1");
  // Handled before the overlaps are built, since a single state needs none of them. write_psi does
  // not return.
  if (mode == 5) {
    int nproc = 1;
    MPI_Comm_size(pw_comm(), &nproc);
    report_state_distribution(state_counts(nbsp, nproc));
    write_psi(c, state);
  }
  farray<cplx, 3> o;
  overlap_matrices(c, bec, eigrb, irb, o);
  stop_clock("wf_1");
  start_clock("wf_2");

  // The overlaps are already complete on every process, so rank 0 writes alone. All processes then
  // reach finish_run together.
  if (mode == 2) {
    MPI_Comm comm = pw_comm();
    int me = 0;
    MPI_Comm_rank(comm, &me);
    if (me == 0) {
      file_units::open(38, {.status = "replace"});
      edit::writef(38, "(i5, 2i2, i3, f9.5)", nbsp, nw, eb::nspin, ibrav, cell_base::alat);
      if (eb::nspin == 2) edit::writef(38, "(i5)", eb::nupdwn[0]);
      for (int k = 1; k <= 3; ++k)
        listio::writel(38, cell_base::at(1, k) * cell_base::alat,
                       cell_base::at(2, k) * cell_base::alat,
                       cell_base::at(3, k) * cell_base::alat);
      for (const vec3* b : {&b1, &b2, &b3}) listio::writel(38, (*b)[0], (*b)[1], (*b)[2]);
      for (int inw = 1; inw <= nw; ++inw)
        listio::writel(38, wb::wfg(inw, 1), wb::wfg(inw, 2), wb::wfg(inw, 3), wb::weight(inw));
      // The second state index runs fastest, then the first, then the direction; a reader of the
      // file must use the same nesting.
      for (int inw = 1; inw <= nw; ++inw)
        for (int i = 1; i <= nbsp; ++i)
          for (int j = 1; j <= nbsp; ++j) listio::writel(38, o(inw, i, j));
      for (int i = 1; i <= nbsp; ++i)
        for (int j = 1; j <= nbsp; ++j) listio::writel(38, u(i, j));
      file_units::close(38);
    }
    stop_clock("wf_2");
    finish_run();
  }

  if ((mode == 3 || mode == 4) && !skip) {
    const int wfsd = wb::options.wfsd;
    // With two spins, any wfsd other than 1 or 2 uses the Jacobi rotation. With one spin, a value
    // outside 1 to 3 runs no optimiser and u is applied as it came in.
    const auto run = [&](int m, fview<cplx, 3> ob, fview<double, 2> ub, int spin) {
      if (wfsd == 1)
        wannier_optimisers::ddyn_u(m, ob, ub, spin);
      else if (wfsd == 2)
        wannier_optimisers::wfsteep(m, ob, ub);
      else if (wfsd == 3 || eb::nspin == 2)
        wannier_optimisers::jacobi_rotation(m, ob, ub);
    };
    if (eb::nspin == 1) {
      run(nbsp, o.view(), u, 1);
    } else {
      // Each spin channel is optimised on its own diagonal block. With nupdwn = (3, 2) and
      // first_updwn = (1, 4), ub(1, 2) of the second channel is u(4, 5). Entries of u between the
      // channels are not touched here, yet the full u is applied below, so they must come in as
      // zero or the spins mix.
      for (int s = 1; s <= 2; ++s) {
        const int m = eb::nupdwn[s - 1], first = eb::first_updwn[s - 1];
        // An empty channel has no block to optimise.
        if (m < 1) continue;
        farray<cplx, 3> ob(std::max(nw, 1), m, m);
        farray<double, 2> ub(m, m);
        for (int j = 1; j <= m; ++j)
          for (int i = 1; i <= m; ++i) {
            ub(i, j) = u(first + i - 1, first + j - 1);
            for (int inw = 1; inw <= nw; ++inw)
              ob(inw, i, j) = o(inw, first + i - 1, first + j - 1);
          }
        run(m, ob.view(), ub.view(), s);
        for (int j = 1; j <= m; ++j)
          for (int i = 1; i <= m; ++i) {
            // Both blocks go back as the optimiser left them: u feeds the rotation below, and the
            // diagonal of o feeds the centres.
            u(first + i - 1, first + j - 1) = ub(i, j);
            for (int inw = 1; inw <= nw; ++inw)
              o(inw, first + i - 1, first + j - 1) = ob(inw, i, j);
          }
      }
    }
  }

  const bool verbose = control_flags::iverbosity > 2 && io_roles.image_io;
  if (verbose && (mode == 3 || mode == 4) && eb::nspin == 1) listio::writel(out, "Out from DDYN");
  // c <- c U and bec <- bec U.
  if (verbose) listio::writel(out, "Updating Wafefunctions and Bec");
  // The same u is applied to states and projections so that bec still belongs to c. It must come
  // after overlap_matrices, which needs both unrotated.
  rotate_columns(c, bec, u, nbsp);
  if (verbose) listio::writel(out, "Wafefunctions and Bec Updated");
  wannier_centres(o.view(), nbsp, b1, b2, b3, wfc);
  stop_clock("wf_2");
}

}  // namespace sorvane::wannier_localisation
