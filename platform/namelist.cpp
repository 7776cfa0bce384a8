// Namelist reading and writing on top of the list-directed value reader.
#include "platform/namelist.hpp"

#include <charconv>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"

namespace sorvane::namelist {

namespace {

using io::io_kind;
using listio::detail::source;

// '%' joins a derived-type variable and its component ("drho_star%open").
bool is_name_char(char c) { return is_letter(c) || isnumeric(c) || c == '_' || c == '%'; }

using io::element_size;

// A scalar has rank 0 and counts as one element. A zero or negative extent makes the whole count
// 0.
std::size_t element_count(const located& l) {
  std::size_t n = 1;
  for (int d = 0; d < l.rank; ++d) n *= static_cast<std::size_t>(l.ext[d] > 0 ? l.ext[d] : 0);
  return n;
}

// Blanks, '!' comments and record ends up to the next character of input.
int skip_space(source& s) {
  // Here '!' always starts a comment, so this is for use between the parts of a group and not
  // inside values. After a return of 0, s.rec[s.pos] is a valid character.
  if (!s.current)
    if (const int ios = listio::detail::next_record(s)) return ios;
  for (;;) {
    while (s.pos < s.rec.size() && is_white(s.rec[s.pos])) ++s.pos;
    if (s.pos < s.rec.size() && s.rec[s.pos] == '!') s.pos = s.rec.size();
    if (s.pos < s.rec.size()) return 0;
    if (const int ios = listio::detail::next_record(s)) return ios;
  }
}

// May return an empty view. It points into the current record, so the callers copy it through
// lower_case before they read on.
std::string_view take_name(source& s) {
  const std::size_t b = s.pos;
  while (s.pos < s.rec.size() && is_name_char(s.rec[s.pos])) ++s.pos;
  return s.rec.substr(b, s.pos - b);
}

void skip_blanks(source& s) {
  while (s.pos < s.rec.size() && is_white(s.rec[s.pos])) ++s.pos;
}

// On failure neither `v` nor the position changes. The subscript code relies on this: it presets
// the bounds and lets a missing number keep them.
bool take_integer(source& s, long& v) {
  std::size_t i = s.pos;
  bool neg = false;
  // The sign is taken by hand because from_chars does not accept a '+'.
  if (i < s.rec.size() && (s.rec[i] == '+' || s.rec[i] == '-')) neg = s.rec[i++] == '-';
  const char* b = s.rec.data() + i;
  const auto r = std::from_chars(b, s.rec.data() + s.rec.size(), v);
  if (r.ec != std::errc() || r.ptr == b) return false;
  if (neg) v = -v;
  s.pos = static_cast<std::size_t>(r.ptr - s.rec.data());
  return true;
}

// Reads one group: run() finds the start, then takes assignments until the group is closed. The
// steps return false once fail() has filled in the result, so a caller only has to pass the false
// on.
struct reader {
  source s;
  // Held by reference, so the group has to outlive the reader.
  const group& g;
  result r;

  // Always returns false, so that an error exit is a single return statement. It tells its three
  // cases apart by the state of the source: a current record, a last record still visible in
  // `rec`, or a null view because no record was ever read.
  bool fail(int iostat, const std::string& what) {
    r.iostat = iostat;
    r.message = "namelist &" + g.name + ": " + what;
    if (s.current)
      r.message += " in line \"" + std::string(s.rec) + "\"";
    else if (s.rec.data() != nullptr)  // at the end of the input: the last line read
      r.message += "; the input ends after line \"" + std::string(s.rec) + "\"";
    else
      r.message += "; the input is empty";
    return false;
  }

  // Up to and past `&name`; false when the group is not next.
  bool find_start() {
    if (const int ios = skip_space(s)) {
      // `absent` separates a group that is not there from one that is there but faulty, where it
      // is not set.
      r.absent = true;
      r.iostat = ios;
      r.message = "namelist &" + g.name + ": not found before the end of the input";
      return false;
    }
    const char c = s.rec[s.pos];
    if (c == '&' || c == '$') {
      const std::size_t at = s.pos;
      ++s.pos;
      const std::string name = lower_case(take_name(s));
      // The name must be followed by a blank, '/', '!' or the end of the record. As take_name
      // takes the longest name, "&grid2" does not match a group called grid.
      if (name == g.name && (s.pos == s.rec.size() || is_white(s.rec[s.pos]) ||
                             s.rec[s.pos] == '/' || s.rec[s.pos] == '!'))
        return true;
      // Back to the '&' or '$'. read() hands this position to the unit, so another group can still
      // be read from here, and `found` tells which one it is.
      s.pos = at;
      r.absent = true;
      r.found = name;
      return fail(file_units::err_namelist,
                  "found " + std::string(1, c) + name + " where &" + g.name + " was expected");
    }
    r.absent = true;
    return fail(file_units::err_namelist, "expected &" + g.name);
  }

