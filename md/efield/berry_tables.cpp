// Neighbour tables of the Berry-phase fields (berry_tables.hpp).
#include "md/efield/berry_tables.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "md/efield/efield_module.hpp"
#include "numeric/gvect.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_gather.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::efield_module {

namespace {

using miller = std::array<int, 3>;

// Packs three components into one 60-bit number, 20 bits each, so keys are unique only while each
// component lies in -524288 to 524287. The 64-bit constants also make the additions and products
// 64-bit. Raising m[2] by one raises the key by one, raising m[1] by one raises it by 2^20.
std::int64_t key(const miller& m) {
  constexpr std::int64_t span = 1 << 20, half = span / 2;
  return ((m[0] + half) * span + (m[1] + half)) * span + (m[2] + half);
}

miller neg(const miller& m) { return {-m[0], -m[1], -m[2]}; }

// d counts axes from 1, so unit(2) is {0, 1, 0}.
miller unit(int d) {
  miller e{0, 0, 0};
  e[d - 1] = 1;
  return e;
}

miller local_miller(int i) { return {gvect::mill(1, i), gvect::mill(2, i), gvect::mill(3, i)}; }

// Position (1-based) of each Miller triple among this process's wave-function plane waves.
std::unordered_map<std::int64_t, int> local_positions() {
  std::unordered_map<std::int64_t, int> pos;
  pos.reserve(2 * std::size_t(std::max(gvecw::ngw, 1)));
  for (int j = 1; j <= gvecw::ngw; ++j) pos.emplace(key(local_miller(j)), j);
  return pos;
}

// +j when G_j is the target, -j when -G_j is, 0 when neither is stored; direct_first chooses
// which of the two is tried first (they differ only for the target 0).
int find_signed(const std::unordered_map<std::int64_t, int>& pos, const miller& t,
                bool direct_first) {
  // Both keys are looked up because only one of G and -G need be stored. For the target 0 the two
  // keys coincide, and direct_first alone decides the sign of the result.
  const auto direct = pos.find(key(t)), opposite = pos.find(key(neg(t)));
  if (direct_first) {
    if (direct != pos.end()) return direct->second;
    if (opposite != pos.end()) return -opposite->second;
  } else {
    if (opposite != pos.end()) return -opposite->second;
    if (direct != pos.end()) return direct->second;
  }
  return 0;
}

void report_misses(const char* label, int misses) {
  double total = misses;
  // The sum is collective, so it stands outside the I/O test: every process of the band group must
  // come through here or the others wait.
  mp::mp_sum(total, mp_bands::bgrp_comm);
  if (io_roles.image_io) listio::writel(6, label, total);
}

int group_size() {
  int np = 1;
  MPI_Comm_size(mp_bands::bgrp_comm, &np);
  return np;
}

int group_rank() {
  int me = 0;
  MPI_Comm_rank(mp_bands::bgrp_comm, &me);
  return me;
}

// The remote-neighbour lists of one axis a and the two neighbour kinds of targets(i, c).
// local(k, c, r+1) lists this process's plane waves whose neighbour of kind c lies on process
// r; rev(k, c, s+1) the signed local position of the neighbour that process s asked for.
template <class Target>
void build_missing(int a, bool skip_zero_in_second, Target target, farray<int, 3>& local,
                   farray<int, 3>& rev, int& nmiss) {
  // Needs whose_is_g and gvect::mill_g as find_whose_is_g leaves them, since neighbours are first
  // sought among the plane waves of all processes and then assigned to an owner.
  const int np = group_size(), me = group_rank(), ngw = gvecw::ngw, ngw_g = gvecw::ngw_g;
  std::unordered_map<std::int64_t, int> global;
  global.reserve(2 * std::size_t(std::max(ngw_g, 1)));
  for (int j = 1; j <= ngw_g; ++j)
    global.emplace(key({gvect::mill_g(1, j), gvect::mill_g(2, j), gvect::mill_g(3, j)}), j);
  // Per partner and kind: (signed global number, local position) of each remote neighbour.
  std::vector<std::vector<std::pair<int, int>>> found(2 * std::size_t(np));
  int remote = 0;
  for (int c = 1; c <= 2; ++c) {
    // For G = 0 the targets G + b and b - G are the same vector, so the second kind starts at
    // first_nonzero_g when the caller asks for it.
    const int first = (c == 2 && skip_zero_in_second) ? gvect::first_nonzero_g : 1;
    for (int i = first; i <= ngw; ++i) {
      const miller t = target(local_miller(i), c);
      const int v = find_signed(global, t, true);
      if (v == 0) continue;
      const int o = whose_is_g(std::abs(v));
      // Neighbours owned by this process are left out, as the local tables already name them; only
      // those on another rank go into the lists.
      if (o == -1 || o == me) continue;
      // The place of a pair in this list becomes its slot k in local and, on the owner, in rev.
      // Both sides rely on this common order, so nothing may reorder one of them alone.
      found[std::size_t(o) * 2 + (c - 1)].emplace_back(v, i);
      ++remote;
    }
  }
  mp::mp_sum(remote, mp_bands::bgrp_comm);
  listio::writel(6, "Additional found:", remote);
  // The all-to-all needs equal blocks, so the longest list in the group sets the size for all.
  // With longest lists of 3 and 5 on two processes m is 5, and the unused slots stay 0, which is
  // no valid position because numbering starts at 1.
  int m = 0;
  for (const auto& f : found) m = std::max(m, static_cast<int>(f.size()));
  mp::mp_max(m, mp_bands::bgrp_comm);
  nmiss = m;
  if (local.allocated() || rev.allocated())
    errore(" gtable_missing ", "remote-neighbour table already allocated", a);
  local.allocate(m, 2, np);
  local.fill(0);
  farray<int, 3> snd(m, 2, np), rcv(m, 2, np);
  snd.fill(0);
  rcv.fill(0);
  for (int r = 0; r < np; ++r)
    for (int c = 1; c <= 2; ++c) {
      const auto& f = found[std::size_t(r) * 2 + (c - 1)];
      for (std::size_t k = 0; k < f.size(); ++k) {
        local(long(k) + 1, c, r + 1) = f[k].second;
        snd(long(k) + 1, c, r + 1) = f[k].first;
      }
    }
  // Afterwards rcv(:, :, s) holds the global numbers that process s - 1 wants from this one. m is
  // the same on every process, so they all make the call or all skip it.
  if (m > 0) mp::mp_alltoall(snd, rcv, mp_bands::bgrp_comm);
  // Turns global numbers back into local positions, since a request arrives in the global
  // numbering.
  std::unordered_map<int, int> mine;
  mine.reserve(2 * std::size_t(std::max(ngw, 1)));
  for (int i = 1; i <= ngw; ++i) mine.emplace(gvect::ig_l2g(i), i);
  rev.allocate(m, 2, np);
  rev.fill(0);
  for (int s = 1; s <= np; ++s)
    for (int k = 1; k <= m; ++k)
      for (int c = 1; c <= 2; ++c) {
        const int v = rcv(k, c, s);
        if (v == 0) continue;
        const auto it = mine.find(std::abs(v));
        // The slot stays 0 in rev, the same mark as an unused one.
        if (it == mine.end()) {
          listio::writel(6, "NOT FOUND:", v);
          continue;
        }
        // The sign travels with the request: if global wave 57 is local wave 4 here, a request of
        // -57 gives -4, the conjugate of coefficient 4.
        rev(k, c, s) = v < 0 ? -it->second : it->second;
      }
}

}  // namespace

