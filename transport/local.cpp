/*
 * For one k point and energy, local either restores the basis and the slab functions from file or
 * builds them. In the second case local_1 shares the slabs out over the processes, gathers their
 * eigenvectors on the pool root through gramsh and broadcasts the result, and local_2 lets each
 * process solve its own slabs in that basis. The results live in cond_state, where n2d and the
 * slab counts must be set before allocate_cond and the arrays filled after it. The processes must
 * enter these steps together because of the barriers and broadcasts.
 */
#include "transport/local.hpp"

#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "transport/cond_linalg.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_local {

namespace cs = cond_state;

namespace {

constexpr int loc_unit = 4;

// The slab Hamiltonian of slab kz over the plane waves: potential coefficients on and off the
// diagonal, kinetic energy on it.
void slab_hamiltonian(int kz, const farray<cplx, 4>& vppot, const farray<int, 2>& fftxy,
                      cond_linalg::cmat& h) {
  const int ng = cs::ngper, npol = noncollin_module::npol;
  h.zero();
  for (int j = 1; j <= ng; ++j)
    for (int i = 1; i <= ng; ++i) {
      // The row belongs to vector j and the column to vector i, so the coefficient is taken at g_j
      // - g_i; a difference outside the grid leaves the entry zero.
      const double gk[2] = {cs::gper(1, j) - cs::gper(1, i), cs::gper(2, j) - cs::gper(2, i)};
      const int idx = number(gk, cell_base::at, fftxy, cs::nrx, cs::nry);
      if (idx < 1) continue;
      for (int s1 = 1; s1 <= npol; ++s1)
        for (int s2 = 1; s2 <= npol; ++s2)
          h(j + (s1 - 1) * ng, i + (s2 - 1) * ng) = vppot(kz, idx, s1, s2);
    }
  for (int j = 1; j <= ng; ++j) {
    const double kin =
        (cs::gper(1, j) * cs::gper(1, j) + cs::gper(2, j) * cs::gper(2, j)) * cell_base::tpiba2;
    for (int s = 1; s <= npol; ++s) h(j + (s - 1) * ng, j + (s - 1) * ng) += kin;
  }
}

// The slab Hamiltonian of the basis construction: the potential coefficient of every pair j <= i
// and its complex conjugate at the mirrored place, kinetic energy on the diagonal.
void basis_hamiltonian(int kz, const farray<cplx, 4>& vppot, const farray<int, 2>& fftxy,
                       cond_linalg::cmat& a) {
  const int ng = cs::ngper, npol = noncollin_module::npol;
  a.zero();
  for (int j = 1; j <= ng; ++j)
    for (int i = j; i <= ng; ++i) {
      const double gk[2] = {cs::gper(1, j) - cs::gper(1, i), cs::gper(2, j) - cs::gper(2, i)};
      const int idx = number(gk, cell_base::at, fftxy, cs::nrx, cs::nry);
      if (idx <= 0) continue;
      for (int s1 = 1; s1 <= npol; ++s1)
        for (int s2 = 1; s2 <= npol; ++s2) {
          const cplx v = vppot(kz, idx, s1, s2);
          a(j + (s1 - 1) * ng, i + (s2 - 1) * ng) = v;
          // The mirrored element is derived instead of looked up, so the matrix stays Hermitian
          // even when only one of the differences g and -g lies on the grid: with nrx = 4 the
          // index 2 is present but -2 is not.
          a(i + (s2 - 1) * ng, j + (s1 - 1) * ng) = std::conj(v);
        }
    }
  for (int j = 1; j <= ng; ++j) {
    const double kin =
        (cs::gper(1, j) * cs::gper(1, j) + cs::gper(2, j) * cs::gper(2, j)) * cell_base::tpiba2;
    for (int s = 1; s <= npol; ++s) a(j + (s - 1) * ng, j + (s - 1) * ng) += kin;
  }
}

int held(int nrz) {
  int first = 0, last = 0;
  divide(mp_pools::pool_comm, nrz, first, last);
  return last - first + 1;
}

void read_local_file(int ik, int ien) {
  bool exists = false;
  io_files::seqopn(loc_unit, local_file_extension(ik, ien), "unformatted", exists);
  if (!exists) {
    file_units::close(loc_unit, "delete");
    errore("local", "fil_loc not found", 1);
  }
  auto check = [](int status) {
    if (status != 0) errore("local", "the file of local functions is unreadable", 1);
  };
  int n2d = 0;
  check(file_units::read_items(loc_unit, n2d));
  std::int32_t counts[3] = {0, 0, 0};
  check(file_units::read_items(loc_unit, counts));
  // The slabs this process holds in this run must be those of the writing run.
  const int want[3] = {held(cs::nrzl), cs::ikind > 0 ? held(cs::nrzs) : 0,
                       cs::ikind > 1 ? held(cs::nrzr) : 0};
  // Tested before cond_state is changed or allocated. n2d cannot exceed the number of plane waves
  // times npol, because the basis columns are independent.
  if (n2d < 1 || n2d > cs::ngper * noncollin_module::npol || counts[0] != want[0] ||
      counts[1] != want[1] || counts[2] != want[2])
    errore("local", "the file of local functions was written for another run layout", 1);
  cs::n2d = n2d;
  cs::nrzpl = counts[0];
  cs::nrzps = counts[1];
  cs::nrzpr = counts[2];
  cs::allocate_cond();
  // The reads must follow write_local_file item by item: the basis, then functions and energies of
  // the left, scattering and right regions as far as ikind reaches.
  check(file_units::read_items(loc_unit, cs::newbg));
  check(file_units::read_items(loc_unit, cs::psiperl));
  check(file_units::read_items(loc_unit, cs::zkrl));
  if (cs::ikind > 0) {
    check(file_units::read_items(loc_unit, cs::psipers));
    check(file_units::read_items(loc_unit, cs::zkrs));
  }
  if (cs::ikind > 1) {
    check(file_units::read_items(loc_unit, cs::psiperr));
    check(file_units::read_items(loc_unit, cs::zkrr));
  }
  file_units::close(loc_unit);
}

void write_local_file(int ik, int ien) {
  if (blank(cs::fil_loc)) errore("local", "fil_loc no name", 1);
  bool exists = false;
  io_files::seqopn(loc_unit, local_file_extension(ik, ien), "unformatted", exists);
  auto check = [](int status) {
    if (status != 0) errore("local", "cannot write the file of local functions", 1);
  };
  const std::int32_t n2d = cs::n2d;
  const std::int32_t counts[3] = {cs::nrzpl, cs::nrzps, cs::nrzpr};
  check(file_units::write_items(loc_unit, n2d));
  check(file_units::write_items(loc_unit, counts));
  check(file_units::write_items(loc_unit, cs::newbg));
  check(file_units::write_items(loc_unit, cs::psiperl));
  check(file_units::write_items(loc_unit, cs::zkrl));
  if (cs::ikind > 0) {
    check(file_units::write_items(loc_unit, cs::psipers));
    check(file_units::write_items(loc_unit, cs::zkrs));
  }
  if (cs::ikind > 1) {
    check(file_units::write_items(loc_unit, cs::psiperr));
    check(file_units::write_items(loc_unit, cs::zkrr));
  }
  file_units::close(loc_unit);
}

}  // namespace

