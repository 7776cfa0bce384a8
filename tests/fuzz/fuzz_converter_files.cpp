// Fuzz target: the input files of the pseudopotential converters, read as each program reads
// them and, where the program needs nothing more than the file, converted and written.
//
// Input: a selector byte, then the file. The selector picks the program:
//   0 potconve (older norm-conserving table), 1 potconvi (RRKJ3), 2 potconvg (formatted
//   Vanderbilt), 3 potconvh (unformatted Vanderbilt), 4 potconvj (oldswirl, with fixed labels
//   and occupations instead of the dialogue): read, converted, written as version 1;
//   5 potconvd (FHI98PP), 6 potconvb (CPMD): read only (their conversion asks on standard
//   input); 7 potconvc (CASINO table, a line "%%", then one CASINO wavefunction file): read and
//   converted; 8 potconvf (dravol): read; 9 the mixers' version-1 scanner, into slot 1.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "converters/casino_pp.hpp"
#include "converters/cpmd_converter.hpp"
#include "converters/dravol_reader.hpp"
#include "converters/fhi_converter.hpp"
#include "converters/old_format_converters.hpp"
#include "converters/pseudo_slots.hpp"
#include "converters/vanderbilt_readers.hpp"
#include "converters/write_upf_v1.hpp"
#include "platform/file_units.hpp"
#include "pseudo/pseudo_types.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace sorvane;

namespace {

constexpr int in_unit = 2041, wfc_unit = 2042, out_unit = 2043;
const std::string input = "pp.in", wavefunctions = "pp.wfc", output = "pp.in.UPF";

void open_input(int unit, const std::string& name, bool formatted = true) {
  file_units::open(unit, {.file = name,
                          .status = "old",
                          .action = "read",
                          .form = formatted ? "formatted" : "unformatted"});
}

void write_v1() { write_upf_v1::write_upf_v1_file(output, out_unit); }

void run(int program) {
  write_upf_v1::upf_v1_data = {};
  switch (program) {
    case 0:
      open_input(in_unit, input);
      read_ncpp_(in_unit);
      convert_ncpp();
      write_v1();
      break;
    case 1:
      open_input(in_unit, input);
      read_rrkj(in_unit);
      convert_rrkj();
      write_v1();
      break;
    case 2:
    case 3:
      open_input(in_unit, input, program == 2);
      if (program == 2)
        read_vdb(in_unit);
      else
        read_uspp(in_unit);
      convert_uspp();
      write_v1();
      break;
    case 4: {
      open_input(in_unit, input);
      read_oldswirl(in_unit);
      const int n = oldswirl_data.nchi;
      farray<std::string, 1> els(n);
      farray<double, 1> oc(n);
      for (int i = 1; i <= n; ++i) els(i) = "1S", oc(i) = 1.0;
      fill_oldswirl(els, oc);
      write_v1();
      break;
    }
    case 5:
      open_input(in_unit, input);
      fhi::read_fhi(in_unit);
      break;
    case 6:
      open_input(in_unit, input);
      cpmd::read_cpmd(in_unit);
      break;
    case 7: {
      open_input(in_unit, input);
      open_input(wfc_unit, wavefunctions);
      const int units[] = {wfc_unit};
      casino_pp::read_casino(in_unit, units);
      pseudo_types::pseudo_upf upf;
      pseudo_types::nullify_pseudo_upf(upf);
      casino_pp::convert_casino(upf);
      break;
    }
    case 8: {
      // The record holds fixed tables of 3500 points: kept off the stack.
      auto ap = std::make_unique<potconvf_module::pseudo_ncpp>();
      potconvf_module::read_pseudo_dravol(*ap, input);
      break;
    }
    default:
      open_input(in_unit, input);
      pseudo_slots::read_pseudo(1, in_unit);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  const int program = data[0] % 10;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1), wfc;
  if (program == 7) {
    if (const std::size_t cut = text.find("\n%%\n"); cut != std::string_view::npos) {
      wfc = text.substr(cut + 4);
      text = text.substr(0, cut + 1);
    }
  }
  fuzz_support::write_file(input, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  fuzz_support::write_file(wavefunctions, reinterpret_cast<const std::uint8_t*>(wfc.data()),
                           wfc.size());
  fuzz_support::guarded([&] { run(program); });
  // A refusal leaves the files it was reading or writing open.
  for (int u : {in_unit, wfc_unit, out_unit})
    if (file_units::is_connected(u)) file_units::close(u);
  write_upf_v1::upf_v1_data = {};
  for (const std::string& f : {input, wavefunctions, output}) std::remove(f.c_str());
  fuzz_support::tidy();
  return 0;
}
