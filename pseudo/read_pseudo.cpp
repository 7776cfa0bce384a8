#include "pseudo/read_pseudo.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "numeric/radial_integration.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_ncpp.hpp"
#include "pseudo/read_uspp.hpp"
#include "pseudo/upf_module.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/md5_from_file.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "xc/funct.hpp"

namespace sorvane::read_pseudo_mod {

using pseudo_types::pseudo_upf;
using uspp_param::upf;

namespace {

// The path of a species' file in `dir`. The whole path must fit the 256 characters a file name
// holds: a cut path could name another file.
std::string species_path(std::string_view dir, std::string_view file) {
  std::string path(trim_trailing(dir));
  path += file;
  if (path.size() > io_files::name_length)
    errore("readpp", "file name longer than 256 characters: " + path, 1);
  return path;
}

// Opens the file on every process of the image; the sum of the open statuses over the image.
int open_everywhere(const std::string& path) {
  file_units::open_spec spec;
  spec.file = path;
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  int ios = file_units::open(pseudo_unit, spec);
  mp::mp_sum(ios, mp_images::image_comm);
  return ios;
}

std::array<int, 5> functional_indices() {
  return {funct::get_iexch(), funct::get_icorr(), funct::get_igcx(), funct::get_igcc(),
          funct::get_inlc()};
}

// Atomic wavefunctions normalized to 1 (with the augmentation part for ultrasoft records);
// those of zero norm are marked unused.
void renormalize_wavefunctions(int nt, pseudo_upf& u) {
  const int mesh = u.mesh_size;
  std::vector<double> work(mesh);
  const fview<const double, 1> w1(work.data(), mesh);
  std::string list;
  for (int w = 1; w <= u.number_of_wfc; ++w) {
    for (int i = 1; i <= mesh; ++i) work[i - 1] = u.chi(i, w) * u.chi(i, w);
    double norm = 0.0;
    simpson(mesh, w1, u.rab, norm);
    if (norm < 1.0e-8) {
      edit::writef(io_roles.out_unit,
                   "(5x,'WARNING: atomic wfc # ',i2,' for atom type',i2,' has zero norm')", w, nt);
      u.oc(w) = -1.0e-8;
      continue;
    }
    if (u.oc(w) < 0.0) continue;
    if (u.is_ultrasoft) {
      const int np = u.number_of_proj;
      std::vector<double> s(np + 1, 0.0);
      for (int b = 1; b <= np; ++b) {
        if (u.lll(b) != u.lchi(w)) continue;
        if (u.has_so && std::abs(u.jjj(b) - u.jchi(w)) >= 1.0e-6) continue;
        for (int i = 1; i <= u.kkbeta; ++i) work[i - 1] = u.beta(i, b) * u.chi(i, w);
        simpson(u.kkbeta, w1, u.rab, s[b]);
      }
      for (int b = 1; b <= np; ++b)
        for (int c = 1; c <= np; ++c) norm += u.qqq(b, c) * s[b] * s[c];
    }
    norm = std::sqrt(norm);
    if (std::abs(norm - 1.0) > 1.0e-6) {
      list = std::string(trim_trailing(list)) + " " + u.chi_label(w);
      if (list.size() > 80) list.resize(80);
      for (int i = 1; i <= mesh; ++i) u.chi(i, w) /= norm;
    }
  }
  if (!trim_trailing(list).empty())
    edit::writef(io_roles.out_unit, "(15x,'file ',a,': wavefunction(s) ',a,' renormalized')",
                 std::string(trim_spaces(io_files::species_file[nt - 1])),
                 std::string(trim_trailing(list)));
}

// msh: the first point beyond 10 bohr (or the last point), made odd.
int integration_points(const pseudo_upf& u) {
  int i = 1;
  while (i <= u.mesh_size && u.r(i) <= 10.0) ++i;
  if (i > u.mesh_size) i = u.mesh_size;
  return 2 * ((i + 1) / 2) - 1;
}

}  // namespace

void readpp(std::string_view input_dft, std::optional<bool> printout, double* ecutwfc_pp,
            double* ecutrho_pp) {
  const int ntyp = ions_base::nsp;
  const int out = io_roles.out_unit;

  // 1-3. Release what an earlier call built; fresh grids and records.
  for (auto& g : rgrid) {
    radial_grids::deallocate_radial_grid(g);
    radial_grids::nullify_radial_grid(g);
  }
  rgrid.deallocate();
  msh.deallocate();
  rgrid.allocate(ntyp);
  msh.allocate(ntyp);
  for (auto& g : rgrid) radial_grids::nullify_radial_grid(g);
  for (auto& u : upf) {
    pseudo_types::deallocate_pseudo_upf(u);
    pseudo_types::nullify_pseudo_upf(u);
  }
  upf.deallocate();
  upf.allocate(ntyp);
  for (auto& u : upf) pseudo_types::nullify_pseudo_upf(u);

  // 4-6.
  if (trim_trailing(input_dft) != "none") funct::enforce_input_dft(input_dft);
  if (printout) printout_flag = *printout && io_roles.image_io;
  if (printout_flag)
    edit::writef(out,
                 "(//,3X,'Atomic Pseudopotentials Parameters',/,     "
                 "3X,'----------------------------------' )");
  uspp_param::n_ultrasoft = 0;

  std::array<int, 5> first_functional{};
  for (int nt = 1; nt <= ntyp; ++nt) {
    pseudo_upf& u = upf(nt);
    radial_grids::radial_grid_type& grid = rgrid(nt);
    grid.xmin = 0.0;
    grid.dx = 0.0;

    // The functional of every species after the first is set afresh from its own file, so
    // that a different one is found by the comparison below and reported as such (the
    // functional module would stop at the first disagreeing index without naming the
    // species). Nothing changes once the input has imposed the functional.
    if (nt > 1 && !funct::discard_input_dft)
      funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::inlc = -1;

    // 7.2. Locate the file.
    const std::string file(trim_spaces(io_files::species_file[nt - 1]));
    std::string path;
    bool open = false;
    if (!trim_trailing(io_files::pseudo_dir_saved).empty()) {
      // The saved run's own copy first: its data were computed with it.
      path = species_path(io_files::pseudo_dir_saved, file);
      if (open_everywhere(path) == 0) {
        open = true;
      } else {
        infomsg("readpp", "file " + path + " not found");
      }
    }
    if (!open) {
      path = species_path(io_files::pseudo_dir, file);
      const int ios = open_everywhere(path);
      if (ios != 0) errore("readpp", "file " + path + " not found", std::abs(ios));
    }

    // 7.3-7.7. Read.
    u.grid = &grid;
    if (printout_flag)
      edit::writef(out, "(/,3X,'Reading pseudopotential for specie # ',I2,' from file :',/,3X,A)",
                   nt, path);
    int status = 0;
    uspp_param::hs_mesh(nt) = false;
    upf_module::read_upf(u, grid, status, pseudo_unit);
    u.analytic_gth = false;
    if (status == 0 || status == -1) {
      if (printout_flag) edit::writef(out, "(3X,'file type is UPF v.',I1)", status == 0 ? 2 : 1);
      upf_to_internal::set_pseudo_upf(nt, u);
      uspp_param::full_dij(nt) = true;
    } else {
      file_units::rewind(pseudo_unit);
      if (file.size() > 5 && file.ends_with(".RRKJ3")) {
        if (printout_flag) edit::writef(out, "(3X,'file type is RRKJ3')");
        read_uspp_module::readrrkj(pseudo_unit, nt, u);
        uspp_param::full_dij(nt) = true;
      } else if (file.ends_with(".gth")) {
        m_gth::readgth(pseudo_unit, nt, u);
        uspp_param::full_dij(nt) = true;
      } else if (file.ends_with(".van") || file.ends_with(".vdb")) {
        if (printout_flag) edit::writef(out, "(3X,'file type is Vanderbilt US PP')");
        read_uspp_module::readvan(pseudo_unit, nt, u);
        uspp_param::full_dij(nt) = false;
      } else {
        if (printout_flag) edit::writef(out, "(3X,'file type is old TARVEL NC format')");
        read_ncpp(pseudo_unit, nt, u);
        uspp_param::full_dij(nt) = false;
      }
      upf_to_internal::set_pseudo_upf(nt, u, &grid);
    }

    // 7.8-7.9.
    file_units::close(pseudo_unit);
    md5_from_file(path, u.md5_checksum);
    ions_base::zv[nt - 1] = u.z_valence;
    if (u.is_ultrasoft) ++uspp_param::n_ultrasoft;

    // 7.10. The same functional for all species.
    if (nt == 1) {
      first_functional = functional_indices();
    } else if (functional_indices() != first_functional) {
      errore("readpp", "inconsistent DFT read from PP files", nt);
    }

    // 7.11-7.12.
    msh(nt) = integration_points(u);
    renormalize_wavefunctions(nt, u);
  }

  // 8-9.
  uspp::okvan = uspp_param::n_ultrasoft > 0;
  uspp::any_core_correction = false;
  for (const auto& u : upf)
    uspp::any_core_correction = uspp::any_core_correction || u.core_correction;
  double wfc = std::numeric_limits<double>::lowest(), rho = wfc;
  for (const auto& u : upf) {
    wfc = std::max(wfc, u.wfc_cutoff);
    rho = std::max(rho, u.rho_cutoff);
  }
  if (ecutwfc_pp) *ecutwfc_pp = wfc;
  if (ecutrho_pp) *ecutrho_pp = rho;
}

void check_order() {
  const int ntyp = static_cast<int>(upf.size());
  for (int nt = 1; nt <= ntyp; ++nt)
    if (upf(nt).is_paw) errore("readpp", "PAW not implemented", 1);
  for (int nt = 2; nt <= ntyp; ++nt)
    if (!upf(nt - 1).is_ultrasoft && upf(nt).is_ultrasoft)
      errore("readpp", "ultrasoft PPs must precede norm-conserving", nt);
}

}  // namespace sorvane::read_pseudo_mod
