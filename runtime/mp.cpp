/*
 * Turns typed values into flat arrays of integers or reals and hands them to the chunked
 * collectives of mp_base. The templates in the header reach the *_flat functions here, which check
 * that the element count fits an int, convert where the storage differs, and pass root -1 when the
 * result goes to every process. Texts take their own path: lengths first, then characters as
 * integer codes. Failed MPI calls made here end in mp_stop with a number that identifies the
 * place, while oversized counts end in errore. Collectives must be entered by every process of the
 * communicator in the same order.
 */
#include "runtime/mp.hpp"

#include <climits>
#include <cstdio>
#include <new>

#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::mp {

void mp_start(int& size, int& rank, MPI_Comm comm) {
  size = 1;
  rank = 0;
  if (MPI_Comm_rank(comm, &rank) != MPI_SUCCESS) mp_stop(8005);
  if (MPI_Comm_size(comm, &size) != MPI_SUCCESS) mp_stop(8006);
}

// Leaves MPI running: nothing is finalized or freed here.
void mp_end(MPI_Comm) {}

void mp_barrier(MPI_Comm comm) {
  if (MPI_Barrier(comm) != MPI_SUCCESS) mp_stop(8066);
}

// Aborts at once and prints nothing, unlike mp_stop, which writes its two lines first.
void mp_abort(int code, MPI_Comm comm) { MPI_Abort(comm, code); }

void mp_stop(int code) {
  char line[64];
  std::snprintf(line, sizeof line, "*** error code: %5d", code);
  std::string text = "*** error in Message Passing (mp) module ***\n";
  text += line;
  file_units::write_formatted(io_roles.out_unit, text);
  fatal_stop_info info;
  info.source = "mp_stop";
  info.message = "error in Message Passing (mp) module";
  info.code = code;
  info.abort_code = code;
  // The stop is addressed to the whole world, whichever communicator the failing call used, so
  // processes outside that communicator do not stay waiting.
  info.comm = MPI_COMM_WORLD;
  fatal_stop(info);
}

void mp_report() { file_units::write_formatted(io_roles.out_unit, ""); }

int mp_size(MPI_Comm comm) {
  int n = 0;
  if (MPI_Comm_size(comm, &n) != MPI_SUCCESS) mp_stop(8068);
  return n;
}

int mp_rank(MPI_Comm comm) {
  int r = 0;
  if (MPI_Comm_rank(comm, &r) != MPI_SUCCESS) mp_stop(8067);
  return r;
}

void mp_comm_split(MPI_Comm comm, int colour, int key, MPI_Comm& new_comm) {
  if (MPI_Comm_split(comm, colour, key, &new_comm) != MPI_SUCCESS) mp_stop(8008);
}

void mp_comm_free(MPI_Comm& comm) {
  // MPI rejects a null handle, and MPI_Comm_free sets the handle to null, so freeing the same
  // variable twice is harmless.
  if (comm == MPI_COMM_NULL) return;
  if (MPI_Comm_free(&comm) != MPI_SUCCESS) mp_stop(8012);
}

void mp_comm_create(MPI_Comm comm, MPI_Group group, MPI_Comm& new_comm) {
  // Processes outside the group receive MPI_COMM_NULL, which mp_comm_free accepts.
  if (MPI_Comm_create(comm, group, &new_comm) != MPI_SUCCESS) mp_stop(8010);
}

void mp_comm_group(MPI_Comm comm, MPI_Group& group) {
  if (MPI_Comm_group(comm, &group) != MPI_SUCCESS) mp_stop(8007);
}

void mp_group_create(const std::vector<int>& ranks, int nranks, MPI_Group group,
                     MPI_Group& new_group) {
  // Only the first nranks entries are used, so the list may be longer. A shorter list stops here,
  // before MPI could read past its end.
  if (nranks < 0 || static_cast<std::size_t>(nranks) > ranks.size()) mp_stop(8009);
  if (MPI_Group_incl(group, nranks, ranks.data(), &new_group) != MPI_SUCCESS) mp_stop(8009);
}

void mp_group_free(MPI_Group& group) {
  if (MPI_Group_free(&group) != MPI_SUCCESS) mp_stop(8011);
}

