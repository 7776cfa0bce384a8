// The density difference of a converged SCF against the atomic superposition, written out.
#include "groundstate/density/remove_atomic_rho.hpp"

#include <algorithm>
#include <string>

#include "datafile/xml_io_records.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/density/atomic_rho.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/run_names.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void remove_atomic_rho() {
  const std::string_view name = trim_trailing(io_files::output_drho);
  if (name.empty()) return;
  if (spin_layout::nspin > 1)
    errore("remove_atomic_rho", "spin polarization not allowed in drho", 1);
  // The name is taken from input: it must stay inside the scratch directory.
  const std::string path = path_inside(trim_trailing(io_files::tmp_dir), name, "remove_atomic_rho");
  edit::writef(io_roles.out_unit, "(/5x,\"remove atomic charge density from scf rho\")");
  const int nnr = fft_base::dfft_dense.nnr;
  farray<double, 2> drho(std::max(nnr, 1), 1);
  atomic_rho(drho.view(), 1);
  const auto& rho = scf_state::rho.r_space;
  for (int r = 1; r <= nnr; ++r) drho(r, 1) = rho(r, 1) - drho(r, 1);
  // One density column in the density data-file format, which adds the ".dat" of the name.
  std::string_view base = path;
  if (base.ends_with(".dat")) base.remove_suffix(4);
  const auto& d = fft_base::dfft_dense;
  xml_io_base::write_rho_xml(base, drho.column(1), d.nr1, d.nr2, d.nr3, d.nr1x, d.nr2x,
                             d.plane_offset.span(), d.npp.span(), io_roles.image_io,
                             mp_bands::bgrp_comm, mp_bands::bgrp_cross_comm);
}

}  // namespace sorvane
