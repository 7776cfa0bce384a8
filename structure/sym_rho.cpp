/*
 * Symmetrizes a density given on reciprocal-lattice vectors that are spread over MPI processes.
 * sym_rho_init assigns each process a range of |G|^2 and groups the vectors received there into
 * shells, the orbits under the rotations. sym_rho sends the components along that layout, averages
 * them shell by shell in sym_rho_serial and returns them by the reverse exchange. Counts,
 * displacements and shells are shared state, so the G vectors must stay unchanged between the two
 * calls, and sym_rho_deallocate has to run before the layout is built again.
 */
#include "structure/sym_rho.hpp"

#include <mpi.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "fft/sphere_cutoff.hpp"
#include "numeric/gvect.hpp"
#include "numeric/hpsort.hpp"
#include "numeric/lattice_vectors.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::symme {

namespace {

using cplx = std::complex<double>;
using triple = std::array<int, 3>;

constexpr double tpi = 2.0 * std::numbers::pi;

// The counts and the exchanges must use one communicator, because the count arrays hold one entry
// for each of its processes.
MPI_Comm group_comm() { return mp_bands::bgrp_comm; }

template <class A>
void refuse_if_allocated(const A& a, const char* name) {
  if (a.allocated())
    errore("sym_rho_init", std::string("array ") + name + " is already allocated", 1);
}

int redistributed_count() {
  int n = 0;
  for (long p = 1; p <= recvcnt.extent(1); ++p) n += recvcnt(p);
  return n;
}

// The Cartesian G vectors of this process in the redistributed layout, g_(3, ngm_).
farray<double, 2> exchange_vectors(int ngm_) {
  const long np = sendcnt.extent(1);
  std::vector<int> sc(np), sd(np), rc(np), rd(np);
  for (long p = 1; p <= np; ++p) {
    // A vector is three doubles, so counts and displacements are scaled by 3: 5 vectors from
    // offset 10 become 15 values from offset 30.
    sc[p - 1] = 3 * sendcnt(p);
    sd[p - 1] = 3 * sdispls(p);
    rc[p - 1] = 3 * recvcnt(p);
    rd[p - 1] = 3 * rdispls(p);
  }
  farray<double, 2> g_(3, ngm_);
  const int ierr = MPI_Alltoallv(gvect::g.data(), sc.data(), sd.data(), MPI_DOUBLE, g_.data(),
                                 rc.data(), rd.data(), MPI_DOUBLE, group_comm());
  // errore is reached after a successful exchange too, so it has to return without effect for code
  // 0, which is MPI_SUCCESS.
  errore("sym_rho", "error in the exchange of G vectors", ierr);
  return g_;
}

// Relies on the naming in op_name: an improper operation without the prefix "inv" would leave the
// magnetization with the wrong sign.
bool improper(int k) { return symm_base::op_name[k - 1].starts_with("inv"); }

// The orbits of the list g_(3, ngm_) under the nsym rotations.
void sym_rho_init_shells(int ngm_, const farray<double, 2>& g_) {
  using symm_base::nsym;
  using symm_base::s;
  const auto& at = cell_base::at;
  nshell = 0;
  // ngm_ is the upper limit, reached when each vector is a shell of its own; nshell counts the
  // entries in use.
  shell.allocate(ngm_);

  std::vector<triple> crys(ngm_);
  for (int n = 1; n <= ngm_; ++n)
    for (int i = 1; i <= 3; ++i) {
      double x = 0.0;
      for (int a = 1; a <= 3; ++a) x += g_(a, n) * at(a, i);
      // The products with the lattice vectors are integers up to rounding; storing them as
      // integers lets images be compared exactly.
      crys[n - 1][i - 1] = static_cast<int>(std::lround(x));
    }

  // Visiting order; it only decides the seeds and the order of the shells.
  farray<int, 1> order(std::max(ngm_, 1));
  if (mp::mp_size(group_comm()) > 1 && ngm_ > 20000) {
    farray<double, 1> g2(ngm_);
    for (int n = 1; n <= ngm_; ++n)
      g2(n) = g_(1, n) * g_(1, n) + g_(2, n) * g_(2, n) + g_(3, n) * g_(3, n);
    order(1) = 0;
    hpsort_eps(ngm_, g2.view(), order.view(), 1.0e-8);
  } else {
    for (int n = 1; n <= ngm_; ++n) order(n) = n;
  }

  // Each triple occurs once in the list: the search for an image is a look-up.
  auto key = [](const triple& t) {
    // Packs three indices in base 2097152 = 2^21. Keys stay distinct while the second and third
    // index are below 2^20 in magnitude: (0, 1, -1) gives 2097151, which otherwise only an
    // out-of-range index such as (0, 0, 2097151) would produce.
    return (static_cast<long long>(t[0]) * 2097152LL + t[1]) * 2097152LL + t[2];
  };
  std::unordered_map<long long, int> where;
  where.reserve(ngm_);
  // Filled from the back so that, if a triple did repeat, the entry earliest in the visiting order
  // would remain.
  for (int q = ngm_; q >= 1; --q) where[key(crys[order(q) - 1])] = order(q);

  std::vector<char> assigned(ngm_, 0);
  std::vector<triple> images;
  images.reserve(48);
  for (int v = 1; v <= ngm_; ++v) {
    const int seed = order(v);
    if (assigned[seed - 1]) continue;
    ++nshell;
    images.clear();
    const triple& n = crys[seed - 1];
    for (int k = 1; k <= nsym; ++k) {
      triple im{};
      for (int i = 1; i <= 3; ++i)
        im[i - 1] = s(i, 1, k) * n[0] + s(i, 2, k) * n[1] + s(i, 3, k) * n[2];
      bool seen = false;
      for (const auto& t : images) seen = seen || t == im;
      if (seen) continue;
      // A crystallographic point group has at most 48 operations, so a 49th distinct image means
      // that the matrices do not form one.
      if (images.size() == 48) errore("sym_rho_init_shell", "internal error", 48);
      images.push_back(im);
    }
    auto members = std::make_shared<farray<int, 1>>(static_cast<long>(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
      const auto it = where.find(key(images[i]));
      // An image that is absent or already in another shell shows that the list is not closed
      // under the rotations. sym_rho_init divides the vectors by |G|^2, which a rotation
      // preserves, to keep an orbit on one process.
      if (it == where.end() || assigned[it->second - 1])
        errore("sym_rho_init_shell", "lone vector", static_cast<int>(i + 1));
      assigned[it->second - 1] = 1;
      (*members)(static_cast<long>(i + 1)) = it->second;
    }
    shell(nshell).members = std::move(members);
  }
}

// Averages every shell of rhog_(ngm_, nspin_), given over the list g_.
void sym_rho_serial(int ngm_, const farray<double, 2>& g_, int nspin_, farray<cplx, 2>& rhog_) {
  using symm_base::frac_tr;
  using symm_base::inv_op;
  using symm_base::nsym;
  using symm_base::s;
  using symm_base::t_rev;
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  (void)ngm_;

  std::vector<char> non_symmorphic(nsym + 1, 0);
  std::vector<std::array<double, 3>> ft(nsym + 1);
  for (int k = 1; k <= nsym; ++k) {
    non_symmorphic[k] = frac_tr(1, k) != 0.0 || frac_tr(2, k) != 0.0 || frac_tr(3, k) != 0.0;
    // From crystal to Cartesian axes, to match the Cartesian g_ in the phase.
    for (int a = 1; a <= 3; ++a)
      ft[k][a - 1] = frac_tr(1, k) * at(a, 1) + frac_tr(2, k) * at(a, 2) + frac_tr(3, k) * at(a, 3);
  }
  int nspin_lsda = 0;
  // Four components are one density, treated as a scalar, and three of magnetization, rotated as a
  // vector.
  if (nspin_ == 4)
    nspin_lsda = 1;
  else if (nspin_ == 1 || nspin_ == 2)
    nspin_lsda = nspin_;
  else
    errore("sym_rho_serial", "incorrect value of nspin", nspin_);
  const bool magnetic = nspin_ == 4;

  auto phase_of = [&](int q, int k, double sign) {
    double dot = 0.0;
    for (int a = 1; a <= 3; ++a) dot += g_(a, q) * ft[k][a - 1];
    return std::polar(1.0, sign * tpi * dot);
  };

  std::vector<int> image(nsym + 1);
  for (int is = 1; is <= nshell; ++is) {
    const farray<int, 1>& members = *shell(is).members;
    const int m = static_cast<int>(members.size());
    if (m < 1) errore("sym_rho_serial", "internal error", 1);
    farray<double, 2> g0(3, m);
    for (int j = 1; j <= m; ++j)
      for (int a = 1; a <= 3; ++a) g0(a, j) = g_(a, members(j));
    // Into crystal coordinates, where the integer matrices s act.
    cryst_to_cart(m, g0.view(), at.view(), -1);
    std::vector<char> done(m + 1, 0);

    for (int j = 1; j <= m; ++j) {
      // When the shell is one complete orbit, j = 1 finishes it and the other members are skipped.
      if (done[j]) continue;
      const double c[3] = {g0(1, j), g0(2, j), g0(3, j)};
      std::array<cplx, 2> rhosum{};
      std::array<cplx, 3> magsum{};
      for (int k = 1; k <= nsym; ++k) {
        // The first pass gathers values with the inverse operation and the second spreads the mean
        // with k itself. The matrix, improper and t_rev must use the same index within a pass, or
        // the two would not undo each other.
        const int ik = inv_op(k);
        double sg[3];
        for (int i = 1; i <= 3; ++i)
          sg[i - 1] = s(i, 1, ik) * c[0] + s(i, 2, ik) * c[1] + s(i, 3, ik) * c[2];
        int found = 0;
        // The coordinates are integers up to rounding, so the tolerance cannot confuse two
        // members.
        for (int jj = 1; jj <= m && found == 0; ++jj)
          if (std::abs(g0(1, jj) - sg[0]) < 1.0e-5 && std::abs(g0(2, jj) - sg[1]) < 1.0e-5 &&
              std::abs(g0(3, jj) - sg[2]) < 1.0e-5)
            found = jj;
        if (found == 0) errore("sym_rho_serial", "internal error", 2);
        image[k] = found;
        const int q = members(found);

        std::array<cplx, 3> mr{};
        if (magnetic) {
          std::array<cplx, 3> mc{};
          for (int l = 1; l <= 3; ++l)
            for (int i = 1; i <= 3; ++i) mc[l - 1] += rhog_(q, i + 1) * bg(i, l);
          for (int l = 1; l <= 3; ++l)
            for (int i = 1; i <= 3; ++i) mr[l - 1] += static_cast<double>(s(i, l, ik)) * mc[i - 1];
          // Magnetization is an axial vector, unchanged by inversion, so the sign that an improper
          // matrix brings in is taken back. Time reversal then flips it.
          if (improper(ik))
            for (auto& x : mr) x = -x;
          if (t_rev(ik) == 1)
            for (auto& x : mr) x = -x;
        }
        const cplx phase = non_symmorphic[k] ? phase_of(q, k, -1.0) : cplx{1.0, 0.0};
        for (int p = 1; p <= nspin_lsda; ++p) rhosum[p - 1] += rhog_(q, p) * phase;
        if (magnetic)
          for (int l = 0; l < 3; ++l) magsum[l] += mr[l] * phase;
      }
      // Divides by nsym, not by the orbit length, since a member reached by several operations was
      // added several times. With 4 operations, no phases and two members holding 1 and 3, the sum
      // is 1 + 1 + 3 + 3 = 8 and the mean 2.
      for (auto& x : rhosum) x /= static_cast<double>(nsym);
      for (auto& x : magsum) x /= static_cast<double>(nsym);

      // Starts only once the sums are complete, because it overwrites the values they were read
      // from. image spares a second search.
      for (int k = 1; k <= nsym; ++k) {
        const int q = members(image[k]);
        std::array<cplx, 3> mcart{};
        if (magnetic) {
          std::array<cplx, 3> mp{};
          for (int l = 1; l <= 3; ++l)
            for (int i = 1; i <= 3; ++i)
              mp[l - 1] += static_cast<double>(s(i, l, k)) * magsum[i - 1];
          if (improper(k))
            for (auto& x : mp) x = -x;
          if (t_rev(k) == 1)
            for (auto& x : mp) x = -x;
          for (int i = 1; i <= 3; ++i)
            for (int l = 1; l <= 3; ++l) mcart[i - 1] += at(i, l) * mp[l - 1];
        }
        // The opposite sign to the first pass, which had removed the phase of the fractional
        // translation.
        const cplx phase = non_symmorphic[k] ? phase_of(q, k, +1.0) : cplx{1.0, 0.0};
        for (int p = 1; p <= nspin_lsda; ++p) rhog_(q, p) = rhosum[p - 1] * phase;
        if (magnetic)
          for (int i = 1; i <= 3; ++i) rhog_(q, i + 1) = mcart[i - 1] * phase;
        done[image[k]] = 1;
      }
    }
  }
}

}  // namespace

void sym_rho_init(bool gamma_only) {
  using gvect::gg;
  using gvect::ngm;
  // With a single operation there is nothing to average. The early return leaves the layout
  // unallocated, so sym_rho must test this flag before it touches the counts.
  rho_sym_off = gamma_only || symm_base::nsym == 1;
  if (rho_sym_off) return;

  refuse_if_allocated(sendcnt, "sendcnt");
  refuse_if_allocated(recvcnt, "recvcnt");
  refuse_if_allocated(sdispls, "sdispls");
  refuse_if_allocated(rdispls, "rdispls");
  refuse_if_allocated(shell, "shell");
  const int np = mp::mp_size(group_comm());
  sendcnt.allocate(np);
  recvcnt.allocate(np);
  sdispls.allocate(np);
  rdispls.allocate(np);

  // Boundaries of equal-volume spherical ranges. The last is the cutoff with the allowance of
  // the cutoff test, so that every vector the G-vector generation kept (also one on the cutoff
  // sphere whose |G|^2 rounds a hair above it) stays inside.
  std::vector<double> gcut(np + 1);
  // Volume grows as |G|^3, hence the power 2/3 for |G|^2: with np = 8 the first boundary is gcutm
  // / 4, half the radius and an eighth of the volume.
  for (int p = 1; p <= np; ++p)
    gcut[p] = gvect::gcutm * std::pow(p, 0.6666666666666666) / std::pow(np, 0.6666666666666666);
  gcut[np] = gvect::gcutm + fft_support::cutoff_tolerance * std::abs(gvect::gcutm);

  int pos = 0;
  sdispls(1) = 0;
  for (int p = 1; p <= np; ++p) {
    // An empty range is reported but not fatal: the process it belongs to receives nothing from
    // here. The scan needs gg in ascending order, as it stops at the first value above the
    // boundary.
    if (pos + 1 > ngm || gg(pos + 1) > gcut[p]) {
      infomsg("sym_rho_init", "likely internal error: no G-vectors found");
      sendcnt(p) = 0;
    } else {
      int count = 0;
      while (pos + count + 1 <= ngm && gg(pos + count + 1) <= gcut[p]) ++count;
      sendcnt(p) = count;
      pos += count;
    }
    if (pos > ngm) errore("sym_rho", "internal error: too many G-vectors", pos);
    if (p < np) sdispls(p + 1) = pos;
  }
  int total = 0;
  for (int p = 1; p <= np; ++p) total += sendcnt(p);
  // Vectors left over, for instance beyond the last boundary, would silently miss the
  // symmetrization, so this is fatal.
  if (pos != ngm || total != pos)
    errore("sym_rho_init", "internal error: inconsistent number of G-vectors", pos);

  const int ierr =
      MPI_Alltoall(sendcnt.data(), 1, MPI_INT, recvcnt.data(), 1, MPI_INT, group_comm());
  errore("sym_rho_init", "error in the exchange of counts", ierr);
  rdispls(1) = 0;
  // Running sums of the counts: 3, 2, 4 give the offsets 0, 3, 5.
  for (int p = 2; p <= np; ++p) rdispls(p) = rdispls(p - 1) + recvcnt(p - 1);
  const int ngm_ = redistributed_count();

  farray<double, 2> g_ = exchange_vectors(ngm_);
  sym_rho_init_shells(ngm_, g_);
}

void sym_rho(int nspin_, fview<cplx, 2> rhog) {
  if (rho_sym_off) return;
  if (rhog.extent(1) < gvect::ngm || rhog.extent(2) < nspin_ || nspin_ < 1)
    errore("sym_rho", "rhog does not hold nspin_ components of every G vector", 1);
  if (!sendcnt.allocated()) errore("sym_rho", "sym_rho_init has not been called", 1);
  const int ngm_ = redistributed_count();
  const long np = sendcnt.extent(1);
  std::vector<int> sc(np), sd(np), rc(np), rd(np);
  for (long p = 1; p <= np; ++p) {
    sc[p - 1] = sendcnt(p);
    sd[p - 1] = sdispls(p);
    rc[p - 1] = recvcnt(p);
    rd[p - 1] = rdispls(p);
  }
  // Columns are stepped by the full first extent, which may exceed ngm.
  const long ld = rhog.extent(1);
  farray<cplx, 2> rhog_(ngm_, nspin_);
  for (int is = 1; is <= nspin_; ++is) {
    const int ierr = MPI_Alltoallv(rhog.data() + (is - 1) * ld, sc.data(), sd.data(),
                                   MPI_C_DOUBLE_COMPLEX, rhog_.data() + 1L * (is - 1) * ngm_,
                                   rc.data(), rd.data(), MPI_C_DOUBLE_COMPLEX, group_comm());
    errore("sym_rho", "error in the exchange of rho(G)", ierr);
  }
  {
    // The vectors are exchanged again on each call instead of being stored; the block frees them
    // before the way back.
    farray<double, 2> g_ = exchange_vectors(ngm_);
    sym_rho_serial(ngm_, g_, nspin_, rhog_);
  }
  // Send and receive arguments trade places, so each value returns to the position it came from;
  // rows beyond ngm are not written.
  for (int is = 1; is <= nspin_; ++is) {
    const int ierr = MPI_Alltoallv(rhog_.data() + 1L * (is - 1) * ngm_, rc.data(), rd.data(),
                                   MPI_C_DOUBLE_COMPLEX, rhog.data() + (is - 1) * ld, sc.data(),
                                   sd.data(), MPI_C_DOUBLE_COMPLEX, group_comm());
    errore("sym_rho", "error in the exchange of rho(G)", ierr);
  }
}

void sym_rho_deallocate() {
  sendcnt.deallocate();
  recvcnt.deallocate();
  sdispls.deallocate();
  rdispls.deallocate();
  if (shell.allocated()) {
    // Drops the member lists before the array that holds them is released.
    for (long i = 1; i <= shell.extent(1); ++i) shell(i).members.reset();
    shell.deallocate();
  }
}

}  // namespace sorvane::symme
