// The K_POINTS card: automatic grid, Gamma alone, an explicit list, a path through corners
// (numbers or special-point labels) or a plane spanned by three corners.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "crystal/bz_form.hpp"
#include "crystal/k_paths.hpp"
#include "input/card_readers.hpp"
#include "input/input_parameters.hpp"
#include "input/parser.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::read_cards_module {

namespace ip = input_parameters;

namespace {

constexpr const char* routine = "card_kpoints";

std::string form() { return std::string(trim_trailing(ip::k_points)); }

[[noreturn]] void end_of_data() {
  errore(routine, " end of file while reading " + form() + " k points", 1);
  std::abort();  // errore does not return for a positive code
}
[[noreturn]] void bad_data() {
  errore(routine, " error while reading " + form() + " k points", 1);
  std::abort();
}

// The next data line of the card.
void next_line(std::string& line) {
  bool end_of_file = false, error = false;
  parser::read_line(line, {.end_of_file = &end_of_file, .error = &error});
  if (end_of_file) end_of_data();
  if (error) bad_data();
}

// A free-format list from the line: its end before all items, or a bad item, is fatal.
template <class... A>
void read_items(std::string_view text, A&... items) {
  const int ios = listio::sreadl(text, items...);
  if (ios < 0) end_of_data();
  if (ios > 0) bad_data();
}

// A real weight to the nearest integer, halves away from zero.
int rounded_count(double w, int corner) {
  if (!(std::fabs(w) < static_cast<double>(INT_MAX)))
    errore(routine, "number of points out of range on k-point corner", corner);
  return static_cast<int>(std::lround(w));
}

// The label of a path line as the user wrote it, up to the blank after it.
std::string label_word(const std::string& line, std::size_t j) {
  return line.substr(j, std::min<std::size_t>(3, line.find(' ', j) - j));
}

struct corners {
  farray<double, 2> xk;  // (3, n)
  farray<int, 1> count;  // (n)
};

// A corner line of coordinates and a weight.
void read_number_corner(const std::string& line, corners& c, int i) {
  double w = 0.0;
  read_items(line, c.xk(1, i), c.xk(2, i), c.xk(3, i), w);
  c.count(i) = rounded_count(w, i);
}

// Points and weights replace those of an earlier reading.
void allocate_points(int n) {
  ip::xk.deallocate();
  ip::wk.deallocate();
  ip::xk.allocate(3, n);
  ip::wk.allocate(n);
}

int read_count(std::string& line) {
  next_line(line);
  int n = 0;
  read_items(line, n);
  return n;
}

void read_automatic(std::string& line) {
  ip::k_count = 0;
  next_line(line);
  read_items(line, ip::nk1, ip::nk2, ip::nk3, ip::k1, ip::k2, ip::k3);
  for (int k : {ip::k1, ip::k2, ip::k3})
    if (k != 0 && k != 1) errore(routine, "invalid offsets: must be 0 or 1", 1);
  if (ip::nk1 <= 0 || ip::nk2 <= 0 || ip::nk3 <= 0)
    errore(routine, "invalid values for nk1, nk2, nk3", 1);
  allocate_points(1);
}

void read_list(std::string& line) {
  const int n = read_count(line);
  ip::k_count = n;
  allocate_points(std::max(n, 0));  // no points and no lines for a count of 0 or less
  for (int i = 1; i <= n; ++i) {
    next_line(line);
    read_items(line, ip::xk(1, i), ip::xk(2, i), ip::xk(3, i), ip::wk(i));
  }
}

void read_path(std::string& line) {
  const int n = read_count(line);
  if (n < 1) errore(routine, "the number of k-path corners must be positive", 1);
  ip::k_count = n;
  corners c{farray<double, 2>(3, n), farray<int, 1>(n)};
  std::vector<std::string> labels;
  std::vector<int> labelled;  // the corner each label names
  for (int i = 1; i <= n; ++i) {
    next_line(line);
    std::size_t j = 0;
    while (j < line.size()) {
      const char ch = line[j];
      if (isnumeric(ch) || ch == '+' || ch == '-' || ch == '.' || (ch >= 'A' && ch <= 'z')) break;
      ++j;
    }
    if (j == line.size())
      errore(routine,
             "k-path corner line without coordinates or label: " +
                 std::string(trim_trailing(line.substr(line.find_first_not_of(' ')))),
             i);
    if (!(line[j] >= 'A' && line[j] <= 'z')) {
      read_number_corner(line, c, i);
      continue;
    }
    // A label of 1 to 3 characters, a blank, then the count of the corner; the label is the 3
    // characters from its first one.
    labels.push_back(fixed_text(std::string_view(line).substr(j, 3), 3));
    labelled.push_back(i);
    auto blank_at = [&](std::size_t k) { return k >= line.size() || line[k] == ' '; };
    const std::size_t from = blank_at(j + 1) || blank_at(j + 2) ? j + 2 : j + 3;
    const std::string_view rest = std::string_view(line).substr(std::min(from, line.size()));
    if (trim_trailing(rest).empty())
      errore(routine, "missing number of points after the k-path label " + label_word(line, j), i);
    read_items(rest, c.count(i));
  }

  if (!labels.empty()) {
    // The labels name special points of the zone of the run's lattice.
    cell_base::cell_base_init(ip::ibrav, std::span<const double, 6>(ip::celldm.data(), 6), ip::a,
                              ip::b, ip::c, ip::cosab, ip::cosac, ip::cosbc, ip::cell_vectors_given,
                              ip::cell_vectors.view(), ip::cell_units);
    bz_form::transform_label_coord(cell_base::ibrav, cell_base::celldm, c.xk.view(), labels,
                                   labelled, static_cast<int>(labels.size()), n, form(),
                                   ip::point_label_type);
  }

  detail::k_path_points(n, c.xk, c.count, routine);
}

void read_plane(std::string& line) {
  const int n = read_count(line);
  if (n != 3) errore(routine, "option _c requires 3 k points", 1);
  corners c{farray<double, 2>(3, 3), farray<int, 1>(3)};
  for (int i = 1; i <= 3; ++i) {
    next_line(line);
    read_number_corner(line, c, i);
  }
  // The generator refuses fewer than two points along an edge, before the product is used.
  const long total = static_cast<long>(c.count(2)) * c.count(3);
  if (total > INT_MAX) errore(routine, "too many k points in the plane", 1);
  ip::k_count = static_cast<int>(total > 0 ? total : 0);
  allocate_points(ip::k_count);
  generate_k_in_plane(3, c.xk.view(), c.count.view(), ip::xk.view(), ip::wk.view(), ip::k_count);
}

}  // namespace

