// Band ordering by overlaps, the band file and the plottable file.
#include "postproc/bands/bands_punch.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/hpsort.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/bands/bands_kpoints.hpp"
#include "postproc/bands/bands_sigma.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// Compared with the modulus of the overlap, not its square, so an overlap of 0.02 (squared 0.0004)
// still counts as a continuation.
constexpr double overlap_threshold = 0.01;
// In the Rydberg units of et. The same bound decides whether two neighbouring states form a pair
// and which bands then join the group.
constexpr double degeneracy_threshold = 1.0e-5;

bool augmented(int nt) { return uspp_param::upf(nt).is_ultrasoft; }

// qb(:, :, p) = Q b(:, :, p) for the m bands of b (nkb, npol, m): the block-diagonal
// augmentation integrals of the atoms of ultrasoft species (qq_so with spin-orbit); rows of
// other species are zero.
void apply_q(fview<const cplx, 3> b, fview<cplx, 3> qb, int m) {
  const int npol = noncollin_module::npol;
  // qb is built up with += and the caller reuses one array for all k points, so leftovers of the
  // last call have to be cleared first.
  for (int p = 1; p <= m; ++p)
    for (int s = 1; s <= npol; ++s)
      for (int i = 1; i <= uspp::nkb; ++i) qb(i, s, p) = 0.0;
  // ijkb0 counts the projectors before the current atom, with species as the outer loop and atoms
  // as the inner one; b must use the same order. For atoms of species 1, 2, 1 with nh = 4 and 8,
  // the offsets are 0 for atom 1, 4 for atom 3 and 8 for atom 2.
  int ijkb0 = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int nh = uspp_param::nh(nt);
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      if (augmented(nt)) {
        for (int p = 1; p <= m; ++p)
          for (int ih = 1; ih <= nh; ++ih)
            for (int jh = 1; jh <= nh; ++jh)
              for (int s = 1; s <= npol; ++s) {
                // With spin-orbit the integrals mix the spin components. The pair (s, s2) is
                // packed as (s - 1) * npol + s2, so for npol = 2 the pairs (1,1), (1,2), (2,1),
                // (2,2) are entries 1 to 4.
                if (noncollin_module::lspinorb) {
                  for (int s2 = 1; s2 <= npol; ++s2)
                    qb(ijkb0 + ih, s, p) +=
                        uspp::qq_so(ih, jh, (s - 1) * npol + s2, nt) * b(ijkb0 + jh, s2, p);
                } else {
                  qb(ijkb0 + ih, s, p) += uspp::qq(ih, jh, nt) * b(ijkb0 + jh, s, p);
                }
              }
      }
      // Also done for species that are not ultrasoft: their projectors take up rows of b too, and
      // skipping them would shift every later atom.
      ijkb0 += nh;
    }
  }
}

// Column j of evc spread onto this process's G list (npol blocks of ngm).
void spread(fview<const cplx, 2> evc, int npw, int npwx, fview<const int, 1> igk, int ngm,
            fview<cplx, 2> psig, int nbnd) {
  const int npol = noncollin_module::npol;
  for (int j = 1; j <= nbnd; ++j) {
    // The whole column is cleared because igk fills just the G vectors of this k point, and the
    // array still holds the previous point's coefficients.
    for (long i = 1; i <= static_cast<long>(ngm) * npol; ++i) psig(i, j) = 0.0;
    // igk takes plane wave i of this k point to its place in the G list common to all points, so
    // coefficients of different k points can be multiplied row by row. The spin blocks start every
    // npwx rows in evc but every ngm rows in psig.
    for (int s = 0; s < npol; ++s)
      for (int i = 1; i <= npw; ++i) psig(s * ngm + igk(i), j) = evc(s * npwx + i, j);
  }
}

}  // namespace

