/*
 * Walks the file front to back with one line cursor, filling the caller's record; every read
 * carries a record number that reaches `fail` if it goes wrong. Counts are read and checked before
 * the arrays they size are allocated, so the statements must keep the order of the file. Pair data
 * is read for one order of each projector pair and mirrored at once.
 */
#include "pseudo/rrkj_layout.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

// A view of the first n elements of a column.
fview<double, 1> head(fview<double, 1> v, long n) { return fview<double, 1>(v.data(), n); }

}  // namespace

void read_rrkj_layout(int unit, const char* routine, int code, rrkj_record& v,
                      const rrkj_fail& fail, const rrkj_checkpoint& after_valence,
                      rrkj_reading form) {
  line_cursor c = make_line_cursor(unit);
  const bool free_form = form == rrkj_reading::free_form;
  // A record that the converter reads free-form: `lines` and `format` are its fixed form.
  auto record = [&](int lines, std::string_view format, auto&&... items) {
    // The free-form branch ignores `lines` and `format`.
    return free_form ? readl(c, items...) : readf(c, lines, format, items...);
  };
  auto check = [&](int ios, int record) {
    if (ios != 0) {
      fail(ios, record, c);
      std::abort();  // fail does not return
    }
  };
  auto refuse = [&](bool bad, const std::string& what) {
    if (bad) errore(routine, what, code);
  };

  check(readf(c, 1, "(a75)", v.title), 1);
  v.title = fixed_text(v.title, 75);
  check(record(1, "(i5)", v.pseudotype), 2);
  check(record(1, "(2l5)", v.rel, v.nlcc), 3);
  check(record(1, "(4i5)", v.iexch, v.icorr, v.igcx, v.igcc), 4);
  check(readf(c, 1, "(2e17.11,i5)", v.zp, v.etotps, v.lmax), 5);
  after_valence();
  check(readf(c, 1, "(4e17.11,i5)", v.xmin, v.rmax, v.zmesh, v.dx, v.mesh), 6);
  refuse(v.mesh < 0, "wrong mesh");
  check(record(1, "(2i5)", v.nwfs, v.nbeta), 7);
  refuse(v.nbeta < 0, "wrong nbeta");
  refuse(v.nwfs < 0, "wrong nchi");
  // The format has one projector per wavefunction, whose l it takes.
  refuse(v.nbeta > v.nwfs, "more projectors than wavefunctions");

  const int nwfs = v.nwfs, nbeta = v.nbeta, mesh = v.mesh;
  v.rcut.allocate(nwfs);
  v.rcutus.allocate(nwfs);
  check(record(lines_for(nwfs, 4), "(1p4e19.11)", v.rcut.view()), 8);
  check(record(lines_for(nwfs, 4), "(1p4e19.11)", v.rcutus.view()), 9);

  v.els.allocate(nwfs);
  v.nns.allocate(nwfs);
  v.lchi.allocate(nwfs);
  v.oc.allocate(nwfs);
  for (int w = 1; w <= nwfs; ++w)
    check(readf(c, 1, "(a2,2i3,f6.2)", v.els(w), v.nns(w), v.lchi(w), v.oc(w)), 10);

  v.ikk2.allocate(nbeta);
  v.betar.allocate(mesh, nbeta);
  v.dion.allocate(nbeta, nbeta);
  v.qqq.allocate(nbeta, nbeta);
  v.qfunc.allocate(mesh, nbeta, nbeta);
  const bool us = v.pseudotype == 3;
  for (int b = 1; b <= nbeta; ++b) {
    int ikk = 0;
    check(record(1, "(i6)", ikk), 11);
    // Must come before the next read: `head` makes a view of ikk elements without comparing ikk
    // with the column length, so a larger value would write past the column.
    refuse(ikk < 0 || ikk > mesh,
           "cut-off index of projector " + std::to_string(b) + " outside the mesh at " + where(c));
    v.ikk2(b) = ikk;
    check(record(lines_for(ikk, 4), "(1p4e19.11)", head(v.betar.column(b), ikk)), 11);
    // Only bp <= b is read: projector 2 brings the pairs (2,1) and (2,2), and (1,2) is filled from
    // (2,1).
    for (int bp = 1; bp <= b; ++bp) {
      double d = 0.0;
      check(record(1, "(1p4e19.11)", d), 11);
      v.dion(b, bp) = d;
      v.dion(bp, b) = d;
      if (us) {
        double q = 0.0;
        check(record(1, "(1p4e19.11)", q), 11);
        v.qqq(b, bp) = q;
        v.qqq(bp, b) = q;
        fview<double, 1> qf(&v.qfunc(1, b, bp), mesh);
        check(record(lines_for(mesh, 4), "(1p4e19.11)", qf), 11);
        for (int i = 1; i <= mesh; ++i) v.qfunc(i, bp, b) = v.qfunc(i, b, bp);
      }
    }
  }

  v.vloc.allocate(mesh);
  // rcloc leads the same record as vloc, hence one value more: a mesh of 7 gives 8 values on two
  // lines. The long constant keeps the sum from overflowing an int.
  check(record(lines_for(mesh + 1L, 4), "(1p4e19.11)", v.rcloc, v.vloc.view()), 12);
  v.rho_at.allocate(mesh);
  check(record(lines_for(mesh, 4), "(1p4e19.11)", v.rho_at.view()), 13);
  v.rho_atc.allocate(mesh);
  if (v.nlcc) check(record(lines_for(mesh, 4), "(1p4e19.11)", v.rho_atc.view()), 14);
  v.chi.allocate(mesh, nwfs);
  // The wavefunctions run on without a line break between them, so lines are counted over the
  // whole block: mesh 5 with 2 wavefunctions is 10 values on 3 lines, not 2 lines each.
  check(record(lines_for(static_cast<long>(mesh) * nwfs, 4), "(1p4e19.11)", v.chi.view()), 15);
}

}  // namespace sorvane
