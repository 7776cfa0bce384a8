// The record sequence of the RRKJ3 format (an older version of the suite's atomic code), read
// once for its two readers: the run's `readrrkj` and the converter's `read_rrkj` (converters/).
//
// `read_rrkj_layout` reads the lines in file order into an `rrkj_record`, the values as the file
// holds them. The run's reader takes every record by its fixed format; the converter reads the
// title, the valence and mesh lines and the wavefunction table by their formats and every other
// record free-form (values separated by blanks, commas or line ends, over as many lines as
// needed, the rest of the last line dropped). Counts that size arrays are checked as soon as they
// are read (a bad one stops through errore with the reader's routine name, naming the file and the
// line); a failed read goes to the reader's `fail`, which must not return.
#pragma once

#include <functional>
#include <string>

#include "platform/farray.hpp"
#include "pseudo/line_cursor.hpp"

namespace sorvane {

struct rrkj_record {
  std::string title;   // 75 characters
  int pseudotype = 0;  // 3: ultrasoft
  bool rel = false, nlcc = false;
  int iexch = 0, icorr = 0, igcx = 0, igcc = 0;
  double zp = 0.0, etotps = 0.0;
  int lmax = 0;
  double xmin = 0.0, rmax = 0.0, zmesh = 0.0, dx = 0.0;
  int mesh = 0;
  int nwfs = 0, nbeta = 0;
  farray<double, 1> rcut, rcutus;  // (nwfs)
  farray<std::string, 1> els;      // (nwfs)
  farray<int, 1> nns, lchi;        // (nwfs)
  farray<double, 1> oc;            // (nwfs)
  farray<int, 1> ikk2;             // (nbeta)
  farray<double, 2> betar;         // (mesh, nbeta), zero beyond each extent
  farray<double, 2> dion, qqq;     // (nbeta, nbeta), both orders of each pair
  farray<double, 3> qfunc;         // (mesh, nbeta, nbeta), both orders; ultrasoft files only
  double rcloc = 0.0;
  farray<double, 1> vloc, rho_at, rho_atc;  // (mesh); rho_atc (4 pi r^2 times) with nlcc only
  farray<double, 2> chi;                    // (mesh, nwfs)
};

// `record`: the line of the layout (1 title .. 15 wavefunctions) whose read failed.
using rrkj_fail = std::function<void(int iostat, int record, const line_cursor& c)>;
// Called after the valence line (record 5), before the mesh is read.
using rrkj_checkpoint = std::function<void()>;

enum class rrkj_reading { fixed, free_form };

// Reads the file open on `unit` (at its start) into `v`.
void read_rrkj_layout(int unit, const char* routine, int code, rrkj_record& v,
                      const rrkj_fail& fail, const rrkj_checkpoint& after_valence,
                      rrkj_reading form = rrkj_reading::fixed);

}  // namespace sorvane