// Returns <psi1|S|psi2>, conjugating the first state: the plane-wave product plus, for ultrasoft
// species, the qq-weighted product of the projections. bec1 and bec2 must come from the same
// projector order as the loops below, species first and then atoms.
cplx cgracsc(int nkb, fview<const cplx, 1> bec1, fview<const cplx, 1> bec2, int nhm, int ntyp,
             fview<const int, 1> nh, fview<const double, 3> qq, int nat, fview<const int, 1> ityp,
             int npw, fview<const cplx, 1> psi1, fview<const cplx, 1> psi2,
             fview<const pseudo_types::pseudo_upf, 1> upf) {
  (void)nkb, (void)nhm;
  cplx scal = 0.0;
  for (int i = 1; i <= npw; ++i) scal += std::conj(psi1(i)) * psi2(i);
  // Just the plane-wave part is spread over the band group. The augmentation term is added after
  // this sum, so bec1 and bec2 must already be complete on each process; adding it earlier would
  // count it once per process.
  mp::mp_sum(scal, mp_bands::bgrp_comm);
  int ijkb0 = 0;
  for (int nt = 1; nt <= ntyp; ++nt) {
    for (int na = 1; na <= nat; ++na) {
      if (ityp(na) != nt) continue;
      if (upf(nt).is_ultrasoft)
        for (int ih = 1; ih <= nh(nt); ++ih)
          for (int jh = 1; jh <= nh(nt); ++jh)
            scal += qq(ih, jh, nt) * std::conj(bec1(ijkb0 + ih)) * bec2(ijkb0 + jh);
      ijkb0 += nh(nt);
    }
  }
  return scal;
}

// Noncollinear counterpart of cgracsc. The integrals are read from uspp rather than passed in,
// because qq or qq_so is chosen by lspinorb.
cplx cgracsc_nc(int nkb, fview<const cplx, 2> bec1, fview<const cplx, 2> bec2, int nhm, int ntyp,
                fview<const int, 1> nh, int nat, fview<const int, 1> ityp, int npw, int npol,
                fview<const cplx, 1> psi1, fview<const cplx, 1> psi2,
                fview<const pseudo_types::pseudo_upf, 1> upf) {
  (void)nkb, (void)nhm;
  cplx scal = 0.0;
  // Runs over npw * npol consecutive elements, so the second spin component has to start at npw +
  // 1, with no padding between the two.
  for (int i = 1; i <= npw * npol; ++i) scal += std::conj(psi1(i)) * psi2(i);
  mp::mp_sum(scal, mp_bands::bgrp_comm);
  int ijkb0 = 0;
  for (int nt = 1; nt <= ntyp; ++nt) {
    for (int na = 1; na <= nat; ++na) {
      if (ityp(na) != nt) continue;
      if (upf(nt).is_ultrasoft)
        for (int ih = 1; ih <= nh(nt); ++ih)
          for (int jh = 1; jh <= nh(nt); ++jh)
            for (int s = 1; s <= npol; ++s) {
              if (noncollin_module::lspinorb) {
                for (int s2 = 1; s2 <= npol; ++s2)
                  scal += uspp::qq_so(ih, jh, (s - 1) * npol + s2, nt) *
                          std::conj(bec1(ijkb0 + ih, s)) * bec2(ijkb0 + jh, s2);
              } else {
                scal += uspp::qq(ih, jh, nt) * std::conj(bec1(ijkb0 + ih, s)) * bec2(ijkb0 + jh, s);
              }
            }
      ijkb0 += nh(nt);
    }
  }
  return scal;
}