namespace detail {

void k_path_points(int n, const farray<double, 2>& corner_xk, const farray<int, 1>& count,
                   std::string_view routine) {
  // One point for corner 1, then the count of each segment, and one more for each jump. A
  // negative count is left to the generator, which stops before storing past the arrays.
  long total = 1;
  for (int i = 1; i < n; ++i) total += count(i) + (count(i) == 0 ? 1 : 0);
  if (total > INT_MAX) errore(routine, "too many k points on the path", 1);
  ip::k_count = static_cast<int>(std::max<long>(total, INT_MIN));
  allocate_points(std::max(ip::k_count, 0));
  generate_k_along_lines(n, corner_xk.view(), count.view(), ip::xk.view(), ip::wk.view(),
                         ip::k_count);
  ip::wk.fill(1.0);  // the path lengths are not weights
}

}  // namespace detail

void card_kpoints(std::string& line) {
  if (ip::has_k_points) errore(" card_kpoints ", " two occurrences", 2);
  bool path = false, plane = false;
  if (matches("AUTOMATIC", line)) {
    ip::k_points = fixed_text("automatic", 80);
  } else if (matches("CRYSTAL", line) || matches("TPIBA", line)) {
    // Only a header that names the units can ask for a path or a plane.
    ip::k_points = fixed_text(matches("CRYSTAL", line) ? "crystal" : "tpiba", 80);
    path = matches("_B", line);
    plane = matches("_C", line);
  } else if (matches("GAMMA", line)) {
    ip::k_points = fixed_text("gamma", 80);
  } else {
    ip::k_points = fixed_text("tpiba", 80);
  }
  const std::string kind = form();

  if (kind == "automatic") {
    read_automatic(line);
  } else if (kind == "tpiba" || kind == "crystal") {
    if (path)
      read_path(line);
    else if (plane)
      read_plane(line);
    else
      read_list(line);
  } else {
    ip::k_count = 1;
    allocate_points(1);
    ip::xk.fill(0.0);
    ip::wk(1) = 1.0;
  }
  ip::has_k_points = true;
  ip::k_points_given = true;
}

}  // namespace sorvane::read_cards_module
