// The checks the readers of the GW family make before they trust what a file or an input says:
// a count read from a file against the bytes the file holds, a count from an input against the
// memory the run can use, and reals read from a file finite. A count is checked before anything
// is sized by it, so a damaged or foreign file stops with its name and the field instead of an
// allocation failure.
#pragma once

#include <complex>
#include <initializer_list>
#include <span>
#include <string>

namespace sorvane::checked_reads {

// Bytes of the file path, -1 when they cannot be told.
long long file_bytes(const std::string& path);

// The memory this process may use, bytes: the address-space limit and the available physical
// memory, whichever is smaller.
long long memory_available();

// The product of the counts times item_bytes; -1 when a count is negative or the product
// exceeds 2^62 (more than any file or memory holds).
long long bytes_of(std::initializer_list<long long> counts, long long item_bytes);

// Empty when bytes (from bytes_of, for the count named field) fit in the file path; otherwise
// the reason, naming the file, the field and both sizes.
std::string beyond_file(const std::string& path, const std::string& field, long long count,
                        long long bytes);
// The fatal form of beyond_file, a stop of routine (code 1) on the calling process.
void check_in_file(const char* routine, const std::string& path, const std::string& field,
                   long long count, long long bytes);

// An input count field whose arrays take bytes (from bytes_of) on each process: a stop of
// routine naming the variable when they exceed the memory available. Local: every process
// makes the same check on the same values.
void check_in_memory(const char* routine, const std::string& field, long long count,
                     long long bytes);
// The reason of check_in_memory, or empty.
std::string beyond_memory(const std::string& field, long long count, long long bytes);

// The first entry of v that is not finite (NaN or infinite), or -1.
long first_non_finite(std::span<const double> v);
long first_non_finite(std::span<const std::complex<double>> v);
inline bool finite(double x) { return first_non_finite(std::span<const double>(&x, 1)) < 0; }

// "\"path\": field is not a finite number (text)" for the reports of the readers.
std::string not_finite(const std::string& path, const std::string& field, const std::string& text);

}  // namespace sorvane::checked_reads