// With fil_loc "loc", ik = 2 and ien = 1 the result is loc.k2.e1_; without the underscore, process
// number 2 appended to energy 1 would read like energy 12.
std::string local_file_extension(int ik, int ien) {
  // The trailing "_" keeps the process number that the files of later processes append apart
  // from the energy index.
  return std::string(trim_trailing(cs::fil_loc)) + ".k" + std::to_string(ik) + ".e" +
         std::to_string(ien) + "_";
}

farray<int, 2> grid_map(int nrx, int nry) {
  farray<int, 2> fftxy(fbounds(-nrx, nrx), fbounds(-nry, nry));
  fftxy.fill(0);
  for (int i = 1; i <= nrx; ++i)
    for (int j = 1; j <= nry; ++j) {
      // Grid points past the middle stand for negative indices: with nrx = 4, i = 1..4 gives ix =
      // 0, 1, 2, -1, the same range that number accepts.
      const int ix = i - 1 <= nrx / 2 ? i - 1 : i - 1 - nrx;
      const int iy = j - 1 <= nry / 2 ? j - 1 : j - 1 - nry;
      fftxy(ix, iy) = i + (j - 1) * nrx;
    }
  return fftxy;
}

int number(const double gk[2], const farray<double, 2>& at, const farray<int, 2>& fftxy, int nrx,
           int nry) {
  // For a reciprocal lattice vector these products are whole numbers up to rounding noise; lround
  // removes the noise, where plain truncation could turn 1.9999 into 1.
  const int i1 = static_cast<int>(std::lround(gk[0] * at(1, 1) + gk[1] * at(2, 1)));
  const int i2 = static_cast<int>(std::lround(gk[0] * at(1, 2) + gk[1] * at(2, 2)));
  if (i1 > nrx / 2 || i1 < -((nrx - 1) / 2) || i2 > nry / 2 || i2 < -((nry - 1) / 2)) return -1;
  return fftxy(i1, i2);
}