MPI_Comm mp_get_comm_self() { return MPI_COMM_SELF; }
MPI_Comm mp_get_comm_null() { return MPI_COMM_NULL; }

namespace detail {

int checked_count(std::size_t n, std::size_t factor, const char* routine) {
  // Dividing the limit avoids overflow in the product itself. With factor 2 the largest n is
  // 1073741823, which gives 2147483646; one element more stops.
  if (n > static_cast<std::size_t>(INT_MAX) / factor)
    errore(routine, "too many elements for one collective", 1);
  return static_cast<int>(n * factor);
}

void bcast_flat(std::int32_t* p, std::size_t n, int root, MPI_Comm comm) {
  bcast_integer(p, checked_count(n, 1, "mp_bcast"), root, comm);
}
void bcast_flat(double* p, std::size_t n, int root, MPI_Comm comm) {
  bcast_real(p, checked_count(n, 1, "mp_bcast"), root, comm);
}
void bcast_flat(std::complex<double>* p, std::size_t n, int root, MPI_Comm comm) {
  // std::complex<double> is laid out as two adjacent doubles, so n values can be sent as 2n reals
  // without a copy.
  bcast_real(reinterpret_cast<double*>(p), checked_count(n, 2, "mp_bcast"), root, comm);
}
void bcast_flat(bool* p, std::size_t n, int root, MPI_Comm comm) {
  int count = checked_count(n, 1, "mp_bcast");
  // A bool does not have the size of a 4-byte integer, so the values go through a converted copy,
  // unlike the complex case. Other processes also fill it from their own values, which the
  // broadcast then overwrites.
  std::vector<std::int32_t> codes(p, p + n);
  bcast_logical(codes.data(), count, root, comm);
  for (std::size_t i = 0; i < n; ++i) p[i] = codes[i] != 0;
}

void sum_flat(std::int32_t* p, std::size_t n, MPI_Comm comm) {
  reduce_base_integer(checked_count(n, 1, "mp_sum"), p, comm, -1);
}
void sum_flat(double* p, std::size_t n, MPI_Comm comm) {
  reduce_base_real(checked_count(n, 1, "mp_sum"), p, comm, -1);
}
void sum_flat(std::complex<double>* p, std::size_t n, MPI_Comm comm) {
  // Adding the real and imaginary parts separately is exactly complex addition, so MPI_SUM on
  // reals suffices. The same trick would not work for a product.
  reduce_base_real(checked_count(n, 2, "mp_sum"), reinterpret_cast<double*>(p), comm, -1);
}

void extremum_flat(bool max, std::int32_t* p, std::size_t n, MPI_Comm comm) {
  int count = checked_count(n, 1, max ? "mp_max" : "mp_min");
  if (max)
    parallel_max_integer(count, p, comm, -1);
  else
    parallel_min_integer(count, p, comm, -1);
}
void extremum_flat(bool max, double* p, std::size_t n, MPI_Comm comm) {
  int count = checked_count(n, 1, max ? "mp_max" : "mp_min");
  if (max)
    parallel_max_real(count, p, comm, -1);
  else
    parallel_min_real(count, p, comm, -1);
}

// Sizes are counted in matrix elements, before complex values are doubled: a 3 by 4 complex matrix
// has nin 12 and sends 24 reals. The caller supplies both stop codes, so the printed number points
// to the calling function. in and out must not overlap, as MPI receives them as separate buffers.
void sum_to_flat(const double* in, std::size_t nin, double* out, std::size_t nout, int root,
                 MPI_Comm comm, int code_rank, int code_small, bool complex_values) {
  int rank = 0;
  if (MPI_Comm_rank(comm, &rank) != MPI_SUCCESS) mp_stop(code_rank);
  // Every receiving process checks its result, so nothing is written past its end.
  if ((root < 0 || rank == root) && nout < nin) mp_stop(code_small);
  // On a process that does not receive, a result that is too small is accepted, because MPI_Reduce
  // ignores the output buffer there.
  int count = checked_count(nin, complex_values ? 2 : 1, "mp_sum");
  reduce_base_real_to(count, in, out, comm, root);
}

}  // namespace detail

