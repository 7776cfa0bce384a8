// The medium's block of the run summary and the planar averages along the normal written after
// each converged cycle.
#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/esm/esm_internal.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::esm {

namespace {
using namespace detail;
constexpr int iunesm = 4;
}  // namespace

// Writes on the image's output process only; the others return at once.
void esm_summary() {
  if (!io_roles.image_io) return;
  edit::writef(6,
               "(/,5x, \"Effective Screening Medium Method\",     /,5x, "
               "\"=================================\")");
  const std::string_view b = bc();
  if (b == "pbc") edit::writef(6, "(5x, \"Ordinary Periodic Boundary Conditions\")");
  if (b == "bc1") edit::writef(6, "(5x, \"Boundary Conditions: Vacuum-Slab-Vacuum\")");
  if (b == "bc2") edit::writef(6, "(5x, \"Boundary Conditions: Metal-Slab-Metal\")");
  if (b == "bc3") edit::writef(6, "(5x, \"Boundary Conditions: Vacuum-Slab-Metal\")");
  if (b == "bc4") edit::writef(6, "(5x, \"Boundary Conditions: Vacuum-Slab-smooth ESM)\")");
  // Field and offset lines appear only for nonzero values, so a missing line means zero.
  if (esm_efield != 0.0)
    edit::writef(6, "( '     field strength                   = ', F8.2,' Ry/a.u.')", esm_efield);
  if (esm_w != 0.0)
    edit::writef(6,
                 "( '     ESM offset from cell edge        = ', F8.2,' A'               /'      "
                 "                                = ', F8.2,' a.u.')",
                 esm_w * bohr_radius_angs, esm_w);
  if (b == "bc4")
    edit::writef(6, "( '     smoothness parameter             = ', F8.2,' 1/a.u.' )", esm_a);
  // Printed whatever the value; a negative number means that no fit is made.
  edit::writef(6, "( '     grid points for fit at edges     = ', I8,' ')", esm_nfit);
  edit::writef(6, "(a)", "");
}

// Averages the charge and the potentials over each plane and writes them against height. The sum
// over processes comes before the early return, so every process of the band group has to make
// this call.
void esm_printpot() {
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, nspin = spin_layout::nspin, nr1 = dfft.nr1, nr2 = dfft.nr2,
            nr3 = dfft.nr3;
  const double lz = cell_lz();
  // Area spanned by the x and y components of the first two lattice vectors, converted to bohr^2.
  const double area =
      (cell_base::at(1, 1) * cell_base::at(2, 2) - cell_base::at(2, 1) * cell_base::at(1, 2)) *
      cell_base::alat * cell_base::alat;
  farray<double, 2> vh(nnr, nspin);
  double ehart = 0.0, charge = 0.0;
  v_h(scf_state::rho.g_space.view(), ehart, charge, vh.view());
  // Each process fills only its own planes. The entries of the others must be zero for the later
  // sum to be right.
  farray<double, 2> work(5, nr3);
  const int first = dfft.plane_offset(dfft.my_rank + 1);
  const double npl = double(nr1) * nr2;
  const auto& rho = scf_state::rho.r_space;
  for (int k = 0; k < dfft.my_npp; ++k) {
    const int j = first + k;
    double c = 0, vhart = 0, vloc = 0;
    for (int y = 0; y < nr2; ++y)
      for (int x = 0; x < nr1; ++x) {
        // The strides are the allocated dimensions nr1x and nr2x while the loops stop at nr1 and
        // nr2, so padding points stay out of the averages.
        const int r = 1 + x + dfft.nr1x * (y + dfft.nr2x * k);
        // With two spin components the total is their sum; otherwise the first component is
        // already the total.
        const double tot = nspin == 2 ? rho(r, 1) + rho(r, 2) : rho(r, 1);
        // Mean density times area gives charge per bohr along the normal. Dividing by the bohr
        // radius in angstrom later turns it into charge per angstrom.
        c += area * tot / npl;
        vhart += vh(r, 1) / npl;
        vloc += local_potential::vltot(r) / npl;
      }
    // Planes above the middle belong to negative heights: with nr3 = 100, plane 50 stays at 50 and
    // plane 51 becomes -49. The row index remains the unfolded j + 1.
    const int m = j <= nr3 / 2 ? j : j - nr3;
    work(1, j + 1) = m * lz / nr3 * bohr_radius_angs;
    work(2, j + 1) = c / bohr_radius_angs;
    work(3, j + 1) = vhart * rytoev;
    work(4, j + 1) = vloc * rytoev;
    work(5, j + 1) = (vhart + vloc) * rytoev;
  }
  // Each plane was filled by one process, so the sum acts as a gather.
  mp::mp_sum(work, mp_bands::bgrp_comm);
  if (!io_roles.image_io) return;
  const std::string name = std::string(trim_trailing(io_files::tmp_dir)) +
                           std::string(trim_trailing(io_files::prefix)) + ".esm1";
  file_units::open_spec spec;
  spec.file = name;
  spec.form = "formatted";
  spec.status = "unknown";
  spec.action = "write";
  const int ios = file_units::open(iunesm, spec);
  if (ios != 0) errore("esm_printpot", "cannot open " + name, std::abs(ios));
  // The open may find a file from an earlier cycle. Ending it at its start discards the old
  // content before the new table is written.
  file_units::endfile(iunesm);
  file_units::rewind(iunesm);
  edit::writef(iunesm,
               "( '#z (A)',2X,'Tot chg (e/A)',2X,'Avg v_hartree (eV)',2X,'Avg v_local "
               "(eV)',2x,'Avg v_hart+v_loc (eV)' )");
  // Runs through the folded indices so that heights ascend: for nr3 = 100 from -49 to 50, where
  // -49 reads the row of plane 51.
  for (int i = nr3 / 2 - nr3 + 1; i <= nr3 / 2; ++i) {
    const int j = i < 0 ? i + nr3 : i;
    edit::writef(iunesm, "( F6.2,F14.4,F20.7,F18.7,F18.7 )", work(1, j + 1), work(2, j + 1),
                 work(3, j + 1), work(4, j + 1), work(5, j + 1));
  }
  file_units::close(iunesm);
}

}  // namespace sorvane::esm
