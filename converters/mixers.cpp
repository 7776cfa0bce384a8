/*
 * Builds one output pseudopotential in upf_v1_data from the slots of pseudo_slots and writes it as
 * a version-1 file. The run functions hold the dialogue, read each input into its slot, call
 * compute_virtual or interpolate_ps, then write the result. Slot 1 supplies the output mesh in
 * both cases: pseudopotential A's own mesh when mixing, a freshly computed one when interpolating.
 * Slot 2 columns are splined onto that mesh in place, so upf_v1_data.mesh and upf_v1_data.r must
 * be filled before the first column is moved, and a column may be moved only once per read.
 */
#include "converters/mixers.hpp"

#include <cmath>
#include <string>

#include "converters/pseudo_slots.hpp"
#include "converters/write_upf_v1.hpp"
#include "numeric/splinelib.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace ps = pseudo_slots;
using write_upf_v1::upf_v1_data;

namespace {

const std::string output_name = "NewPseudo.UPF";

std::string trimmed(const std::string& s) { return std::string(trim_trailing(s)); }

// Slot 1 against slot 2: the report of different meshes; true when they differ.
bool meshes_differ() {
  // Two tests decide: unequal point counts, or a summed difference of radii and weights above
  // 1e-6. The sum runs over slot 1's points, so equal counts alone do not make the meshes equal.
  const int ma = ps::mesh(1), mb = ps::mesh(2);
  bool interpolate = false;
  if (ma != mb) {
    listio::writel(6, " pseudopotentials have different mesh ");
    listio::writel(6, ma, mb);
    listio::writel(6, ps::r(1, 1), ps::r(1, 2));
    listio::writel(6, ps::r(ma, 1), ps::r(mb, 2));
    interpolate = true;
  }
  if (ma > 0) {
    double diff = 0.0;
    for (int i = 1; i <= ma; ++i)
      diff += std::abs(ps::r(i, 1) - ps::r(i, 2)) + std::abs(ps::rab(i, 1) - ps::rab(i, 2));
    if (diff > 1.0e-6) {
      listio::writel(6, " pseudopotentials have different mesh ");
      interpolate = true;
    }
  }
  // The verdict is printed even when the meshes agree, so the log shows whether splining took
  // place.
  listio::writel(6, "INTERPOLATE =", interpolate);
  return interpolate;
}

// A column of slot 2 (mesh(2) values at p) onto the output mesh, written back over it.
void respline(double* p) {
  // The knots are slot 2's own radii, which stay unchanged while its columns are overwritten.
  // After the call p holds m values on the output mesh and no longer matches those knots, so a
  // second call on the same column would give wrong values.
  const int mb = ps::mesh(2), m = upf_v1_data.mesh;
  // The result goes to a separate array because the spline still needs the old values of p while
  // it evaluates the new ones.
  farray<double, 1> aux1(m);
  splinelib::dosplineint_1d(splinelib::in_vec(&ps::r(1, 2), mb), splinelib::in_vec(p, mb),
                            splinelib::in_vec(upf_v1_data.r.data(), m), aux1);
  for (int i = 1; i <= m; ++i) p[i - 1] = aux1(i);
}

// The first point of the output mesh at or beyond the radius of point ikk of slot 2's mesh; a
// radius beyond the mesh takes its last point.
int moved_cutoff(int ikk) {
  // Example: if point ikk of slot 2 lies at 1.05 and the output mesh has neighbouring points 1.0
  // and 1.1, the index of 1.1 is returned, so the range never ends short of the old radius unless
  // the mesh itself does.
  const auto& r = upf_v1_data.r;
  const int m = upf_v1_data.mesh;
  // A projector without points keeps a count of zero; reading the radius at index 0 would fall
  // outside the column.
  if (ikk < 1) return 0;
  const double rc = ps::r(ikk, 2);
  if (rc <= r(1)) return 1;
  for (int i = 2; i <= m; ++i)
    if (r(i) >= rc) return i;
  return m;
}

// Sets the texts of the output header, each held at 80 characters, so long input names can lose
// the end of the comment line. The remaining fields get fixed values because neither program
// derives them from its input.
void info_texts(const std::string& generated, const std::string& date_author,
                const std::string& comment) {
  upf_v1_data.generated = fixed_text(generated, 80);
  upf_v1_data.date_author = fixed_text(date_author, 80);
  upf_v1_data.comment = fixed_text(comment, 80);
  upf_v1_data.rcloc = 0.0;
  upf_v1_data.rel = -1;
  upf_v1_data.nwfs = 0;
}

// The functional goes through the state of the funct module: the slot's name is set there first,
// and the four indices are then read back from it. Reversing the order would return the indices of
// an earlier functional.
void set_functional_of(int is) {
  funct::set_dft_from_name(ps::dft(is));
  upf_v1_data.iexch = funct::get_iexch();
  upf_v1_data.icorr = funct::get_icorr();
  upf_v1_data.igcx = funct::get_igcx();
  upf_v1_data.igcc = funct::get_igcc();
}

// Takes occupations, labels and angular momenta from one slot only. The radial functions are
// filled separately by the caller, which must use the same count and order.
void wavefunction_table(int is) {
  auto& d = upf_v1_data;
  d.ntwfc = ps::ntwfc(is);
  d.ocw.allocate(d.ntwfc);
  d.elsw.allocate(d.ntwfc);
  d.lchiw.allocate(d.ntwfc);
  for (int i = 1; i <= d.ntwfc; ++i) {
    d.ocw(i) = ps::ocw(i, is);
    d.elsw(i) = ps::elsw(i, is);
    d.lchiw(i) = ps::lchiw(i, is);
  }
}

// One whole line of standard input; the end of the input or a read error stops the run at once,
// without a message (status 1: nothing was written).
std::string answer(const char* program, const std::string& what) {
  // The prompts end without a new line, so they are flushed out before the read starts waiting for
  // input.
  file_units::flush(6);
  std::string line;
  if (const int ios = file_units::read_line(5, line))
    plain_stop(program, "no " + what + " read: " + file_units::iostat_message(ios));
  return line;
}

// Loads one file into slot `is` through unit 4. The unit is closed again before returning, which
// lets the next input use the same number.
void read_file_into(const char* program, int is, const std::string& name) {
  file_units::open_spec spec;
  spec.file = trimmed(name);
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  const int ios = file_units::open(4, spec);
  if (ios != 0)
    plain_stop(program, "cannot open " + spec.file + ": " + file_units::iostat_message(ios));
  listio::writel(6, " IOS= ", ios, is, 4);
  ps::read_pseudo(is, 4);
  file_units::close(4);
  edit::writef(6, "(a)", " ");
}

// Expects upf_v1_data to be complete. The output name is fixed, so both programs write to the same
// name in the working directory.
void write_output() {
  edit::writef(6, "('Output PP file in UPF format :  ',a)", fixed_text(output_name, 256));
  write_upf_v1::write_upf_v1_file(output_name, 2);
}

}  // namespace

