// potconvc: a CASINO tabulated pseudopotential and the CASINO atomic wavefunction files that
// give its orbitals, into the unified format version 2. Input on standard input: the namelist
// inputpp, the number of wavefunction files, their names.
#include <string>
#include <vector>

#include "atomic/write_upf/write_upf_v2.hpp"
#include "converters/casino_pp.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;

namespace {

constexpr std::size_t name_length = 256;

int open_old(const std::string& name) {
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(name));
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  if (file_units::open(unit, spec) != 0) errore("potconvc", "cannot read file", 1);
  return unit;
}

}  // namespace

int main() {
  std::string pp_data = "pp.data", upf_file = "out.UPF";
  pseudo_types::pseudo_upf upf;
  pseudo_types::nullify_pseudo_upf(upf);
  listio::writel(0, "POTCONVC Converter");

  // A faulty namelist is not reported: the variables keep what they hold, and the reading goes
  // on with the next line.
  namelist::group g("inputpp");
  g.add("pp_data", pp_data)
      .add("upf_file", upf_file)
      .add("tn_grid", casino_pp::tn_grid)
      .add("tn_prefac", casino_pp::tn_prefac)
      .add("xmin", casino_pp::xmin)
      .add("dx", casino_pp::dx);
  if (namelist::read(5, g).iostat > 0) listio::readl(5);
  // Both names are texts of 256 characters.
  if (pp_data.size() > name_length) pp_data.resize(name_length);
  if (upf_file.size() > name_length) upf_file.resize(name_length);
  int n = 0;
  if (listio::readl(5, n) != 0)
    errore("potconvc", "the number of wavefunction files is missing or not a number", 1);
  if (n < 1) errore("potconvc", "the number of wavefunction files must be positive", 1);
  // The list of n names is read again before each file is opened, each reading going on where
  // the last stopped; a reading that fails changes no name. A blank name fails its open with
  // "cannot read file".
  std::vector<std::string> names(static_cast<std::size_t>(n));
  std::vector<int> wfc_units;
  for (int i = 1; i <= n; ++i) {
    std::vector<std::string> list = names;
    const io::in_item item = io::in(list);
    if (listio::read(5, std::span<const io::in_item>(&item, 1)) == 0) names = std::move(list);
    for (std::string& name : names)
      if (name.size() > name_length) name.resize(name_length);
    wfc_units.push_back(open_old(names[static_cast<std::size_t>(i - 1)]));
  }
  const int table = open_old(pp_data);
  casino_pp::read_casino(table, wfc_units);
  file_units::close(table);
  for (const int u : wfc_units) file_units::close(u);

  casino_pp::convert_casino(upf);
  edit::writef(6, "('Output PP file in UPF format :  ',a)", fixed_text(upf_file, name_length));
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(upf_file));
  spec.status = "unknown";
  spec.action = "write";
  spec.form = "formatted";
  if (const int ios = file_units::open(2, spec))
    errore("potconvc", "cannot open " + spec.file + ": " + file_units::iostat_message(ios), 1);
  write_upf_v2_module::write_upf_v2(2, upf);
  file_units::close(2, "keep");
  pseudo_types::deallocate_pseudo_upf(upf);
  return 0;
}
