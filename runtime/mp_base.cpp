/*
 * Carries out broadcasts and reductions in blocks of at most chunk_elements, so one template
 * serves each kind of operation for both element types. The public functions only choose the MPI
 * operation, the routine name for messages, and whether the result replaces the input. A call with
 * work to do checks the root, synchronizes, and then issues its blocks in ascending order. All
 * processes must therefore pass the same count and root, or their sequences of MPI calls no longer
 * match.
 */
#include "runtime/mp_base.hpp"

#include <algorithm>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// One static buffer per element type, exactly one block long. In-place reductions share them, so
// two of the same type must not run at once in different threads.
double real_reduce_buffer[chunk_elements];
std::int32_t integer_reduce_buffer[chunk_elements];

// Has no general definition: an element type without a specialization fails at link time instead
// of being sent with a wrong MPI type.
template <class T>
MPI_Datatype mpi_type();
template <>
MPI_Datatype mpi_type<double>() {
  return MPI_DOUBLE;
}
template <>
MPI_Datatype mpi_type<std::int32_t>() {
  return MPI_INT32_T;
}

template <class T>
T* work_buffer();
template <>
double* work_buffer<double>() {
  return real_reduce_buffer;
}
template <>
std::int32_t* work_buffer<std::int32_t>() {
  return integer_reduce_buffer;
}

// A root that names no process would make MPI write where no one expects.
void check_root(const char* routine, int root, MPI_Comm comm, bool negative_ok) {
  int size = 0;
  // The code given to errore is positive in both cases: a negative root is replaced by 1, and a
  // root that is too large is at least 1 because size is.
  MPI_Comm_size(comm, &size);
  if (root >= size || (root < 0 && !negative_ok))
    errore(routine, " root out of range ", root < 0 ? 1 : root);
}

template <class T>
void bcast_chunked(const char* routine, T* array, int count, int root, MPI_Comm comm) {
  // Nothing to send means no barrier either, so a zero count has to be zero on all processes.
  if (count <= 0) return;
  check_root(routine, root, comm, false);
  mp_synchronize(comm);
  MPI_Datatype type = mpi_type<T>();
  if (count <= chunk_elements) {
    // errore receives MPI's return value on success too; MPI_SUCCESS is 0 and lets the run
    // continue.
    errore(routine, " error in mpi_bcast 1 ", MPI_Bcast(array, count, type, root, comm));
    return;
  }
  // A count of 250000 gives two full blocks and a rest of 50000; 200000 gives two blocks and no
  // third call.
  int nblocks = count / chunk_elements;
  for (int k = 0; k < nblocks; ++k)
    errore(
        routine, " error in mpi_bcast 2 ",
        MPI_Bcast(array + static_cast<long>(k) * chunk_elements, chunk_elements, type, root, comm));
  if (int r = count % chunk_elements; r != 0)
    errore(routine, " error in mpi_bcast 3 ",
           MPI_Bcast(array + static_cast<long>(nblocks) * chunk_elements, r, type, root, comm));
}

// In place (output == nullptr: through the work buffer) or into a separate output.
template <class T>
void reduce_chunked(const char* routine, MPI_Op op, int count, const T* input, T* output,
                    bool in_place, MPI_Comm comm, int root) {
  // In-place callers pass the same array as input and output and set in_place; the flag, not the
  // pointers, selects the path through the buffer.
  int size = 0, rank = 0;
  errore(routine, "error in mpi_comm_size", MPI_Comm_size(comm, &size));
  errore(routine, "error in mpi_comm_rank", MPI_Comm_rank(comm, &rank));
  if (count <= 0) return;
  // The reduction over one process is its own input, so only a separate output needs a copy. This
  // path skips the root check and the barrier.
  if (size <= 1) {
    if (!in_place) std::copy(input, input + count, output);
    return;
  }
  check_root(routine, root, comm, true);
  mp_synchronize(comm);
  MPI_Datatype type = mpi_type<T>();
  T* buffer = work_buffer<T>();
  auto block = [&](long start, int n, const char* msg_all, const char* msg_root) {
    const T* in = input + start;
    // MPI forbids overlapping send and receive buffers, so an in-place block is received in the
    // work buffer and copied back afterwards.
    T* out = in_place ? buffer : output + start;
    if (root < 0) {
      errore(routine, msg_all, MPI_Allreduce(in, out, n, type, op, comm));
    } else {
      errore(routine, msg_root, MPI_Reduce(in, out, n, type, op, root, comm));
    }
    // Only receivers hold a defined result. Other processes keep their own input in the array, and
    // the buffer is left uncopied. Blocks do not overlap, so writing one back cannot disturb input
    // still to be reduced.
    if (in_place && (root < 0 || rank == root)) std::copy(buffer, buffer + n, output + start);
  };
  int nblocks = count / chunk_elements;
  for (int b = 0; b < nblocks; ++b)
    block(static_cast<long>(b) * chunk_elements, chunk_elements, "error in mpi_allreduce 1",
          "error in mpi_reduce 1");
  // The rest is below one block, so it also fits the work buffer.
  if (int r = count - nblocks * chunk_elements; r > 0)
    block(static_cast<long>(nblocks) * chunk_elements, r, "error in mpi_allreduce 2",
          "error in mpi_reduce 2");
}

}  // namespace

void mp_synchronize(MPI_Comm comm) {
  errore("mp_synchronize ", " error in mpi_barrier ", MPI_Barrier(comm));
}

void bcast_real(double* array, int count, int root, MPI_Comm comm) {
  bcast_chunked(" bcast_real ", array, count, root, comm);
}
void bcast_integer(std::int32_t* array, int count, int root, MPI_Comm comm) {
  bcast_chunked(" bcast_integer ", array, count, root, comm);
}
void bcast_logical(std::int32_t* array, int count, int root, MPI_Comm comm) {
  bcast_chunked(" bcast_logical ", array, count, root, comm);
}

void reduce_base_real(int count, double* array, MPI_Comm comm, int root) {
  reduce_chunked("reduce_base_real", MPI_SUM, count, array, array, true, comm, root);
}
void reduce_base_integer(int count, std::int32_t* array, MPI_Comm comm, int root) {
  reduce_chunked("reduce_base_integer", MPI_SUM, count, array, array, true, comm, root);
}
// input is left unchanged; output is meaningful only on root, or on every process when root is
// negative.
void reduce_base_real_to(int count, const double* input, double* output, MPI_Comm comm, int root) {
  reduce_chunked("reduce_base_real_to", MPI_SUM, count, input, output, false, comm, root);
}
void reduce_base_integer_to(int count, const std::int32_t* input, std::int32_t* output,
                            MPI_Comm comm, int root) {
  reduce_chunked("reduce_base_integer_to", MPI_SUM, count, input, output, false, comm, root);
}
void parallel_min_real(int count, double* array, MPI_Comm comm, int root) {
  reduce_chunked("parallel_min_real", MPI_MIN, count, array, array, true, comm, root);
}
void parallel_min_integer(int count, std::int32_t* array, MPI_Comm comm, int root) {
  reduce_chunked("parallel_min_integer", MPI_MIN, count, array, array, true, comm, root);
}
void parallel_max_real(int count, double* array, MPI_Comm comm, int root) {
  reduce_chunked("parallel_max_real", MPI_MAX, count, array, array, true, comm, root);
}
void parallel_max_integer(int count, std::int32_t* array, MPI_Comm comm, int root) {
  reduce_chunked("parallel_max_integer", MPI_MAX, count, array, array, true, comm, root);
}

}  // namespace sorvane
