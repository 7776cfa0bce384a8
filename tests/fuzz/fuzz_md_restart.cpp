// Fuzz target: swirl's restart directory (the slot "PREFIX_N.save") through readfile_x, as a
// restart reads it: the data file, then the wavefunction, multiplier and per-process files it
// links or names.
//
// The run: three atoms of two species (Si, H, Si), one spin of four states (eight electrons),
// 16 plane waves, ionic chains of 2 x 3, one process. The slot fz_7.save holds a data file swirl
// wrote for such a run (its numbers rounded to 9 digits, its plane-wave counts set to 16), the
// multiplier files it wrote with it, and states written by the same writers for 16 plane waves.
//
// Input: a selector byte, then a file. The selector modulo 6 picks the file the input stands for:
//   0 "data-file.xml" (the other files of both forms of the slot beside it),
//   1, 2 the current and previous states "K00001/evc0.dat", "K00001/evcm.dat",
//   3, 4 the multipliers "K00001/lambda01.dat", "K00001/lambdam1.dat",
//   5 the per-process wavefunction file "K00001/fz.wfc1" of a slot without collected states;
// the selector / 6 modulo 3 the reading: 0 the whole run (readfile_x mode 1), 1 the cell only
// (mode -1), 2 the previous states only (mode 0).
#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "datafile/xml_io_records.hpp"
#include "input/autopilot.hpp"
#include "linalg/distools.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/restart/restart.hpp"
#include "md/restart/restart_common.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_str.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;

namespace {

namespace cf = control_flags;
namespace eb = electrons_base;
namespace ib = ions_base;
using cplx = std::complex<double>;

// These sizes must agree with the constant files further down. The data file gives 16 plane waves,
// 4 bands and thermostat arrays of 6 values, which is nhpcl * nhpdim = 2 * 3, and the run arrays
// and the generated states are dimensioned from the same constants. Changing one here without
// changing the XML text makes the well-formed slot disagree with the run.
constexpr int slot = 7, ngw = 16, nstates = 4, nhpcl = 2, nhpdim = 3;
// Must spell the directory that the globals of set_run lead to: tmp_dir "./", prefix "fz" and ndr
// = slot = 7. readfile_x is not handed this name, so a mismatch would leave it looking elsewhere.
// The path is relative, so the directory is wiped and rebuilt under the current working directory.
const std::string dir = "fz_7.save";

// A raw string, so every blank and newline is part of the file. The indentation of the WFC0.1 and
// WFCM.1 elements matters twice, because uncollected() finds them by exact text including their
// six leading blanks. The strata_link paths are relative to the slot directory and must match the
// names the entry point writes under K00001.
const char* const data_file = R"(<?xml version="1.0"?>
<?strata version="1.2.0"?>
<?strata file_version="1.0"?>
<?strata binary="F"?>
<?strata sv_syntax="F"?>
<Root>
  <HEADER>
    <FORMAT NAME="SVXML" VERSION="1.4.0"/>
    <CREATOR NAME="SWIRL" VERSION="1.0.0"/>
  </HEADER>
  <CONTROL>
    <PP_CHECK_FLAG type="logical" size="1">
T
    </PP_CHECK_FLAG>
  </CONTROL>
  <STATUS>
    <STEP ITERATION="123"/>
    <TIME type="real" size="1" UNITS="pico-seconds">
 1.23456789E-02
    </TIME>
    <TITLE type="character" size="1" len="0">

