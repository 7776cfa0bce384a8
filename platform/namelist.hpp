// Namelist groups: a name and a table of the caller's variables, read from `&name ... /` input
// and written in gfortran's form.
//
//   namelist::group g("control");
//   g.add("calculation", calculation);   // std::string
//   g.add("nstep", nstep);               // int
//   g.add("starting_magnetization", smag);   // farray<double, 1> with its lower bound
//   namelist::result r = namelist::read(5, g);
//   if (r.iostat != 0) ... r.message ...
//
// Input: `&name` (or `$name`) ... `/` (or `&end`, `$end`); names in any case, in any order, each
// any number of times (the last value wins); values as in list-directed input, several after one
// name filling consecutive elements; elements `x(3)=` and sections `x(2:4)=`, `x(:,2)=` (first
// index fastest); `!` comments; blank and comment lines before the group. Errors are strict: an
// unknown name, an index out of bounds, a bad value, too many values, a missing `/`. A record
// (add_record) takes the values of its components in order.
//
// Variables are located when the group is read or written, so an array registered by reference
// (farray, std::vector) may be resized between `add` and `read`. With the environment variable
// SORVANE_NAMELIST_DUMP naming a file, every group about to be read appends its variables there
// (group, name, type, rank, value before the read), for the tests of the program pages; naming a
// directory, to the file <program>.txt in it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/farray.hpp"
#include "platform/io_item.hpp"

namespace sorvane::namelist {

// Where a variable's elements are now: contiguous, column-major.
struct located {
  void* data = nullptr;
  int rank = 0;  // 0: a scalar
  std::array<long, 7> lo{};
  std::array<long, 7> ext{};
};

struct variable {
  std::string name;  // lower case
  io::io_kind kind;
  // Kept as a callback: where the value lives is known only to the module that adds the key.
  std::function<located()> locate;
};

struct group {
  std::string name;            // lower case
  std::vector<variable> vars;  // in the order they were added (the order they are written in)
  std::unordered_map<std::string, std::size_t> index;  // name -> position in vars

  explicit group(std::string_view group_name);

  // A scalar of any I/O item type (not std::string_view).
  template <io::io_scalar T>
  group& add(std::string_view var_name, T& v) {
    static_assert(!std::is_same_v<T, std::string_view>, "a string_view cannot be read into");
    T* p = &v;
    return add_variable(var_name, io::kind_of<T>(), [p] { return located{p, 0, {}, {}}; });
  }
  // A rank-1 array x(1:n).
  template <io::io_scalar T>
  group& add(std::string_view var_name, std::vector<T>& v) {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no contiguous storage");
    std::vector<T>* p = &v;
    return add_variable(var_name, io::kind_of<T>(), [p] {
      return located{p->data(), 1, {1}, {static_cast<long>(p->size())}};
    });
  }
  // An array with its bounds, or a view of any storage: fview<double, 2>(ptr, 3, {0, n}).
  template <io::io_scalar T, int R>
  group& add(std::string_view var_name, farray<T, R>& a) {
    farray<T, R>* p = &a;
    return add_variable(var_name, io::kind_of<T>(), [p] { return locate_array(*p); });
  }
  template <io::io_scalar T, int R>
  group& add(std::string_view var_name, fview<T, R> a) {
    return add_variable(var_name, io::kind_of<T>(), [a] { return locate_array(a); });
  }

  // A name added twice is a programming error: reported on standard error, then abort.
  group& add_variable(std::string_view var_name, io::io_kind kind, std::function<located()> at);

  // A record: `name = v1, v2, ...` fills the components (variables added before, e.g.
  // "star%open", "star%dir") in order, as the whole of a derived-type item is read; each
  // component stays an item of its own. Not written: its components are.
  group& add_record(std::string_view record_name, std::initializer_list<std::string_view> parts);
  std::unordered_map<std::string, std::vector<std::size_t>> records;  // name -> components

 private:
  template <class A>
  static located locate_array(const A& a) {
    located l;
    l.data = const_cast<void*>(static_cast<const void*>(a.data()));
    l.rank = static_cast<int>(a.shape().lo.size());
    for (int d = 0; d < l.rank; ++d) {
      l.lo[d] = a.shape().lo[d];
      l.ext[d] = a.shape().ext[d];
    }
    return l;
  }
};

struct result {
  // 0; ios_end when the input ends before the group starts; else a positive error
  // (err_namelist, or err_bad_value for a value that cannot be read).
  int iostat = 0;
  std::string message;  // on failure: what is wrong, quoting the line
  // The group is not there: end of input, or another group or other text comes first. The
  // position is left at that line, so the caller may treat the group as optional.
  bool absent = false;
  std::string found;    // absent: the group that stands where this one was expected, if any
  std::size_t end = 0;  // read_string: offset just after the closing '/' (or where it stopped)
};

// Reads the group from the current position of a formatted unit; afterwards the unit is just
// after the closing '/', the rest of that line still to be read.
result read(int unit, const group& g);
result read_string(std::string_view text, const group& g);

// `&NAME`, one ` VAR=value, ...` line per variable (long arrays go on over lines, runs of equal
// values as n*value), then ` /`, as gfortran writes a namelist.
int write(int unit, const group& g);
// Appends the text (lines separated by '\n', no final '\n').
void write_string(std::string& out, const group& g);

}  // namespace sorvane::namelist
