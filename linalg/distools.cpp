/*
 * Maps indices between a global numbering from 1 and local numberings on processes counted from 0,
 * and builds from these maps the la_descriptor of a matrix on a square grid. Balanced blocks,
 * ceiling-sized blocks (the _sca functions), cyclic and block-cyclic layouts each have their own
 * formulas, which must not be mixed for one array. The descriptor takes its blocks from the
 * ceiling-sized maps and its row counts nrl from ldim_cyclic.
 */
#include "linalg/distools.hpp"

#include "linalg/la_error.hpp"

namespace sorvane {

namespace {

// A process count or block size below 1 would divide by zero.
void require_positive(int value, const char* map, int argument) {
  if (value < 1) index_map_range_stop(map, argument);
}

// Edge of the ceiling-sized blocks.
int block_edge_sca(int N, int P) { return N / P + (N % P != 0 ? 1 : 0); }

}  // namespace

int ldim_block(int N, int P, int p) {
  // No p passes this test when P is below 1, so it also guards the division.
  if (p < 0 || p >= P) index_map_range_stop("ldim_block", 3);
  const int q = N / P, r = N % P;
  return p < r ? q + 1 : q;
}

// The first r processes hold one element more. N = 10 and P = 4 give sizes 3, 3, 2, 2, so l = 1 on
// p = 2 is 1 + 2 * 2 + 2 = 7.
int gind_block(int l, int N, int P, int p) {
  require_positive(P, "gind_block", 3);
  const int q = N / P, r = N % P;
  return p < r ? l + p * (q + 1) : l + p * q + r;
}

// Inverse of gind_block, meaningful only if p owns g, which is not tested.
int lind_block(int g, int N, int P, int p) {
  require_positive(P, "lind_block", 3);
  const int q = N / P, r = N % P;
  return p < r ? g - p * (q + 1) : g - r * (q + 1) - (p - r) * q;
}

int ldim_cyclic(int N, int P, int p) {
  if (p < 0 || p >= P) index_map_range_stop("ldim_cyclic", 3);
  const int q = N / P, r = N % P;
  return p < r ? q + 1 : q;
}

int gind_cyclic(int l, int /*N*/, int P, int p) { return (l - 1) * P + p + 1; }

int lind_cyclic(int g, int /*N*/, int P, int /*p*/) {
  require_positive(P, "lind_cyclic", 3);
  return (g - 1) / P + 1;
}

int ldim_block_sca(int N, int P, int p) {
  if (p < 0 || p >= P) index_map_range_stop("ldim_block", 3);
  const int s = block_edge_sca(N, P);
  // The last process takes the remainder, which can be negative: N = 5 and P = 4 have edge 2 and
  // leave 5 - 3 * 2 = -1. descla_local_dims turns that into 0.
  return (p == P - 1 && N % P != 0) ? N - (P - 1) * s : s;
}

int gind_block_sca(int l, int N, int P, int p) {
  if (p < 0 || p >= P) index_map_range_stop("ldim_block", 3);
  return l + p * block_edge_sca(N, P);
}

int lind_block_sca(int g, int N, int P, int p) {
  require_positive(P, "lind_block_sca", 3);
  return g - p * block_edge_sca(N, P);
}

// Counts whole rounds of blocks, then the extra whole block or the short last one. N = 11, B = 2
// and P = 3 give 4, 4 and 3.
int ldim_block_cyclic(int N, int B, int P, int p) {
  require_positive(B, "ldim_block_cyclic", 2);
  require_positive(P, "ldim_block_cyclic", 3);
  const int k = N / B;
  const int t = (p + P) % P;
  int count = (k / P) * B;
  if (t < k % P) count += B;
  if (t == k % P) count += N - k * B;
  return count;
}

int gind_block_cyclic(int l, int /*N*/, int B, int P, int p) {
  require_positive(B, "gind_block_cyclic", 3);
  require_positive(P, "gind_block_cyclic", 4);
  return P * B * ((l - 1) / B) + (l - 1) % B + ((p + P) % P) * B + 1;
}

int lind_block_cyclic(int g, int B, int P) {
  require_positive(B, "lind_block_cyclic", 2);
  require_positive(P, "lind_block_cyclic", 3);
  return B * ((g - 1) / (P * B)) + (g - 1) % B + 1;
}

// With more processes than items, several share one item and key numbers them within it. For N = 3
// and P = 8, processes 0-2 get item 1, 3-5 item 2 and 6-7 item 3; process 7 has key 1.
void block_distribute(int N, int p, int P, int& first, int& last, int& key) {
  require_positive(N, "block_distribute", 1);
  require_positive(P, "block_distribute", 3);
  if (P >= N) {
    const int h = P / N, e = P % N;
    int item;
    if (p < (h + 1) * e) {
      item = p / (h + 1) + 1;
      key = p % (h + 1);
    } else {
      const int pp = p - (h + 1) * e;
      item = e + pp / h + 1;
      key = pp % h;
    }
    first = last = item;
  } else {
    key = 0;
    first = gind_block(1, N, P, p);
    last = first + ldim_block(N, P, p) - 1;
  }
}

// Block edges follow nx and n only clips them: n = 9, nx = 10 and np = 2 give the second block
// first = 6 and count = 4. A block wholly beyond n gets count 0.
void descla_local_dims(int& first, int& count, int n, int nx, int np, int c) {
  count = ldim_block_sca(nx, np, c);
  first = gind_block_sca(1, nx, np, c);
  if (first + count - 1 > n) count = n - first + 1;
  if (count < 0) count = 0;
}

void descla_init(la_descriptor& desc, int n, int nx, std::array<int, 2> np,
                 std::array<int, 2> coordinates, MPI_Comm comm, int context, int member) {
  constexpr const char* routine = " descla_init ";
  desc = la_descriptor{};

  if (np[0] != np[1]) lax_error(routine, " only square grid of proc are allowed ", 2);
  if (n < 0) lax_error(routine, " dummy argument n less than 1 ", 3);
  if (n > nx) lax_error(routine, " dummy argument nx less than n ", 4);
  if (np[0] <= 0) lax_error(routine, " dummy argument np less than 1 ", 5);

  // Process 0 has the full edge, so nrcx is the same on every process and can size common buffers.
  desc.nrcx = ldim_block_sca(nx, np[0], 0);
  if (member == 1) {
    descla_local_dims(desc.first_row, desc.nr, n, nx, np[0], coordinates[0]);
    descla_local_dims(desc.first_col, desc.nc, n, nx, np[1], coordinates[1]);
    desc.active = 1;
  } else {
    desc.active = -1;
  }
  desc.n = n;
  desc.nx = nx;
  desc.grid_rows = np[0];
  desc.grid_cols = np[1];
  desc.my_row = coordinates[0];
  desc.my_col = coordinates[1];
  desc.grid_comm = comm;
  desc.blacs_context = context;
  // Row by row, the numbering cyclic_redist expects of the ranks in grid_comm; np[0] serves as the
  // row length because the grid is square.
  desc.grid_rank = coordinates[0] * np[0] + coordinates[1];
  const int nproc = np[0] * np[1];
  desc.nrl = member == 1 ? ldim_cyclic(n, nproc, desc.grid_rank) : 0;
  // Bounds nrl on every process, with one row to spare when nproc divides n.
  desc.nrlx = n / nproc + 1;

  if (desc.nr < 0 || desc.nc < 0) lax_error(routine, " wrong valune for computed nr and nc ", 1);
  if (desc.nrcx <= 0) lax_error(routine, " wrong value for computed nrcx ", 2);
  if (desc.nrcx < desc.nr) lax_error(routine, " nrcx < nr ", desc.nr - desc.nrcx);
  if (desc.nrcx < desc.nc) lax_error(routine, " nrcx < nc ", desc.nc - desc.nrcx);
  if (desc.nrlx < desc.nrl) lax_error(routine, " nrlx < nrl ", desc.nrl - desc.nrlx);
  if (desc.nrl < 0) lax_error(routine, " nrl < 0 ", -desc.nrl);
}

}  // namespace sorvane
