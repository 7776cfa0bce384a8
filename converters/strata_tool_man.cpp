// The built-in manual of the toolkit tool: fourteen pages about the toolkit and how programs
// use it, chosen by page name or by the name of a routine a page describes.
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "converters/strata_tool.hpp"
#include "platform/file_units.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_str.hpp"

namespace sorvane {

namespace {

// One row of the manual. The table below fills rows by position, so the order of these fields is
// part of its layout: a field put in the middle would shift the values of every row. The views do
// not own their characters. That holds here because the rows are built from string literals, which
// live as long as the program; text assembled at run time would have to be stored elsewhere first.
struct page {
  // The word that selects the page, compared whole and with case. It should not begin with "-",
  // since strata_tool_man takes such an argument as an option, and it should not be "all", which
  // selects every page. It is also the first word of the page's line in the list of pages.
  std::string_view name;
  // Further words that select the same page, here names of routines. They may be empty, as for
  // "intro" or "utilities", and then only the page name leads to the page. In the present table no
  // word belongs to two pages, so one keyword prints at most one page.
  std::vector<std::string_view> keywords;
  std::string_view title;
  // Asks for an empty line between the title and the text. It is kept apart from `text` so that
  // the paragraphs of a page can start directly with their first line.
  bool blank_after_title;
  // One element is one printed line; nothing wraps or joins them later, so line lengths and
  // indentation are fixed in the literals. The comma between two literals matters: without it the
  // compiler joins them into one element and two printed lines run together.
  std::vector<std::string_view> text;  // "" separates paragraphs
};

// Gives access to the one table of pages. The order of the rows is the order of the list and of
// the output for "all". The size is part of the type: a fifteenth row does not compile until both
// 14s are raised, while a missing row would leave a page with an empty name, shown as a blank
// entry in the list.
const std::array<page, 14>& pages() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls cost nothing. The doubled braces are needed because std::array wraps a plain
  // array: the outer pair is for the wrapper, the inner one for the rows, which are braced lists
  // themselves.
  static const std::array<page, 14> table{{
      {"intro",
       {},
       "STRATA: INTRODUCTION",
       true,
       {"Strata is a library for easy access to tagged files, that is files made of tags and",
        "data. Tagged files are either textual, in a format like XML, or binary, in a format",
        "of the library's own.",
        "",
        "Strata is not an XML parser: it reads and writes a limited subset of XML.",
        "",
        "Programs include the headers of the toolkit/ folder; every public name begins with",
        "\"strata_\" so that it does not clash with other names.",
        "",
        "Programs talk to the library through integers, texts and logicals of the default",
        "kinds, which depend on how the library was compiled. The library reads and writes",
        "every intrinsic type, kind and rank it was configured for (see `strata info'),",
        "each routine under one generic name for all of them.",
        "",
        "Later versions of the library stay backward compatible as far as possible, both in",
        "the interface of the routines and in the format of the files.",
        "",
        "The library writes its own version and the version of the file format",
        "(file_version) into each file. A file can be read only when its format version is",
        "older than or equal to the one the reading library supports."}},
      {"error_handling",
       {},
       "STRATA: ERROR HANDLING",
       false,
       {"Every routine that can fail has an optional integer argument ierr (intent out). It is",
        "0 on success; otherwise it is the handle of an error object that holds messages.",
        "",
        "The routine where the error arises writes a message, and every routine up the chain",
        "of calls adds at least the line number in its source file, so that the messages form",
        "a trace. The messages can be extracted at any point; the error is finally handled by",
        "writing them on the right unit and stopping the program.",
        "",
        "Scanning routines have an optional logical argument found, and the data scanners an",
        "optional default. With either of them present the object searched for is optional;",
        "otherwise it is needed.",
        "",
        "Without ierr the library handles errors itself, with a forced stop also when a",
        "needed object is missing. With ierr:",
        "  ierr == 0  no error;",
        "  ierr > 0   an error, most likely due to a damaged file;",
        "  ierr < 0   the item searched for was not found (only in scanning routines, and",
        "             only for needed objects).",
        "found returns true or false.",
        "",
        "After a non-zero ierr the error is to be cleared with strata_error_clear(ierr)",
        "before going on; strata_error_print(ierr, unit) gives a description of it.",
        "",
        "In short: to handle errors yourself, pass ierr and tell missing data from damaged",
        "files by its sign; to let the library handle them, leave ierr out; use found or",
        "default only for objects that are optional."}},
      {"binary_and_textual_files",
       {},
       "STRATA: BINARY AND TEXTUAL FILES",
       false,
       {"Units can be opened on textual or binary files. \"Binary\" is the library's word for",
        "unformatted, since binary files also carry a structure of tags.", "",
        "Once a unit is opened, the library finds out its form by an inquiry and acts",
        "accordingly. The routines check that an opened unit has sequential access and, for",
        "textual units, the blank mode null and the pad mode yes.", "",
        "A textual or a binary unit can be declared raw: no tags are written and everything",
        "is read back in the order it was written. Raw units exist for compatibility only and",
        "are discouraged."}},
      {"optional_arguments",
       {},
       "STRATA: OPTIONAL ARGUMENTS",
       true,
       {"Optional arguments are given by name: they are the fields of an options record,",
        "written with designated initializers in the order the record declares them. Giving",
        "them by position is wrong even where it compiles. For example:",
        "  strata_scan_dat(unit, \"tau\", tau, {.found = &found, .ierr = &ierr});  // right",
        "  strata_scan_dat(unit, \"tau\", tau, {nullptr, 0, &found});             // wrong", "",
        "The only exception is attr when it is the first optional argument: the tag writers",
        "take it as a plain argument after the name.", "",
        "Naming every optional argument is recommended."}},
      {"basic_writing_routines",
       {"strata_write_begin", "strata_write_end", "strata_write_empty", "strata_write_pi",
        "strata_write_comment"},
       "STRATA: BASIC WRITING ROUTINES",
       false,
       {"  strata_write_begin(unit, name [, attr] [, ierr])",
        "  strata_write_empty(unit, name [, attr] [, ierr])",
        "  strata_write_pi(unit, name [, attr] [, ierr])",
        "  strata_write_end(unit, name [, ierr])", "  strata_write_comment(unit, text [, ierr])",
        "    int unit               in", "    std::string_view name  in, the tag name",
        "    std::string_view attr  in, an attribute string",
        "    std::string_view text  in, the text of the comment",
        "    int* ierr              out, see the error_handling page", "",
        "Each routine writes one tag on the unit, its kind given by the routine: a begin tag",
        "with the name and the attributes, an end tag, an empty-element tag, a processing",
        "instruction, or a comment holding the text.", "",
        "attr is an optional attribute string; end tags take none. Attribute strings are built",
        "with strata_write_attr only and never edited by hand."}},
      {"basic_scanning_routines",
       {"strata_scan_begin", "strata_scan_end", "strata_scan_empty", "strata_scan_pi"},
       "STRATA: BASIC SCANNING ROUTINES",
       false,
       {"  strata_scan_begin(unit, name [, attr] [, found] [, ierr])",
        "  strata_scan_empty(unit, name [, attr] [, found] [, ierr])",
        "  strata_scan_pi(unit, name [, attr] [, found] [, ierr])",
        "  strata_scan_end(unit, name [, found] [, ierr])", "    int unit               in",
        "    std::string_view name  in, at most strata_namlenx characters",
        "    std::string* attr      out, room for strata_attlenx characters",
        "    bool* found            out, see the error_handling page",
        "    int* ierr              out, see the error_handling page", "",
        "Each routine searches the unit for a tag of its kind with that name. All but",
        "strata_scan_end return its attribute string, which is decoded with strata_scan_attr",
        "and never edited by hand."}},
      {"writing_attributes",
       {"strata_write_attr"},
       "STRATA: WRITING ATTRIBUTES",
       false,
       {"  strata_write_attr(attr, name, val [, first] [, ierr])",
        "    std::string& attr      in/out, the attribute string",
        "    std::string_view name  in, the attribute name",
        "    val                    in, any type, kind and rank (texts: scalars only)",
        "    bool first             in, start a new string",
        "    int* ierr              out, see the error_handling page", "",
        "The routine appends one attribute name=\"value\" to the attribute string, the value",
        "being the text form of val. first set to true starts a new string: the same as",
        "clearing it before, but faster. For example:",
        "  strata_write_attr(attr, \"nat\", nat, {.first = true});",
        "  strata_write_attr(attr, \"alat\", alat);",
        "  strata_write_attr(attr, \"label\", label);", "",
        "Any of the characters <>&\"' in the value is escaped."}},
      {"scanning_attributes",
       {"strata_scan_attr"},
       "STRATA: SCANNING ATTRIBUTES",
       false,
       {"  strata_scan_attr(attr, name, val [, found] [, default] [, eos] [, ierr])",
        "    std::string_view attr  in, the attribute string",
        "    std::string_view name  in, the attribute name",
        "    val                    out, any type, kind and rank",
        "    bool* found            out, see the error_handling page",
        "    default                in, of the type of val",
        "    bool eos               in, texts only",
        "    int* ierr              out, see the error_handling page", "",
        "The routine reads the attribute of that name from the string into val; when it is",
        "absent and default is given, val takes the default.", "",
        "For a text val with eos present and true, an end-of-string character is placed after",
        "the value and the rest of val is left untouched. This is faster, but discouraged.", "",
        "Attribute values may be delimited by double or by single quotes."}},
      {"writing_data",
       {"strata_write_dat"},
       "STRATA: WRITING DATA",
       false,
       {"  strata_write_dat(unit, name, dat [, fmt] [, columns] [, ierr])",
        "    int unit               in",
        "    std::string_view name  in, the tag name",
        "    dat                    in, any type, kind and rank",
        "    std::string_view fmt   in, a format",
        "    int columns            in, values per line",
        "    int* ierr              out, see the error_handling page",
        "",
        "The routine writes a data element: a begin tag named name with the attributes type,",
        "kind, size, columns, len and fmt, then the values, then the end tag.",
        "  type     the intrinsic type: logical, integer, real, complex or character;",
        "  kind     its kind, stored in binary files only;",
        "  size     the number of elements (the shape is not stored);",
        "  columns  the number of values per line;",
        "  len      the length of the strings;",
        "  fmt      a format string.",
        "",
        "Without fmt a default format with columns values per line is used and no fmt",
        "attribute is written. With fmt the format is used for writing and stored in the file",
        "for reading back; \"*\" means free-format output.",
        "",
        "Without columns one value per line is written and no columns attribute. columns has",
        "no effect on reading. fmt and columns exclude each other.",
        "",
        "A complex value is written as two reals separated by a comma. Any of <, > and & in",
        "the data is escaped."}},
      {"scanning_data",
       {"strata_scan_dat"},
       "STRATA: SCANNING DATA",
       false,
       {"  strata_scan_dat(unit, name, dat [, found] [, default] [, ierr])",
        "    int unit               in", "    std::string_view name  in, the tag name",
        "    dat                    out, any type, kind and rank",
        "    bool* found            out, see the error_handling page",
        "    default                in, of the type and shape of dat",
        "    int* ierr              out, see the error_handling page", "",
        "The routine reads a data element written by strata_write_dat; when it is not found",
        "and default is given, dat takes the default.", "",
        "Attributes missing in the file are taken from dat without any check, so that a data",
        "element written by hand (a bare value between a begin and an end tag) can be read",
        "into a scalar. Without fmt in the file the default format is used.", "",
        "Type and size must match those of dat. Kinds are converted when reading binary files.",
        "String lengths may differ: longer strings are cut to the length of dat, shorter ones",
        "padded with blanks."}},
      {"opening_files",
       {"strata_open_write", "strata_open_read"},
       "STRATA: OPENING FILES",
       true,
       {"  strata_open_write(unit [, file] [, attr] [, binary] [, raw] [, new] [, root] [, ierr])",
        "    int unit               in",
        "    std::string_view file  in, the file name",
        "    std::string_view attr  in, attributes of the root begin tag",
        "    bool binary            in",
        "    bool raw               in",
        "    bool new               in",
        "    std::string_view root  in, the name of the root element",
        "    int* ierr              out, see the error_handling page",
        "",
        "With file, the routine opens the file on the unit with the right options; binary true",
        "makes it binary; new true demands that the file does not exist yet; raw true makes",
        "it a raw file (discouraged). Without file the unit must already be connected. root",
        "names the root element (default \"Root\"); attr gives the attributes of the root",
        "begin tag. The version of the library and the binary form are written as processing",
        "instructions.",
        "",
        "  strata_open_read(unit [, file] [, attr] [, binary] [, raw] [, root] [, ierr])",
        "    int unit               in",
        "    std::string_view file  in, the file name",
        "    std::string* attr      out, attributes of the root begin tag",
        "    bool binary            in",
        "    bool raw               in",
        "    std::string* root      out, at most strata_namlenx characters",
        "    int* ierr              out, see the error_handling page",
        "",
        "The same options, for reading: root returns the name of the root element of the file",
        "and attr its attribute string."}},
      {"closing_files",
       {"strata_close_write", "strata_close_read"},
       "STRATA: CLOSING FILES",
       true,
       {"  strata_close_write(unit [, ierr])", "  strata_close_read(unit [, ierr])",
        "    int unit               in",
        "    int* ierr              out, see the error_handling page", "",
        "The routines close what strata_open_write and strata_open_read opened. A unit that",
        "was connected before the opening stays connected."}},
      {"multiple_files",
       {"strata_link"},
       "STRATA: MULTIPLE FILES",
       true,
       {"When reading, a begin tag whose attribute strata_link is set to a file name makes",
        "that file take the place of the content of the element. A name beginning with \"/\"",
        "is an absolute path; any other name is relative to the file that holds the link.",
        "The mounting is invisible to the caller, who goes on using the same unit;",
        "strata_phys_unit(unit) gives the unit of the mounted file.", "",
        "  strata_link(unit, name, file [, binary] [, raw] [, create] [, ierr])",
        "    int unit               in",
        "    std::string_view name  in, the tag that stands for the link",
        "    std::string_view file  in, the linked file", "    bool binary            in",
        "    bool raw               in", "    bool create            in",
        "    int* ierr              out, see the error_handling page", "",
        "When writing, strata_link switches the unit to another file: name is the tag that",
        "stands for the link, file the new file, binary and raw describe it. With create true",
        "the new file is created and the following writes go to it; otherwise only the link",
        "is written."}},
      {"utilities",
       {},
       "STRATA: OTHER UTILITIES",
       true,
       {"  strata_index(index)",
        "    int index, or a vector of ints  in",
        "",
        "The routine returns the text that names an array element: a point and each index",
        "(\".1.2.3\" for 1, 2, 3). An array of records is written element by element under",
        "names built as a base name followed by strata_index of the index or of the index",
        "pair, the last index running fastest:",
        "  for (int i = 1; i <= n; ++i)",
        "    strata_write_dat(unit, \"atom\" + strata_index(i), tau(i));",
        "  for (int i = 1; i <= n; ++i)",
        "    for (int j = 1; j <= m; ++j)",
        "      strata_write_dat(unit, \"pair\" + strata_index(std::array{i, j}), v(i, j));",
        "",
        "  strata_free_unit(unit [, ierr])",
        "    int& unit              out",
        "    int* ierr              out, see the error_handling page",
        "",
        "The routine returns the number of a free unit.",
        "",
        "The library also offers:",
        "  strata_version      the version text of the library",
        "  strata_eos          the end-of-string character",
        "  strata_taglenx      the maximum length of a tag",
        "  strata_namlenx      the maximum length of a tag or attribute name",
        "  strata_attlenx      the maximum length of an attribute string",
        "  strata_vallenx      the maximum length of an attribute value",
        "  strata_linlenx      the maximum length of a line in textual files",
        "Lines of textual files end with a line feed; the headers of the records of binary",
        "files are 4-byte integers."}},
  }};
  return table;
}

// Prints one page framed by empty lines. With "all" the closing empty line of one page and the
// opening one of the next add up to two between pages. The page "closing_files", for example,
// takes 11 writes: the opening empty line, the title, the empty line after it, 7 lines of text and
// the closing empty line.
void print_page(const page& p) {
  const int ou = strata_output_unit;
  file_units::write_formatted(ou, "");
  file_units::write_formatted(ou, p.title);
  if (p.blank_after_title) file_units::write_formatted(ou, "");
  // The "" elements go through the same call and come out as empty lines, which is how the
  // paragraphs are set apart.
  for (std::string_view l : p.text) file_units::write_formatted(ou, l);
  file_units::write_formatted(ou, "");
}

}  // namespace

