// Chunked collective base: every typed broadcast and reduction ends here. Each operation first
// synchronizes the communicator, and no MPI call carries more than chunk_elements elements.
// A root >= 0 is the receiving rank of a reduction; a negative root means every process.
// Logicals travel as 4-byte integers (0 or 1).
#pragma once

#include <mpi.h>

#include <cstdint>

namespace sorvane {

inline constexpr int chunk_elements = 100000;

void mp_synchronize(MPI_Comm comm);

void bcast_real(double* array, int count, int root, MPI_Comm comm);
void bcast_integer(std::int32_t* array, int count, int root, MPI_Comm comm);
void bcast_logical(std::int32_t* array, int count, int root, MPI_Comm comm);

void reduce_base_real(int count, double* array, MPI_Comm comm, int root);
void reduce_base_integer(int count, std::int32_t* array, MPI_Comm comm, int root);
void reduce_base_real_to(int count, const double* input, double* output, MPI_Comm comm, int root);
void reduce_base_integer_to(int count, const std::int32_t* input, std::int32_t* output,
                            MPI_Comm comm, int root);
void parallel_min_real(int count, double* array, MPI_Comm comm, int root);
void parallel_min_integer(int count, std::int32_t* array, MPI_Comm comm, int root);
void parallel_max_real(int count, double* array, MPI_Comm comm, int root);
void parallel_max_integer(int count, std::int32_t* array, MPI_Comm comm, int root);

}  // namespace sorvane
