/*
 * Looks up core-level binding energies in a constant table of 92 elements and stops the program
 * when nothing fits. gete and mygetk both scan the table from the top, compare symbols stripped of
 * blanks at either end, and widen the single-precision entry to double on return. Neither keeps
 * state between calls. A failed lookup goes to table_stop, which does not come back, so callers
 * have no error value to test; a level that the table holds as 0 is still returned as 0.
 */
#include "xray/edge_energy.hpp"

#include <array>
#include <string>

#include "platform/edit_format.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::edge_energy {

namespace {

// The members stand in the order of the initialisers below, so a new level put between them would
// shift the numbers of every row.
struct row {
  const char* symbol;  // two characters: upper-case letter, then lower case or blank
  // For Fe, l2 - l3 is 719.9 - 706.8 = 13.1 eV, the spin-orbit splitting of the 2p level.
  float k, l1, l2, l3;
};

// Electron binding energies of the neutral atoms (eV), H to U in order of Z, from the X-ray
// data booklet; a level the booklet does not list is 0. Kept in single precision, as tabulated.
constexpr std::array<row, 92> table{{
    {"H ", 13.6f, 0.0f, 0.0f, 0.0f},
    {"He", 24.6f, 0.0f, 0.0f, 0.0f},
    {"Li", 54.7f, 0.0f, 0.0f, 0.0f},
    {"Be", 111.5f, 0.0f, 0.0f, 0.0f},
    {"B ", 188.0f, 0.0f, 0.0f, 0.0f},
    {"C ", 284.2f, 0.0f, 0.0f, 0.0f},
    {"N ", 409.9f, 37.3f, 0.0f, 0.0f},
    {"O ", 543.1f, 41.6f, 0.0f, 0.0f},
    {"F ", 696.7f, 0.0f, 0.0f, 0.0f},
    {"Ne", 870.2f, 48.5f, 21.7f, 21.6f},
    {"Na", 1070.8f, 63.5f, 30.65f, 30.81f},
    {"Mg", 1303.0f, 88.7f, 49.78f, 49.50f},
    {"Al", 1559.6f, 117.8f, 72.95f, 72.55f},
    {"Si", 1839.0f, 149.7f, 99.82f, 99.42f},
    {"P ", 2145.5f, 189.0f, 136.0f, 135.0f},
    {"S ", 2472.0f, 230.9f, 163.6f, 162.5f},
    {"Cl", 2822.4f, 270.0f, 202.0f, 200.0f},
    {"Ar", 3205.9f, 326.3f, 250.6f, 248.4f},
    {"K ", 3608.4f, 378.6f, 297.3f, 294.6f},
    {"Ca", 4038.5f, 438.4f, 349.7f, 346.2f},
    {"Sc", 4492.0f, 498.0f, 403.6f, 398.7f},
    {"Ti", 4966.0f, 560.9f, 460.2f, 453.8f},
    {"V ", 5465.0f, 626.7f, 519.8f, 512.1f},
    {"Cr", 5989.0f, 696.0f, 583.8f, 574.1f},
    {"Mn", 6539.0f, 769.1f, 649.9f, 638.7f},
    {"Fe", 7112.0f, 844.6f, 719.9f, 706.8f},
    {"Co", 7709.0f, 925.1f, 793.2f, 778.1f},
    {"Ni", 8333.0f, 1008.6f, 870.0f, 852.7f},
    {"Cu", 8979.0f, 1096.7f, 952.3f, 932.7f},
    {"Zn", 9659.0f, 1196.2f, 1044.9f, 1021.8f},
    {"Ga", 10367.0f, 1299.0f, 1143.2f, 1116.4f},
    {"Ge", 11103.0f, 1414.6f, 1248.1f, 1217.0f},
    {"As", 11867.0f, 1527.0f, 1359.1f, 1323.6f},
    {"Se", 12658.0f, 1652.0f, 1474.3f, 1433.9f},
    {"Br", 13474.0f, 1782.0f, 1596.0f, 1550.0f},
    {"Kr", 14326.0f, 1921.0f, 1730.9f, 1678.4f},
    {"Rb", 15200.0f, 2065.0f, 1864.0f, 1804.0f},
    {"Sr", 16105.0f, 2216.0f, 2007.0f, 1940.0f},
    {"Y ", 17038.0f, 2373.0f, 2156.0f, 2080.0f},
    {"Zr", 17998.0f, 2532.0f, 2307.0f, 2223.0f},
    {"Nb", 18986.0f, 2698.0f, 2465.0f, 2371.0f},
    {"Mo", 20000.0f, 2866.0f, 2625.0f, 2520.0f},
    {"Tc", 21044.0f, 3043.0f, 2793.0f, 2677.0f},
    {"Ru", 22117.0f, 3224.0f, 2967.0f, 2838.0f},
    {"Rh", 23220.0f, 3412.0f, 3146.0f, 3004.0f},
    {"Pd", 24350.0f, 3604.0f, 3330.0f, 3173.0f},
    {"Ag", 25514.0f, 3806.0f, 3524.0f, 3351.0f},
    {"Cd", 26711.0f, 4018.0f, 3727.0f, 3538.0f},
    {"In", 27940.0f, 4238.0f, 3938.0f, 3730.0f},
    {"Sn", 29200.0f, 4465.0f, 4156.0f, 3929.0f},
    {"Sb", 30491.0f, 4698.0f, 4380.0f, 4132.0f},
    {"Te", 31814.0f, 4939.0f, 4612.0f, 4341.0f},
    {"I ", 33169.0f, 5188.0f, 4852.0f, 4557.0f},
    {"Xe", 34561.0f, 5453.0f, 5107.0f, 4786.0f},
    {"Cs", 35985.0f, 5714.0f, 5359.0f, 5012.0f},
    {"Ba", 37441.0f, 5989.0f, 5624.0f, 5247.0f},
    {"La", 38925.0f, 6266.0f, 5891.0f, 5483.0f},
    {"Ce", 40443.0f, 6549.0f, 6164.0f, 5723.0f},
    {"Pr", 41991.0f, 6835.0f, 6440.0f, 5964.0f},
    {"Nd", 43569.0f, 7126.0f, 6722.0f, 6208.0f},
    {"Pm", 45184.0f, 7428.0f, 7013.0f, 6459.0f},
    {"Sm", 46834.0f, 7737.0f, 7312.0f, 6716.0f},
    {"Eu", 48519.0f, 8052.0f, 7617.0f, 6977.0f},
    {"Gd", 50239.0f, 8376.0f, 7930.0f, 7243.0f},
    {"Tb", 51996.0f, 8708.0f, 8252.0f, 7514.0f},
    {"Dy", 53789.0f, 9046.0f, 8581.0f, 7790.0f},
    {"Ho", 55618.0f, 9394.0f, 8918.0f, 8071.0f},
    {"Er", 57486.0f, 9751.0f, 9264.0f, 8358.0f},
    {"Tm", 59390.0f, 10116.0f, 9617.0f, 8648.0f},
    {"Yb", 61332.0f, 10486.0f, 9978.0f, 8944.0f},
    {"Lu", 63314.0f, 10870.0f, 10349.0f, 9244.0f},
    {"Hf", 65351.0f, 11271.0f, 10739.0f, 9561.0f},
    {"Ta", 67416.0f, 11682.0f, 11136.0f, 9881.0f},
    {"W ", 69525.0f, 12100.0f, 11544.0f, 10207.0f},
    {"Re", 71676.0f, 12527.0f, 11959.0f, 10535.0f},
    {"Os", 73871.0f, 12968.0f, 12385.0f, 10871.0f},
    {"Ir", 76111.0f, 13419.0f, 12824.0f, 11215.0f},
    {"Pt", 78395.0f, 13880.0f, 13273.0f, 11564.0f},
    {"Au", 80725.0f, 14353.0f, 13734.0f, 11919.0f},
    {"Hg", 83102.0f, 14839.0f, 14209.0f, 12284.0f},
    {"Tl", 85530.0f, 15347.0f, 14698.0f, 12658.0f},
    {"Pb", 88005.0f, 15861.0f, 15200.0f, 13035.0f},
    {"Bi", 90526.0f, 16388.0f, 15711.0f, 13419.0f},
    {"Po", 93105.0f, 16939.0f, 16244.0f, 13814.0f},
    {"At", 95730.0f, 17493.0f, 16785.0f, 14214.0f},
    {"Rn", 98404.0f, 18049.0f, 17337.0f, 14619.0f},
    {"Fr", 101137.0f, 18639.0f, 17907.0f, 15031.0f},
    {"Ra", 103922.0f, 19237.0f, 18484.0f, 15444.0f},
    {"Ac", 106755.0f, 19840.0f, 19083.0f, 15871.0f},
    {"Th", 109651.0f, 20472.0f, 19693.0f, 16300.0f},
    {"Pa", 112601.0f, 21105.0f, 20314.0f, 16733.0f},
    {"U ", 115606.0f, 21757.0f, 20948.0f, 17166.0f},
}};

// Drops the blanks at both ends, so the padded "B " of the table and a caller's " B" both become
// "B". A string of blanks gives an empty result, which equals no symbol in the table.
std::string left_adjusted(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(trim_trailing(s.substr(b)));
}

// The message, then the end of the program with status 1 (every process, under MPI).
[[noreturn]] void table_stop(const std::string& text) {
  edit::writef(6, "(a)", text);
  fatal_stop_info info;
  info.source = "stop";
  info.routine = "gete";
  info.message = text;
  // The [[noreturn]] promise rests on this call: gete and mygetk have no return statement after
  // their calls of table_stop.
  fatal_stop(info);
}

}  // namespace