  // The elements an assignment starts at: the whole variable, the rest of it from one
  // element, or a section (one item per contiguous run along the first index).
  bool target(const variable& v, std::vector<io::in_item>& items) {
    const located l = v.locate();
    const std::size_t esize = element_size(v.kind);
    char* base = static_cast<char*>(l.data);
    const std::size_t total = element_count(l);
    items.clear();
    skip_blanks(s);
    // Only blanks are skipped before this test, so a '(' must stand on the same line as the name.
    if (s.pos == s.rec.size() || s.rec[s.pos] != '(') {
      items.push_back({v.kind, total, base});
      return true;
    }
    if (l.rank == 0) return fail(file_units::err_namelist, "'" + v.name + "' is not an array");
    ++s.pos;
    // Room for seven dimensions; a variable's rank must not be larger.
    std::array<long, 7> first{}, last{};
    bool section = false;
    int n = 0;
    for (;;) {
      // Tested before the bounds are looked up, so a subscript too many does not read past the
      // variable's rank.
      if (n == l.rank)
        return fail(file_units::err_namelist,
                    "'" + v.name + "' has " + std::to_string(l.rank) + " dimension(s)");
      const long lo = l.lo[n], hi = l.lo[n] + l.ext[n] - 1;
      skip_blanks(s);
      // The full range is the default for a bound left out: with bounds 1:5, "(:3)" gives 1 to 3,
      // "(2:)" gives 2 to 5 and "(:)" gives 1 to 5.
      long a = lo, b = hi;
      const bool has_a = take_integer(s, a);
      skip_blanks(s);
      if (s.pos < s.rec.size() && s.rec[s.pos] == ':') {
        section = true;
        ++s.pos;
        skip_blanks(s);
        // The result is ignored on purpose: without a number `b` keeps the upper bound. If
        // something else stands here, the test for ',' or ')' below reports it.
        take_integer(s, b);
        skip_blanks(s);
      } else if (!has_a) {
        return fail(file_units::err_namelist, "bad subscript of '" + v.name + "'");
      } else {
        b = a;
      }
      // Both ends are checked here because the offsets below are computed without any further
      // check. A dimension of extent 0 has hi below lo and so refuses any subscript.
      for (const long i : {a, b})
        if (i < lo || i > hi)
          return fail(file_units::err_namelist, "index " + std::to_string(i) + " of '" + v.name +
                                                    "' outside " + std::to_string(lo) + ":" +
                                                    std::to_string(hi));
      if (b < a) return fail(file_units::err_namelist, "empty section of '" + v.name + "'");
      first[n] = a;
      last[n] = b;
      ++n;
      if (s.pos < s.rec.size() && s.rec[s.pos] == ',') {
        ++s.pos;
        continue;
      }
      if (s.pos < s.rec.size() && s.rec[s.pos] == ')') {
        ++s.pos;
        break;
      }
      return fail(file_units::err_namelist, "bad subscript of '" + v.name + "'");
    }
    // Too few subscripts are refused as well; x(2) does not stand for an element of a
    // two-dimensional x.
    if (n != l.rank)
      return fail(file_units::err_namelist,
                  "'" + v.name + "' has " + std::to_string(l.rank) + " dimension(s)");
    std::array<long, 7> stride{};
    long st = 1;
    for (int d = 0; d < l.rank; ++d) {
      // The first index runs fastest, as in Fortran. With extents 3 and 4 the strides are 1 and 3,
      // and with lower bounds of 1 element (2,3) lies at 1 * 1 + 2 * 3 = 7.
      stride[d] = st;
      st *= l.ext[d];
    }
    auto offset = [&](const std::array<long, 7>& idx) {
      long k = 0;
      for (int d = 0; d < l.rank; ++d) k += (idx[d] - l.lo[d]) * stride[d];
      return static_cast<std::size_t>(k);
    };
    if (!section) {
      const std::size_t k = offset(first);
      // From one element, the values may run on to the end of the array: starting at offset 7 of
      // 12 leaves room for 5. Fewer values are accepted, since the next name ends them.
      items.push_back({v.kind, total - k, base + k * esize});
      return true;
    }
    // Only the first dimension is contiguous in memory, so each run covers it and the loop steps
    // through the others. In a 3 by 4 array with lower bounds of 1, (1:2,2:3) gives two runs of 2
    // elements, at offsets 3 and 6.
    const auto run = static_cast<std::size_t>(last[0] - first[0] + 1);
    std::array<long, 7> idx = first;
    for (;;) {
      items.push_back({v.kind, run, base + offset(idx) * esize});
      // Counts like an odometer from the second index on: an index at its end goes back to its
      // start and the next one is stepped. When all are at their end the section is complete; a
      // one-dimensional section stops after its single run.
      int d = 1;
      while (d < l.rank && idx[d] == last[d]) idx[d] = first[d], ++d;
      if (d >= l.rank) break;
      ++idx[d];
    }
    return true;
  }

