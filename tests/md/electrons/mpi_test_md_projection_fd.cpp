// The projections and their derivatives: nlsm1_x against the naive full-sphere sum over G (and
// only the rows of the species asked for), becdr and the nonlocal force of nlfq_bgrp_x against
// central differences of bec and ennl_x in the atomic positions, dbec and dennl_x against
// central differences under the strain h -> h + eps E_ij, on one or two band groups; a
// projector with l = 4 stops caldbec.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "md/electrons/nonlocal_projections.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/md/md_electron_setup.hpp"

using namespace mdel;

namespace {

// The full-sphere <beta|c> of every row, summed directly over G, atoms and projectors.
farray<double, 2> naive_bec(const farray<cplx, 2>& c, int ncol) {
  const int ngw = gvecw::ngw;
  // Powers of -i for l = 0 to 3, indexed by the angular momentum of the projector: l = 1 gives -i
  // and l = 2 gives -1. A larger l would read past the table.
  const cplx mi[4] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
  farray<double, 2> bec(std::max(uspp::nkb, 1), std::max(ncol, 1));
  for (int j = 1; j <= ncol; ++j)
    for (int is = 1; is <= ions_base::nsp; ++is)
      for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
        for (int iv = 1; iv <= uspp_param::nh(is); ++iv) {
          double s = 0.0;
          for (int g = 1; g <= ngw; ++g) {
            // Assembles the projector from its three factors, the power of -i, the radial and
            // angular part, and the phase of the atom, instead of reading a stored product.
            const cplx b = mi[uspp::nhtol(iv, is)] * cp_uspp::beta(g, iv, is) *
                           cp_main_variables::eigr(g, cp_uspp::atom_of(is, ia));
            s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(b) * c(g, j)).real();
          }
          bec(cp_uspp::proj_row(is, iv, ia), j) = s;
        }
  MPI_Allreduce(MPI_IN_PLACE, bec.data(), int(bec.size()), MPI_DOUBLE, MPI_SUM,
                mp_bands::bgrp_comm);
  return bec;
}

// Uses the phases and projectors that are current at the time of the call. After an atom or the
// cell moves, these have to be rebuilt first, or the old projections come back.
farray<double, 2> projections(const farray<cplx, 2>& c) {
  farray<double, 2> bec(std::max(uspp::nkb, 1), std::max(eb::nbspx_bgrp, 1));
  calbec_bgrp_x(1, ions_base::nsp, cp_main_variables::eigr.view(), c.view(), bec.view());
  return bec;
}

// The nonlocal energy of all states: ennl_x of each band group, summed over the groups.
double energy(const farray<double, 2>& bec) {
  // ennl_x needs this array for the packed upper triangle of projector pairs, nhm = 4 giving 10
  // entries per atom and spin; only the returned energy is used here.
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<double, 3> rhovan(nhm * (nhm + 1) / 2, ions_base::nat, 2);
  double e = ennl_x(rhovan.view(), bec.view());
  // Each band group sees only its own states, so the energy is partial until it is summed across
  // the groups.
  if (mp_bands::nbgrp > 1)
    MPI_Allreduce(MPI_IN_PLACE, &e, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_cross_comm);
  return e;
}

// One block per spin held by the first process of the band group (a 1 x 1 ortho grid).
std::vector<la_descriptor> one_block() {
  // Two descriptors exist even for one spin; the second then stays inactive.
  std::vector<la_descriptor> d(2);
  for (int s = 0; s < 2; ++s) {
    d[s].nrcx = eb::nudx;
    d[s].n = eb::nupdwn[s];
    // The first process holds the whole block of a spin, so its local row and column numbers equal
    // the state numbers within that spin. The others are marked inactive and must not read a
    // block.
    if (mp_bands::bgrp_rank == 0 && s < eb::nspin) {
      d[s].active = 1;
      d[s].first_row = d[s].first_col = 1;
      d[s].nr = d[s].nc = eb::nupdwn[s];
    } else {
      d[s].active = -1;
    }
  }
  return d;
}

// A skewed cell without symmetry, so that strain components which would vanish or coincide in a
// cube are put to the test.
std::array<std::array<double, 3>, 3> reference() {
  auto h = mdtab::cubic();
  h[0][1] = 0.3;
  h[1][2] = -0.2;
  h[2][0] = 0.15;
  h[1][1] += 0.1;
  return h;
}

// The order matters: the projectors are evaluated at the G vectors of the new cell, so these must
// be moved first. The atomic phases are not rebuilt, because G times tau stays the same when atoms
// follow the cell at fixed scaled positions.
void cell_at(const std::array<std::array<double, 3>, 3>& h) {
  mdtab::set_cell(h);
  mdtab::move_vectors();
  exact_beta_x(true);
}

struct layout {
  std::string name;
  int nbgrp;
};

// Two band groups need an even number of processes; on 3 processes only the first layout is run.
std::vector<layout> layouts() {
  int world = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &world);
  std::vector<layout> v = {{"one band group", 1}};
  if (world % 2 == 0) v.push_back({"-nb 2", 2});
  return v;
}

}  // namespace

