// The toolkit's command-line tool `strata`: the dispatcher of its arguments and its commands
// (convert, dump, info, man).
//
// Arguments are texts ended by strata_eos (the form strata_readcmdline gives with eos set);
// a text without the terminator is the whole string, trailing blanks included.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sorvane {

// Source name and revision text of the error records the tool raises.
inline constexpr std::string_view strata_tool_src = "strata_tool";
inline constexpr std::string_view strata_tool_revision = "CVS Revision: 1.18 ";

// Applies the options among `args` from left to right and runs the command named after them
// with the arguments that follow it. Returns the exit status: 0, or 1 after an unrecognized
// option or an unknown command (a failing command ends the run through the error handler).
int strata_tool(std::span<const std::string> args);

// The commands: each takes the arguments after its word; `ierr` receives 0 or the handle of
// the command's error (without it the error goes to strata_error_handler).
// convert [-b|-t|--mode=X] infile outfile: the file copied tag by tag, binary or textual.
void strata_tool_convert(std::span<const std::string> args, int* ierr = nullptr);
// dump file: the file in textual form on the toolkit's output unit.
void strata_tool_dump(std::span<const std::string> args, int* ierr = nullptr);
// info: version, rank limits and kinds, 17 lines on unit 6; every argument is ignored.
void strata_tool_info(std::span<const std::string> args, int* ierr = nullptr);
// man [keyword]: the built-in manual (strata_tool_man.cpp).
void strata_tool_man(std::span<const std::string> args, int* ierr = nullptr);

}  // namespace sorvane
