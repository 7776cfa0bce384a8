// The writer of the unified pseudopotential format, version 1, shared by the converters and the
// mixing tools: they fill `upf_v1_data` with one pseudopotential and call `write_upf_v1` on a
// unit they have opened, or `write_upf_v1_file`, which opens the named file, writes and closes it.
//
// Every value is written as stored, in the units the caller stored it in; the writer derives only
// the count of D coefficients it writes and the functional's names.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::write_upf_v1 {

// One pseudopotential exactly as version 1 writes it. Arrays are indexed from 1 and sized by the
// caller; texts are blank-padded (or cut) to their field width when written.
struct upf_v1_fields {
  // PP_INFO
  std::string generated;       // 80 characters
  std::string date_author;     // 80 characters
  std::string comment;         // 80 characters
  int rel = 0;                 // 0 non-, 1 scalar-, 2 fully relativistic; others write no line
  double rcloc = 0.0;          // local-potential cutoff radius, bohr; written when > 0
  int nwfs = 0;                // generation wavefunctions
  farray<std::string, 1> els;  // (nwfs) labels, 2 characters
  farray<int, 1> nns;          // (nwfs)
  farray<int, 1> lchi;         // (nwfs)
  farray<double, 1> oc;        // (nwfs)
  farray<double, 1> rcut;      // (nwfs) bohr
  farray<double, 1> rcutus;    // (nwfs) bohr
  farray<double, 1> epseu;     // (nwfs) Ry
  // PP_HEADER
  int nv = 0;              // version number
  std::string psd;         // element, 2 characters
  std::string pseudotype;  // "NC" or "US"
  bool nlcc = false;       // a core charge is written
  int iexch = 0, icorr = 0, igcx = 0, igcc = 0;
  double zp = 0.0;                      // valence charge
  double etotps = 0.0;                  // Ry
  double ecutwfc = 0.0, ecutrho = 0.0;  // Ry
  int lmax = 0;
  int mesh = 0;
  int ntwfc = 0;                // pseudo-wavefunctions
  int nbeta = 0;                // projectors
  farray<std::string, 1> elsw;  // (ntwfc) labels, 2 characters
  farray<int, 1> lchiw;         // (ntwfc)
  farray<double, 1> ocw;        // (ntwfc)
  // other sections
  farray<double, 1> r;        // (mesh) bohr
  farray<double, 1> rab;      // (mesh)
  farray<double, 1> rho_atc;  // (mesh) core charge, read only with nlcc
  farray<double, 1> vloc0;    // (mesh) local potential, Ry
  farray<int, 1> lll;         // (nbeta)
  farray<int, 1> ikk2;        // (nbeta) points written per projector
  farray<double, 2> betar;    // (>= max ikk2, nbeta)
  farray<double, 2> dion;     // (nbeta, nbeta)
  // augmentation, read only for "US"
  int nqf = 0;               // Taylor coefficients inside rinner; 0: none
  int nqlc = 0;              // angular components
  farray<double, 1> rinner;  // (nqlc) read only with nqf > 0
  farray<double, 2> qqq;     // (nbeta, nbeta)
  farray<double, 3> qfunc;   // (mesh, nbeta, nbeta)
  farray<double, 4> qfcoef;  // (nqf, nqlc, nbeta, nbeta) read only with nqf > 0
  farray<double, 2> chi;     // (mesh, ntwfc)
  farray<double, 1> rho_at;  // (mesh)
};

inline upf_v1_fields upf_v1_data;

// Writes the whole file from `upf_v1_data` on `unit` (open for formatted sequential writing),
// then two reminder lines on standard output. The unit is left open. A failed write or a bad
// `pseudotype` prints "<section>: error writing pseudopotential file" or
// "write_pseudo_header: unknown PP type XX" and stops the run (no error frame, status 1); the
// lines already written stay in the file.
void write_upf_v1(int unit);

// Opens `unit` on `filename` (status "unknown", formatted), writes it with write_upf_v1 and
// closes it.
void write_upf_v1_file(const std::string& filename, int unit);

void write_pseudo_comment(int unit);
void write_pseudo_header(int unit);
void write_pseudo_mesh(int unit);
void write_pseudo_nlcc(int unit);
void write_pseudo_local(int unit);
void write_pseudo_nl(int unit);
void write_pseudo_pswfc(int unit);
void write_pseudo_rhoatom(int unit);

// The functional's names from its four indices: longname 20 characters (the four table entries,
// each right-aligned in five), shortname 4 characters (blank when the indices have none). Indices
// outside the tables give a blank entry.
void dftname(int iexch, int icorr, int igcx, int igcc, std::string& longname,
             std::string& shortname);

}  // namespace sorvane::write_upf_v1