void gramsh(int n, int nstart, int nend, farray<cplx, 2>& base, const cplx* vec, int& nbase,
            double eps) {
  if (nbase == n) return;
  std::vector<cplx> v(n), o;
  for (int c = nstart; c <= nend && nbase < n; ++c) {
    const cplx* src = vec + static_cast<std::size_t>(c - 1) * n;
    v.assign(src, src + n);
    // All overlaps are taken from the unchanged column before any is subtracted. In three rows,
    // base (1, 0, 0) and column (0.6, 0.8, 0) give overlap 0.6, residual (0, 0.8, 0) and norm2 =
    // 0.64, and (0, 1, 0) is appended.
    if (nbase > 0) {
      o.assign(nbase, cplx(0.0, 0.0));
      for (int b = 1; b <= nbase; ++b)
        for (int i = 1; i <= n; ++i) o[b - 1] += std::conj(base(i, b)) * v[i - 1];
      for (int b = 1; b <= nbase; ++b)
        for (int i = 1; i <= n; ++i) v[i - 1] -= o[b - 1] * base(i, b);
    }
    double norm2 = 0.0;
    for (const cplx& x : v) norm2 += std::norm(x);
    if (norm2 <= eps) continue;
    ++nbase;
    // n independent columns span the whole space, so the identity spans the same one; its zeros
    // are skipped in local_2.
    if (nbase == n) {
      base.fill(cplx(0.0, 0.0));
      for (int i = 1; i <= n; ++i) base(i, i) = 1.0;
      return;
    }
    const double s = 1.0 / std::sqrt(norm2);
    for (int i = 1; i <= n; ++i) base(i, nbase) = v[i - 1] * s;
  }
}

void local_1(double e, int nrz, const farray<cplx, 4>& vppot, int& n2d, farray<cplx, 2>& aux) {
  const int n = cs::ngper * noncollin_module::npol;
  const farray<int, 2> fftxy = grid_map(cs::nrx, cs::nry);
  const int rank = mp_pools::pool_rank, nproc = mp_world::nproc;
  MPI_Comm comm = mp_world::run_comm;
  cond_linalg::cmat h(n, n), vec(n, n);
  std::vector<double> eig(n);
  int m = 0;
  // Each pass hands one slab to each process: with nrz = 5 and nproc = 2 the passes take slabs
  // 1-2, 3-4 and 5, and in the last one rank 1 has no slab and senders is 1.
  for (int pass = 1; pass <= nrz; pass += nproc) {
    const int kz = pass + rank;
    if (kz <= nrz) {
      basis_hamiltonian(kz, vppot, fftxy, h);
      cond_linalg::hev_ab(n, h.data(), n, eig.data(), vec.data(), -10.0, e + cs::ewind, m);
    }
    const int senders = std::min(nrz - pass + 1, nproc);
    if (rank == mp_pools::pool_root) {
      // The root adds its own slab first and then the others by ascending rank, which is ascending
      // slab, so the basis does not depend on the order in which messages arrive. Messages are
      // received even when the base is already full, so that each send is matched.
      gramsh(n, 1, m, aux, vec.data(), n2d, cs::epsproj);
      cond_linalg::cmat other(n, n);
      for (int ip = 1; ip < senders; ++ip) {
        int mo = 0;
        int code = MPI_Recv(&mo, 1, MPI_INT, ip, 17, comm, MPI_STATUS_IGNORE);
        if (code != MPI_SUCCESS) errore("n2d reduction", "info<>0 in recv", code);
        code = MPI_Recv(other.data(), 2 * n * n, MPI_DOUBLE, ip, 18, comm, MPI_STATUS_IGNORE);
        if (code != MPI_SUCCESS) errore("n2d reduction", "info<>0 in recv", code);
        gramsh(n, 1, mo, aux, other.data(), n2d, cs::epsproj);
      }
    } else if (kz <= nrz) {
      int code = MPI_Send(&m, 1, MPI_INT, 0, 17, comm);
      if (code != MPI_SUCCESS) errore("n2d reduction", "info<>0 in send", code);
      code = MPI_Send(vec.data(), 2 * n * n, MPI_DOUBLE, 0, 18, comm);
      if (code != MPI_SUCCESS) errore("n2d reduction", "info<>0 in send", code);
    }
  }
  mp::mp_barrier(comm);
  // Up to here n2d and aux have grown on the gathering process alone; the call for the next region
  // continues from these values, so the others need them too.
  mp::mp_bcast(n2d, io_roles.image_io_rank, mp_images::image_comm);
  mp::mp_bcast(aux, io_roles.image_io_rank, mp_images::image_comm);
}