void gtable(int d, fview<int, 2> table) {
  const int ngw = gvecw::ngw;
  const auto pos = local_positions();
  const miller e = unit(d);
  int misses = 0;
  for (int i = 1; i <= ngw; ++i) {
    const miller m = local_miller(i);
    const miller plus{m[0] + e[0], m[1] + e[1], m[2] + e[2]};
    // For axis 1 and G = {2, 1, 0}, plus is {3, 1, 0} and back is {-1, -1, 0}. If only {1, 1, 0}
    // is stored, at position 7, column 2 receives -7.
    const miller back{e[0] - m[0], e[1] - m[1], e[2] - m[2]};
    int v = find_signed(pos, plus, true);
    if (v == 0) ++misses;
    // A miss covers both a neighbour held by another process and one outside the stored set; the
    // table entry does not tell them apart.
    table(i, 1) = v == 0 ? ngw + 1 : v;
    // The opposite vector is tried first here, so for G = b, where b - G is 0, the entry is the
    // negative position of G = 0.
    v = find_signed(pos, back, false);
    if (v == 0) ++misses;
    table(i, 2) = v == 0 ? ngw + 1 : v;
  }
  report_misses("#not found, gtable: ", misses);
}

void gtablein(int d, fview<int, 2> table) {
  const int ngw = gvecw::ngw;
  const auto pos = local_positions();
  const miller e = unit(d);
  int misses = 0;
  for (int i = 1; i <= ngw; ++i) {
    const miller m = local_miller(i);
    for (int c = 1; c <= 2; ++c) {
      const int s = c == 1 ? 1 : -1;
      // The direct vector is tried first for both columns, so a target of 0 gets a positive entry
      // here, unlike in column 2 of gtable.
      const int v = find_signed(pos, {m[0] + s * e[0], m[1] + s * e[1], m[2] + s * e[2]}, true);
      if (v == 0) ++misses;
      table(i, c) = v == 0 ? ngw + 1 : v;
    }
  }
  report_misses("#not found, gtabin: ", misses);
}