// Works in two stages: the loop reads the whole command line, and only then is anything of the
// manual printed, so a bad argument never leaves half an output. Errors are collected in `e` and
// handed over after the loop. Each way out, be it help, error or normal end, passes through one
// call of strata_error_list::deliver, which is what reports the outcome through `ierr`; a new
// early return needs that call too.
void strata_tool_man(std::span<const std::string> args, int* ierr) {
  constexpr std::string_view routine = "strata_tool_man";
  // Zero stands for no error. The test after the loop relies on strata_error_list::open having
  // changed it.
  int e = 0;
  std::string keyword;
  // Kept apart from `keyword` because an empty text is not the same as no keyword: an empty
  // argument still sets this flag, so it leads to the search through the pages and not to the
  // list.
  bool have_keyword = false;
  for (const std::string& arg : args) {
    const std::string_view a = strata_text(arg);
    // The test for an empty text must come first, since a[0] of an empty view is undefined.
    // Anything that begins with "-" ends in this branch, a lone "-" included, and so can never be
    // a keyword.
    if (!a.empty() && a[0] == '-') {
      // Arguments are taken from left to right, so help is given only when no error came before
      // it. "intro --help" prints the usage, as the keyword was merely stored; "intro utilities
      // --help" fails at the second word and "-x --help" at the first.
      if (a == "--help") {
        // The usage goes to the error unit, whereas the list and the pages go to the output unit,
        // so redirected manual text is not mixed with it. The list holds three lines made of five
        // literals: a line break in the source without a comma continues the same printed line.
        for (std::string_view l :
             {"Usage: strata man [keyword]",
              "This command prints on stdout the page of the built-in manual associated with "
              "the keyword.",
              "If the keyword is not given a list of all the available keywords will be "
              "printed."})
          file_units::write_formatted(strata_error_unit, l);
        // Asking for help counts as success, hence the zero. Returning here also skips the
        // arguments that follow.
        strata_error_list::deliver(0, ierr);
        return;
      }
      // The error is opened before the message is added, because the message is attached to the
      // handle in `e`. __LINE__ must stay at the place of the error: moved into a shared helper,
      // it would give the helper's line for every failure.
      strata_error_list::open(e, routine, strata_tool_src, __LINE__, strata_tool_revision);
      strata_error_msg(e, "Unknown option");
      // Ends the reading at the first error, so `e` is opened at most once and the handle of an
      // earlier error is never overwritten.
      break;
    }
    // Reached only by arguments that are not options. Any second one is refused, even a repeated
    // "intro intro", since a single page choice is stored.
    if (have_keyword) {
      strata_error_list::open(e, routine, strata_tool_src, __LINE__, strata_tool_revision);
      strata_error_msg(e, "Two keywords. What do you mean?");
      break;
    }
    // A copy is taken because `a` is only a view, declared inside the loop, while the keyword is
    // needed after the loop has ended.
    keyword = std::string(a);
    have_keyword = true;
  }
  // This must come before the choice between list and pages: after "Unknown option" no keyword may
  // have been stored, and the code below would then print the list as if nothing had been asked.
  if (e) {
    strata_error_list::deliver(e, ierr);
    return;
  }
  // Without a keyword the command lists what can be asked for: the heading and then one line per
  // page, 15 lines in all. "all" is accepted as a keyword too but does not appear in the list, as
  // it is not a row of the table.
  if (!have_keyword) {
    file_units::write_formatted(strata_output_unit, "List of available pages:");
    for (const page& p : pages()) {
      // A line is the page name followed by its keywords, each after one blank, as in "
      // closing_files strata_close_write strata_close_read"; " intro" stands alone. The views are
      // turned into std::string first because joining a std::string or a literal directly with a
      // view by + is not available before C++26.
      std::string line = " " + std::string(p.name);
      for (std::string_view k : p.keywords) line += " " + std::string(k);
      file_units::write_formatted(strata_output_unit, line);
    }
  } else {
    // The loop goes through the whole table without stopping at a match, which is what lets "all"
    // print every page in table order with the same code that finds a single one.
    for (const page& p : pages()) {
      // The comparison is exact: "strata_scan_pi" finds the page "basic_scanning_routines", but a
      // part of a name such as "strata_scan" finds nothing.
      bool match = keyword == "all" || keyword == p.name;
      // Starting from the earlier result keeps a match once found; a plain assignment would let
      // the last keyword decide alone. The single flag also makes sure that a page is printed
      // once, however many of its words agree.
      for (std::string_view k : p.keywords) match = match || keyword == k;
      if (match) print_page(p);
    }
  }
  // Zero is delivered also when no page matched. Such a keyword prints nothing, so a caller cannot
  // tell from `ierr` whether a page was found.
  strata_error_list::deliver(0, ierr);
}

}  // namespace sorvane