void local_2(int nrz, int nrzp, const farray<cplx, 4>& vppot, farray<cplx, 3>& psiper,
             farray<double, 2>& zkr) {
  const int n = cs::ngper * noncollin_module::npol, n2d = cs::n2d;
  const farray<int, 2> fftxy = grid_map(cs::nrx, cs::nry);
  int first = 0, last = 0;
  divide(mp_pools::pool_comm, nrz, first, last);
  (void)nrzp;
  cond_linalg::cmat h(n, n), w(n, n2d), b(n2d, n2d), z(n2d, n2d);
  for (int kz = first; kz <= last; ++kz) {
    // Results are stored by local slab number: if first is 4, slab 4 goes to index 1.
    const int ik = kz - first + 1;
    slab_hamiltonian(kz, vppot, fftxy, h);
    w.zero();
    for (int j = 1; j <= n2d; ++j)
      for (int l = 1; l <= n; ++l) {
        const cplx c = cs::newbg(l, j);
        // With the identity as basis, this test leaves a single column of h to add for each j.
        if (c == cplx(0.0, 0.0)) continue;
        for (int i = 1; i <= n; ++i) w(i, j) += h(i, l) * c;
      }
    for (int j = 1; j <= n2d; ++j)
      for (int i = 1; i <= j; ++i) {
        cplx s(0.0, 0.0);
        for (int l = 1; l <= n; ++l) s += std::conj(cs::newbg(l, i)) * w(l, j);
        b(i, j) = s;
        b(j, i) = std::conj(s);
      }
    int m = -1;
    // An empty local basis: the Hermitian eigen-solver refuses the leading dimension 0 of its
    // order-0 matrix (argument 6), and its status stops the run.
    if (n2d < 1) errore("hev_ab", "info =/= 0", 6);
    // m enters as -1 and the range as 0 to 0, unlike in local_1, where the range selects the
    // eigenvalues. Energies and functions go straight into this slab's part of zkr and psiper.
    cond_linalg::hev_ab(n2d, b.data(), n2d, &zkr(1, ik), &psiper(1, 1, ik), 0.0, 0.0, m);
  }
  mp::mp_barrier(mp_world::run_comm);
}

void local(int ik, int ien) {
  start_clock("local");
  // Reading replaces both the basis and the slab solutions, so neither local_1 nor local_2 runs
  // and nothing is written back.
  if (cs::lread_loc) {
    read_local_file(ik, ien);
    stop_clock("local");
    return;
  }
  const int npol = noncollin_module::npol;
  const int n = cs::ngper * npol;
  if (cs::ewind <= 100.0) {
    // aux has room for a full basis because n2d is known only after the last region; its first n2d
    // columns are copied to newbg once allocate_cond has run.
    farray<cplx, 2> aux(n, n);
    aux.fill(cplx(0.0, 0.0));
    const double e_rel = cs::earr(ien) / rytoev;
    cs::n2d = 0;
    // The calls share n2d and aux, so a later region adds only directions that the earlier ones do
    // not span yet. Each region adds its own offset to the energy, which the division by rytoev
    // has brought to Ry.
    local_1(e_rel + cs::efl, cs::nrzl, cs::vppotl, cs::n2d, aux);
    if (cs::ikind > 0) local_1(e_rel + cs::efs, cs::nrzs, cs::vppots, cs::n2d, aux);
    if (cs::ikind == 2) local_1(e_rel + cs::efr, cs::nrzr, cs::vppotr, cs::n2d, aux);
    cs::nrzps = cs::nrzpr = 0;
    cs::nrzpl = held(cs::nrzl);
    if (cs::ikind > 0) cs::nrzps = held(cs::nrzs);
    if (cs::ikind > 1) cs::nrzpr = held(cs::nrzr);
    cs::allocate_cond();
    for (int j = 1; j <= cs::n2d; ++j)
      for (int i = 1; i <= n; ++i) cs::newbg(i, j) = aux(i, j);
  } else {
    cs::n2d = n;
    cs::nrzps = cs::nrzpr = 0;
    cs::nrzpl = held(cs::nrzl);
    if (cs::ikind > 0) cs::nrzps = held(cs::nrzs);
    if (cs::ikind > 1) cs::nrzpr = held(cs::nrzr);
    cs::allocate_cond();
    cs::newbg.fill(cplx(0.0, 0.0));
    for (int i = 1; i <= n; ++i) cs::newbg(i, i) = 1.0;
  }
  if (npol == 2)
    listio::writel(6, "ngper, ngper*npol, n2d = ", cs::ngper, cs::ngper * npol, cs::n2d);
  else
    listio::writel(6, "ngper, n2d = ", cs::ngper, cs::n2d);
  local_2(cs::nrzl, cs::nrzpl, cs::vppotl, cs::psiperl, cs::zkrl);
  if (cs::ikind > 0) local_2(cs::nrzs, cs::nrzps, cs::vppots, cs::psipers, cs::zkrs);
  if (cs::ikind > 1) local_2(cs::nrzr, cs::nrzpr, cs::vppotr, cs::psiperr, cs::zkrr);
  if (cs::lwrite_loc) write_local_file(ik, ien);
  stop_clock("local");
}

}  // namespace sorvane::cond_local