// Projectors of A and B are placed side by side, not averaged; the weights x and 1-x enter through
// the D and Q tables. Quantities with one column per pseudopotential, such as the local potential
// and the charges, are averaged point by point on A's mesh.
void compute_virtual(double x, const std::array<std::string, 2>& filein) {
  auto& d = upf_v1_data;
  const std::string a = trimmed(filein[0]), b = trimmed(filein[1]);
  info_texts("Generated using virtual code",
             "Author and generation date: unknown. Refer to original pseudopotential files",
             "Pseudo = x " + a + " + (1-x) " + b + ", with x=" + edit::sformat("(f5.3)", x));
  d.psd = "Xx";
  // One ultrasoft partner makes the mixture ultrasoft. The reader zeroes the Q integrals and
  // functions of a norm-conserving slot, so that partner adds nothing to them.
  d.pseudotype = ps::tvanp(1) || ps::tvanp(2) ? "US" : "NC";
  // A's functional indices are stored first; the following call with B's name serves as the
  // compatibility check.
  set_functional_of(1);
  funct::set_dft_from_name(ps::dft(2));  // a different functional stops here
  d.lmax = std::max(ps::lmax(1), ps::lmax(2));

  // The mesh size must be in place before any respline call, which takes its output length from
  // here.
  d.mesh = ps::mesh(1);
  const bool interpolate = meshes_differ();
  const int ma = ps::mesh(1), na = ps::nbeta(1), nb = ps::nbeta(2), wa = ps::ntwfc(1);
  // The projectors of B follow the na of A in the mixed tables: a negative count of either would
  // place them outside the tables.
  if (na < 0 || nb < 0) errore("Virtual", "a negative number of projectors cannot be mixed", 1);
  d.ntwfc = wa;
  d.nbeta = na + nb;
  d.nlcc = ps::nlcc(1) || ps::nlcc(2);
  d.etotps = ps::etotps(2);
  d.ecutwfc = ps::ecutwfc(2);
  d.ecutrho = ps::ecutrho(2);
  wavefunction_table(1);
  // Example: x = 0.25 with valences 3 and 5 gives 0.25*3 + 0.75*5 = 4.5, so the valence need not
  // be a whole number.
  d.zp = x * ps::zp(1) + (1.0 - x) * ps::zp(2);

  // A's radii are copied before the first column of B is moved, since respline and moved_cutoff
  // read them from here.
  d.r.allocate(ma);
  d.rab.allocate(ma);
  for (int i = 1; i <= ma; ++i) {
    d.r(i) = ps::r(i, 1);
    d.rab(i) = ps::rab(i, 1);
  }

  if (interpolate) {
    listio::writel(6, "interpolate rho_atc");
    respline(&ps::rho_atc(1, 2));
    listio::writel(6, " done");
  }
  d.rho_atc.allocate(ma);
  for (int i = 1; i <= ma; ++i)
    d.rho_atc(i) = x * ps::rho_atc(i, 1) + (1.0 - x) * ps::rho_atc(i, 2);

  // The spline has no data past B's last radius, so its values there are replaced by -2 Z/r, the
  // Coulomb potential in Rydberg units with B's own valence. This must happen before the average
  // below.
  if (interpolate) {
    listio::writel(6, " interpolate vloc0");
    respline(&ps::vloc0(1, 2));
    // Beyond B's mesh its potential is the Coulomb tail.
    for (int i = 1; i <= ma; ++i)
      if (d.r(i) > ps::r(ps::mesh(2), 2)) ps::vloc0(i, 2) = -2.0 * ps::zp(2) / d.r(i);
  }
  d.vloc0.allocate(ma);
  for (int i = 1; i <= ma; ++i) d.vloc0(i) = x * ps::vloc0(i, 1) + (1.0 - x) * ps::vloc0(i, 2);

  // Columns 1..na are A's projectors and na+1..na+nb are B's. With na = 2 and nb = 3, B's first
  // projector is column 3. They are copied without a weight, because weighting them here as well
  // as in D would count x twice.
  d.betar.allocate(ma, d.nbeta);
  d.lll.allocate(d.nbeta);
  d.ikk2.allocate(d.nbeta);
  for (int n = 1; n <= na; ++n) {
    for (int i = 1; i <= ma; ++i) d.betar(i, n) = ps::betar(i, n, 1);
    d.lll(n) = ps::lll(n, 1);
    d.ikk2(n) = ps::ikk2(n, 1);
  }
  for (int n = 1; n <= nb; ++n) {
    const int k = na + n;
    if (interpolate) {
      listio::writel(6, " interpolate betar");
      respline(&ps::betar(1, n, 2));
    }
    for (int i = 1; i <= ma; ++i) d.betar(i, k) = ps::betar(i, n, 2);
    d.lll(k) = ps::lll(n, 2);
    // The cutoff is an index into B's mesh, so once the column has moved it must be translated to
    // the point of A's mesh at the same radius.
    d.ikk2(k) = interpolate ? moved_cutoff(ps::ikk2(n, 2)) : ps::ikk2(n, 2);
  }

  // D gets two diagonal blocks, A's weighted by x and B's by 1-x, with B shifted by na in both
  // indices. With na = 2, element (1,2) of B lands at (3,4).
  d.dion.allocate(d.nbeta, d.nbeta);
  for (int j = 1; j <= na; ++j)
    for (int i = 1; i <= na; ++i) d.dion(i, j) = x * ps::dion(i, j, 1);
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i) d.dion(na + i, na + j) = (1.0 - x) * ps::dion(i, j, 2);

  // The mixture stores one nqf, one nqlc and one set of inner radii for all projector pairs, so
  // both inputs must agree on them; the coefficient table has a single shape.
  if (ps::nqf(1) != ps::nqf(2)) errore("Virtual", "different nqf are not implemented (yet)", 1);
  if (ps::nqlc(1) != ps::nqlc(2)) errore("Virtual", "different nqlc are not implemented (yet)", 1);
  d.nqf = ps::nqf(1);
  d.nqlc = ps::nqlc(1);
  d.rinner.allocate(d.nqlc);
  for (int i = 1; i <= d.nqlc; ++i) {
    // The radii are compared for exact equality, and the index of the first one that differs is
    // passed as the error code.
    if (ps::rinner(i, 1) != ps::rinner(i, 2))
      errore("Virtual", "different rinner are not implemented (yet)", i);
    d.rinner(i) = ps::rinner(i, 1);
  }

  // The Q integrals and Q functions use the same block layout as D and carry the weights
  // themselves.
  d.qqq.allocate(d.nbeta, d.nbeta);
  d.qfunc.allocate(ma, d.nbeta, d.nbeta);
  for (int j = 1; j <= na; ++j)
    for (int i = 1; i <= na; ++i) {
      d.qqq(i, j) = x * ps::qqq(i, j, 1);
      for (int k = 1; k <= ma; ++k) d.qfunc(k, i, j) = x * ps::qfunc(k, i, j, 1);
    }
  for (int i = 1; i <= nb; ++i)
    for (int j = 1; j <= nb; ++j) {
      d.qqq(na + i, na + j) = (1.0 - x) * ps::qqq(i, j, 2);
      if (interpolate) {
        listio::writel(6, " interpolate qfunc");
        // Each ordered pair (i,j) has its own column and is visited once, so no column is splined
        // twice.
        respline(&ps::qfunc(1, i, j, 2));
        listio::writel(6, " done");
      }
      for (int k = 1; k <= ma; ++k) d.qfunc(k, na + i, na + j) = (1.0 - x) * ps::qfunc(k, i, j, 2);
    }

  // These coefficients have no mesh index, so they are weighted and shifted into their block
  // without any splining, even when the meshes differ.
  d.qfcoef.allocate(d.nqf, d.nqlc, d.nbeta, d.nbeta);
  for (int j = 1; j <= na; ++j)
    for (int i = 1; i <= na; ++i)
      for (int l = 1; l <= d.nqlc; ++l)
        for (int k = 1; k <= d.nqf; ++k) d.qfcoef(k, l, i, j) = x * ps::qfcoef(k, l, i, j, 1);
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i)
      for (int l = 1; l <= d.nqlc; ++l)
        for (int k = 1; k <= d.nqf; ++k)
          d.qfcoef(k, l, na + i, na + j) = (1.0 - x) * ps::qfcoef(k, l, i, j, 2);

  d.chi.allocate(ma, wa);
  // With unequal counts there is no pairing to average over, so A's functions are kept unmixed.
  // With equal counts they are paired by position alone, and the labels and occupations remain
  // A's.
  if (wa != ps::ntwfc(2)) {
    listio::writel(6, "Number of wavefunctions not the same for the two pseudopotentials");
    for (int n = 1; n <= wa; ++n)
      for (int i = 1; i <= ma; ++i) d.chi(i, n) = ps::chi(i, n, 1);
  } else {
    for (int n = 1; n <= wa; ++n) {
      if (interpolate) {
        listio::writel(6, " interpolate chi");
        respline(&ps::chi(1, n, 2));
        listio::writel(6, " done");
      }
      for (int i = 1; i <= ma; ++i)
        d.chi(i, n) = x * ps::chi(i, n, 1) + (1.0 - x) * ps::chi(i, n, 2);
    }
  }

  if (interpolate) {
    listio::writel(6, " interpolate rho_at");
    respline(&ps::rho_at(1, 2));
    listio::writel(6, " done");
  }
  d.rho_at.allocate(ma);
  for (int i = 1; i <= ma; ++i) d.rho_at(i) = x * ps::rho_at(i, 1) + (1.0 - x) * ps::rho_at(i, 2);
}

