// Unified-format version-1 files for the mixing tools' tests: a pseudopotential record (read from
// an atomforge file) put into upf_v1_data and written by the version-1 writer.
#pragma once

#include <stdexcept>
#include <string>

#include "converters/write_upf_v1.hpp"
#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/text_helpers.hpp"

namespace v1_fixture {

// Turns a pseudopotential file of any readable version into a version-1 file for tests. convert()
// reads the file into a record with read_any(), copies that into the shared upf_v1_data with
// fill_from(), and has the writer write it out. The shared record is overwritten by each
// conversion and keeps the last one's contents afterwards.
inline sorvane::pseudo_types::pseudo_upf read_any(const std::string& file) {
  sorvane::pseudo_types::pseudo_upf u;
  sorvane::radial_grids::radial_grid_type grid;
  // Starting from 1 makes a status that was never set count as a failure; zero and negative values
  // are accepted below.
  int status = 1;
  sorvane::upf_module::read_upf(u, grid, status, std::nullopt, file);
  if (status > 0) throw std::runtime_error("cannot read " + file);
  return u;
}

// The record into upf_v1_data (functionals PZ and PBE).
inline void fill_from(const sorvane::pseudo_types::pseudo_upf& u) {
  using namespace sorvane;
  auto& d = write_upf_v1::upf_v1_data;
  // Clearing the whole record first keeps arrays and flags of an earlier conversion out of this
  // one.
  d = {};
  d.generated = "Written for the tests from an atomforge file";
  d.date_author = "Author: Sorvane test fixtures";
  d.comment = "";
  d.rel = 0;
  d.psd = u.element;
  d.pseudotype = u.is_ultrasoft ? "US" : "NC";
  d.nlcc = u.core_correction;
  const std::string f(trim_trailing(u.functional));
  d.iexch = 1;
  // PBE becomes the indices 1, 4, 3, 4; every other name becomes 1, 1, 0, 0, which is PZ.
  d.icorr = f == "PBE" ? 4 : 1;
  d.igcx = f == "PBE" ? 3 : 0;
  d.igcc = f == "PBE" ? 4 : 0;
  d.zp = u.z_valence;
  d.etotps = u.total_psenergy;
  d.ecutwfc = u.wfc_cutoff;
  d.ecutrho = u.rho_cutoff;
  d.lmax = u.l_max;
  const int m = u.mesh_size, nb = u.number_of_proj, nw = u.number_of_wfc;
  d.mesh = m;
  d.ntwfc = nw;
  d.nbeta = nb;
  d.elsw.allocate(nw);
  d.lchiw.allocate(nw);
  d.ocw.allocate(nw);
  d.chi.allocate(m, nw);
  for (int w = 1; w <= nw; ++w) {
    d.elsw(w) = u.chi_label(w);
    d.lchiw(w) = u.lchi(w);
    d.ocw(w) = u.oc(w);
    for (int i = 1; i <= m; ++i) d.chi(i, w) = u.chi(i, w);
  }
  d.r.allocate(m);
  d.rab.allocate(m);
  d.rho_atc.allocate(m);
  d.vloc0.allocate(m);
  d.rho_at.allocate(m);
  for (int i = 1; i <= m; ++i) {
    d.r(i) = u.r(i);
    d.rab(i) = u.rab(i);
    // The source's core charge is read only when its flag is set.
    if (u.core_correction) d.rho_atc(i) = u.core_charge(i);
    d.vloc0(i) = u.vloc(i);
    d.rho_at(i) = u.rho_atom(i);
  }
  d.lll.allocate(nb);
  d.ikk2.allocate(nb);
  d.betar.allocate(m, nb);
  d.dion.allocate(nb, nb);
  d.qqq.allocate(nb, nb);
  d.qfunc.allocate(m, nb, nb);
  for (int b = 1; b <= nb; ++b) {
    d.lll(b) = u.lll(b);
    d.ikk2(b) = u.cutoff_radius_index(b);
    for (int i = 1; i <= m; ++i) d.betar(i, b) = u.beta(i, b);
    for (int c = 1; c <= nb; ++c) d.dion(b, c) = u.dij(b, c);
  }
  if (u.is_ultrasoft) {
    d.nqf = u.nqf;
    d.nqlc = u.nqlc;
    d.rinner.allocate(u.nqlc);
    for (int l = 1; l <= u.nqlc; ++l) d.rinner(l) = u.rinner(l);
    d.qfcoef.allocate(u.nqf, u.nqlc, nb, nb);
    for (int b = 1; b <= nb; ++b)
      for (int c = b; c <= nb; ++c) {
        d.qqq(b, c) = d.qqq(c, b) = u.qqq(b, c);
        // Pairs with b <= c are packed column by column: (1,1) is 1, (1,2) is 2, (2,2) is 3 and
        // (1,3) is 4. The loop over c therefore starts at b, and qqq and qfunc are mirrored to the
        // other half.
        const int ij = c * (c - 1) / 2 + b;
        for (int i = 1; i <= m; ++i) d.qfunc(i, b, c) = d.qfunc(i, c, b) = u.qfunc(i, ij);
        // The coefficients are filled for b <= c only, the pairs that the writer lists.
        for (int l = 1; l <= u.nqlc; ++l)
          for (int k = 1; k <= u.nqf; ++k) d.qfcoef(k, l, b, c) = u.qfcoef(k, l, b, c);
      }
  }
}

// An atomforge file (any version) rewritten as version 1.
inline void convert(const std::string& from, const std::string& to) {
  // Reading comes first, so an unreadable source throws before the target is touched.
  fill_from(read_any(from));
  sorvane::write_upf_v1::write_upf_v1_file(to, 40);
}

}  // namespace v1_fixture
