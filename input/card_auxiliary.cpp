// The cards of options outside the structure: KSOUT (Kohn-Sham states to print per spin),
// PLOT_WANNIER (Wannier functions to plot) and WANNIER_AC (projection functions as combinations
// of atomic orbitals, for the Wannier Hamiltonian tool).
#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "input/card_readers.hpp"
#include "input/input_parameters.hpp"
#include "input/parser.hpp"
#include "input/wannier_ac.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/memory_limit.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::read_cards_module {

namespace ip = input_parameters;
namespace wn = wannier_new;

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// A positive code for a value that may be zero or negative.
int code_of(int value) { return value > 0 ? value : 1; }

// The next line of WANNIER_AC; the end of the input is fatal with `message` and `code`.
void wannier_line(std::string& line, std::string_view message, int code) {
  bool end_of_input = false, error = false;
  parser::read_line(line, {.end_of_file = &end_of_input, .error = &error});
  if (end_of_input) errore("read_cards", message, code);
  if (error) errore("read_cards", "read error inside card WANNIER_AC", code);
}

// The nwan projection functions of one spin. Spin 2 takes one orbital per function.
void read_wannier_block(std::string& line, int spin) {
  for (int iwan = 1; iwan <= wn::nwan; ++iwan) {
    wannier_line(line, "end of file reading trial wfc composition", iwan);
    const int nfield = parser::field_count(line);
    if (nfield != 4 && (nfield != 5 || spin == 2)) errore("read_cards", "wrong format", nfield);
    std::string word;
    int n = 0, ning = 1;
    float e1 = 0.0f, e2 = 0.0f;
    const int ios = nfield == 4 ? listio::sreadl(line, word, n, e1, e2)
                                : listio::sreadl(line, word, n, e1, e2, ning);
    if (ios != 0)
      errore("read_cards", "cannot read a projection function from: " + trimmed(line), iwan);
    if (n != iwan) errore("read_cards", "wrong wannier order", code_of(n));
    if (ning < 1 || ning > wn::max_ingredients)
      errore("read_cards", "wrong number of ingredients (1 to 10): " + std::to_string(ning),
             code_of(ning));

    wannier_line(line, "end of file reading trial wfc composition", iwan);
    int index = 0;
    if (listio::sreadl(line, word, index) != 0)
      errore("read_cards", "cannot read a projection function from: " + trimmed(line), iwan);
    wn::wannier_data& d = wn::wannier_ac_table(iwan, spin);
    d.iatom = index;
    d.ning = ning;
    d.bands_from = e1;
    d.bands_to = e2;

    for (int c = 1; c <= ning; ++c) {
      wannier_line(line, "not enough wavefunctions", c);
      int m = 0;
      float coefficient = 1.0f;
      const int status =
          ning == 1 ? listio::sreadl(line, word, m) : listio::sreadl(line, word, m, coefficient);
      if (status != 0)
        errore("read_cards", "cannot read an atomic orbital from: " + trimmed(line), c);
      static constexpr std::array<std::string_view, 4> labels = {"s", "p", "d", "f"};
      const auto l = std::find(labels.begin(), labels.end(), trim_trailing(word));
      if (l == labels.end()) errore("read_cards", "wrong l-label", 1);
      wn::ingredient& g = d.ing[c - 1];
      g.l = static_cast<int>(l - labels.begin());
      g.m = m;
      g.c = coefficient;
    }
  }
}

}  // namespace

void card_ksout(std::string& line) {
  const char* routine = " card_ksout ";
  if (ip::has_ksout) errore(routine, " two occurrences", 2);
  // One count per spin is kept: two spins at most.
  if (ip::nspin != 1 && ip::nspin != 2)
    errore(routine, " KSOUT needs nspin 1 or 2, not " + std::to_string(ip::nspin),
           code_of(ip::nspin));

  ip::iprnks_count.fill(0);
  int nks_max = 0;
  std::vector<std::vector<int>> states(ip::nspin);
  for (int s = 1; s <= ip::nspin; ++s) {
    detail::read_card_line(line, routine, "KSOUT", 2 * s - 1);
    int count = 0;
    if (listio::sreadl(line, count) != 0)
      errore(routine, "cannot read the number of states from: " + trimmed(line), s);
    ip::iprnks_count(s) = count;
    if (count < 1) errore(routine, " wrong number of states ", 2);

    detail::read_card_line(line, routine, "KSOUT", 2 * s);
    // A count typed wrong that no memory holds fails as its allocation would.
    if (static_cast<double>(count) * sizeof(int) > process_memory_limit()) throw std::bad_alloc();
    states[s - 1].resize(count);
    if (listio::sreadl(line, states[s - 1]) != 0)
      errore(routine, "cannot read the states from: " + trimmed(line), s);
    nks_max = std::max(nks_max, count);
  }

  ip::allocate_input_iprnks(nks_max, ip::nspin);
  for (int s = 1; s <= ip::nspin; ++s)
    for (std::size_t i = 0; i < states[s - 1].size(); ++i)
      ip::iprnks(static_cast<long>(i) + 1, s) = states[s - 1][i];
  ip::has_ksout = true;
}

void card_plot_wannier(std::string& line) {
  const char* routine = "card_plot_wannier";
  if (ip::has_plot_wannier) errore(routine, "two occurrences", 2);
  if (ip::nwf > 0) {
    if (ip::nwf > ip::nwf_plot_max) errore(routine, "too many wannier functions", 1);
    detail::read_card_line(line, routine, "PLOT_WANNIER", 1);
    // Index i is listed when " i," stands in the line with a blank before it and a comma
    // after it (a comma is added at the end): the list is written "1, 3, 4".
    const std::string text = " " + std::string(trim_trailing(line)) + ",";
    int found = 0;
    for (int i = 1; i <= ip::nwf_plot_max; ++i) {
      const std::string pattern = " " + std::string(trim_trailing(int_to_char(i))) + ",";
      if (!matches(pattern, text)) continue;
      if (++found > ip::nwf) errore(routine, "too many indices", 1);
      ip::plot_wannier_list(found) = i;
    }
  }
  ip::has_plot_wannier = true;
}

void card_wannier_ac(std::string& line) {
  if (wn::nwan > wn::max_wannier)
    errore("read_cards", "too many projection functions (at most 50): " + std::to_string(wn::nwan),
           wn::nwan);
  read_wannier_block(line, 1);

  bool end_of_input = false, error = false;
  parser::read_line(line, {.end_of_file = &end_of_input, .error = &error});
  if (end_of_input) return;
  if (error) errore("read_cards", "read error inside card WANNIER_AC", 1);
  // The line after the first block belongs to the card, whatever it holds.
  std::string word;
  if (listio::sreadl(line, word) == 0 && fixed_text(word, 10) == fixed_text("Spin#2:", 10))
    read_wannier_block(line, 2);
}

}  // namespace sorvane::read_cards_module