namespace {
void bcast_codes(std::vector<std::int32_t>& codes, int root, MPI_Comm comm) {
  bcast_integer(codes.data(), detail::checked_count(codes.size(), 1, "mp_bcast"), root, comm);
}
}  // namespace

void mp_bcast(std::string& value, int root, MPI_Comm comm) {
  // Each process starts with its own length, and the broadcast replaces it with root's.
  std::int32_t len = detail::checked_count(value.size(), 1, "mp_bcast");
  bcast_integer(&len, 1, root, comm);
  // On root this changes nothing. Elsewhere the old text is cut or extended to root's length, and
  // its content no longer matters.
  value.resize(len);
  std::vector<std::int32_t> codes;
  try {
    codes.resize(len);
  } catch (const std::bad_alloc&) {
    mp_stop(8015);
  }
  // Going through unsigned char keeps codes in 0 to 255: byte 0xE9 travels as 233 instead of a
  // negative number.
  for (std::int32_t i = 0; i < len; ++i) codes[i] = static_cast<unsigned char>(value[i]);
  // For an empty text the count is 0 and the broadcast returns without an MPI call, on all
  // processes alike since they now share len.
  bcast_codes(codes, root, comm);
  for (std::int32_t i = 0; i < len; ++i) value[i] = static_cast<char>(codes[i] & 0xff);
}

void mp_bcast(std::vector<std::string>& value, int root, MPI_Comm comm) {
  std::vector<std::int32_t> lengths(value.size());
  std::int32_t n = detail::checked_count(value.size(), 1, "mp_bcast");
  // The number of texts has to be agreed first, because it is the count of the next broadcast,
  // that of the lengths.
  bcast_integer(&n, 1, root, comm);
  value.resize(n);
  lengths.resize(n);
  std::size_t total = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    // Local lengths are only placeholders outside root; the broadcast below makes them root's.
    lengths[i] = detail::checked_count(value[i].size(), 1, "mp_bcast");
  }
  bcast_integer(lengths.data(), n, root, comm);
  // The total is summed after that broadcast, so all processes size the code array alike. Lengths
  // 3, 0 and 2 give 5 codes in one message, and the empty text takes no cell.
  for (std::int32_t i = 0; i < n; ++i) total += lengths[i];
  std::vector<std::int32_t> codes;
  try {
    codes.resize(total);
  } catch (const std::bad_alloc&) {
    mp_stop(8017);
  }
  std::size_t k = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    value[i].resize(lengths[i]);
    for (char c : value[i]) codes[k++] = static_cast<unsigned char>(c);
  }
  bcast_codes(codes, root, comm);
  // Unpacking walks the texts in the same order as packing, so no separators are needed: the
  // lengths already set by resize mark the boundaries.
  k = 0;
  for (auto& s : value)
    for (char& c : s) c = static_cast<char>(codes[k++] & 0xff);
}

void mp_sum(const farray<std::complex<double>, 2>& value, farray<std::complex<double>, 2>& result,
            MPI_Comm comm) {
  // Root -1 makes every process a receiver, so result must be large enough on all of them.
  detail::sum_to_flat(reinterpret_cast<const double*>(value.data()), value.size(),
                      reinterpret_cast<double*>(result.data()), result.size(), -1, comm, 8063, 8064,
                      true);
}

void mp_sum(const farray<double, 2>& value, farray<double, 2>& result, int root, MPI_Comm comm) {
  detail::sum_to_flat(value.data(), value.size(), result.data(), result.size(), root, comm, 8063,
                      8064, false);
}

void mp_root_sum(const farray<double, 2>& value, farray<double, 2>& result, int root,
                 MPI_Comm comm) {
  // Differs from the real mp_sum with a root only in its stop codes.
  detail::sum_to_flat(value.data(), value.size(), result.data(), result.size(), root, comm, 8059,
                      8060, false);
}

void mp_root_sum(const farray<std::complex<double>, 2>& value,
                 farray<std::complex<double>, 2>& result, int root, MPI_Comm comm) {
  detail::sum_to_flat(reinterpret_cast<const double*>(value.data()), value.size(),
                      reinterpret_cast<double*>(result.data()), result.size(), root, comm, 8061,
                      8062, true);
}

}  // namespace sorvane::mp