    </TITLE>
    <KINETIC_ENERGY type="real" size="1" UNITS="Hartree">
 0.00000000E+00
    </KINETIC_ENERGY>
    <HARTREE_ENERGY type="real" size="1" UNITS="Hartree">
 0.00000000E+00
    </HARTREE_ENERGY>
    <EWALD_TERM type="real" size="1" UNITS="Hartree">
 0.00000000E+00
    </EWALD_TERM>
    <GAUSS_SELFINT type="real" size="1" UNITS="Hartree">
 0.00000000E+00
    </GAUSS_SELFINT>
    <LPSP_ENERGY type="real" size="1" UNITS="Hartree">
 0.00000000E+00
    </LPSP_ENERGY>
    <NLPSP_ENERGY type="real" size="1" UNITS="Hartree">
 0.00000000E+00
    </NLPSP_ENERGY>
    <EXC_ENERGY type="real" size="1" UNITS="Hartree">
 0.00000000E+00
    </EXC_ENERGY>
    <AVERAGE_POT type="real" size="1" UNITS="Hartree">
 0.00000000E+00
    </AVERAGE_POT>
    <ENTHALPY type="real" size="1" UNITS="Hartree">
 0.00000000E+00
    </ENTHALPY>
  </STATUS>
  <CELL>
    <NON-PERIODIC_CELL_CORRECTION type="character" size="1" len="4">
None
    </NON-PERIODIC_CELL_CORRECTION>
    <BRAVAIS_LATTICE type="character" size="1" len="12">
cubic P (sc)
    </BRAVAIS_LATTICE>
    <LATTICE_PARAMETER type="real" size="1" UNITS="Bohr">
 1.02600000E+01
    </LATTICE_PARAMETER>
    <CELL_DIMENSIONS type="real" size="6">
 1.02600000E+01
 0.00000000E+00
 0.00000000E+00
 0.00000000E+00
 0.00000000E+00
 0.00000000E+00
    </CELL_DIMENSIONS>
    <DIRECT_LATTICE_VECTORS>
      <UNITS_FOR_DIRECT_LATTICE_VECTORS UNITS="Bohr"/>
      <a1 type="real" size="3" columns="3">
 1.13378989E+01  9.48974498E-01  3.35137750E-01
      </a1>
      <a2 type="real" size="3" columns="3">
-4.49949589E-01  9.25488087E+00 -1.04668719E+00
      </a2>
      <a3 type="real" size="3" columns="3">
-5.53413086E-01  2.22647182E-01  1.11449379E+01
      </a3>
    </DIRECT_LATTICE_VECTORS>
    <RECIPROCAL_LATTICE_VECTORS>
      <UNITS_FOR_RECIPROCAL_LATTICE_VECTORS UNITS="2 pi / a"/>
      <b1 type="real" size="3" columns="3">
 8.99563767E-01  4.86764469E-02  4.36963121E-02
      </b1>
      <b2 type="real" size="3" columns="3">
-9.13819991E-02  1.10116034E+00 -2.65360151E-02
      </b2>
      <b3 type="real" size="3" columns="3">
-3.56328718E-02  1.01952754E-01  9.16791181E-01
      </b3>
    </RECIPROCAL_LATTICE_VECTORS>
  </CELL>
  <IONS>
    <NUMBER_OF_ATOMS type="integer" size="1">
         3
    </NUMBER_OF_ATOMS>
    <NUMBER_OF_SPECIES type="integer" size="1">
         2
    </NUMBER_OF_SPECIES>
    <UNITS_FOR_ATOMIC_MASSES UNITS="a.m.u."/>
    <SPECIE.1>
      <ATOM_TYPE type="character" size="1" len="3">
Si 
      </ATOM_TYPE>
      <MASS type="real" size="1">
 2.80855000E+01
      </MASS>
      <PSEUDO type="character" size="1" len="14">
Si_gth_tab.upf
      </PSEUDO>
    </SPECIE.1>
    <SPECIE.2>
      <ATOM_TYPE type="character" size="1" len="3">
H  
      </ATOM_TYPE>
      <MASS type="real" size="1">
 1.00794000E+00
      </MASS>
      <PSEUDO type="character" size="1" len="13">
H_gth_tab.upf
      </PSEUDO>
    </SPECIE.2>
    <PSEUDO_DIR type="character" size="1" len="2">
./
    </PSEUDO_DIR>
    <UNITS_FOR_ATOMIC_POSITIONS UNITS="Bohr"/>
    <ATOM.1 SPECIES="Si " INDEX="1" tau="-1.63340892E+00 -1.29305114E+01 -1.76203077E+01" if_pos="1 1 1"/>
    <ATOM.2 SPECIES="H  " INDEX="2" tau="1.81296857E+01 1.49405901E+01 4.11706698E+00" if_pos="1 1 1"/>
    <ATOM.3 SPECIES="Si " INDEX="1" tau="-1.41519431E+01 -1.72442064E+00 1.15842561E+01" if_pos="1 1 1"/>
  </IONS>
  <PLANE_WAVES>
    <UNITS_FOR_CUTOFF UNITS="Hartree"/>
    <WFC_CUTOFF type="real" size="1">
 5.00000000E+00
    </WFC_CUTOFF>
    <RHO_CUTOFF type="real" size="1">
 2.00000000E+01
    </RHO_CUTOFF>
    <MAX_NUMBER_OF_GK-VECTORS type="integer" size="1">
        16
    </MAX_NUMBER_OF_GK-VECTORS>
    <GAMMA_ONLY type="logical" size="1">
T
    </GAMMA_ONLY>
    <FFT_GRID nr1="24" nr2="24" nr3="24"/>
    <GVECT_NUMBER type="integer" size="1">
      2313
    </GVECT_NUMBER>
    <SMOOTH_FFT_GRID nr1s="24" nr2s="24" nr3s="24"/>
    <SMOOTH_GVECT_NUMBER type="integer" size="1">
      2313
    </SMOOTH_GVECT_NUMBER>
    <SMALLBOX_FFT_GRID nr1b="0" nr2b="0" nr3b="0"/>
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
T
    </SPIN-ORBIT_DOMAG>
  </SPIN>
  <EXCHANGE_CORRELATION>
    <DFT type="character" size="1" len="25">
not set                  
    </DFT>
  </EXCHANGE_CORRELATION>
  <OCCUPATIONS>
    <SMEARING_METHOD type="logical" size="1">
F
    </SMEARING_METHOD>
    <TETRAHEDRON_METHOD type="logical" size="1">
F
    </TETRAHEDRON_METHOD>
    <FIXED_OCCUPATIONS type="logical" size="1">
T
    </FIXED_OCCUPATIONS>
    <INFO lsda="F" nstates_up="4" nstates_down="0"/>
    <INPUT_OCC_UP type="real" size="4">
 2.00000000E+00
 2.00000000E+00
 1.00000000E+00
 2.00000000E+00
    </INPUT_OCC_UP>
  </OCCUPATIONS>
  <BRILLOUIN_ZONE>
    <NUMBER_OF_K-POINTS type="integer" size="1">
         1
    </NUMBER_OF_K-POINTS>
    <UNITS_FOR_K-POINTS UNITS="2 pi / a"/>
    <MONKHORST_PACK_GRID nk1="0" nk2="0" nk3="0"/>
    <MONKHORST_PACK_OFFSET k1="0" k2="0" k3="0"/>
    <K-POINT.1 XYZ="0.00000000E+00 0.00000000E+00 0.00000000E+00" WEIGHT="2.00000000E+00"/>
    <NORM-OF-Q type="real" size="1">
 0.00000000E+00
    </NORM-OF-Q>
  </BRILLOUIN_ZONE>
  <PARALLELISM>
    <GRANULARITY_OF_K-POINTS_DISTRIBUTION type="integer" size="1">
         1
    </GRANULARITY_OF_K-POINTS_DISTRIBUTION>
    <NUMBER_OF_PROCESSORS type="integer" size="1">
         1
    </NUMBER_OF_PROCESSORS>
    <NUMBER_OF_PROCESSORS_PER_POOL type="integer" size="1">
         1
    </NUMBER_OF_PROCESSORS_PER_POOL>
    <NUMBER_OF_PROCESSORS_PER_IMAGE type="integer" size="1">
         1
    </NUMBER_OF_PROCESSORS_PER_IMAGE>
    <NUMBER_OF_PROCESSORS_PER_TASKGROUP type="integer" size="1">
         1
    </NUMBER_OF_PROCESSORS_PER_TASKGROUP>
    <NUMBER_OF_PROCESSORS_PER_BAND_GROUP type="integer" size="1">
         1
    </NUMBER_OF_PROCESSORS_PER_BAND_GROUP>
    <NUMBER_OF_PROCESSORS_PER_DIAGONALIZATION type="integer" size="1">
         1
    </NUMBER_OF_PROCESSORS_PER_DIAGONALIZATION>
  </PARALLELISM>
  <TIMESTEPS nt="2">
    <STEP0>
      <ACCUMULATORS type="real" size="10">
 -4.92111270E+00 -4.25442547E+00 -1.41378775E+00
  2.14927526E+00  4.61408939E+00  4.72116992E+00
  2.41580022E+00 -1.12400879E+00 -4.08946541E+00
 -4.96526377E+00
      </ACCUMULATORS>
      <IONS_POSITIONS>
        <stau type="real" size="9" columns="3">
 -2.79601296E-01 -1.32765394E+00 -1.69729444E+00
 -1.19964178E+00 -8.89893532E-02  1.06713536E+00
  1.67796918E+00  1.43138479E+00  4.53383260E-01
        </stau>
        <svel type="real" size="9" columns="3">
 -4.44933846E-01  9.01940430E-01  1.78793606E+00
  1.76032197E+00  8.33208561E-01 -5.19662492E-01
 -1.60699345E+00 -1.87317377E+00 -1.18218912E+00
        </svel>
        <taui type="real" size="9" columns="3">
  6.07806253E+00  1.74693043E+00 -5.56925419E+00
  4.87023177E+00 -2.67090349E+00 -6.11251764E+00
  1.17378232E+00 -5.72394397E+00 -3.53237211E+00
        </taui>
        <cdmi type="real" size="3" columns="3">
  6.64198903E+00  6.42041852E+00  2.91810610E+00
        </cdmi>
        <force type="real" size="9" columns="3">
  1.25067715E+00 -1.95095401E-01 -1.54117700E+00
 -2.09973922E+00 -1.58536477E+00 -2.60891626E-01
  1.19689340E+00  2.04308305E+00  1.84528651E+00
        </force>
      </IONS_POSITIONS>
      <IONS_NOSE>
        <nhpcl type="integer" size="1">
         2
        </nhpcl>
        <nhpdim type="integer" size="1">
         3
        </nhpdim>
        <xnhp type="real" size="6">
 -1.47044914E+00 -2.18723901E+00 -1.78638107E+00
 -4.72707990E-01  1.08251211E+00  2.08458402E+00
        </xnhp>
        <vnhp type="real" size="6">
  7.78711472E-01  2.09534530E+00  2.34128769E+00
  1.39086559E+00 -2.70268900E-01 -1.79329986E+00
        </vnhp>
      </IONS_NOSE>
      <ekincm type="real" size="1">
  1.41421356E+00
      </ekincm>
      <ELECTRONS_NOSE>
        <xnhe type="real" size="1">
  1.25000000E-01
        </xnhe>
        <vnhe type="real" size="1">
  3.33333333E-01
        </vnhe>
      </ELECTRONS_NOSE>
      <CELL_PARAMETERS>
        <ht type="real" size="9">
  1.13378989E+01 -4.49949589E-01 -5.53413086E-01
  9.48974498E-01  9.25488087E+00  2.22647182E-01
  3.35137750E-01 -1.04668719E+00  1.11449379E+01
        </ht>
        <htvel type="real" size="9">
 -1.07117964E+00  2.57574151E-02  1.04115540E+00
 -1.28926330E+00  8.86905026E-01  2.55438424E-01
 -8.48551866E-01  1.29485687E+00 -6.60803924E-01
        </htvel>
        <gvel type="real" size="9">
  0.00000000E+00  0.00000000E+00  0.00000000E+00
  0.00000000E+00  0.00000000E+00  0.00000000E+00
  0.00000000E+00  0.00000000E+00  0.00000000E+00
        </gvel>
      </CELL_PARAMETERS>
      <CELL_NOSE>
        <xnhh type="real" size="9">
 -1.00740034E+00 -1.00971688E-01  8.57052053E-01
  1.37713447E+00  1.19352089E+00  4.00035230E-01
 -5.97862704E-01 -1.29026136E+00 -1.32335494E+00
        </xnhh>
        <vnhh type="real" size="9">
  1.49401563E+00  7.30002169E-01 -4.07031952E-01
 -1.33607857E+00 -1.58240818E+00 -1.02014986E+00
  6.33904217E-02  1.11453911E+00  1.59617427E+00
        </vnhh>
      </CELL_NOSE>
    </STEP0>
    <STEPM>
      <IONS_POSITIONS>
        <stau type="real" size="9" columns="3">
 -1.79886114E+00 -1.38200582E+00 -2.58965317E-01
  9.96402757E-01  1.74262329E+00  1.59838828E+00
  6.37399745E-01 -6.49290930E-01 -1.60420324E+00
        </stau>
        <svel type="real" size="9" columns="3">
  1.81190948E+00  1.91428153E+00  1.03848313E+00
 -3.67965277E-01 -1.58638870E+00 -1.99419022E+00
 -1.38298909E+00 -6.51003418E-02  1.28605375E+00
        </svel>
      </IONS_POSITIONS>
      <IONS_NOSE>
        <nhpcl type="integer" size="1">
         2
        </nhpcl>
        <nhpdim type="integer" size="1">
         3
        </nhpdim>
        <xnhp type="real" size="6">
 -1.98301248E+00 -6.98471071E-01  9.42979056E-01
  2.10258039E+00  2.18779325E+00  1.15507510E+00
        </xnhp>
      </IONS_NOSE>
      <ELECTRONS_NOSE>
        <xnhe type="real" size="1">
 -3.00000000E-01
        </xnhe>
      </ELECTRONS_NOSE>
      <CELL_PARAMETERS>
        <ht type="real" size="9">
  1.07290617E+01 -1.17091671E+00  8.95822645E-01
 -3.88178755E-01  9.56355371E+00  1.19999453E+00
 -1.04706546E+00  1.33898213E-01  1.11509864E+01
        </ht>
      </CELL_PARAMETERS>
      <CELL_NOSE>
        <xnhh type="real" size="9">
  8.05421404E-01  1.44445698E+00  1.34539572E+00
  5.58856517E-01 -5.13250363E-01 -1.32309366E+00
 -1.45685504E+00 -8.46184361E-01  1.96874410E-01
        </xnhh>
      </CELL_NOSE>
    </STEPM>
  </TIMESTEPS>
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
 8.00000000E+00
    </NUMBER_OF_ELECTRONS>
    <UNITS_FOR_K-POINTS UNITS="2 pi / a"/>
    <UNITS_FOR_ENERGIES UNITS="Hartree"/>
  </BAND_STRUCTURE_INFO>
  <EIGENVALUES>
    <K-POINT.1>
      <K-POINT_COORDS type="real" size="3" columns="3" UNITS="2 pi / a">
 0.00000000E+00  0.00000000E+00  0.00000000E+00
      </K-POINT_COORDS>
      <WEIGHT type="real" size="1">
 2.00000000E+00
      </WEIGHT>
      <OCC0.1 type="real" size="4">
 2.00000000E+00
 2.00000000E+00
 1.50000000E+00
 2.00000000E+00
      </OCC0.1>
      <OCCM.1 type="real" size="4">
 2.00000000E+00
 2.00000000E+00
 1.50000000E+00
 2.00000000E+00
      </OCCM.1>
    </K-POINT.1>
  </EIGENVALUES>
  <EIGENVECTORS>
    <MAX_NUMBER_OF_GK-VECTORS type="integer" size="1">
        16
    </MAX_NUMBER_OF_GK-VECTORS>
    <K-POINT.1>
      <NUMBER_OF_GK-VECTORS type="integer" size="1">
        16
      </NUMBER_OF_GK-VECTORS>
      <GK-VECTORS strata_link="./K00001/gkvectors.dat">
      </GK-VECTORS>
      <WFC0.1 strata_link="./K00001/evc0.dat">
      </WFC0.1>
      <WFCM.1 strata_link="./K00001/evcm.dat">
      </WFCM.1>
      <LAMBDA0.1 strata_link="./K00001/lambda01.dat">
      </LAMBDA0.1>
      <LAMBDAM.1 strata_link="./K00001/lambdam1.dat">
      </LAMBDAM.1>
    </K-POINT.1>
  </EIGENVECTORS>
</Root>

)";