  // `name[(subscripts)] = values`; true at the end of the group.
  bool assignment(bool& done) {
    if (const int ios = skip_space(s)) {
      (void)ios;
      return fail(file_units::err_namelist, "missing '/' at the end of the group");
    }
    const char c = s.rec[s.pos];
    if (c == '/') {
      ++s.pos;
      done = true;
      return true;
    }
    if (c == '&' || c == '$') {
      const std::size_t at = s.pos;
      ++s.pos;
      // "&end" and "$end" close a group as '/' does, in any case. Any other name means that the
      // next group has begun, so the position goes back to its start before the error is reported.
      if (lower_case(take_name(s)) == "end") {
        done = true;
        return true;
      }
      s.pos = at;
      return fail(file_units::err_namelist, "missing '/' before the next group");
    }
    if (!is_letter(c))
      return fail(file_units::err_namelist,
                  "expected a variable name, found '" + std::string(1, c) + "'");
    // Folded to lower case to match the keys, which group stores that way.
    const std::string name = lower_case(take_name(s));
    std::vector<io::in_item> items;
    const auto it = g.index.find(name);
    if (it != g.index.end()) {
      if (!target(g.vars[it->second], items)) return false;
    } else if (const auto rec = g.records.find(name); rec != g.records.end()) {
      // The whole record: its components' elements one after the other.
      for (const std::size_t k : rec->second) {
        // Components come in the order given to add_record, and one list of values runs through
        // them all. Subscripts are not parsed for a record, so a '(' after its name fails at the
        // test for '='.
        const variable& v = g.vars[k];
        const located l = v.locate();
        items.push_back({v.kind, element_count(l), l.data});
      }
    } else {
      return fail(file_units::err_namelist, "unknown variable '" + name + "'");
    }
    skip_blanks(s);
    // The '=' has to be on the line of the name, the same rule by which the value reader
    // recognizes the next assignment.
    if (s.pos == s.rec.size() || s.rec[s.pos] != '=')
      return fail(file_units::err_namelist, "expected '=' after '" + name + "'");
    ++s.pos;
    // On success the position is before the '/', the '&' or '$', or the next name, which is where
    // the next call of assignment() starts.
    const listio::detail::values_status st = listio::detail::read_values(s, items, true);
    // The end of the input inside a group means that its end mark is missing, so it is reported as
    // a namelist error and not as a plain end of file.
    if (st.iostat == file_units::ios_end)
      return fail(file_units::err_namelist, "missing '/' at the end of the group");
    if (st.iostat != 0) return fail(st.iostat, st.message + " for '" + name + "'");
    return true;
  }

