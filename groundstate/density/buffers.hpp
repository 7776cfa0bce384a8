// Work buffers: numbered records of a fixed number of complex words under a unit number and a
// file extension, kept in a direct-access file (I/O level > 0) or in the in-memory store buiol
// (I/O level <= 0). Each process has its own buffers and files; nothing here communicates.
//
// Reads are checked: a record that was never written (in memory, in the file during this
// buffer's life, or in the file as it stood when it was connected) and a record length other
// than the unit's are fatal errors at every I/O level.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::buffers {

inline long open_buffer_count = 0;  // units opened by open_buffer and not yet closed

// Opens unit with records of nword complex words at io_level; returns whether the file existed
// (file buffer) or the unit was already held (in-memory buffer). file_existed, when given, gets
// whether a file of the buffer's name exists. directory replaces the wavefunction directory.
bool open_buffer(int unit, std::string_view extension, long nword, int io_level,
                 bool* file_existed = nullptr,
                 std::optional<std::string_view> directory = std::nullopt);

// Stores nword complex values of vect as record nrec of unit.
void save_buffer(std::span<const std::complex<double>> vect, long nword, int unit, int nrec);
// Fills vect(1..nword) with record nrec of unit (from memory, or from the file).
void get_buffer(std::span<std::complex<double>> vect, long nword, int unit, int nrec);

// status "keep"/"KEEP": an in-memory buffer first writes every record it holds to its file;
// "delete"/"DELETE": a connected file is removed.
void close_buffer(int unit, std::string_view status);

}  // namespace sorvane::buffers

namespace sorvane::buiol {

// One record number of a buffer: null while the record was never written.
struct data_in_the_list {
  std::unique_ptr<std::complex<double>[]> data;
};

// One buffer held in memory.
struct index_of_list {
  std::vector<data_in_the_list> index;  // entry i - 1 is record i
  std::int32_t nrec = 0;                // entries of index
  std::int32_t unit = -1;
  std::int32_t recl = -1;  // record length, complex words
  std::string extension = std::string(256, ' ');
  std::string save_dir = std::string(256, ' ');
  std::unique_ptr<index_of_list> next;
};

inline bool is_init = false;
inline std::unique_ptr<index_of_list> list_head;  // sentinel (unit -1), buffers follow it

void init_buiol();
void stop_buiol();
void report_buiol();

// 0 node created; 1 negative recl; -1 unit already held.
int buiol_open_unit(int unit, long recl, std::string_view extension, std::string_view save_dir);
// 0 removed; negative when the unit is not held.
int buiol_close_unit(int unit);
// The unit's recl, or -1 when not held.
int buiol_check_unit(int unit);
// 0 copied; 1 unit not held or nword != recl; -1 record beyond nrec or never written.
int buiol_read_record(int unit, long nword, int nrec, std::span<std::complex<double>> vect);
// 0 stored; 1 unit not held; 2 nword != recl.
int buiol_write_record(int unit, long nword, int nrec, std::span<const std::complex<double>> vect);
// The unit's directory and extension (256 characters), or 256 blanks when not held.
std::string buiol_get_dir(int unit);
std::string buiol_get_ext(int unit);
void buiol_report_unit(int unit);
void buiol_report_buffer(const index_of_list& node, long* total = nullptr);

index_of_list* find_unit(int unit);
// Frees the records and index of node (the node itself goes with its owner).
void dealloc_buffer(index_of_list& node);

}  // namespace sorvane::buiol
