/*
 * Walks the argument list once, applying value options as it meets them and handing over to a
 * command at the first word that does not start with a dash. Informational options print their
 * text and finish the run at once, so a command after them is not reached. The value options
 * change toolkit settings through strata_set and therefore have to stand before the command they
 * should affect. Commands report failure through an error handle, to which the dispatcher adds its
 * own record and message before passing it to the error handler.
 */
#include "converters/strata_tool.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/file_units.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_misc.hpp"
#include "toolkit/strata_str.hpp"

namespace sorvane {

namespace {

void write_lines(int unit, std::initializer_list<std::string_view> lines) {
  for (std::string_view l : lines) file_units::write_formatted(unit, l);
}

void usage() {
  write_lines(
      strata_error_unit,
      {"Usage: strata [strata-options] command [command-options-and-arguments]",
       "  where strata-options are ...", "    (specify --help-options for a list of options)",
       "  where command is convert, dump, etc.",
       "    (specify --help-commands for a list of commands)",
       "  where command-options-and-arguments depend on the specific command",
       "    (specify a command followed by --help for command-specific help)",
       "  Specify --help to receive this message"});
}

void options_list() {
  write_lines(strata_error_unit,
              {"STRATA options are:",
               "  --strata-exe EXE     set the full path of strata executable (first option)",
               "  --copyright        print copyright informations",
               "  --version          print version informations",
               "  --help             print a short, generic help",
               "  --help-options     print a list of options (this list)",
               "  --help-commands    print a list of commands",
               "  --set-linlen=N     to set the length of an output line",
               "  --set-indent=N     to set the number of spaces for an indent level",
               "  --set-maxindent=N  to set the maximum number of spaces when indenting"});
}

void commands_list() {
  write_lines(
      strata_error_unit,
      {"STRATA commands are:", "  convert    to convert a file", "  dump       to dump a file",
       "  info       to obtain informations about how strata was compiled",
       "  man        to print manual pages"});
}

void copyright() {
  write_lines(
      strata_error_unit,
      {"Strata, the structured I/O toolkit of the Sorvane suite.",
       "Copyright (C) the Sorvane developers.",
       "This program is part of Sorvane and is distributed under the terms of its licence."});
}

// The dispatcher's own record on the handle (opened, or added to a command's record).
void raise(int& e, int line) {
  // The line is passed in by the caller because __LINE__ written here would give this place for
  // every error.
  strata_error_list::open(e, "strata_tool", strata_tool_src, line, strata_tool_revision);
}

enum class setting { linlen, indent, maxindent };

// A value option: the decimal text after its '=' becomes the setting; a text that is not an
// integer, or a value the toolkit refuses, ends the run through the error report.
void set_value(std::string_view text, setting which) {
  // Parsing reports through ok rather than through the value, so a typed 0 is distinct from text
  // that is no number.
  std::int32_t value = 0;
  bool ok = false;
  strata_atoi(value, text, &ok);
  int e = 0;
  if (!ok) {
    raise(e, __LINE__);
    strata_error_handler(e);
  }
  // Each case names a single setting in the call, and a refusal comes back in e instead of being
  // handled inside the toolkit.
  switch (which) {
    case setting::linlen:
      strata_set({.linlen = value, .ierr = &e});
      break;
    case setting::indent:
      strata_set({.indent = value, .ierr = &e});
      break;
    case setting::maxindent:
      strata_set({.maxindent = value, .ierr = &e});
      break;
  }
  // Here e already holds the toolkit's record, and raise adds the dispatcher's to it; in the parse
  // failure above it starts from 0 and opens a new one.
  if (e) {
    raise(e, __LINE__);
    strata_error_handler(e);
  }
}

}  // namespace

int strata_tool(std::span<const std::string> args) {
  if (args.empty()) {
    usage();
    return 0;
  }
  // Each pass either consumes a value option and continues, or returns; the loop therefore never
  // goes past the command word.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = strata_text(args[i]);
    // An empty argument is not an option; it falls through to the command comparison and is
    // reported as an unknown command.
    if (!a.empty() && a[0] == '-') {
      if (a == "--help" || a == "-H") {
        usage();
        return 0;
      }
      if (a == "--version") {
        file_units::write_formatted(6, "Strata (STRATA) version: " + std::string(strata_version));
        return 0;
      }
      // Accepted silently: it ends the run with no output, and the help texts do not list it.
      if (a == "--do-nothing") return 0;
      if (a == "--copyright") {
        copyright();
        return 0;
      }
      if (a == "--help-options") {
        options_list();
        return 0;
      }
      if (a == "--help-commands") {
        commands_list();
        return 0;
      }
      // The prefix includes the equals sign and is 13 characters long, so "--set-linlen=80" passes
      // on "80". With nothing after the sign, substr gives an empty view rather than throwing.
      if (a.starts_with("--set-linlen=")) {
        set_value(a.substr(13), setting::linlen);
        continue;
      }
      if (a.starts_with("--set-indent=")) {
        set_value(a.substr(13), setting::indent);
        continue;
      }
      // This prefix is three characters longer than the other two, hence 16.
      if (a.starts_with("--set-maxindent=")) {
        set_value(a.substr(16), setting::maxindent);
        continue;
      }
      file_units::write_formatted(strata_error_unit,
                                  "unrecognized option `" + std::string(a) + "'");
      usage();
      return 0;
    }

    // Everything after the command word belongs to the command, options included: "dump --help"
    // shows the help of dump. When the word is last, i + 1 equals the size and the span is empty.
    const std::span<const std::string> rest = args.subspan(i + 1);
    int e = 0;
    // The view only ever points at string literals, so it stays valid until the report below.
    std::string_view failure;
    if (a == "convert") {
      // Passing &e brings the error back here; without a handle the command would send it to the
      // handler itself, and the message chosen here would be lost.
      strata_tool_convert(rest, &e);
      failure = "Error converting file";
    } else if (a == "dump") {
      strata_tool_dump(rest, &e);
      failure = "Error dumping file";
    } else if (a == "info") {
      strata_tool_info(rest, &e);
      failure = "Error";
    } else if (a == "man") {
      strata_tool_man(rest, &e);
      failure = "Error";
    } else {
      file_units::write_formatted(strata_error_unit, "Unknown command: `" + std::string(a) + "'");
      file_units::write_formatted(strata_error_unit, "");
      commands_list();
      return 0;
    }
    if (e) {
      raise(e, __LINE__);
      strata_error_msg(e, failure);
      strata_error_handler(e);
    }
    return 0;
  }
  // Only value options.
  return 0;
}

}  // namespace sorvane