// Kept as a byte table, whereas the wavefunction files are generated by well_formed(). The table
// contains zero bytes and no terminator, so its length has to come from sizeof, never from a
// string function. It serves as the valid lambda01.dat whenever the input stands for another file.
const unsigned char lambda0_file[] = {
    0x04, 0x00, 0x00, 0x00, 0x05, 0x1c, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
    0x80, 0x1c, 0x00, 0x00, 0x0a, 0x3c, 0x3f, 0x73, 0x74, 0x72, 0x61, 0x74, 0x61, 0x20, 0x76, 0x65,
    0x72, 0x73, 0x69, 0x6f, 0x6e, 0x3d, 0x22, 0x31, 0x2e, 0x32, 0x2e, 0x30, 0x22, 0x3f, 0x3e, 0x0a,
    0x20, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x1f, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x23, 0x00, 0x00, 0x00, 0x80, 0x1f, 0x00, 0x00, 0x0a, 0x3c, 0x3f, 0x73, 0x74, 0x72, 0x61, 0x74,
    0x61, 0x20, 0x66, 0x69, 0x6c, 0x65, 0x5f, 0x76, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x3d, 0x22,
    0x31, 0x2e, 0x30, 0x22, 0x3f, 0x3e, 0x0a, 0x23, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,
    0x17, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x1b, 0x00, 0x00, 0x00, 0x80, 0x17, 0x00, 0x00, 0x0a,
    0x3c, 0x3f, 0x73, 0x74, 0x72, 0x61, 0x74, 0x61, 0x20, 0x62, 0x69, 0x6e, 0x61, 0x72, 0x79, 0x3d,
    0x22, 0x54, 0x22, 0x3f, 0x3e, 0x0a, 0x1b, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x1a,
    0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x80, 0x1a, 0x00, 0x00, 0x0a, 0x3c,
    0x3f, 0x73, 0x74, 0x72, 0x61, 0x74, 0x61, 0x20, 0x73, 0x76, 0x5f, 0x73, 0x79, 0x6e, 0x74, 0x61,
    0x78, 0x3d, 0x22, 0x46, 0x22, 0x3f, 0x3e, 0x0a, 0x1e, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x01, 0x2c, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x80, 0x2c, 0x00, 0x00,
    0x0a, 0x3c, 0x4c, 0x41, 0x4d, 0x42, 0x44, 0x41, 0x30, 0x2e, 0x31, 0x20, 0x74, 0x79, 0x70, 0x65,
    0x3d, 0x22, 0x72, 0x65, 0x61, 0x6c, 0x22, 0x20, 0x73, 0x69, 0x7a, 0x65, 0x3d, 0x22, 0x31, 0x36,
    0x22, 0x20, 0x6b, 0x69, 0x6e, 0x64, 0x3d, 0x22, 0x38, 0x22, 0x3e, 0x0a, 0x30, 0x00, 0x00, 0x00,
    0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xec, 0x51, 0xb8, 0x1e, 0x85, 0xeb, 0xe1, 0x3f,
    0x30, 0x96, 0xfc, 0x62, 0xc9, 0x2f, 0xa6, 0x3f, 0xec, 0x51, 0xb8, 0x1e, 0x85, 0xeb, 0xa1, 0x3f,
    0xb8, 0x1e, 0x85, 0xeb, 0x51, 0xb8, 0x9e, 0x3f, 0x30, 0x96, 0xfc, 0x62, 0xc9, 0x2f, 0xa6, 0x3f,
    0x8f, 0xc2, 0xf5, 0x28, 0x5c, 0x8f, 0xf0, 0x3f, 0xb8, 0x1e, 0x85, 0xeb, 0x51, 0xb8, 0x9e, 0x3f,
    0x4e, 0x1b, 0xe8, 0xb4, 0x81, 0x4e, 0x9b, 0x3f, 0xec, 0x51, 0xb8, 0x1e, 0x85, 0xeb, 0xa1, 0x3f,
    0xb8, 0x1e, 0x85, 0xeb, 0x51, 0xb8, 0x9e, 0x3f, 0x6d, 0xa0, 0xd3, 0x06, 0x3a, 0x6d, 0xf8, 0x3f,
    0x4c, 0xf4, 0x77, 0xb2, 0x5a, 0xde, 0x98, 0x3f, 0xb8, 0x1e, 0x85, 0xeb, 0x51, 0xb8, 0x9e, 0x3f,
    0x4e, 0x1b, 0xe8, 0xb4, 0x81, 0x4e, 0x9b, 0x3f, 0x4c, 0xf4, 0x77, 0xb2, 0x5a, 0xde, 0x98, 0x3f,
    0xae, 0x47, 0xe1, 0x7a, 0x14, 0x2e, 0x00, 0x40, 0x84, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x02, 0x0e, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x80, 0x0e, 0x00, 0x00,
    0x0a, 0x3c, 0x2f, 0x4c, 0x41, 0x4d, 0x42, 0x44, 0x41, 0x30, 0x2e, 0x31, 0x3e, 0x0a, 0x12, 0x00,
    0x00, 0x00,
};
// Counterpart of the table above for lambdam1.dat, the multipliers of the previous step. The same
// rule on length applies.
const unsigned char lambdam_file[] = {
    0x04, 0x00, 0x00, 0x00, 0x05, 0x1c, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
    0x80, 0x1c, 0x00, 0x00, 0x0a, 0x3c, 0x3f, 0x73, 0x74, 0x72, 0x61, 0x74, 0x61, 0x20, 0x76, 0x65,
    0x72, 0x73, 0x69, 0x6f, 0x6e, 0x3d, 0x22, 0x31, 0x2e, 0x32, 0x2e, 0x30, 0x22, 0x3f, 0x3e, 0x0a,
    0x20, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x1f, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x23, 0x00, 0x00, 0x00, 0x80, 0x1f, 0x00, 0x00, 0x0a, 0x3c, 0x3f, 0x73, 0x74, 0x72, 0x61, 0x74,
    0x61, 0x20, 0x66, 0x69, 0x6c, 0x65, 0x5f, 0x76, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x3d, 0x22,
    0x31, 0x2e, 0x30, 0x22, 0x3f, 0x3e, 0x0a, 0x23, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,
    0x17, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x1b, 0x00, 0x00, 0x00, 0x80, 0x17, 0x00, 0x00, 0x0a,
    0x3c, 0x3f, 0x73, 0x74, 0x72, 0x61, 0x74, 0x61, 0x20, 0x62, 0x69, 0x6e, 0x61, 0x72, 0x79, 0x3d,
    0x22, 0x54, 0x22, 0x3f, 0x3e, 0x0a, 0x1b, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x1a,
    0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x80, 0x1a, 0x00, 0x00, 0x0a, 0x3c,
    0x3f, 0x73, 0x74, 0x72, 0x61, 0x74, 0x61, 0x20, 0x73, 0x76, 0x5f, 0x73, 0x79, 0x6e, 0x74, 0x61,
    0x78, 0x3d, 0x22, 0x46, 0x22, 0x3f, 0x3e, 0x0a, 0x1e, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x01, 0x2c, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x80, 0x2c, 0x00, 0x00,
    0x0a, 0x3c, 0x4c, 0x41, 0x4d, 0x42, 0x44, 0x41, 0x4d, 0x2e, 0x31, 0x20, 0x74, 0x79, 0x70, 0x65,
    0x3d, 0x22, 0x72, 0x65, 0x61, 0x6c, 0x22, 0x20, 0x73, 0x69, 0x7a, 0x65, 0x3d, 0x22, 0x31, 0x36,
    0x22, 0x20, 0x6b, 0x69, 0x6e, 0x64, 0x3d, 0x22, 0x38, 0x22, 0x3e, 0x0a, 0x30, 0x00, 0x00, 0x00,
    0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc1, 0xca, 0xa1, 0x45, 0xb6, 0xf3, 0xe1, 0x3f,
    0x80, 0x23, 0x94, 0xd1, 0xdb, 0xb2, 0xa6, 0x3f, 0x3c, 0xdf, 0x4f, 0x8d, 0x97, 0x6e, 0xa2, 0x3f,
    0x58, 0x39, 0xb4, 0xc8, 0x76, 0xbe, 0x9f, 0x3f, 0x80, 0x23, 0x94, 0xd1, 0xdb, 0xb2, 0xa6, 0x3f,
    0xfa, 0x7e, 0x6a, 0xbc, 0x74, 0x93, 0xf0, 0x3f, 0x58, 0x39, 0xb4, 0xc8, 0x76, 0xbe, 0x9f, 0x3f,
    0xee, 0x35, 0x17, 0x92, 0xa6, 0x54, 0x9c, 0x3f, 0x3c, 0xdf, 0x4f, 0x8d, 0x97, 0x6e, 0xa2, 0x3f,
    0x58, 0x39, 0xb4, 0xc8, 0x76, 0xbe, 0x9f, 0x3f, 0xd8, 0x5c, 0x48, 0x9a, 0x52, 0x71, 0xf8, 0x3f,
    0xec, 0x0e, 0xa7, 0x8f, 0x7f, 0xe4, 0x99, 0x3f, 0x58, 0x39, 0xb4, 0xc8, 0x76, 0xbe, 0x9f, 0x3f,
    0xee, 0x35, 0x17, 0x92, 0xa6, 0x54, 0x9c, 0x3f, 0xec, 0x0e, 0xa7, 0x8f, 0x7f, 0xe4, 0x99, 0x3f,
    0xe3, 0xa5, 0x9b, 0xc4, 0x20, 0x30, 0x00, 0x40, 0x84, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x02, 0x0e, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x80, 0x0e, 0x00, 0x00,
    0x0a, 0x3c, 0x2f, 0x4c, 0x41, 0x4d, 0x42, 0x44, 0x41, 0x4d, 0x2e, 0x31, 0x3e, 0x0a, 0x12, 0x00,
    0x00, 0x00,
};

