// Opening and closing the run input: a named file or a private copy of standard input, read as
// text or, when it is an XML document, through the structured I/O toolkit.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::open_close_input_file {

inline constexpr int input_unit = 9;  // the run input is read on this unit
inline constexpr std::size_t name_length = 256;
inline constexpr std::string_view sentinel = "MAGICALME";  // ends a copy of standard input

// The file actually opened, blank-padded to 256 (a longer name is kept whole); the copy of
// standard input is a fresh "input_tmp_XXXXXX.in" in the working directory.
inline std::string input_file_name(name_length, ' ');
inline bool input_is_xml = false;
inline bool input_is_stdin_copy = false;  // close_input_file then removes that copy

// On the I/O process: opens input_file (blank: a copy of standard input) on input_unit. With
// is_xml it also tells XML from text and opens an XML input through the toolkit, its root
// attributes (65278 characters) going to attr. 0 success; 1 is_xml without attr; 2 a file that
// cannot be opened.
int open_input_file(std::string_view input_file, bool* is_xml = nullptr,
                    std::string* attr = nullptr);
// -1 when input_unit is not open; else the status of the close. A copy of standard input read
// as text is removed.
int close_input_file();
// True when the first non-blank line of the formatted unit, blanks removed and in capitals,
// begins with "<?XML" or "<XML" and ends with ">".
bool test_input_xml(int unit);

}  // namespace sorvane::open_close_input_file