// The input sits in slot 2 and slot 1 only receives the new mesh, which lets meshes_differ,
// respline and moved_cutoff work here exactly as they do for mixing.
void interpolate_ps(const std::array<std::string, 2>& filein, double xmin, double dx) {
  const char* routine = "interpolate_ps";
  auto& d = upf_v1_data;
  const std::string fx = trimmed(edit::sformat("(f5.2)", xmin));
  const std::string fdx = trimmed(edit::sformat("(f5.4)", dx));
  info_texts("Pseudopotential interpolated using interpolate code",
             "Author and generation date: unknown. Refer to original pseudopotential file",
             "Pseudo " + trimmed(filein[1]) + " on mesh r(i) = exp ( " + fx + " + (i-1)*" + fdx +
                 " )/Z_ion");
  d.psd = ps::psd(2);
  d.pseudotype = ps::tvanp(2) ? "US" : "NC";
  set_functional_of(2);
  d.lmax = ps::lmax(2);

  // The new mesh reaches the last radius of the old one, or just below it.
  const double z = ps::zp(2);
  const int mb = ps::mesh(2);
  // The comparisons are written negated so that a NaN is refused too. A positive valence is needed
  // because the mesh formula divides by it and takes its logarithm.
  if (!(dx > 0.0) || !std::isfinite(xmin) || !(z > 0.0))
    errore(routine, "the mesh needs dx > 0, a finite xmin and a positive valence", 1);
  // Solves r(i) = exp(xmin + (i-1) dx)/z for the index at the old mesh's last radius. With z = 4,
  // a last radius of 100, xmin = -7 and dx = 0.0125 this gives about 1040.3, hence 1040 points
  // ending near 99.6.
  const double points = (std::log(z * ps::r(mb, 2)) - xmin) / dx + 1.0;
  // Fewer than one point leaves the mesh report reading r(0).
  if (!(points >= 1.0) || points >= ps::ndmx + 1.0)
    errore(
        routine,
        edit::sformat("('xmin =',f10.4,' and dx =',f10.6,' give ',es10.3,' points (1 to ',i0,')')",
                      xmin, dx, points, ps::ndmx),
        1);
  // Truncation keeps the last point from passing the old mesh's end. The range test above comes
  // first because converting a NaN or an oversized value to int is undefined.
  const int m = static_cast<int>(points);
  ps::zp(1) = z;
  ps::mesh(1) = m;
  for (int i = 1; i <= ps::ndmx; ++i) ps::r(i, 1) = ps::rab(i, 1) = 0.0;
  for (int i = 1; i <= m; ++i) {
    ps::r(i, 1) = std::exp(xmin + (i - 1) * dx) / z;
    // The weight is the derivative of r with respect to the point index, which for an exponential
    // mesh is exactly dx times r.
    ps::rab(i, 1) = dx * ps::r(i, 1);
  }
  listio::writel(6, xmin, dx, m, z);
  d.mesh = m;
  // If the requested mesh reproduces the old one, this is false and every column is copied without
  // passing through the spline.
  const bool interpolate = meshes_differ();

  const int nb = ps::nbeta(2), wb = ps::ntwfc(2);
  d.nbeta = nb;
  d.nlcc = ps::nlcc(2);
  d.zp = z;
  d.etotps = ps::etotps(2);
  d.ecutwfc = ps::ecutwfc(2);
  d.ecutrho = ps::ecutrho(2);
  wavefunction_table(2);

  d.r.allocate(m);
  d.rab.allocate(m);
  for (int i = 1; i <= m; ++i) {
    d.r(i) = ps::r(i, 1);
    d.rab(i) = ps::rab(i, 1);
  }
  // Moves one slot 2 column and reports it, or does nothing when the meshes agree. The copies that
  // follow each call can therefore read slot 2 in both cases.
  auto moved = [&](const char* name, double* p) {
    if (!interpolate) return;
    edit::writef_noadvance(6, "(a)", name);
    respline(p);
    listio::writel(6, " done");
  };

  moved("interpolate rho_atc", &ps::rho_atc(1, 2));
  d.rho_atc.allocate(m);
  for (int i = 1; i <= m; ++i) d.rho_atc(i) = ps::rho_atc(i, 2);

  moved(" interpolate vloc0", &ps::vloc0(1, 2));
  // Past the old mesh's last radius the splined values give way to the Coulomb tail -2 Z/r. The
  // last new point can exceed that radius only by rounding.
  if (interpolate)
    for (int i = 1; i <= m; ++i)
      if (d.r(i) > ps::r(mb, 2)) ps::vloc0(i, 2) = -2.0 * z / d.r(i);
  d.vloc0.allocate(m);
  for (int i = 1; i <= m; ++i) d.vloc0(i) = ps::vloc0(i, 2);

  d.betar.allocate(m, nb);
  d.lll.allocate(nb);
  d.ikk2.allocate(nb);
  // The whole column is splined, including the zeros the reader put after the cutoff, and the
  // cutoff index is then translated to the new mesh.
  for (int n = 1; n <= nb; ++n) {
    moved(" interpolate betar", &ps::betar(1, n, 2));
    for (int i = 1; i <= m; ++i) d.betar(i, n) = ps::betar(i, n, 2);
    d.lll(n) = ps::lll(n, 2);
    d.ikk2(n) = interpolate ? moved_cutoff(ps::ikk2(n, 2)) : ps::ikk2(n, 2);
  }

  d.dion.allocate(nb, nb);
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i) d.dion(i, j) = ps::dion(i, j, 2);
  // The inner radii are lengths, not mesh indices, so they and the coefficients carry over
  // unchanged.
  d.nqf = ps::nqf(2);
  d.nqlc = ps::nqlc(2);
  d.rinner.allocate(d.nqlc);
  for (int i = 1; i <= d.nqlc; ++i) d.rinner(i) = ps::rinner(i, 2);

  d.qqq.allocate(nb, nb);
  d.qfunc.allocate(m, nb, nb);
  for (int i = 1; i <= nb; ++i)
    for (int j = 1; j <= nb; ++j) {
      d.qqq(i, j) = ps::qqq(i, j, 2);
      moved(" interpolate qfunc", &ps::qfunc(1, i, j, 2));
      for (int k = 1; k <= m; ++k) d.qfunc(k, i, j) = ps::qfunc(k, i, j, 2);
    }
  d.qfcoef.allocate(d.nqf, d.nqlc, nb, nb);
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nb; ++i)
      for (int l = 1; l <= d.nqlc; ++l)
        for (int k = 1; k <= d.nqf; ++k) d.qfcoef(k, l, i, j) = ps::qfcoef(k, l, i, j, 2);

  d.chi.allocate(m, wb);
  for (int n = 1; n <= wb; ++n) {
    moved(" interpolate chi", &ps::chi(1, n, 2));
    for (int i = 1; i <= m; ++i) d.chi(i, n) = ps::chi(i, n, 2);
  }
  moved(" interpolate rho_at", &ps::rho_at(1, 2));
  d.rho_at.allocate(m);
  for (int i = 1; i <= m; ++i) d.rho_at(i) = ps::rho_at(i, 2);
}

