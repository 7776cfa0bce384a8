// The record sequence of a Vanderbilt ultrasoft pseudopotential file, read once for every reader
// of the format: the run's reader `readvan` (formatted, fixed-layout lines), and the converters'
// `read_vdb` (formatted, free-form groups) and `read_uspp` (unformatted records).
//
// `read_vanderbilt` reads the fields of the file, in its order and with the optional parts its
// version selects, into a `vanderbilt_record`; it validates nothing itself. After each record it
// calls the reader's checkpoint, which checks what was just read (the counts before any array
// sized by them is created) and stops the run on a bad file. A failed read goes to the source's
// `fail`, which must not return.
#pragma once

#include <functional>
#include <string>

#include "platform/farray.hpp"
#include "pseudo/line_cursor.hpp"

namespace sorvane::read_uspp_module {

// The fields of one file, as stored in it. Names with a trailing underscore are the file's copies
// of quantities the unified record holds under the name without it. Of the pair arrays (`ddd0`,
// `ddd`, `qqq_`, `qfunc_`, `qfcoef_`) only entries with the second projector index not below the
// first are read.
struct vanderbilt_record {
  int vdb_version[3] = {0, 0, 0};  // major, minor, patch
  int vdb_date[3] = {0, 0, 0};
  std::string title;           // 20 characters; the first two are the element
  double zmesh = 0.0;          // first header real: the nuclear charge
  double zval = 0.0;           // valence charge
  double exfact = 0.0;         // functional code of the generating run
  int nstates = 0;             // states of the generation configuration
  int mesh_ = 0;               // radial mesh points
  double etot = 0.0;           // total energy of the pseudo-atom, Ry
  farray<int, 1> nnlzps;       // (nstates) 100 n + 10 l + a last digit
  farray<double, 1> wwnlps;    // (nstates) occupations
  farray<double, 1> eeps;      // (nstates) eigenvalues, Ry
  int pseudo_kind = 0;         // below 3 norm-conserving, 3 or more ultrasoft
  int core_flag = 0;           // above 0: a core charge follows
  double rinner_first = 0.0;   // the inner radius of the kind record, bohr
  int nchannels = 0;           // angular channels
  int lloc = 0;                // channel record: local channel (-1: nchannels + 1)
  double eloc = 0.0;           // channel record: local reference energy
  int ifqopt = 0;              // channel record: pseudization option of Q
  int nqf_ = 0;                // Taylor coefficients of the pseudized Q inside rinner_
  double qtryc = 0.0;          // channel record: trial cutoff of Q
  int nqlc_ = 0;               // angular components of Q
  farray<double, 1> rinner_;   // (nqlc_) inner radii, bohr
  int rel_flag = 0;            // relativistic code; 0 when the file has none
  farray<double, 1> rc;        // (nchannels) cutoff radius of each channel, bohr
  int nbeta_ = 0;              // projectors
  int beta_mesh = 0;           // mesh points of projectors and Q functions
  farray<int, 1> lll_;         // (nbeta_)
  farray<double, 1> eee;       // (nbeta_) reference energies, Ry
  farray<double, 2> beta;      // (beta_mesh, nbeta_)
  farray<double, 2> ddd0;      // (nbeta_, nbeta_) bare D, Ry
  farray<double, 2> ddd;       // (nbeta_, nbeta_) screened D, Ry
  farray<double, 2> qqq_;      // (nbeta_, nbeta_)
  farray<double, 3> qfunc_;    // (beta_mesh, nbeta_, nbeta_)
  farray<double, 4> qfcoef_;   // (nqf_, nqlc_, nbeta_, nbeta_)
  farray<int, 1> iptype;       // (nbeta_) projector types
  int npf = 0;                 // projector-type record: an integer
  double ptryc = 0.0;          // projector-type record: a radius
  double local_radius = 0.0;   // cutoff radius of the local potential, bohr
  farray<double, 1> vloc_;     // (mesh_) r times the local potential, Ry bohr
  double core_radius = 0.0;    // the radius before the core charge
  farray<double, 1> rho_atc_;  // (mesh_) 4 pi r^2 times the core charge
  farray<double, 1> vloc;      // (mesh_) r times the screened potential
  farray<double, 1> rho_at_;   // (mesh_) atomic charge (4 pi r^2 rho)
  farray<double, 1> r_;        // (mesh_) radii, bohr
  farray<double, 1> rab_;      // (mesh_) dr/dx
  int nwave = 0;               // atomic wavefunctions stored
  farray<double, 2> wf;        // (mesh_, nwave); created only when the file has them
};

// 10 major + minor, the number the optional parts are selected by.
inline int version_code(const vanderbilt_record& v) {
  return 10 * v.vdb_version[0] + v.vdb_version[1];
}

enum class van_form {
  fixed,       // formatted, every line in its fixed layout (readvan)
  free,        // formatted, free-form groups (read_vdb)
  unformatted  // framed records (read_uspp)
};

struct van_source {
  van_form form = van_form::fixed;
  line_cursor* cursor = nullptr;         // the formatted forms
  int unit = -1;                         // the unformatted form
  // A failed read; does not return. A callback: each reader stops with its own message.
  std::function<void(int iostat)> fail;
};

// Where the readers' layouts differ beyond the form.
struct van_layout {
  // Version-1 files carry the radial mesh (the run's reader builds it instead).
  bool version1_mesh = true;
  // First major version whose core charge is preceded by a core radius (0: every version).
  int core_radius_from = 0;
  // The core records are present for a core flag of exactly 1 (else for any flag above 0).
  bool core_flag_one = false;
};

enum class van_step {
  version,     // version and date
  title,       // title, nuclear and valence charge, functional code
  counts,      // nstates, mesh_, etot
  state,       // one state (index i); in the unformatted form after all of them
  kind,        // pseudo_kind, core_flag, rinner_first
  channels,    // nchannels, nqf_, nqlc_ known (read or set by the version)
  radii,       // rinner_ read (version 5.1 and later)
  relativity,  // rel_flag read (major 4 and later)
  cutoffs,     // rc read
  projectors,  // nbeta_, beta_mesh
  projector,   // lll_, eee, beta of projector iv read
  pair,        // the pair record (iv, jv) read; index = iv
  types,       // the projector-type records (version 7.2 and later)
  local,       // local_radius, vloc_
  core,        // core_radius and rho_atc_ (when present)
  mesh,        // vloc, rho_at_, r_, rab_
  wave_count,  // nwave known (read for major 7 and later)
  waves        // wf read
};

using van_checkpoint = std::function<void(van_step step, int index)>;

// Reads the whole record sequence from the source into `v` (a fresh record).
void read_vanderbilt(van_source& src, const van_layout& layout, vanderbilt_record& v,
                     const van_checkpoint& checkpoint);

}  // namespace sorvane::read_uspp_module
