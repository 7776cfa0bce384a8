// Input file selection for the tools: which file a program reads its input from.
#pragma once

#include <string>

namespace sorvane {

// Connects unit 5 to the file named after the first "-i", "-in", "-inp" or "-input" among the
// process's arguments (an option that is the last argument is not looked at); without one the
// input stays standard input. A file that cannot be opened is reported with
// " *** input file <name> not found ***" and stops the run (exit 1): a tool must not go on
// reading standard input instead.
void input_from_file();

// The file name of a one-file utility: its only argument; with more arguments a report
// "<program>: too many arguments <n>" and input_file unchanged; without any, the prompt
// "Input file > " on unit 6 and a line read from unit 5, until it names an existing file.
void get_file(std::string& input_file);

// True when the trimmed name ends in ".xml" or ".XML" (not a mixed case); the suffix is then
// blanked in filename. Names of at most two characters are never XML.
bool has_xml(std::string& filename);

// The default data directory of a tool: SORVANE_TMPDIR without trailing blanks, or "./" when
// it is unset or blank.
std::string tool_outdir();

}  // namespace sorvane
