// Scratch files: the names every program composes its per-process work files from, the opens
// of sequential and direct-access files, and the transfer of one direct-access record.
//
// A file name is the directory (tmp_dir, or the one given) followed directly by prefix, ".",
// the extension and the processor suffix. Direct-access files carry the suffix on every
// process ("1" on the first of an image); sequential files on every process but the first of
// each image, so a run of one process names them without suffix. Names are never cut: one
// longer than 256 characters is a fatal error (a cut could drop the suffix and let two
// processes share a file), and so is a prefix or extension that would leave the directory.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_units.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::io_files {

inline constexpr std::size_t name_length = 256;

inline std::string prefix = fixed_text("os", name_length);   // the run's prefix
inline std::string tmp_dir = fixed_text("./", name_length);  // scratch directory, ending in "/"
// The processor number (rank within the image + 1), set at start-up; "000000" before.
inline std::string proc_suffix = "000000";
// Toolkit unit of "data-file.xml" and "print_counter.xml" in the data-directory operations.
inline int data_file_unit = 40;
// Format version in the HEADER of the data file the ground-state reader opened last; blank
// until one has been read.
inline std::string data_file_format_version = fixed_text("", name_length);

// Opens this process's sequential file dir + prefix.extension[suffix] on unit (at least 1, not
// connected), with form "formatted" or "unformatted", created when absent and positioned at its
// start. exists: the file was there before. dir replaces tmp_dir when given.
void seqopn(int unit, std::string_view extension, std::string_view form, bool& exists,
            std::optional<std::string_view> dir = std::nullopt);

// Opens this process's direct-access, unformatted file dir + prefix.extension suffix with
// records of recl 8-byte words. recl -1 only sets exists and connects nothing.
void diropn(int unit, std::string_view extension, int recl, bool& exists,
            std::optional<std::string_view> dir = std::nullopt);

// Moves nword 8-byte words between buffer and record nrec (from 1) of the direct-access file on
// unit: io < 0 reads, io > 0 writes, io 0 moves nothing (a notice). Timed under "davcio".
void davcio(std::span<std::byte> buffer, int nword, int unit, int nrec, int io);
// The same for any contiguous buffer: farray, fview, std::vector, std::span or a scalar.
template <class B>
void davcio(B&& buffer, int nword, int unit, int nrec, int io) {
  davcio(file_units::detail::writable_bytes_of(buffer), nword, unit, nrec, io);
}

// 0 when a probe file could be created in path (which must end in "/" to probe inside it),
// the open's nonzero status otherwise. The probe path + "test" [+ process_id] is created
// exclusively, so no existing file is touched (a taken name moves on to the next free one), and
// removed again.
int check_writable(std::string_view path, std::optional<int> process_id = std::nullopt);

// On the image's I/O process: removes filename when it exists; with warn, says so on the
// output unit. Other processes return at once.
void delete_if_present(std::string_view filename, bool warn = false);

}  // namespace sorvane::io_files
