// The Berry-phase field driver (efield_driver.hpp).
#include "md/efield/efield_driver.hpp"

#include <algorithm>
#include <utility>

#include "md/dynamics/ion_positions.hpp"
#include "md/efield/berry_phase.hpp"
#include "md/efield/berry_tables.hpp"
#include "md/efield/efield_module.hpp"
#include "numeric/gvect.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"

namespace sorvane::efield_module {

namespace {

using cplx = std::complex<double>;

// The tables of one field.
struct field {
  // The members are references: the struct goes by value without copying a table, and what setup
  // and energy write lands in the module's own variables.
  int& dir;
  double& intensity;
  cplx& det;
  double& el;
  double& ion;
  farray<int, 3>& ctab;
  farray<int, 3>& ctabi;
  farray<cplx, 2>& q;
  farray<cplx, 4>& g;
  farray<cplx, 4>& g0;
};

// The initialisers go by position. Neighbours such as ctable and ctabin, or gqq and gqqm0, have
// the same type, so a swapped pair would still compile.
field field1() {
  return {berry_dir, berry_field, berry_det, berry_el, berry_ion, ctable, ctabin, qmat, gqq, gqqm0};
}
field field2() {
  return {berry_dir2, berry_field2, berry_det2, berry_el2, berry_ion2,
          ctable2,    ctabin2,      qmat2,      gqq2,      gqqm02};
}

// Direction and intensity are frozen here. Energies, forces and phase updates read berry_dir and
// berry_field, so a later change of epol or efield has no effect until the next set-up.
void setup(field f, int dir, double intensity, fview<const cplx, 2> eigr) {
  if (io_roles.image_io) listio::writel(io_roles.out_unit, "Initialize Berry phase electric field");
  if (!f.ctab.allocated() || !f.g0.allocated() || !df.allocated() || !whose_is_g.allocated())
    errore(" efield_berry_setup ", " field tables not allocated ", 1);
  f.dir = dir;
  f.intensity = intensity;
  // The owners and remote tables do not depend on the field: the first set-up makes them.
  if (!remote_tables_made) {
    find_whose_is_g();
    gtable_missing();
    gtable_missing_inv();
    // Set once the three calls have returned. deallocate_efield clears it, so a set-up after a new
    // allocation makes the tables again.
    remote_tables_made = true;
  }
  gtable(f.dir, f.ctab.column(f.dir));
  gtablein(f.dir, f.ctabi.column(f.dir));
  // gqqm0 has to be filled before qqupdate, which combines it with the phases eigr into gqq. After
  // an ion move efield_update repeats the second step alone.
  qqberry2(f.g0, f.dir);
  qqupdate(eigr, f.g0, f.g, f.dir);
}

// qmatrixd runs first: its determinant is what enberry works from, and its qmat is what force
// reads afterwards.
void energy(field f, double& enb, double& enbi, fview<const double, 2> bec, fview<const cplx, 2> c,
            fview<double, 2> fion) {
  qmatrixd(c, bec, std::as_const(f.ctab).column(f.dir), f.g, f.q, f.det, f.dir);
  enb = enberry(f.det, f.dir);
  const bool forces = control_flags::ions_in_motion || control_flags::tprnfor;
  enbi = berryion(std::as_const(ions_positions::tau0).view(), fion, forces, f.dir, f.intensity);
  // Stored before the scaling, so berry_el and berry_ion keep the bare terms. At intensity 0.01 a
  // term of 2.0 leaves 2.0 in berry_el and 0.02 in enb.
  f.el = enb;
  f.ion = enbi;
  enb *= f.intensity;
  enbi *= f.intensity;
}

// dforceb leaves the force of one state in the shared df, which must be added to c2 before the
// second call overwrites it. c2 and c3 are added to, so they must already hold the other force
// terms.
void force(field f, fview<const double, 2> bec, fview<const cplx, 2> beta, int i,
           fview<const cplx, 2> c, std::span<cplx> c2, std::span<cplx> c3) {
  const int ngw = gvecw::ngw;
  if (c2.size() < std::size_t(ngw) || c3.size() < std::size_t(ngw))
    errore(" dforce_efield ", " force vectors shorter than the plane waves ", 1);
  const auto tab = std::as_const(f.ctabi).column(f.dir);
  dforceb(c, i, beta, f.dir, bec, tab, f.g, f.q, df.view());
  for (int g = 1; g <= ngw; ++g) c2[g - 1] += f.intensity * df(g);
  // The last state of an odd count has no partner: with nbsp = 5 and i = 5, c3 stays as it came.
  if (i + 1 > electrons_base::nbsp) return;
  dforceb(c, i + 1, beta, f.dir, bec, tab, f.g, f.q, df.view());
  for (int g = 1; g <= ngw; ++g) c3[g - 1] += f.intensity * df(g);
}

}  // namespace

void efield_berry_setup(fview<const cplx, 2> eigr) { setup(field1(), epol, efield, eigr); }
void efield_berry_setup2(fview<const cplx, 2> eigr) { setup(field2(), epol2, efield2, eigr); }

void efield_update(fview<const cplx, 2> eigr) { qqupdate(eigr, gqqm0, gqq, berry_dir); }
void efield_update2(fview<const cplx, 2> eigr) { qqupdate(eigr, gqqm02, gqq2, berry_dir2); }

void berry_energy(double& enb, double& enbi, fview<const double, 2> bec, fview<const cplx, 2> c,
                  fview<double, 2> fion) {
  energy(field1(), enb, enbi, bec, c, fion);
}
void berry_energy2(double& enb, double& enbi, fview<const double, 2> bec, fview<const cplx, 2> c,
                   fview<double, 2> fion) {
  energy(field2(), enb, enbi, bec, c, fion);
}

void dforce_efield(fview<const double, 2> bec, fview<const cplx, 2> beta, int i,
                   fview<const cplx, 2> c, std::span<cplx> c2, std::span<cplx> c3) {
  force(field1(), bec, beta, i, c, c2, c3);
}
void dforce_efield2(fview<const double, 2> bec, fview<const cplx, 2> beta, int i,
                    fview<const cplx, 2> c, std::span<cplx> c2, std::span<cplx> c3) {
  force(field2(), bec, beta, i, c, c2, c3);
}

}  // namespace sorvane::efield_module
