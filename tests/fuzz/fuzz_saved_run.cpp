// Fuzz target: the loader's reading of a saved run's data directory (read_saved_data_file: the
// header, the dimensions, the record check, the arrays they size, then the sections the load
// reads), without the set-up that follows.
//
// Input: a selector byte, then a file. Selector 0: the file is "data-file.xml" of the saved run
// ./out/fz.save beside the record files of a small run (written by the target). Selector 1: the
// data file is the small run's own, the input is the eigenvalue record of its k point.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;

namespace {

constexpr const char* save = "out/fz.save";

// The smallest run the loader accepts: one silicon atom, one k point, four bands (the records
// are their own toolkit files; the densities are only looked for).
const char* const data_file = R"(<?xml version="1.0"?>
<?strata version="1.2.0"?>
<?strata file_version="1.0"?>
<?strata binary="F"?>
<?strata sv_syntax="F"?>
<Root>
  <HEADER>
    <FORMAT NAME="SVXML" VERSION="1.4.0"/>
    <CREATOR NAME="TARVEL" VERSION="1.0.0"/>
  </HEADER>
  <CONTROL>
    <PP_CHECK_FLAG type="logical" size="1">
T
    </PP_CHECK_FLAG>
    <LKPOINT_DIR type="logical" size="1">
T
    </LKPOINT_DIR>
  </CONTROL>
  <CELL>
    <NON-PERIODIC_CELL_CORRECTION type="character" size="1" len="4">
None
    </NON-PERIODIC_CELL_CORRECTION>
    <BRAVAIS_LATTICE type="character" size="1" len="12">
cubic P (sc)
    </BRAVAIS_LATTICE>
    <LATTICE_PARAMETER type="real" size="1" UNITS="Bohr">
 1.0E+001
    </LATTICE_PARAMETER>
    <CELL_DIMENSIONS type="real" size="6">
 1.0E+001 0.0 0.0 0.0 0.0 0.0
    </CELL_DIMENSIONS>
    <DIRECT_LATTICE_VECTORS>
      <UNITS_FOR_DIRECT_LATTICE_VECTORS UNITS="Bohr"/>
      <a1 type="real" size="3" columns="3">
 1.0E+001 0.0 0.0
      </a1>
      <a2 type="real" size="3" columns="3">
 0.0 1.0E+001 0.0
      </a2>
      <a3 type="real" size="3" columns="3">
 0.0 0.0 1.0E+001
      </a3>
    </DIRECT_LATTICE_VECTORS>
    <RECIPROCAL_LATTICE_VECTORS>
      <UNITS_FOR_RECIPROCAL_LATTICE_VECTORS UNITS="2 pi / a"/>
      <b1 type="real" size="3" columns="3">
 1.0 0.0 0.0
      </b1>
      <b2 type="real" size="3" columns="3">
 0.0 1.0 0.0
      </b2>
      <b3 type="real" size="3" columns="3">
 0.0 0.0 1.0
      </b3>
    </RECIPROCAL_LATTICE_VECTORS>
  </CELL>
  <IONS>
    <NUMBER_OF_ATOMS type="integer" size="1">
1
    </NUMBER_OF_ATOMS>
    <NUMBER_OF_SPECIES type="integer" size="1">
1
    </NUMBER_OF_SPECIES>
    <UNITS_FOR_ATOMIC_MASSES UNITS="a.m.u."/>
    <SPECIE.1>
      <ATOM_TYPE type="character" size="1" len="3">
Si 
      </ATOM_TYPE>
      <MASS type="real" size="1">
 2.8E+001
      </MASS>
      <PSEUDO type="character" size="1" len="6">
Si.gth
      </PSEUDO>
    </SPECIE.1>
    <PSEUDO_DIR type="character" size="1" len="2">
./
    </PSEUDO_DIR>
    <UNITS_FOR_ATOMIC_POSITIONS UNITS="Bohr"/>
    <ATOM.1 SPECIES="Si " INDEX="1" tau="0.0 0.0 0.0" if_pos="1 1 1"/>
  </IONS>
  <PLANE_WAVES>
    <UNITS_FOR_CUTOFF UNITS="Hartree"/>
    <WFC_CUTOFF type="real" size="1">
 2.0E+000
    </WFC_CUTOFF>
    <RHO_CUTOFF type="real" size="1">
 8.0E+000
    </RHO_CUTOFF>
    <MAX_NUMBER_OF_GK-VECTORS type="integer" size="1">
19
    </MAX_NUMBER_OF_GK-VECTORS>
    <GAMMA_ONLY type="logical" size="1">
F
    </GAMMA_ONLY>
    <FFT_GRID nr1="8" nr2="8" nr3="8"/>
    <GVECT_NUMBER type="integer" size="1">
93
    </GVECT_NUMBER>
    <SMOOTH_FFT_GRID nr1s="8" nr2s="8" nr3s="8"/>
    <SMOOTH_GVECT_NUMBER type="integer" size="1">
93
    </SMOOTH_GVECT_NUMBER>
    <SMALLBOX_FFT_GRID nr1b="8" nr2b="8" nr3b="8"/>
  </PLANE_WAVES>
  <SPIN>
    <LSDA type="logical" size="1">
F
    </LSDA>
    <NON-COLINEAR_CALCULATION type="logical" size="1">
F
    </NON-COLINEAR_CALCULATION>
    <SPIN-ORBIT_CALCULATION type="logical" size="1">
F
    </SPIN-ORBIT_CALCULATION>
    <SPIN-ORBIT_DOMAG type="logical" size="1">
F
    </SPIN-ORBIT_DOMAG>
  </SPIN>
  <EXCHANGE_CORRELATION>
    <DFT type="character" size="1" len="2">
PZ
    </DFT>
  </EXCHANGE_CORRELATION>
  <OCCUPATIONS>
    <SMEARING_METHOD type="logical" size="1">
F
    </SMEARING_METHOD>
  </OCCUPATIONS>
  <BRILLOUIN_ZONE>
    <NUMBER_OF_K-POINTS type="integer" size="1">
1
    </NUMBER_OF_K-POINTS>
    <UNITS_FOR_K-POINTS UNITS="2 pi / a"/>
    <MONKHORST_PACK_GRID nk1="1" nk2="1" nk3="1"/>
    <MONKHORST_PACK_OFFSET k1="0" k2="0" k3="0"/>
    <K-POINT.1 XYZ="0.0 0.0 0.0" WEIGHT="2.0"/>
  </BRILLOUIN_ZONE>
  <BAND_STRUCTURE_INFO>
    <NUMBER_OF_K-POINTS type="integer" size="1">
1
    </NUMBER_OF_K-POINTS>
    <NUMBER_OF_SPIN_COMPONENTS type="integer" size="1">
1
    </NUMBER_OF_SPIN_COMPONENTS>
    <NUMBER_OF_ATOMIC_WFC type="integer" size="1">
0
    </NUMBER_OF_ATOMIC_WFC>
    <NUMBER_OF_BANDS type="integer" size="1">
4
    </NUMBER_OF_BANDS>
    <NUMBER_OF_ELECTRONS type="real" size="1">
 4.0E+000
    </NUMBER_OF_ELECTRONS>
    <UNITS_FOR_K-POINTS UNITS="2 pi / a"/>
    <UNITS_FOR_ENERGIES UNITS="Hartree"/>
    <FERMI_ENERGY type="real" size="1">
 1.0E-001
    </FERMI_ENERGY>
  </BAND_STRUCTURE_INFO>
  <EIGENVALUES>
    <K-POINT.1>
      <K-POINT_COORDS type="real" size="3" columns="3">
 0.0 0.0 0.0
      </K-POINT_COORDS>
      <WEIGHT type="real" size="1">
 2.0E+000
      </WEIGHT>
      <DATAFILE strata_link="./K00001/eigenval.xml">
        <!--This is a link to the file indicated in the strata_link attribute-->
      </DATAFILE>
    </K-POINT.1>
  </EIGENVALUES>
</Root>
)";

