// The tables are held as text (label and first triplet of every special position) and read per
// call. The unique-axis-c rows of the monoclinic groups are derived from the unique-axis-b rows.
// P2, Pm, Cm, P2/m, P21/m and P21/c take the cyclic relabelling (x, y, z) -> (z, x, y), which
// gives the rows of the standard's unique-axis-c tables (cell choice 1). C2, C2/m, P2/c and C2/c
// take y and z exchanged, the relabelling of their general positions: the cyclic rows would make
// their cells A-centred and their glides a-glides, so that several labels would lose their
// multiplicity.
#include "crystal/wy_pos.hpp"

#include <string>
#include <vector>

#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::wy_pos {

namespace {

constexpr double absent = 100000.0;

struct table {
  int group;
  char setting;
  const char* entries;
};

constexpr table tables[] = {
#include "crystal/wy_pos_tables.inc"
};

bool monoclinic(int g) { return g >= 3 && g <= 15; }

bool rhombohedral_group(int g) {
  return g == 146 || g == 148 || g == 155 || g == 160 || g == 161 || g == 166 || g == 167;
}

// The stored table behind (group, setting); unique axis c reads the unique-axis-b rows.
const table* find_table(int g, char setting) {
  const char stored = monoclinic(g) && setting == '1' ? '2' : setting;
  for (const table& t : tables)
    if (t.group == g && t.setting == stored) return &t;
  return nullptr;
}

bool has_table(int g) {
  for (const table& t : tables)
    if (t.group == g) return true;
  return false;
}

struct entry {
  std::string_view label;
  std::array<std::string_view, 3> coordinate;
};

// How the unique-axis-c rows follow from the unique-axis-b rows.
enum class relabel { none, exchange_yz, cyclic };

relabel relabel_of(int g, char setting) {
  if (!monoclinic(g) || setting != '1') return relabel::none;
  return g == 3 || g == 6 || g == 8 || g == 10 || g == 11 || g == 14 ? relabel::cyclic
                                                                     : relabel::exchange_yz;
}

std::vector<entry> entries_of(const table& t, relabel how) {
  std::vector<entry> out;
  std::string_view all(t.entries);
  while (!all.empty()) {
    const std::size_t end = all.find(';');
    std::string_view one = all.substr(0, end);
    all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
    entry e;
    const std::size_t blank = one.find(' ');
    e.label = one.substr(0, blank);
    one.remove_prefix(blank + 1);
    for (int i = 0; i < 3; ++i) {
      const std::size_t comma = one.find(',');
      e.coordinate[i] = one.substr(0, comma);
      one.remove_prefix(comma == std::string_view::npos ? one.size() : comma + 1);
    }
    if (how == relabel::exchange_yz) std::swap(e.coordinate[1], e.coordinate[2]);
    if (how == relabel::cyclic) e.coordinate = {e.coordinate[2], e.coordinate[0], e.coordinate[1]};
    out.push_back(e);
  }
  return out;
}

// The constants of the tables, each the double nearest to its fraction.
double fraction(std::string_view s) {
  if (s == "0") return 0.0;
  static constexpr double third = 1.0 / 3.0, two_thirds = 2.0 / 3.0, sixth = 1.0 / 6.0,
                          five_sixths = 5.0 / 6.0;
  const int n = s[0] - '0', d = s[2] - '0';
  switch (d) {
    case 2:
      return 0.5;
    case 3:
      return n == 1 ? third : two_thirds;
    case 4:
      return n == 1 ? 0.25 : 0.75;
    case 6:
      return n == 1 ? sixth : five_sixths;
    default:
      return n * 0.125;  // eighths, exact
  }
}

// Writes the three coordinate rules; a variable takes the next free parameter the first time it
// appears. A parameter not given stands as the sentinel in the coordinate that holds it plainly.
void evaluate(const entry& e, const std::array<double, 3>& p, std::array<double, 3>& tau) {
  char seen[3] = {0, 0, 0};
  int used = 0;
  for (int i = 0; i < 3; ++i) {
    std::string_view c = e.coordinate[i];
    const std::size_t at = c.find_first_of("xyz");
    if (at == std::string_view::npos) {
      tau[i] = fraction(c);
      continue;
    }
    int k = 0;
    while (k < used && seen[k] != c[at]) ++k;
    if (k == used) seen[used++] = c[at];
    const double v = p[k];
    const bool negative = c[0] == '-';
    const bool doubled = at > 0 && c[at - 1] == '2';
    std::string_view rest = c.substr(at + 1);
    if (doubled)
      tau[i] = v + v;
    else if (rest.empty())
      tau[i] = negative ? -v : v;
    else  // "+n/d"
      tau[i] = negative ? fraction(rest.substr(1)) - v : v + fraction(rest.substr(1));
  }
}

bool holds_absent(const std::array<double, 3>& v) {
  return v[0] == absent || v[1] == absent || v[2] == absent;
}

}  // namespace

void wypos(std::array<double, 3>& tau, std::string_view wyckoff_label,
           const std::array<double, 3>& free_parameters, int space_group_number, bool uniqueb,
           bool rhombohedral, int origin_choice) {
  const int g = space_group_number;
  tau = {absent, absent, absent};
  if (g < 2 || g > 230 || !has_table(g)) errore("wypos", "group not recognized", 1);

  char setting = '0';
  if (monoclinic(g))
    setting = uniqueb ? '2' : '1';
  else if (rhombohedral_group(g))
    setting = rhombohedral ? '1' : '2';
  else if (find_table(g, '0') == nullptr)
    setting = origin_choice == 1 ? '1' : origin_choice == 2 ? '2' : ' ';

  const std::string_view label = trim_trailing(wyckoff_label);
  const table* t = find_table(g, setting);
  if (t != nullptr)
    for (const entry& e : entries_of(*t, relabel_of(g, setting)))
      if (label == e.label) {
        evaluate(e, free_parameters, tau);
        break;
      }
  if (!holds_absent(tau)) return;

  // No entry, or one whose parameter is not given: three parameters are taken as x y z.
  if (holds_absent(free_parameters)) errore("wypos", "wyckoff position not found", 1);
  infomsg("wypos", "wyckoff position not found, assuming x y z");
  tau = free_parameters;
}

int entry_count(int space_group_number, char setting) {
  const table* t = find_table(space_group_number, setting);
  if (t == nullptr) return 0;
  return static_cast<int>(entries_of(*t, relabel::none).size());
}

std::string_view entry_label(int space_group_number, char setting, int k) {
  const table* t = find_table(space_group_number, setting);
  if (t == nullptr) return {};
  const auto list = entries_of(*t, relabel::none);
  if (k < 1 || k > static_cast<int>(list.size())) return {};
  return list[k - 1].label;
}

std::string entry_triplet(int space_group_number, char setting, int k) {
  const table* t = find_table(space_group_number, setting);
  if (t == nullptr) return {};
  const auto list = entries_of(*t, relabel_of(space_group_number, setting));
  if (k < 1 || k > static_cast<int>(list.size())) return {};
  const entry& e = list[k - 1];
  return std::string(e.coordinate[0]) + "," + std::string(e.coordinate[1]) + "," +
         std::string(e.coordinate[2]);
}

}  // namespace sorvane::wy_pos