void find_whose_is_g() {
  const int ngw = gvecw::ngw, ngw_g = gvecw::ngw_g, me = group_rank();
  // An array from an earlier call is reused without a new size, so ngw_g must not have grown
  // since.
  if (!whose_is_g.allocated()) whose_is_g.allocate(std::max(ngw_g, 0));
  whose_is_g.fill(0);
  int bad = 0;
  for (int i = 1; i <= ngw; ++i) {
    const int g = gvect::ig_l2g(i);
    if (g < 1 || g > ngw_g) {
      bad = 1;
      continue;
    }
    // Storing rank + 1 lets a plain sum merge the processes: the owner with rank 2 adds 3, the
    // others 0, and the later subtraction gives 2. A wave nobody owns ends at -1. This holds only
    // if each global number sits on one process.
    whose_is_g(g) = me + 1;
  }
  if (bad != 0) listio::writel(6, "find_whose_is_g: too large");
  // Every process learns of it, so that all stop together (the others would wait in the sum).
  mp::mp_max(bad, mp_bands::bgrp_comm);
  if (bad != 0) plain_stop("find_whose_is_g", "find_whose_is_g: too large");
  mp::mp_sum(whose_is_g, mp_bands::bgrp_comm);
  for (int g = 1; g <= ngw_g; ++g) whose_is_g(g) -= 1;
  if (gvect::mill_g.allocated()) gvect::mill_g.deallocate();
  gvect::mill_g.allocate(3, std::max(ngw_g, 0));
  gvect::mill_g.fill(0);
  // Each process fills only its own columns of the zeroed array, so the sum completes the table.
  // The range test above has already ruled out indices beyond it.
  for (int i = 1; i <= ngw; ++i)
    for (int k = 1; k <= 3; ++k) gvect::mill_g(k, gvect::ig_l2g(i)) = gvect::mill(k, i);
  mp::mp_sum(gvect::mill_g, mp_bands::bgrp_comm);
}

// Must run between find_whose_is_g and gtable_missing_inv, because the latter frees the global
// Miller table. The targets have to match those of gtable, whose misses these lists supply.
void gtable_missing() {
  for (int a = 1; a <= 2; ++a) {
    const miller e = unit(a);
    auto target = [&](const miller& m, int c) {
      return c == 1 ? miller{m[0] + e[0], m[1] + e[1], m[2] + e[2]}
                    : miller{e[0] - m[0], e[1] - m[1], e[2] - m[2]};
    };
    build_missing(a, true, target, a == 1 ? ctable_missing_1 : ctable_missing_2,
                  a == 1 ? ctable_missing_rev_1 : ctable_missing_rev_2, nmiss_ctable[a - 1]);
  }
}

void gtable_missing_inv() {
  for (int a = 1; a <= 2; ++a) {
    const miller e = unit(a);
    auto target = [&](const miller& m, int c) {
      const int s = c == 1 ? 1 : -1;
      return miller{m[0] + s * e[0], m[1] + s * e[1], m[2] + s * e[2]};
    };
    // Nothing is skipped here: for G = 0 the targets b and -b differ, so both kinds are kept.
    build_missing(a, false, target, a == 1 ? ctabin_missing_1 : ctabin_missing_2,
                  a == 1 ? ctabin_missing_rev_1 : ctabin_missing_rev_2, nmiss_ctabin[a - 1]);
  }
  // Any further search for remote neighbours needs find_whose_is_g again to rebuild this table.
  if (gvect::mill_g.allocated()) gvect::mill_g.deallocate();
}

}  // namespace sorvane::efield_module
