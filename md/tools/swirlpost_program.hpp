// swirlpost: the trajectory post-processor of swirl. From a run's data file, its trajectory
// files (".cel", ".pos", ".for") and, on request, its density files it writes one XSF (animated
// with ldynamics), XYZ or GRD file, an optional file of one state's density, and a PDB file,
// after the frame transforms of swirlpost_transforms.hpp.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "md/tools/swirlpost_transforms.hpp"

namespace sorvane::swirlpost {

// The namelist inputpp, with its defaults (outdir: SORVANE_TMPDIR, else "./").
struct inputpp {
  std::string prefix = "cp", outdir, fileout = "out", output = "xsf";
  bool lcharge = false, lforces = false, ldynamics = false, lpdb = false, lrotation = false;
  std::array<int, 3> ns{0, 0, 0}, np{1, 1, 1};
  std::string print_state;
  std::vector<int> atomic_number = std::vector<int>(20, 1);
  int nframes = 1, ndr = 51;
  std::string charge_density = "full";
  bool lbinary = true;
};

// Reads inputpp from the "-i" file (input_from_file), else unit 5. A read error is not reported:
// what was read before it stands, the rest keeps its defaults.
inputpp read_inputpp();

// A density file of the toolkit ("CHARGE-DENSITY", "INFO" with its grid, one "z.k" plane per
// k, first index fastest), kept on the run's grid nr: planes and rows beyond it are skipped; a
// file grid smaller than the run's leaves the rest at zero. Reports the file, the grid, the kind
// `label`
// ("full", "spin" or "stat") and the extreme values.
std::vector<double> read_density(const std::string& file, std::array<int, 3> nr,
                                 const std::string& label, bool lbinary);

// The trajectory files of a run: cell, positions and, with lforces, forces.
struct trajectory {
  std::string cel, pos, frc;
  bool lforces = false;
};

// One frame of them: the cell (columns the cell vectors) and positions in angstrom, the forces
// as read.
struct frame {
  mat3 cell{};
  std::vector<vec3> pos, force;
};

// Reads the trajectory files through their first `nframes` frames of `nat` atoms, as the
// frame loop reads them (used to exercise the reader alone): a file that is missing or ends
// early is fatal, naming the file.
void check_trajectory(const trajectory& t, int nat, int nframes);

// read_dravol: frame k of the trajectory files, open on their units, and with in.lcharge the
// run's density on the grid nr from the restart directory `save` ("spin-polarization" or
// "charge-density", ".dat" before ".xml"). Without a density file a notice is given and rho is
// left as it is (zeros before the first frame).
frame read_dravol(const trajectory& t, int nat, int k, const inputpp& in, const std::string& save,
                  std::array<int, 3> nr, std::vector<double>& rho);

// The whole program on the input `in`, in the working directory; errors are fatal (errore).
void run_swirlpost(inputpp in);

}  // namespace sorvane::swirlpost