  // Values are stored as they are read. If a later assignment fails, those from the earlier ones
  // stay in the variables.
  void run() {
    if (!find_start()) return;
    bool done = false;
    while (!done)
      if (!assignment(done)) return;
  }
};

// The value of one element as gfortran writes it in a namelist, n times.
void put_value(std::string& out, io_kind kind, const void* p, std::size_t n) {
  const io::out_item item{kind, 1, p};
  std::string f;
  listio::write_string(f, std::span<const io::out_item>(&item, 1));
  // The repeat prefix brings its own blank: three equal values of 4 start as " 3*4".
  const std::string rep = n > 1 ? " " + std::to_string(n) + "*" : "";
  const std::size_t lead = f.find_first_not_of(' ');
  const std::string trimmed = lead == std::string::npos ? "" : f.substr(lead);
  switch (kind) {
    case io_kind::int32:
    case io_kind::int64:  // left-adjusted in the field
      // The leading blank of list-directed output is dropped and the field's padding moves to the
      // right. An int32 of 5 has a text of 12 characters, so it becomes "5" and 12 - 1 - 1 = 10
      // blanks.
      out += rep + trimmed + std::string(f.size() - 1 - trimmed.size(), ' ');
      break;
    case io_kind::real32:
    case io_kind::real64:  // the field as in list-directed output; left-adjusted when repeated
      if (n > 1)
        out += rep + trimmed + std::string(f.size() - 1 - trimmed.size(), ' ');
      else
        out += f.substr(1);
      break;
    case io_kind::complex32:
    case io_kind::complex64:
    case io_kind::logical:
      out += rep + trimmed;
      break;
    case io_kind::text:
    case io_kind::text_view: {
      // Texts are taken from the element itself and not from the formatted copy, which has neither
      // the enclosing quotes nor the doubled ones inside that let the text be read back.
      const std::string_view t = kind == io_kind::text
                                     ? std::string_view(*static_cast<const std::string*>(p))
                                     : *static_cast<const std::string_view*>(p);
      out += rep + '"';
      for (const char c : t) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
      break;
    }
  }
}

bool same_value(io_kind kind, const void* a, const void* b) {
  if (kind == io_kind::text)
    return *static_cast<const std::string*>(a) == *static_cast<const std::string*>(b);
  if (kind == io_kind::text_view)
    return *static_cast<const std::string_view*>(a) == *static_cast<const std::string_view*>(b);
  // Numbers are compared by their bytes: 0.0 and -0.0 stay apart, so no sign is lost in a repeat,
  // while NaNs with equal bits are joined, which == would not do.
  return std::memcmp(a, b, element_size(kind)) == 0;
}

// With SORVANE_NAMELIST_DUMP naming a file, each group about to be read appends there one line
// per variable: group, name, type, rank and the first element's value before the read (its
// default). The program pages' tests compare their tables with it.
void dump_group(const group& g) {
  const char* dump = std::getenv("SORVANE_NAMELIST_DUMP");
  if (dump == nullptr || *dump == '\0') return;
  // A directory receives one file per program, named after the executable.
  std::error_code ec;
  std::filesystem::path path(dump);
  if (std::filesystem::is_directory(path, ec)) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    path /= (ec ? std::string("program") : exe.filename().string()) + ".txt";
  }
  // The stream is not checked: if the file cannot be opened, the lines are dropped and the read
  // goes on.
  std::ofstream f(path, std::ios::app);
  for (const variable& v : g.vars) {
    const located l = v.locate();
    const char* type = "character";
    switch (v.kind) {
      case io_kind::int32:
      case io_kind::int64:
        type = "integer";
        break;
      case io_kind::real32:
      case io_kind::real64:
        type = "real";
        break;
      case io_kind::complex32:
      case io_kind::complex64:
        type = "complex";
        break;
      case io_kind::logical:
        type = "logical";
        break;
      default:
        break;
    }
    std::string value;
    // An array without elements has no first value to look at, so its value column stays empty.
    if (element_count(l) > 0) put_value(value, v.kind, l.data, 1);
    // Without the field's padding: leading and trailing blanks, and those inside a text.
    const std::size_t lead = value.find_first_not_of(' ');
    value = lead == std::string::npos ? "" : value.substr(lead);
    // For an empty value find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase does
    // nothing. The same holds for a text of blanks only, which ends up as "".
    value.erase(value.find_last_not_of(' ') + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      std::string t = value.substr(1, value.size() - 2);
      t.erase(t.find_last_not_of(' ') + 1);
      value = '"' + t + '"';
    }
    f << g.name << ' ' << v.name << ' ' << type << ' ' << l.rank << ' ' << value << '\n';
  }
}

}  // namespace