// Slot 1 is filled from the first answer and slot 2 from the second, so x is the weight of the
// file named first.
int run_virtual() {
  const char* program = "virtual";
  edit::writef(6, "(a)", " ");
  edit::writef(6, "(a)", " Generate the UPF pseudopotential for a virtual atom ");
  edit::writef(6, "(a)", " combining two pseudopootentials in UPF format ");
  edit::writef(6, "(a)", " ");
  std::array<std::string, 2> filein;
  for (int is = 1; is <= 2; ++is) {
    edit::writef_noadvance(6, "('  Input PP file # ',i2,' in UPF format > ')", is);
    filein[is - 1] = answer(program, "name of file # " + std::to_string(is));
    read_file_into(program, is, filein[is - 1]);
  }
  edit::writef(6, "(a)",
               " New Pseudo = x " + trimmed(filein[0]) + " + (1-x) " + trimmed(filein[1]));
  double x = -1.0;
  // Repeats until x lies in 0..1; both ends are accepted, and the negated test sends a NaN back to
  // the prompt. A failed read stops the run, so exhausted input cannot keep the loop going.
  do {
    edit::writef_noadvance(6, "(a)", " mixing parameter x [0<x<1] = ");
    file_units::flush(6);
    if (const int ios = listio::readl(5, x))
      errore(program, "no mixing parameter read: " + file_units::iostat_message(ios), 1);
  } while (!(x >= 0.0 && x <= 1.0));
  compute_virtual(x, filein);
  write_output();
  return 0;
}

// The file goes into slot 2 and its name into filein[1], because interpolate_ps builds the new
// mesh in slot 1; filein[0] stays empty.
int run_interpolate() {
  const char* program = "interpolate";
  edit::writef(6, "(a)", " ");
  edit::writef(6, "(a)", " Interpolate an UPF pseudopotential to a different radial mesh");
  edit::writef(6, "(a)", " ");
  edit::writef(6, "(a)", " Read the pseudo to be converted ");
  std::array<std::string, 2> filein;
  edit::writef_noadvance(6, "(a)", " Input PP file in UPF format > ");
  filein[1] = answer(program, "file name");
  read_file_into(program, 2, filein[1]);
  edit::writef(6, "(a)", " radial mesh : r(i) = exp ( xmin + (i-1) *dx )/ Z_ion ");
  edit::writef_noadvance(6, "(a)", " xmin, dx [typical values -7.0, 0.0125 ] > ");
  file_units::flush(6);
  double xmin = 0.0, dx = 0.0;
  if (const int ios = listio::readl(5, xmin, dx))
    errore(program, "no xmin and dx read: " + file_units::iostat_message(ios), 1);
  interpolate_ps(filein, xmin, dx);
  write_output();
  return 0;
}

}  // namespace sorvane