// Walks the local k points in order, matching the states of each one to the bands of the point
// before, then gathers all pools and lets the I/O process write. Several steps inside are
// collective, so all processes of the image have to call it with the same arguments.
void punch_band(std::string_view filband, int spin_component, const std::array<bool, 4>& lsigma,
                bool no_overlap) {
  namespace bs = band_set;
  namespace ks = kpoint_set;
  const std::string name(trim_trailing(filband));
  if (name.find_first_not_of(' ') == std::string::npos) return;
  const bool noncolin = noncollin_module::noncolin;
  bool any_sigma = false;
  for (int c = 1; c <= 4; ++c) {
    if (!lsigma[c - 1]) continue;
    if (!noncolin) errore("punch_band", "lsigma requires noncollinear run", c);
    any_sigma = true;
  }
  const int iunpun = find_free_unit();
  int ios = 0;
  std::array<int, 4> sigma_unit{0, 0, 0, 0}, sigma_ios{0, 0, 0, 0};
  if (io_roles.image_io) {
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "unknown";
    spec.form = "formatted";
    spec.position = "rewind";
    ios = file_units::open(iunpun, spec);
    for (int c = 1; c <= 4; ++c) {
      if (!lsigma[c - 1]) continue;
      sigma_unit[c - 1] = find_free_unit();
      spec.file = name + "." + std::to_string(c);
      sigma_ios[c - 1] = file_units::open(sigma_unit[c - 1], spec);
    }
  }
  // Only the I/O process opened anything. Sharing the status first makes every process reach the
  // same errore call instead of leaving the others waiting in a later collective step.
  mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
  for (int& v : sigma_ios) mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
  if (ios != 0) errore("punch_band", "Opening filband file", std::abs(ios));
  for (int c = 1; c <= 4; ++c)
    if (sigma_ios[c - 1] != 0) errore("punch_band", "Opening filband.N file ", c);

  // Component 1 is accepted for every nspin, component 2 just for nspin = 2. With nspin = 2 a
  // value of 3 passes this test and is stopped by the next one.
  if (spin_component != 1 && spin_layout::nspin != 2)
    errore("punch_bands", "incorrect spin_component", 1);
  if (spin_component < 1 || spin_component > 2)
    errore("punch_bands", "incorrect lsda spin_component", 1);

  const int nbnd = bs::nbnd, nkstot = ks::nkstot;
  int nks1tot = 0, nks1 = 0, nks2tot = 0, nks2 = 0;
  // The "tot" bounds count in the whole k list and serve the output; nks1 and nks2 are the same
  // range in this pool's own numbering and serve the loop over states.
  find_nks1nks2(1, nkstot, nks1tot, nks1, nks2tot, nks2, spin_component);
  const int nks = ks::nks;

  // band_order(p, ik) is the energy index of the state that continues band p. It starts as the
  // identity, which is kept with no_overlap and at the first point each pool treats. The second
  // extent is nkstot because the pools are gathered into this same array.
  farray<int, 2> band_order(nbnd, nkstot);
  band_order.fill(0);
  for (int ik = nks1; ik <= nks2; ++ik)
    for (int p = 1; p <= nbnd; ++p) band_order(p, ik) = p;

  // Spin expectation values per energy index, filled point by point in noncollinear runs.
  farray<double, 3> sigma_avg(4, nbnd, any_sigma ? nkstot : 1);
  sigma_avg.fill(0.0);
  const bool read_states = !no_overlap || any_sigma;
  if (read_states && nks2 >= nks1) {
    const int npol = noncollin_module::npol, npwx = kpoint_basis::npwx, ngm = gvect::ngm;
    const int nkb = uspp::nkb, maxdeg = 30 * npol;
    const long ldg = static_cast<long>(ngm) * npol;
    auto& evc = wavefunctions_module::evc;
    if (evc.extent(1) != static_cast<long>(npwx) * npol || evc.extent(2) != nbnd)
      evc = farray<cplx, 2>(static_cast<long>(npwx) * npol, nbnd);
    // All work arrays of the loop over points, allocated once.
    farray<cplx, 2> psig_cur(std::max(ldg, 1L), nbnd), psig_prev(std::max(ldg, 1L), nbnd);
    farray<cplx, 3> bec_cur(std::max(nkb, 1), npol, nbnd), bec_prev(std::max(nkb, 1), npol, nbnd),
        qbec(std::max(nkb, 1), npol, nbnd);
    bec_cur.fill(0.0), bec_prev.fill(0.0);
    farray<cplx, 2> ovl(nbnd, nbnd);
    farray<int, 1> taken(nbnd), sort_perm(nbnd), group_size(nbnd);
    farray<double, 1> sort_energy(nbnd), group_energy(nbnd);
    // Holds band numbers, not energy indices: group_members(g, d) is the d-th band of group g, in
    // ascending order.
    farray<int, 2> group_members(nbnd, maxdeg);
    farray<double, 1> deg_energy(maxdeg);
    farray<int, 1> deg_state(maxdeg);
    // Groups outlive an iteration: they are built at the end of one point and used at the next.
    // Zero means the first point has none.
    int ngroup = 0;
    const long wfc_words = 2 * pp_wfc::wfc_record_length;
    const cplx one = 1.0, zero = 0.0;
    for (int ik = nks1; ik <= nks2; ++ik) {
      const int npw = ks::ngk(ik);
      const auto igk = ks::igk_k.column(ik);
      io_files::davcio(evc, static_cast<int>(wfc_words), pp_wfc::iunwfc, ik, -1);
      // The projectors depend on k, so vkb has to be rebuilt before the projections are taken.
      if (nkb > 0) {
        const std::array<double, 3> xk = {ks::xk(1, ik), ks::xk(2, ik), ks::xk(3, ik)};
        init_us_2(npw, igk, xk, uspp::vkb.view());
        if (noncolin)
          becmod::calbec(npw, uspp::vkb.view(), evc.view(), bec_cur.view(), nbnd);
        else
          becmod::calbec(npw, uspp::vkb.view(), evc.view(),
                         fview<cplx, 2>(bec_cur.data(), nkb, nbnd), nbnd);
      }
      // Has to come before the no_overlap exit, since spin averages are wanted even when no
      // ordering is done.
      if (noncolin && any_sigma)
        compute_sigma_avg(fview<double, 2>(&sigma_avg(1, 1, ik), 4, nbnd), bec_cur.view(), ik,
                          lsigma);
      if (no_overlap) continue;
      spread(evc.view(), npw, npwx, igk, ngm, psig_cur.view(), nbnd);
      // The first point of the range in this pool has no predecessor in memory, so it keeps the
      // identity order.
      if (ik > nks1) {
        // ovl(j, p) = <state j of ik | S | band p of ik - 1>.
        cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, static_cast<int>(ldg),
                    &one, psig_cur.data(), static_cast<int>(ldg), psig_prev.data(),
                    static_cast<int>(ldg), &zero, ovl.data(), nbnd);
        // Summed before the augmentation part is added by the second zgemm, whose beta of one
        // accumulates onto ovl; the reverse order would multiply that part by the number of
        // processes.
        mp::mp_sum(ovl, mp_bands::bgrp_comm);
        if (uspp::okvan && nkb > 0) {
          apply_q(bec_prev.view(), qbec.view(), nbnd);
          const int kdim = nkb * npol;
          cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, kdim, &one,
                      bec_cur.data(), kdim, qbec.data(), kdim, &one, ovl.data(), nbnd);
        }
        taken.fill(0);
        for (int p = 1; p <= nbnd; ++p) {
          sort_perm(p) = p;
          sort_energy(p) = bs::et(p, ik - 1);
        }
        hpsort(nbnd, sort_energy.view(), sort_perm.view());
        // The matching is greedy: a band visited earlier takes its state away from later ones, so
        // the visiting order affects the result.
        for (int ip = 1; ip <= nbnd; ++ip) {
          const int p = sort_perm(ip);
          int chosen = 0;
          // The first free state above the threshold continues band p.
          for (int j = 1; j <= nbnd && chosen == 0; ++j)
            if (taken(j) == 0 && std::abs(ovl(j, p)) > overlap_threshold) chosen = j;
          if (chosen == 0) {
            // Fallback when no free state overlaps enough: take the free one nearest in energy.
            // Since ip - 1 of the nbnd states are taken at this pass, one is always left to
            // choose.
            double best = 1.0e10;
            for (int j = 1; j <= nbnd; ++j) {
              if (taken(j) != 0) continue;
              const double d = std::abs(bs::et(j, ik) - bs::et(p, ik));
              if (d < best) {
                best = d;
                chosen = j;
              }
            }
          }
          band_order(p, ik) = chosen;
          // Marking the state keeps band_order(:, ik) a permutation, so no state is written twice
          // or lost.
          taken(chosen) = 1;
        }
        // Bands degenerate at the previous point keep their energy order here.
        for (int g = 1; g <= ngroup; ++g) {
          const int m = group_size(g);
          for (int d = 1; d <= m; ++d) {
            // States are only exchanged among the bands of one group, so the permutation survives.
            // If bands 3 and 4 were given states 5 and 4, sorting by energy hands state 4 to band
            // 3 and state 5 to band 4.
            deg_state(d) = band_order(group_members(g, d), ik);
            deg_energy(d) = bs::et(deg_state(d), ik);
          }
          hpsort(m, fview<double, 1>(deg_energy.data(), m), fview<int, 1>(deg_state.data(), m));
          for (int d = 1; d <= m; ++d) band_order(group_members(g, d), ik) = deg_state(d);
        }
      }
      // This point, in band order, for the next one.
      for (int p = 1; p <= nbnd; ++p) {
        // Storing the states in band order makes column p of the next overlap matrix belong to
        // band p directly.
        const int j = band_order(p, ik);
        for (long i = 1; i <= ldg; ++i) psig_prev(i, p) = psig_cur(i, j);
        for (int s = 1; s <= npol; ++s)
          for (int i = 1; i <= nkb; ++i) bec_prev(i, s, p) = bec_cur(i, s, j);
      }
      ngroup = 0;
      bool previous_pair = false;
      for (int b = 1; b < nbnd; ++b) {
        const bool pair = std::abs(bs::et(b + 1, ik) - bs::et(b, ik)) < degeneracy_threshold;
        // A group opens at the first close pair of a run and takes the energy of the pair's upper
        // state. Energies 0.5, 0.500004, 0.500008, 0.7 give one group at 0.500004, which the first
        // three states join.
        if (pair && !previous_pair) group_energy(++ngroup) = bs::et(b + 1, ik);
        previous_pair = pair;
      }
      for (int g = 1; g <= ngroup; ++g) {
        int count = 0;
        for (int p = 1; p <= nbnd; ++p) {
          if (std::abs(bs::et(band_order(p, ik), ik) - group_energy(g)) >= degeneracy_threshold)
            continue;
          // Tested before the store, because group_members has just maxdeg columns.
          if (++count > maxdeg) errore("punch_band", " increase maxdeg", count);
          group_members(g, count) = p;
        }
        group_size(g) = count;
      }
    }
  }
  // The I/O process needs every pool's points, energies and order.
  if (any_sigma)
    poolrecover(fview<double, 2>(sigma_avg.data(), 4 * nbnd, nkstot), 4 * nbnd, nkstot, nks);
  // The gathered arrays are indexed by the global k number from here on, as the writing loop
  // expects. All processes take part, so this stays outside the I/O branch.
  ipoolrecover(band_order.view(), nbnd, nkstot, nks);
  poolrecover(bs::et.view(), nbnd, nkstot, nks);
  poolrecover(ks::xk.view(), 3, nkstot, nks);

  if (io_roles.image_io) {
    punch_plottable_bands(name, nks1tot, nks2tot, nkstot, nbnd, ks::xk.view(), bs::et.view());
    edit::writef(iunpun, "(' &plot nbnd=',i4,', nks=',i6,' /')", nbnd, nks2tot - nks1tot + 1);
    for (int c = 1; c <= 4; ++c)
      if (lsigma[c - 1])
        edit::writef(sigma_unit[c - 1], "(' &plot nbnd=',i4,', nks=',i6,' /')", nbnd,
                     nks2tot - nks1tot + 1);
    std::vector<double> row(static_cast<std::size_t>(nbnd));
    for (int ik = nks1tot; ik <= nks2tot; ++ik) {
      edit::writef(iunpun, "(10x,3f10.6)", ks::xk(1, ik), ks::xk(2, ik), ks::xk(3, ik));
      for (int p = 1; p <= nbnd; ++p)
        row[static_cast<std::size_t>(p - 1)] = bs::et(band_order(p, ik), ik) * rytoev;
      // The format holds ten values per line, so 25 bands take lines of 10, 10 and 5.
      edit::writef(iunpun, "(10f8.3)", std::span<const double>(row));
      for (int c = 1; c <= 4; ++c) {
        if (!lsigma[c - 1]) continue;
        edit::writef(sigma_unit[c - 1], "(10x,3f10.6)", ks::xk(1, ik), ks::xk(2, ik),
                     ks::xk(3, ik));
        // sigma_avg is stored by energy index, so it goes through the same band_order as the
        // energies and column p means the same band in every file.
        for (int p = 1; p <= nbnd; ++p)
          row[static_cast<std::size_t>(p - 1)] = sigma_avg(c, band_order(p, ik), ik);
        edit::writef(sigma_unit[c - 1], "(10f8.3)", std::span<const double>(row));
      }
    }
    file_units::close(iunpun, "keep");
    edit::writef(io_roles.out_unit, "(5x,'Bands written to file ',a)", name);
    for (int c = 1; c <= 4; ++c)
      if (lsigma[c - 1]) file_units::close(sigma_unit[c - 1], "keep");
  }
}