// Names are kept in lower case and input names are folded before comparing, which makes the match
// independent of case.
group::group(std::string_view group_name) : name(lower_case(group_name)) {}

group& group::add_variable(std::string_view var_name, io::io_kind kind,
                           std::function<located()> at) {
  std::string key = lower_case(var_name);
  // The size before the push_back is the position the new variable will get, so this has to stay
  // ahead of it. It also copies the key, which is moved away afterwards. A duplicate is a mistake
  // in the program and not in its input, hence the abort.
  if (!index.emplace(key, vars.size()).second) {
    std::fprintf(stderr, "namelist &%s: variable '%s' added twice\n", name.c_str(), key.c_str());
    std::abort();
  }
  vars.push_back({std::move(key), kind, std::move(at)});
  return *this;
}

group& group::add_record(std::string_view record_name,
                         std::initializer_list<std::string_view> parts) {
  std::string key = lower_case(record_name);
  std::vector<std::size_t> members;
  for (const std::string_view part : parts) {
    // Components must have been added as variables before the record that names them. The record
    // keeps their positions in `vars`, so that vector may grow but must not be reordered.
    const auto it = index.find(lower_case(part));
    if (it == index.end()) {
      std::fprintf(stderr, "namelist &%s: record '%s' names the unknown component '%s'\n",
                   name.c_str(), key.c_str(), std::string(part).c_str());
      std::abort();
    }
    members.push_back(it->second);
  }
  // A record may not share its name with a variable already added; assignment() looks among the
  // variables first, and the record would never be reached.
  if (index.count(key) != 0 || !records.emplace(key, std::move(members)).second) {
    std::fprintf(stderr, "namelist &%s: record '%s' added twice\n", name.c_str(), key.c_str());
    std::abort();
  }
  return *this;
}

result read(int unit, const group& g) {
  dump_group(g);
  reader rd{source{}, g, result{}};
  rd.s.unit = unit;
  rd.run();
  // Also done after an error. It leaves the unit just past the group's end mark, or at the foreign
  // '&' if another group was found, so that a further read can go on in the same record. At the
  // end of the input there is no record to advance in.
  if (rd.s.current) file_units::advance_in_record(unit, rd.s.pos);
  return rd.r;
}

result read_string(std::string_view text, const group& g) {
  dump_group(g);
  reader rd{source{}, g, result{}};
  rd.s.text = text;
  rd.run();
  // An offset into the whole text, not into the line. For "&a x=1 / &b" and group a it is 8, just
  // past the '/', and a caller can go on from there.
  rd.r.end = rd.s.current ? rd.s.start + rd.s.pos : text.size();
  return rd.r;
}

// Writes the variables in the order they were added. Records are not written by their own name;
// their components appear as the variables they are. A variable without elements gives its name
// and '=' alone.
void write_string(std::string& out, const group& g) {
  out += '&';
  out += upper_case(g.name);
  for (const variable& v : g.vars) {
    const located l = v.locate();
    const std::size_t n = element_count(l), size = element_size(v.kind);
    const char* p = static_cast<const char*>(l.data);
    out += "\n ";
    out += upper_case(v.name);
    out += '=';
    // gfortran ends a line after five values (the name counts as one), then after six;
    // a complex value counts twice.
    int on_line = 1;
    for (std::size_t i = 0; i < n;) {
      // Finds the run of elements equal to the one at i: 4, 4, 4, 7 is written as 3*4 and then 7.
      std::size_t j = i + 1;
      while (j < n && same_value(v.kind, p + i * size, p + j * size)) ++j;
      put_value(out, v.kind, p + i * size, j - i);
      out += ',';
      // Counted per run and not per element, so 3*4 takes one place. Starting from 1, the first
      // line breaks after five real runs or three complex ones (1 + 2 + 2 + 2 = 7); later lines
      // start from 0.
      on_line += (v.kind == io_kind::complex32 || v.kind == io_kind::complex64) ? 2 : 1;
      if (on_line > 5) {
        out += "\n ";
        on_line = 0;
      }
      i = j;
    }
  }
  out += "\n /";
}

int write(int unit, const group& g) {
  std::string s;
  write_string(s, g);
  return file_units::write_formatted(unit, s, true);
}

}  // namespace sorvane::namelist