// The label needs its number: a bare "K" ends in the message about missing tables. When the
// element matches but the label is unknown, the loop runs on to the end, finds no second row of
// that symbol, and leaves the choice of message to the checks after it.
double gete(std::string_view element, std::string_view edge) {
  const std::string el = left_adjusted(element);
  // Just the first two characters count, so "L23" is read as "L2". Leading blanks stay, unlike
  // those of the element: " K1" is cut to " K" and matches nothing.
  const std::string ed(trim_trailing(edge.substr(0, std::min<std::size_t>(edge.size(), 2))));
  for (const row& r : table) {
    if (left_adjusted(r.symbol) != el) continue;
    // The cast keeps the rounding of the single-precision entry: carbon's 284.2 comes back as
    // about 284.200012.
    if (ed == "K1") return static_cast<double>(r.k);
    if (ed == "L1") return static_cast<double>(r.l1);
    if (ed == "L2") return static_cast<double>(r.l2);
    if (ed == "L3") return static_cast<double>(r.l3);
  }
  // A known label here means that no row matched, since a matching row would have returned. An
  // unknown label gets the second message, whether or not the element exists.
  if (ed == "K1" || ed == "L1" || ed == "L2" || ed == "L3")
    table_stop("Could not find the element " + el + " in the table of edge energies!");
  table_stop("For the" + ed + "the tables are missing !!");
}

// The same scan as in gete without an edge to check, so a failure here can only mean an unknown
// element.
double mygetk(std::string_view element) {
  const std::string el = left_adjusted(element);
  for (const row& r : table)
    if (left_adjusted(r.symbol) == el) return static_cast<double>(r.k);
  table_stop("Could not find element >" + el + "< in the table of K edge energies!");
}

}  // namespace sorvane::edge_energy
