/*
 * Sizes and allocates the arrays that live on the FFT grids and on the G vectors. allocate_fft
 * first lets data_structure set up the grids, then checks the resulting counts, and only then
 * allocates, so no array is sized from a bad count. allocate_locpot adds the per-species and
 * per-atom tables on the same dense grid and G-vector counts, and so belongs after it. The arrays
 * are shared module state, and each allocation made directly here is preceded by a check that the
 * array is not allocated yet.
 */
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/make_pointlists.hpp"
#include "groundstate/density/scf.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/allocate_pw.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

// A grid with fewer points than G vectors cannot hold their coefficients.
void check_grid(const fft_types::fft_dlay_descriptor& d, int ng, bool smooth) {
  // Equal counts pass. Otherwise the sizes are printed before errore is called, so the output
  // shows which grid fell short and by how much.
  if (d.nnr >= ng) return;
  const char* fmt = smooth
                        ? "(/,4x,' nr1s=',i4,' nr2s= ',i4,' nr3s=',i4,' nrxxs = ',i8,' ngms=',i8)"
                        : "(/,4x,' nr1=',i4,' nr2= ',i4,' nr3=',i4,' nrxx = ',i8,' ngm=',i8)";
  edit::writef(io_roles.out_unit, fmt, d.nr1, d.nr2, d.nr3, d.nnr, ng);
  errore("allocate_fft", std::string(smooth ? "the nrs" : "the nr") + "\"s are too small!", 1);
}

}  // namespace

void allocate_fft() {
  namespace lp = local_potential;
  namespace nc = noncollin_module;
  // Must come first: the grid descriptors and the counts ngm and ngms are read right after it and
  // size everything below.
  data_structure(control_flags::gamma_only);

  const auto& dense = fft_base::dfft_dense;
  const auto& smooth = fft_base::dffts;
  const int ngm = gvect::ngm, ngms = gvecs::ngms;
  const int nspin = spin_layout::nspin;
  check_grid(dense, ngm, false);
  check_grid(smooth, ngms, true);
  // check_grid compares only the two counts, so 0 points with 0 G vectors would pass it; these
  // tests reject empty sets.
  if (ngm < 1) errore("allocate_fft", "wrong ngm", 1);
  if (ngms < 1) errore("allocate_fft", "wrong ngms", 1);
  if (dense.nnr < 1) errore("allocate_fft", "wrong nnr", 1);
  if (smooth.nnr < 1) errore("allocate_fft", "wrong smooth nnr", 1);
  if (nspin < 1) errore("allocate_fft", "wrong nspin", 1);

  scf::create_scf_type(scf_state::rho, false);
  scf::create_scf_type(scf_state::v, true);
  scf::create_scf_type(scf_state::vnew, true);

  const int nnr = dense.nnr;
  check_unallocated(lp::vltot, "allocate_fft", "vltot");
  lp::vltot.allocate(nnr);
  check_unallocated(lp::rho_core, "allocate_fft", "rho_core");
  lp::rho_core.allocate(nnr);
  check_unallocated(lp::kedtau, "allocate_fft", "kedtau");
  if (funct::dft_is_meta())
    lp::kedtau.allocate(smooth.nnr, nspin);
  else
    lp::kedtau.allocate(1, nspin);
  // The core charge is held twice, on the nnr real-space points in rho_core and on the ngm G
  // vectors here.
  check_unallocated(lp::rhog_core, "allocate_fft", "rhog_core");
  lp::rhog_core.allocate(ngm);
  check_unallocated(lp::psic, "allocate_fft", "psic");
  lp::psic.allocate(nnr);
  check_unallocated(lp::vrs, "allocate_fft", "vrs");
  lp::vrs.allocate(nnr, nspin);
  if (nc::noncolin) {
    check_unallocated(wavefunctions_module::psic_nc, "allocate_fft", "psic_nc");
    wavefunctions_module::psic_nc.allocate(nnr, nc::npol);
  }

  // Local moments are reported or constrained, or collinear spin: the point lists.
  namespace ms = magnetic_settings;
  // i_cons == 1 is enough by itself, whereas a report or any other constraint counts only in a
  // noncollinear run with domag. For report = 5, i_cons = 0 in a collinear run this is false, and
  // the lists then depend on nspin == 2.
  const bool moments =
      (ms::report != 0 || ms::i_cons != 0) && (ms::i_cons == 1 || (nc::noncolin && nc::domag));
  if (nspin == 2 || moments) {
    check_unallocated(nc::pointlist, "allocate_fft", "pointlist");
    check_unallocated(nc::factlist, "allocate_fft", "factlist");
    check_unallocated(nc::r_loc, "allocate_fft", "r_loc");
    nc::pointlist.allocate(nnr);
    nc::factlist.allocate(nnr);
    nc::r_loc.allocate(ions_base::nat);
    // Called last, once the two per-point lists and the per-atom r_loc exist for it to fill.
    make_pointlists();
  }
}

void allocate_locpot() {
  namespace lp = local_potential;
  const int nat = ions_base::nat, ntyp = ions_base::nsp;
  const auto& dense = fft_base::dfft_dense;
  check_unallocated(lp::vloc, "allocate_locpot", "vloc");
  lp::vloc.allocate(gvect::ngl, ntyp);
  check_unallocated(lp::strf, "allocate_locpot", "strf");
  lp::strf.allocate(gvect::ngm, ntyp);
  check_unallocated(gvect::eigts1, "allocate_locpot", "eigts1");
  check_unallocated(gvect::eigts2, "allocate_locpot", "eigts2");
  check_unallocated(gvect::eigts3, "allocate_locpot", "eigts3");
  // The first index is signed and runs from -nr1 to nr1, so nr1 = 48 gives 97 rows, one column per
  // atom. Code that indexes these tables relies on the negative lower bound.
  gvect::eigts1.allocate({-dense.nr1, dense.nr1}, nat);
  gvect::eigts2.allocate({-dense.nr2, dense.nr2}, nat);
  gvect::eigts3.allocate({-dense.nr3, dense.nr3}, nat);
}

}  // namespace sorvane