// The length is passed explicitly so that embedded zero bytes survive; building the string from
// the pointer alone would stop at the first one.
std::string bytes_of(const unsigned char* b, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b), n);
}

// Goes through data() and size(), so binary contents are written whole, the same way the fuzz
// input itself is written.
void write_bytes(const std::string& name, const std::string& s) {
  fuzz_support::write_file(name, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Loads a whole file that one of the writers has just produced. The file must already exist,
// because this overload of file_size throws when it cannot find it.
std::string read_bytes(const std::string& name) {
  std::string s(std::filesystem::file_size(name), '\0');
  // Binary mode keeps the bytes as they are on platforms that would translate line ends in text
  // mode.
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f) {
    // A short read yields an empty string instead of a partly filled one padded with zeros.
    if (std::fread(s.data(), 1, s.size(), f) != s.size()) s.clear();
    std::fclose(f);
  }
  return s;
}

// The same directory without collected states: the per-process files read instead.
std::string uncollected(std::string xml) {
  // Erases the first stretch that starts with "from" and ends with "to", both included. With
  // "from" at 100 and a 10-character "to" at 150, the count is 150 + 10 - 100 = 60.
  const auto cut = [&](const std::string& from, const std::string& to) {
    const auto a = xml.find(from);
    // The search for the end starts at a, so a closing tag earlier in the text cannot match. If
    // "from" was not found, a is npos, this search gives npos as well, and the text stays as it
    // was.
    const auto b = xml.find(to, a);
    // Both ends must be found, since erasing from npos would throw and an open-ended erase would
    // drop the rest of the document.
    if (a != std::string::npos && b != std::string::npos) xml.erase(a, b + to.size() - a);
  };
  // The patterns take in the leading blanks and the final newline, so whole lines disappear and
  // the XML around them keeps its layout. Only the two wavefunction links go; the LAMBDA0.1 and
  // LAMBDAM.1 links remain, which is why the multiplier files are still written for this form of
  // the slot.
  cut("      <WFC0.1 ", "</WFC0.1>\n");
  cut("      <WFCM.1 ", "</WFCM.1>\n");
  return xml;
}

// The run the slot belongs to; set again before every input, as a stop leaves it anyhow.
void set_run() {
  // The directory, the prefix and the slot number reach the reader through these globals, as
  // readfile_x itself receives only the mode and the arrays. Together they have to name the same
  // place as dir.
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  io_files::prefix = fixed_text("fz", io_files::name_length);
  // Selects slot 7, the number in the name of dir.
  cf::ndr = slot;
  cf::force_pairing = false;
  cf::wannier_on = false;
  cf::nprint_nfi = -1;
  cf::gamma_only = true;
  // The step table and its counter are reset together; clearing only one would leave events of an
  // earlier input half registered.
  autopilot::event_steps.fill(autopilot::no_step);
  autopilot::event_count = 0;
  // One band group on one process: the group's communicator is the world, the communicator across
  // groups is the process alone, and rank and index are both 0.
  mp_bands::nbgrp = 1;
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
  mp_bands::nproc_bgrp = 1;
  mp_bands::bgrp_rank = 0;
  mp_bands::bgrp_index = 0;
  // Agrees with the data file, which names a simple cubic lattice with a parameter of 10.26 Bohr,
  // so a well-formed slot describes the cell the run expects.
  cell_base::ibrav = 1;
  cell_base::alat = 10.26;
  ib::nsp = 2;
  ib::nat = 3;
  // Clears the counts of all species first, so only the two set next are non-zero. They must add
  // up to nat: 2 + 1 = 3.
  ib::na = {};
  ib::na[0] = 2;
  ib::na[1] = 1;
  // These arrays are still allocated from the previous input, so each is released before it is
  // allocated again for three atoms.
  for (auto* a : {&ib::ityp, &ib::ind_srt, &ib::ind_bck}) {
    a->deallocate();
    a->allocate(3);
  }
  // Species by atom in input order, the Si, H, Si of the data file: atoms 1 and 3 are species 1,
  // atom 2 is species 2.
  ib::ityp(1) = 1, ib::ityp(2) = 2, ib::ityp(3) = 1;
  // Maps a position in the order sorted by species to the atom in input order. The two atoms of
  // species 1 come first, so position 2 holds atom 3 and position 3 holds atom 2.
  ib::ind_srt(1) = 1, ib::ind_srt(2) = 3, ib::ind_srt(3) = 2;
  // The inverse of ind_srt. The permutation only swaps 2 and 3 and is therefore its own inverse,
  // which is why both tables hold the same numbers: ind_bck(ind_srt(2)) = ind_bck(3) = 2. Another
  // atom order would need the two worked out separately.
  ib::ind_bck(1) = 1, ib::ind_bck(2) = 3, ib::ind_bck(3) = 2;
  ib::taui.deallocate();
  ib::taui.allocate(3, 3);
  // Has to come before the sizes below are set and f is allocated, since the electron arrays of
  // the previous input are still held at this point.
  eb::deallocate_elct();
  eb::nspin = 1;
  // All four states belong to the first spin and the second has none. The first index of the empty
  // second block is then 5, one past the last state.
  eb::nupdwn = {nstates, 0};
  eb::first_updwn = {1, nstates + 1};
  eb::nbsp = eb::nbspx = eb::nudx = nstates;
  // Eight electrons, which matches four states with an occupation of 2.0 each in f below.
  eb::nel_updwn = {8, 0};
  eb::nel_total = 8;
  eb::f.allocate(nstates);
  eb::f.fill(2.0);
  eb::initval_done = false;
  // With one process the local and the global number of plane waves are the same.
  gvecw::ngw = gvecw::ngw_g = ngw;
  // Released first for the same reason as the atom arrays. Any view taken of the old data is
  // invalid after this, so views of ig_l2g must not be kept across a call of set_run.
  gvect::ig_l2g.deallocate();
  gvect::ig_l2g.allocate(ngw);
  // The local-to-global index map is the identity, as this process holds every plane wave. Indices
  // count from 1.
  for (int g = 1; g <= ngw; ++g) gvect::ig_l2g(g) = g;
  auto& descla = cp_main_variables::descla;
  // Replaces whatever an earlier input left with a single fresh descriptor, one being enough for a
  // single spin.
  descla.assign(1, la_descriptor{});
  // Describes a 4 x 4 matrix on a 1 x 1 process grid with this process at its origin. run_arrays
  // sizes the multiplier arrays from the result, so set_run must have run before a run_arrays is
  // built.
  descla_init(descla[0], nstates, nstates, {1, 1}, {0, 0}, MPI_COMM_SELF, -1, 1);
}

// States of the slot: smooth in the plane-wave index, distinct per state and step.
farray<cplx, 2> states(int step) {
  // For step 1, g = 3 and j = 1 the element is 1 / (3 + 1 + 1) = 0.2 with an imaginary part of
  // 0.01 * 2 * 2 = 0.04. Since g and j start at 1 and step at 0, the denominator is at least 2.
  farray<cplx, 2> c(ngw, nstates);
  for (int j = 1; j <= nstates; ++j)
    for (int g = 1; g <= ngw; ++g)
      c(g, j) = cplx(1.0 / (g + j + step), 0.01 * (g - j) * (step + 1));
  return c;
}

// Complete file contents held in memory, text and binary alike, from which the slot is rebuilt for
// each input. The data file is kept in two forms, with and without the wavefunction links.
struct slot_files {
  std::string xml, xml_uncollected, evc0, evcm, lambda0, lambdam, process;
};

// The files of the slot, written once by the writers swirl uses for them.
const slot_files& well_formed() {
  // The initialiser runs on the first call only, so the cost of the writers is paid once and later
  // inputs get a reference to the same strings. Callers see them as const, because a change would
  // carry over into all later inputs.
  static slot_files s = [] {
    slot_files f;
    f.xml = data_file;
    f.xml_uncollected = uncollected(f.xml);
    f.lambda0 = bytes_of(lambda0_file, sizeof lambda0_file);
    f.lambdam = bytes_of(lambdam_file, sizeof lambdam_file);
    // The writers need the run in place: ig_l2g is viewed just below, the band group values are
    // used by the calls, and the per-process file takes its name from the prefix.
    set_run();
    std::error_code ec;
    // The reference files go to a directory of their own, apart from the slot. The K00001 level
    // has to exist before write_process_file runs, as its output is read back from there.
    std::filesystem::create_directories("ref/K00001", ec);
    // A view without a copy. It stays valid here because nothing reallocates ig_l2g before the
    // loop is done.
    const fview<const int, 1> igl(gvect::ig_l2g.data(), ngw);
    // Step 0 becomes the current states (evc0) and step 1 the previous ones (evcm); states() gives
    // each its own numbers, so a mix-up of the two files would show in the values.
    for (int step = 0; step <= 1; ++step) {
      const farray<cplx, 2> c = states(step);
      const std::string name = step == 0 ? "ref/evc0.dat" : "ref/evcm.dat";
      int unit = 0;
      // Asks for a free unit on each pass and returns it through the argument, so no unit number
      // is fixed here that the toolkit might be using.
      strata_free_unit(unit);
      // The view passes the storage of c, which lives until the end of this pass, as ngw rows by
      // nstates columns. The local and global plane-wave counts handed over are both ngw, in
      // keeping with the identity map.
      xml_io_base::write_wfc(unit, 1, 1, 1, 1, 1, fview<const cplx, 2>(c.data(), ngw, nstates), ngw,
                             true, nstates, igl, ngw, name, 1.0, true, mp_bands::bgrp_root,
                             MPI_COMM_WORLD, MPI_COMM_SELF, MPI_COMM_WORLD);
      (step == 0 ? f.evc0 : f.evcm) = read_bytes(name);
    }
    // The same two sets of states as in the collected files, so both forms of the slot hold the
    // same wavefunctions.
    const farray<cplx, 2> c0 = states(0), cm = states(1);
    // One file carries both steps, unlike evc0.dat and evcm.dat, which take one each.
    cp_restart::write_process_file("ref", fview<const cplx, 2>(c0.data(), ngw, nstates),
                                   fview<const cplx, 2>(cm.data(), ngw, nstates));
    // The name is made of the prefix "fz" and the process number 1, and must change along with the
    // prefix in set_run.
    f.process = read_bytes("ref/K00001/fz.wfc1");
    // The contents are in memory by now, so the directory can go. Errors end up in ec and are
    // ignored.
    std::filesystem::remove_all("ref", ec);
    return f;
  }();
  return s;
}

// The arrays of the step loop readfile_x fills.
struct run_arrays {
  // Cell matrices and their thermostat variables, all 3 x 3 and independent of the number of
  // atoms.
  farray<double, 2> h{3, 3}, hold{3, 3}, velh{3, 3}, xnhh0{3, 3}, xnhhm{3, 3}, vnhh{3, 3};
  farray<cplx, 2> c0{ngw, nstates}, cm{ngw, nstates};
  // Three coordinates by three atoms; the second extent has to follow nat in set_run.
  farray<double, 2> taus{3, 3}, tausm{3, 3}, vels{3, 3}, velsm{3, 3}, fion{3, 3};
  // The ten accumulators match the size given by ACCUMULATORS in the data file, and f has one
  // occupation per state.
  farray<double, 1> acc{10}, f{nstates};
  // Left without a size here, as theirs is known only from the descriptor; the constructor
  // allocates them.
  farray<double, 3> lambda, lambdam;
  farray<double, 2> xnhp0{nhpcl, nhpdim}, xnhpm{nhpcl, nhpdim}, vnhp{nhpcl, nhpdim};

  run_arrays() {
    // Reads the global descriptor, so descla must already have an element. The lower bound of 1
    // keeps the arrays from having no extent if the descriptor reports no local rows.
    const int nrcx = std::max(cp_main_variables::descla[0].nrcx, 1);
    lambda.allocate(nrcx, nrcx, 1);
    lambdam.allocate(nrcx, nrcx, 1);
  }

  // Bundles views of the members, not copies. The returned state is usable only while this object
  // is alive, and what is written through it lands in these arrays.
  swirl::save_state view() {
    swirl::save_state s;
    s.h = h.view();
    s.hold = hold.view();
    s.c0 = c0.view();
    s.cm = cm.view();
    s.taus = taus.view();
    s.tausm = tausm.view();
    s.vels = vels.view();
    s.velsm = velsm.view();
    s.acc = acc.view();
    s.lambda = lambda.view();
    s.lambdam = lambdam.view();
    s.xnhp0 = xnhp0.view();
    s.xnhpm = xnhpm.view();
    s.vnhp = vnhp.view();
    // The chain sizes travel beside the views and must equal the extents of xnhp0, xnhpm and vnhp,
    // which are allocated from the same two constants.
    s.nhpcl = nhpcl;
    s.nhpdim = nhpdim;
    s.xnhh0 = xnhh0.view();
    s.xnhhm = xnhhm.view();
    s.vnhh = vnhh.view();
    s.velh = velh.view();
    s.fion = fion.view();
    s.f = f.view();
    return s;
  }
};

// What a stop leaves: the files it was reading stay open (the data file on its unit, the
// linked and record files on the toolkit's free units), and the toolkit's error records.
void close_units() {
  // Unit 6 is left alone because it is standard output by Fortran convention; closing it would
  // affect output for the rest of the process. The units are probed one by one, so this works
  // however far the reading got before it stopped.
  for (int unit = 1; unit <= 200; ++unit)
    if (unit != 6 && file_units::is_connected(unit)) file_units::close(unit);
  // The toolkit draws its units from a range of its own starting at strata_unitmin, which is swept
  // separately for files left open in the middle of a linked read.
  for (int unit = strata_unitmin; unit < strata_unitmin + 200; ++unit)
    if (file_units::is_connected(unit)) file_units::close(unit);
  // Drops the toolkit's record of units after the units themselves are closed, so the next input
  // does not find entries for files that are gone.
  strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
  // Starts the toolkit's search for a free unit from the same place each time, so the result for
  // an input does not depend on the inputs run before it.
  strata_base::free_unit_offset = 0;
  // The pool itself stays in place; each entry is marked unused and its text emptied, so errors
  // raised by one input neither fill the pool nor show up in the next.
  for (auto& s : strata_error_list::pool) {
    s.live = 0;
    s.age = 0;
    s.record.text.clear();
  }
}

}  // namespace