const char* const eigenvalues = R"(<?xml version="1.0"?>
<?strata version="1.2.0"?>
<?strata file_version="1.0"?>
<?strata binary="F"?>
<?strata sv_syntax="F"?>
<Root>
  <INFO nbnd="4" ik="1"/>
  <UNITS_FOR_ENERGIES UNITS="Hartree"/>
  <EIGENVALUES type="real" size="4">
-1.0E-001 1.0E-001 1.0E-001 1.0E-001
  </EIGENVALUES>
  <OCCUPATIONS type="real" size="4">
 1.0E+000 1.0E+000 0.0E+000 0.0E+000
  </OCCUPATIONS>
</Root>
)";

void write_text(const std::string& name, const char* text) {
  fuzz_support::write_file(name, reinterpret_cast<const std::uint8_t*>(text),
                           std::char_traits<char>::length(text));
}

// What one load leaves, so that the next starts from an empty model.
void reset_model() {
  ions_base::tau = {};
  ions_base::ityp = {};
  ions_base::if_pos = {};
  band_set::et = {};
  band_set::wg = {};
  band_set::f_inp = {};
  symm_base::atom_map = {};
  io_files::data_file_format_version = fixed_text("", io_files::name_length);
  strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all("out", ec);
  fs::create_directories(std::string(save) + "/K00001", ec);
  const std::string dir(save);
  // The density is only looked for (and its size bounds the grids): a file of the size of a
  // 16 x 16 x 16 grid in binary stands for it.
  static const std::string density(16 * 16 * 16 * 8, '0');
  write_text(dir + "/charge-density.dat", density.c_str());
  if (data[0] % 2 == 0) {
    fuzz_support::write_file(dir + "/data-file.xml", data + 1, size - 1);
    write_text(dir + "/K00001/eigenval.xml", eigenvalues);
  } else {
    write_text(dir + "/data-file.xml", data_file);
    fuzz_support::write_file(dir + "/K00001/eigenval.xml", data + 1, size - 1);
  }
  io_files::tmp_dir = fixed_text("./out/", io_files::name_length);
  io_files::prefix = fixed_text("fz", io_files::name_length);
  reset_model();
  fuzz_support::guarded([] { read_saved_data_file(true); });
  reset_model();
  fs::remove_all("out", ec);
  fuzz_support::tidy();
  return 0;
}