TEST(MdProjectionFd, ProjectionsEqualTheNaiveSumAndOnlyTheRowsAsked) {
  for (const auto& lay : layouts()) {
    SCOPED_TRACE(lay.name);
    erun r({{"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {2, 2}, lay.nbgrp, 1});
    set_states(5, 4);
    const auto c = make_states();
    const auto want = naive_bec(c, eb::nbsp_bgrp);
    auto bec = projections(c);
    double err = 0.0, size = 0.0;
    for (int j = 1; j <= eb::nbsp_bgrp; ++j)
      for (int row = 1; row <= uspp::nkb; ++row) {
        err = std::max(err, std::abs(bec(row, j) - want(row, j)));
        size = std::max(size, std::abs(want(row, j)));
      }
    EXPECT_LT(group_max(err), 1e-12 * size);
    EXPECT_GT(size, 1e-3);
    // Species 1 only: the rows of species 2 keep their values.
    bec = 7.0;
    // With bec preset to 7, the call for species 1 must overwrite the first kb_offset(2) rows and
    // leave the later ones at exactly 7, which is why those are compared without a tolerance.
    nlsm1_x(eb::nbsp_bgrp, 1, 1, cp_main_variables::eigr.view(), c.view(), bec.view());
    double kept = 0.0, first = 0.0;
    for (int j = 1; j <= eb::nbsp_bgrp; ++j)
      for (int row = 1; row <= uspp::nkb; ++row) {
        if (row > cp_uspp::kb_offset(2))
          kept = std::max(kept, std::abs(bec(row, j) - 7.0));
        else
          first = std::max(first, std::abs(bec(row, j) - want(row, j)));
      }
    EXPECT_EQ(group_max(kept), 0.0);
    EXPECT_LT(group_max(first), 1e-12 * size);
  }
}

// Moves each atom along each axis by plus and minus eps and compares the slopes of bec and of the
// energy with the analytic results obtained once at the start.
TEST(MdProjectionFd, PositionDerivativesEqualCentralDifferences) {
  for (const auto& lay : layouts()) {
    SCOPED_TRACE(lay.name);
    erun r({{"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {2, 1}, lay.nbgrp, 1});
    set_states(4, 3);
    const auto c = make_states();
    const int nat = ions_base::nat, nhm = std::max(uspp_param::nh_max, 1);
    uspp::deeq.deallocate();
    uspp::deeq.allocate(nhm, nhm, nat, 2);
    const auto bec = projections(c);
    farray<double, 3> becdr(std::max(uspp::nkb, 1), std::max(eb::nbspx_bgrp, 1), 3);
    farray<double, 2> fion(3, nat);
    // A nonzero start shows that nlfq_bgrp_x adds to fion rather than overwriting it; the 1 is
    // taken off again in the comparison.
    fion = 1.0;
    nlfq_bgrp_x(c.view(), cp_main_variables::eigr.view(), bec.view(), becdr.view(), fion.view());
    // The error of a central difference goes as eps squared, about 1e-8, below the tolerance of
    // 1e-7, while rounding adds only about 1e-16 / 1e-4 = 1e-12.
    const double eps = 1e-4;
    double eb_ = 0.0, sb = 0.0, ef = 0.0, sf = 0.0;
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) {
        const auto t0 = r.tau[a - 1];
        r.tau[a - 1][k - 1] = t0[k - 1] + eps;
        // The projections see a displacement only through the phases, so these are rebuilt after
        // each change of tau, including the return to t0.
        r.make_phases();
        const auto bp = projections(c);
        const double ep = energy(bp);
        r.tau[a - 1][k - 1] = t0[k - 1] - eps;
        r.make_phases();
        const auto bm = projections(c);
        const double em = energy(bm);
        r.tau[a - 1] = t0;
        r.make_phases();
        for (int is = 1; is <= ions_base::nsp; ++is)
          for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
            // Only rows of the displaced atom are compared: becdr holds the derivative of a
            // projection by the position of its own atom.
            if (cp_uspp::atom_of(is, ia) != a) continue;
            for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
              for (int j = 1; j <= eb::nbsp_bgrp; ++j) {
                const int row = cp_uspp::proj_row(is, iv, ia);
                const double fd = (bp(row, j) - bm(row, j)) / (2 * eps);
                eb_ = std::max(eb_, std::abs(fd - becdr(row, j, k)));
                sb = std::max(sb, std::abs(fd));
              }
          }
        // The force is minus the slope of the energy. The energy is summed over the band groups,
        // so fion has to contain the contributions of all of them too.
        const double fd = -(ep - em) / (2 * eps);
        ef = std::max(ef, std::abs(fion(k, a) - 1.0 - fd));
        sf = std::max(sf, std::abs(fd));
      }
    EXPECT_LT(group_max(eb_), 1e-7 * std::max(sb, 1.0)) << sb;
    EXPECT_LT(group_max(ef), 1e-7 * std::max(sf, 1.0)) << sf;
    EXPECT_GT(sb, 1e-3);
    EXPECT_GT(sf, 1e-4);
    uspp::deeq.deallocate();
  }
}

TEST(MdProjectionFd, StrainDerivativesEqualCentralDifferences) {
  for (const auto& lay : layouts()) {
    SCOPED_TRACE(lay.name);
    setup sp{{"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {1, 1}, lay.nbgrp, 1, true};
    erun r(sp);
    // The first plane waves of each process are enough (and keep the direct integrals short).
    gvecw::ngw = std::min(gvecw::ngw, 120);
    // Without the tables the projectors are integrated directly for each cell; an interpolation
    // error divided by 2 eps could otherwise swamp the difference.
    cutoffs::interpolation_tables_on = false;
    cell_at(reference());
    r.make_phases();
    set_states(3, 2);
    const auto c = make_states();
    const auto bec = projections(c);
    const auto descla = one_block();
    const int nat = ions_base::nat, nhm = std::max(uspp_param::nh_max, 1), B = eb::nudx;
    // Columns 1 to B belong to spin 1 and B + 1 to 2B to spin 2; the last two indices are those of
    // the cell matrix element.
    farray<double, 4> dbec(std::max(uspp::nkb, 1), 2 * B, 3, 3);
    caldbec_bgrp_x(cp_main_variables::eigr.view(), c.view(), dbec.view(), descla);
    farray<double, 5> drhovan(nhm * (nhm + 1) / 2, nat, 2, 3, 3);
    farray<double, 2> denl(3, 3);
    dennl_x(bec.view(), dbec.view(), drhovan.view(), denl.view(), descla);
    const double eps = 1e-5;
    double ed = 0.0, sd = 0.0, ee = 0.0, se = 0.0;
    // One diagonal and three off-diagonal elements. Each is changed alone, without its transpose,
    // so a result with i and j swapped would show.
    const std::pair<int, int> pairs[] = {{1, 1}, {1, 2}, {2, 3}, {3, 1}};
    for (const auto& [i, j] : pairs) {
      auto hp = reference(), hm = reference();
      hp[i - 1][j - 1] += eps;
      hm[i - 1][j - 1] -= eps;
      cell_at(hp);
      const auto bp = projections(c);
      const double ep = energy(bp);
      cell_at(hm);
      const auto bm = projections(c);
      const double em = energy(bm);
      cell_at(reference());
      // dbec: every state of the spin's block, on the process holding it.
      for (int s = 1; s <= eb::nspin; ++s) {
        if (descla[s - 1].active <= 0) continue;
        for (int row_i = 1; row_i <= descla[s - 1].nr; ++row_i) {
          // Turns the row in the spin block into a global state and then into the local column,
          // which is not positive when another band group holds the state. For 3 + 2 states, row 1
          // of spin 2 is global state 4 and its derivative stands in column B + 1.
          const int jg = eb::first_updwn[s - 1] + row_i - 1, jl = eb::ibgrp_g2l(jg);
          if (jl <= 0) continue;
          for (int row = 1; row <= uspp::nkb; ++row) {
            const double fd = (bp(row, jl) - bm(row, jl)) / (2 * eps);
            ed = std::max(ed, std::abs(fd - dbec(row, (s - 1) * B + row_i, i, j)));
            sd = std::max(sd, std::abs(fd));
          }
        }
      }
      // Plain slope of the energy by the cell element, without the minus sign of the atomic force.
      const double fd = (ep - em) / (2 * eps);
      ee = std::max(ee, std::abs(fd - denl(i, j)));
      se = std::max(se, std::abs(fd));
    }
    // Processes without a block never update sd, so the maximum over processes is needed before it
    // serves as scale and as the check for nonzero values.
    sd = group_max(sd);
    EXPECT_LT(group_max(ed), 1e-7 * std::max(sd, 1.0)) << sd;
    EXPECT_LT(group_max(ee), 1e-7 * std::max(se, 1.0)) << se;
    EXPECT_GT(sd, 1e-3);
    EXPECT_GT(se, 1e-4);
  }
}

TEST(MdProjectionFd, ProjectorWithLFourStopsCaldbec) {
  erun r({{"Si_us_gauss_tab.upf"}, {1}, 1, 1, true});
  set_states(2, -1);
  const auto c = make_states();
  const auto descla = one_block();
  farray<double, 4> dbec(uspp::nkb, 2 * eb::nudx, 3, 3);
  // nhtol is global, so the true value is kept and put back after the call, whether or not it
  // threw, and before the checks.
  const int keep = uspp::nhtol(1, 1);
  uspp::nhtol(1, 1) = 4;
  // Both strings stay empty if nothing is thrown, so the comparisons below also fail when caldbec
  // does not stop. The blanks in the expected texts are part of the match.
  std::string routine, message;
  try {
    caldbec_bgrp_x(cp_main_variables::eigr.view(), c.view(), dbec.view(), descla);
  } catch (const fatal_stop_error& e) {
    routine = e.info.routine;
    message = e.info.message;
  }
  uspp::nhtol(1, 1) = keep;
  EXPECT_EQ(routine, " caldbec  ");
  EXPECT_EQ(message, " l not implemented ");
}
