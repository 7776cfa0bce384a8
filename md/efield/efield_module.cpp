/*
 * Keeps the settings of the two fields and creates and frees the arrays they work on. Field 1's
 * allocation insists that df and whose_is_g do not exist yet, while field 2's makes them only when
 * missing, so with both fields on field 1 has to be allocated first. Releasing field 1 takes the
 * shared arrays and the remote tables along, after which field 2 can no longer be set up.
 */
#include "md/efield/efield_module.hpp"

#include <algorithm>
#include <string>

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::efield_module {

namespace {

// A field that is off may carry any direction, 0 included.
void check_direction(bool on, int dir, const char* name) {
  if (on && (dir < 1 || dir > 3))
    errore("efield_init", std::string(name) + " must be 1, 2 or 3 with the field on", 1);
}

void info(int field, int dir, double intensity) {
  if (!io_roles.image_io) return;
  // F10.5 shows five decimals: 0.001 comes out as 0.00100 and an intensity below 0.000005 as zero.
  edit::writef(6,
               "(/,4X,'=====================================',"
               "/,4X,'|  BERRY PHASE ELECTRIC FIELD ',I1,'        ',"
               "/,4X,'=====================================',"
               "/,4X,'| direction    =',I10,'            ',"
               "/,4X,'| intensity    =',F10.5,' a.u.     ',"
               "/,4X,'=====================================')",
               field, dir, intensity);
}

template <class T, int R>
void make(farray<T, R>& a, const char* name, auto... extents) {
  if (a.allocated()) errore(" allocate_efield ", std::string(name) + " already allocated", 1);
  // A negative extent counts as zero.
  a.allocate(std::max(long(extents), 0L)...);
}

// Passes over a table that does not exist, so deallocation may run twice or without an allocation
// before it.
template <class T, int R>
void drop(farray<T, R>& a) {
  if (a.allocated()) a.deallocate();
}

void allocate_shared(int ngw, int ngw_g) {
  if (!df.allocated()) df.allocate(std::max(ngw, 0));
  if (!whose_is_g.allocated()) whose_is_g.allocate(std::max(ngw_g, 0));
}

}  // namespace

void efield_init(int epol_in, double efield_in) {
  epol = epol_in;
  efield = efield_in;
  check_direction(tefield, epol, "epol");
  // epol2 is tested as it stands here, and its default 3 passes; efield_init2 tests again after
  // storing the input value.
  check_direction(tefield2, epol2, "epol2");
}

void efield_init2(int epol_in, double efield_in) {
  epol2 = epol_in;
  efield2 = efield_in;
  check_direction(tefield2, epol2, "epol2");
}

void efield_info() { info(1, epol, efield); }
void efield_info2() { info(2, epol2, efield2); }

void allocate_efield(int ngw, int ngw_g, int nbspx, int nhm, int nax, int nsp) {
  make(ctable, "ctable", ngw, 2, 3);
  make(ctabin, "ctabin", ngw, 2, 3);
  make(qmat, "qmat", nbspx, nbspx);
  make(gqq, "gqq", nhm, nhm, nax, nsp);
  // allocate_shared would quietly keep an existing array, whatever its size; the tests here turn a
  // leftover one into a stop.
  if (df.allocated()) errore(" allocate_efield ", "df already allocated", 1);
  make(gqqm0, "gqqm0", nhm, nhm, nax, nsp);
  if (whose_is_g.allocated()) errore(" allocate_efield ", "whose_is_g already allocated", 1);
  allocate_shared(ngw, ngw_g);
}

void allocate_efield2(int ngw, int ngw_g, int nbspx, int nhm, int nax, int nsp) {
  make(ctable2, "ctable2", ngw, 2, 3);
  make(ctabin2, "ctabin2", ngw, 2, 3);
  make(qmat2, "qmat2", nbspx, nbspx);
  make(gqq2, "gqq2", nhm, nhm, nax, nsp);
  make(gqqm02, "gqqm02", nhm, nhm, nax, nsp);
  allocate_shared(ngw, ngw_g);
}

void deallocate_efield() {
  drop(ctable);
  drop(ctabin);
  drop(qmat);
  drop(gqq);
  drop(gqqm0);
  drop(df);
  drop(whose_is_g);
  for (auto* t :
       {&ctable_missing_1, &ctable_missing_2, &ctable_missing_rev_1, &ctable_missing_rev_2,
        &ctabin_missing_1, &ctabin_missing_2, &ctabin_missing_rev_1, &ctabin_missing_rev_2})
    drop(*t);
  // The next set-up must find the owners and remote tables again, since their arrays have just
  // gone.
  remote_tables_made = false;
}

// The shared arrays stay, even when field 2 made them; deallocate_efield frees those.
void deallocate_efield2() {
  drop(ctable2);
  drop(ctabin2);
  drop(qmat2);
  drop(gqq2);
  drop(gqqm02);
}

}  // namespace sorvane::efield_module
