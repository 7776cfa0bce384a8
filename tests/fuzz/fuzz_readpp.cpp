// Fuzz target: the reading of a species' pseudopotential file in every format readpp knows.
//
// Input: a selector byte, then the file. The selector names the file, and so the reader readpp
// tries after the unified format: ".UPF", ".RRKJ3", ".gth", ".van", ".vdb" or an older
// norm-conserving name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_units.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "toolkit/strata_unit.hpp"
#include "xc/funct.hpp"

using namespace sorvane;

namespace {

// The functional as at program start, so that each file sets its own.
void reset_functional() {
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
  funct::exx_fraction = 0.0;
  funct::screening_parameter = funct::gau_parameter = 0.0;
  funct::exx_started = false;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  static const char* const names[] = {"Si.UPF", "Si.RRKJ3", "Si.gth", "Si.van",
                                      "Si.vdb", "Si.pz-nc", "Si.upf", "Si"};
  const std::string name = names[data[0] % 8];
  fuzz_support::write_file(name, data + 1, size - 1);
  reset_functional();
  io_files::pseudo_dir = fixed_text("./", 256);
  io_files::pseudo_dir_saved = std::string(256, ' ');
  io_files::species_file.fill(fixed_text("UPF", 256));
  io_files::species_file[0] = fixed_text(name, 256);
  ions_base::nsp = 1;
  read_pseudo_mod::printout_flag = false;
  double ecutwfc = 0.0, ecutrho = 0.0;
  fuzz_support::guarded([&] { read_pseudo_mod::readpp("none", false, &ecutwfc, &ecutrho); });
  file_units::close(read_pseudo_mod::pseudo_unit);
  strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
  m_gth::deallocate_gth();
  std::remove(name.c_str());
  fuzz_support::tidy();
  return 0;
}