// Rebuilds the slot on disk, resets the run, reads under guard and then clears up, so that each
// input starts from the same state and a finding can be replayed from its bytes alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  // An empty input has no selector byte. One byte is enough: the chosen file is then written
  // empty, which is a case worth reading too.
  if (size < 1) return 0;
  // Comes before the slot is built because the first call runs set_run and the writers. It is also
  // outside the guard, as it handles no input data.
  const slot_files& ok = well_formed();
  // The remainder picks the file and the quotient picks the reading, so the two vary
  // independently. Byte 8 gives file 2 (evcm.dat) and 8 / 6 = 1, the cell only; byte 23 gives file
  // 5 and 23 / 6 = 3, which modulo 3 is 0, the whole run.
  const int which = data[0] % 6;
  // Turns 0, 1, 2 into the modes 1, -1, 0. Bytes 0 to 17 already cover all 18 pairs of file and
  // mode, and larger values repeat them.
  const int mode = (data[0] / 6) % 3 == 0 ? 1 : ((data[0] / 6) % 3 == 1 ? -1 : 0);
  namespace fs = std::filesystem;
  // Selects the overloads that report errors instead of throwing, so a directory that does not
  // exist yet is no obstacle.
  std::error_code ec;
  // Clears anything left from an earlier run. Otherwise the evc0.dat and evcm.dat of a collected
  // slot could still lie beside an uncollected one.
  fs::remove_all(dir, ec);
  fs::create_directories(dir + "/K00001", ec);
  const std::string k = dir + "/K00001/";
  // The position in this array is the value of which, and files below has to keep the same order.
  const std::string names[6] = {dir + "/data-file.xml", k + "evc0.dat",     k + "evcm.dat",
                                k + "lambda01.dat",     k + "lambdam1.dat", k + "fz.wfc1"};
  // The data file has to suit the input: when the input is the per-process file, the form without
  // wavefunction links is used, so the reading is steered to that file. In the other cases the
  // links are present.
  const std::string files[6] = {which == 5 ? ok.xml_uncollected : ok.xml,
                                ok.evc0,
                                ok.evcm,
                                ok.lambda0,
                                ok.lambdam,
                                ok.process};
  // The input replaces the file at position which and the others are written well formed. For
  // which = 5 positions 1 and 2 are left out, so the slot has no collected states: it holds the
  // data file, both multiplier files and the input as fz.wfc1.
  for (int i = 0; i < 6; ++i)
    if (i == which)
      fuzz_support::write_file(names[i], data + 1, size - 1);
    else if (!(which == 5 && (i == 1 || i == 2)))
      write_bytes(names[i], files[i]);
  // Needed for every input even though well_formed() called it once, since a reading changes these
  // globals. It must also come before run_arrays, whose constructor looks at the descriptor.
  set_run();
  {
    // The inner block ends the life of the arrays before the clean-up. Within it a is declared
    // before s, because s only holds views of a.
    run_arrays a;
    swirl::save_state s = a.view();
    // A stop raised by readfile_x on malformed input ends here and not in the process, so the
    // clean-up below is reached either way.
    fuzz_support::guarded([&] { swirl::readfile_x(mode, s); });
  }
  // Closes the files before their directory is removed, as some platforms refuse to delete a file
  // that is still open.
  close_units();
  fs::remove_all(dir, ec);
  fuzz_support::tidy();
  return 0;
}