void punch_plottable_bands(std::string_view filband, int nks1tot, int nks2tot, int nkstot, int nbnd,
                           fview<const double, 2> xk, fview<const double, 2> et) {
  if (nks1tot < 1 || nks2tot > nkstot || nkstot < 1 || nbnd < 1) {
    infomsg("punch_plottable_bands", "incorrect input data, exiting");
    return;
  }
  const std::string filename = std::string(trim_trailing(filband)) + ".gnu";
  const int out = io_roles.out_unit;
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = filename;
  spec.status = "unknown";
  spec.form = "formatted";
  // A failed open is only reported; the caller goes on to write the band file.
  if (file_units::open(unit, spec) != 0) {
    edit::writef(out, "(/,5x,'Error opening plottable file ',a)", filename);
    return;
  }
  auto diff = [&](int a, int b, double d[3]) {
    for (int i = 1; i <= 3; ++i) d[i - 1] = xk(i, a) - xk(i, b);
  };
  auto norm2 = [](const double d[3]) { return d[0] * d[0] + d[1] * d[1] + d[2] * d[2]; };
  // One element more than nkstot lets the 1-based k number index the vector directly.
  std::vector<bool> high_sym(static_cast<std::size_t>(nkstot + 1), false);
  std::vector<double> kx(static_cast<std::size_t>(nkstot + 1), 0.0);
  // With two points only, the step between them is the typical step.
  double typical = 0.0;
  if (nks2tot > nks1tot) {
    double d[3];
    diff(nks1tot + 1, nks1tot, d);
    typical = std::sqrt(norm2(d));
  }
  for (int n = nks1tot; n <= nks2tot; ++n) {
    // End points are always marked, and leaving here keeps n - 1 and n + 1 inside the range below.
    if (n == nks1tot || n == nks2tot) {
      high_sym[n] = true;
      continue;
    }
    double k1[3], k2[3];
    diff(n, n - 1, k1);
    diff(n + 1, n, k2);
    // The cosine divides by both lengths, so a vanishing step must stop the routine. The bound is
    // on the squared length, 1.0e-8 meaning a step of 1.0e-4.
    if (norm2(k1) < 1.0e-8 || norm2(k2) < 1.0e-8) {
      infomsg("punch_plottable_bands", "two consecutive same k, exiting");
      file_units::close(unit, "keep");
      return;
    }
    const double cosine =
        (k1[0] * k2[0] + k1[1] * k2[1] + k1[2] * k2[2]) / std::sqrt(norm2(k1) * norm2(k2));
    const double xn[3] = {xk(1, n), xk(2, n), xk(3, n)};
    // A point is marked where the path bends or passes through the origin. Along a straight line
    // the cosine is 1 and the difference 0; a right angle gives 1 and a reversal 2, both above the
    // tolerance.
    high_sym[n] = std::abs(cosine - 1.0) > 1.0e-4 || norm2(xn) < 1.0e-8;
    if (n == nks1tot + 1) typical = std::sqrt(norm2(k1));
  }
  kx[nks1tot] = 0.0;
  for (int n = nks1tot + 1; n <= nks2tot; ++n) {
    double d3[3];
    diff(n, n - 1, d3);
    const double d = std::sqrt(norm2(d3));
    // With typical = 0.1, a step of 0.6 exceeds 0.5 and is a jump, while a step of 0.4 advances
    // the abscissa and becomes the new typical step. A jump leaves typical unchanged.
    if (d > 5.0 * typical) {
      // A jump to another segment of the path: both ends share one abscissa.
      kx[n] = kx[n - 1];
    } else {
      kx[n] = kx[n - 1] + d;
      if (d > 1.0e-4) typical = d;
    }
  }
  int nlines = 0;
  for (int n = nks1tot; n <= nks2tot; ++n) {
    if (!high_sym[n]) continue;
    // Counts segments rather than points: the last point closes a segment and opens none. Marks at
    // 1, 11 and 21 in a range 1 to 21 give two lines, and a range of one point gives one.
    if (n == nks1tot || n != nks2tot) ++nlines;
    if (nlines >= 101) {
      infomsg("punch_plottable_bands", "too many lines, exiting");
      file_units::close(unit, "keep");
      return;
    }
    edit::writef(out, "(5x,'high-symmetry point: ',3f7.4,'   x coordinate',f9.4)", xk(1, n),
                 xk(2, n), xk(3, n), kx[n]);
  }
  // Odd bands run forwards and even bands backwards, so each band starts at the abscissa where the
  // last one ended. With three points band 1 is written as 1, 2, 3 and band 2 as 3, 2, 1; a plot
  // joining all rows then has just vertical links at the edges.
  for (int b = 1; b <= nbnd; ++b) {
    if (b % 2 == 1)
      for (int n = nks1tot; n <= nks2tot; ++n) edit::writef(unit, "(2f10.4)", kx[n], et(b, n));
    else
      for (int n = nks2tot; n >= nks1tot; --n) edit::writef(unit, "(2f10.4)", kx[n], et(b, n));
  }
  edit::writef(out, "(/,5x,'Plottable bands written to file ',a)", filename);
  file_units::close(unit, "keep");
}

}  // namespace sorvane
