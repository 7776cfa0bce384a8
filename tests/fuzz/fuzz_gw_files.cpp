// Fuzz target: the readers of the GW work files, as quasiel, polecurve and excitor read them.
//
// Input: a selector byte, then the file. The selector (modulo 12) picks the file and its reader
// (scratch directory "./", prefix "fz"):
//   0 ".wannier"            read_data_pw_u (the whole-file reader beside its writer)
//   1 ".vpot_no"            read_data_pw_v with the symmetry check
//   2 "-quasi_particles"    read_quasi_particles, unformatted
//   3 "-quasi_particles"    read_quasi_particles, as text (debug)
//   4 ".iwwbse1"            excitor's read_iimat
//   5 ".wbse1"              excitor's read_omat
//   6 ".zbse1"              excitor's read_z beside a partner table of 2 states, 2 partners
//   7 "-bands.dat"          read_bands_file, then read_bands_file_any_layout
//   8 ".exchange"           read_data_pw_exchange of 2 states
//   9 ".wing"               read_wing_file
//  10 ".p_iter_lanczos"     read_data_pw_lanczos_chain
//  11 ".p_mat_lanczos0001"  read_data_pw_vt_mat_lanczos
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gw/excitor/bse_products.hpp"
#include "gw/preparation/dielectric_wings.hpp"
#include "gw/quasiel/bands_file.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "platform/farray.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/fuzz/gw_fuzz_files.hpp"

using namespace sorvane;

namespace {

const quasiel::prepared_names names{"./", "fz"};

void partner_table() {
  // two states, each the partner of both
  gw_fuzz::write_records(
      "./fz.iwwbse1",
      {gw_fuzz::record_of(std::vector<int>{2}), gw_fuzz::record_of(std::vector<double>{0.1}),
       gw_fuzz::record_of(std::vector<int>{2}), gw_fuzz::record_of(std::vector<int>{1, 2}),
       gw_fuzz::record_of(std::vector<int>{1, 2})});
}

void run(int which) {
  switch (which) {
    case 0: {
      quasiel::wannier_u u;
      quasiel::read_data_pw_u(u, names);
      break;
    }
    case 1: {
      quasiel::v_pot v;
      quasiel::read_data_pw_v(v, names, true, 0, false);
      break;
    }
    case 2:
    case 3: {
      quasiel::input_options o;
      o.debug = which == 3;
      quasiel::quasi_particles qp;
      quasiel::read_quasi_particles(qp, o, false);
      quasiel::free_memory_quasi_particles(qp);
      break;
    }
    case 4: {
      bse::ii_mat t;
      bse::read_iimat(t, 1);
      break;
    }
    case 5: {
      bse::wannier_o o;
      bse::read_omat(1, o);
      break;
    }
    case 6: {
      partner_table();
      bse::ii_mat t;
      bse::read_iimat(t, 1);
      bse::bse_z z;
      bse::read_z(1, t, z);
      break;
    }
    case 7: {
      quasiel::bands_table t;
      (void)quasiel::read_bands_file("./fz-bands.dat", t);
      (void)quasiel::read_bands_file_any_layout("./fz-bands.dat", t);
      break;
    }
    case 8: {
      farray<double, 2> x(2, 1);
      quasiel::read_data_pw_exchange(x.view(), 2, names, 1);
      break;
    }
    case 9:
      (void)wannier_gw::read_wing_file("./fz.wing");
      break;
    case 10: {
      quasiel::lanczos_chain c;
      quasiel::read_data_pw_lanczos_chain(c, 1, names, true, 1);
      quasiel::free_memory_lanczos_chain(c);
      break;
    }
    default: {
      quasiel::vt_mat_lanczos m;
      quasiel::read_data_pw_vt_mat_lanczos(m, 1, names, true, 1);
      quasiel::free_memory_vt_mat_lanczos(m);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  gw_fuzz::set_names();
  if (size < 1) return 0;
  static const char* const files[] = {
      "./fz.wannier",  "./fz.vpot_no", "./fz-quasi_particles", "./fz-quasi_particles",
      "./fz.iwwbse1",  "./fz.wbse1",   "./fz.zbse1",           "./fz-bands.dat",
      "./fz.exchange", "./fz.wing",    "./fz.p_iter_lanczos",  "./fz.p_mat_lanczos0001"};
  const int which = data[0] % 12;
  fuzz_support::write_file(files[which], data + 1, size - 1);
  fuzz_support::guarded([&] { run(which); });
  gw_fuzz::tidy_units_and_files();
  fuzz_support::tidy();
  return 0;
}
