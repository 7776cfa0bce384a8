// Entry, root and header checks, radial mesh, core charge, local potential and non-local part.
#include "pseudo/read_upf_v2.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "input/parser.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"

namespace sorvane::read_upf_v2_module {

using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;

namespace detail {

// The trailing blanks of the index text are cut so that the result can serve as an element name:
// by the form given in the header, PP_BETA with i = 3 names PP_BETA.3.
std::string numbered(std::string_view base, int i) {
  return std::string(base) + std::string(trim_trailing(strata_index(i)));
}
std::string numbered(std::string_view base, int i, int j) {
  const std::array<int, 2> idx{i, j};
  return std::string(base) + std::string(trim_trailing(strata_index(idx)));
}
std::string numbered(std::string_view base, int i, int j, int l) {
  const std::array<int, 3> idx{i, j, l};
  return std::string(base) + std::string(trim_trailing(strata_index(idx)));
}

// A null default_ makes the attribute required, as the scan is then called without a default. The
// value passes through a string of free length before fixed_text sizes it, so a stored field can
// end in blanks and has to be trimmed before comparisons.
void scan_text(std::string_view attr, std::string_view name, std::string& field, std::size_t len,
               const char* default_) {
  std::string value;
  if (default_) {
    strata_scan_attr(attr, name, value, {.default_ = std::string_view(default_)});
  } else {
    strata_scan_attr(attr, name, value);
  }
  field = fixed_text(value, len);
}

void bad_file(int unit, std::string_view what) {
  const std::string name = file_units::inquire(unit).name;
  std::string message = name.empty() ? "unit " + std::to_string(unit) : "file " + name;
  message += ": ";
  message += what;
  errore("read_upf_v2", message, 1);
  std::abort();  // errore does not return for a positive code
}

}  // namespace detail

using namespace detail;

namespace {

// "newer", "equal" or "older" (blank when either does not parse), as the parser weighs versions.
std::string compare_versions(std::string_view a, std::string_view b) {
  return std::string(trim_trailing(parser::version_compare(a, b)));
}

void check_count(int unit, int value, int low, std::string_view what) {
  if (value < low)
    bad_file(unit,
             std::string(what) + " " + std::to_string(value) + " below " + std::to_string(low));
}

// The header (PP_HEADER) into the record.
void read_header(int unit, pseudo_upf& u) {
  std::string attr;
  // One scan puts the attributes of the element into attr, and the calls below take their values
  // from that string. Two defaults depend on fields read before them, has_wfc on is_paw and
  // l_max_rho on l_max, so those lines have to keep their order.
  strata_scan_empty(unit, "PP_HEADER", {.attr = &attr});
  scan_text(attr, "generated", u.generated, 80, " ");
  scan_text(attr, "author", u.author, 80, "anonymous");
  scan_text(attr, "date", u.date, 80, " ");
  scan_text(attr, "comment", u.comment, 80, " ");
  scan_text(attr, "element", u.element, 2);
  scan_text(attr, "pseudo_type", u.pseudo_type, 20);
  scan_text(attr, "relativistic", u.relativistic, 6);
  strata_scan_attr(attr, "is_ultrasoft", u.is_ultrasoft);
  strata_scan_attr(attr, "is_paw", u.is_paw);
  strata_scan_attr(attr, "is_coulomb", u.is_coulomb, {.default_ = false});
  strata_scan_attr(attr, "has_so", u.has_so, {.default_ = false});
  strata_scan_attr(attr, "has_wfc", u.has_wfc, {.default_ = u.is_paw});
  strata_scan_attr(attr, "has_gipaw", u.has_gipaw, {.default_ = false});
  strata_scan_attr(attr, "paw_as_gipaw", u.paw_as_gipaw, {.default_ = false});
  strata_scan_attr(attr, "core_correction", u.core_correction);
  std::string dft;
  strata_scan_attr(attr, "functional", dft);
  if (dft.size() > 256) dft.resize(256);  // the reading buffer's length
  // Trailing blanks do not count towards the limit of 25, but a longer name stops the run instead
  // of being cut: a name of 30 characters fails with error code 30.
  const std::size_t dft_length = trim_trailing(dft).size();
  if (dft_length > 25)
    errore("read_upf_v2", "String defining DFT is too long", static_cast<int>(dft_length));
  u.functional = fixed_text(dft, 25);
  strata_scan_attr(attr, "z_valence", u.z_valence);
  strata_scan_attr(attr, "total_psenergy", u.total_psenergy, {.default_ = 0.0});
  strata_scan_attr(attr, "wfc_cutoff", u.wfc_cutoff, {.default_ = 0.0});
  strata_scan_attr(attr, "rho_cutoff", u.rho_cutoff, {.default_ = 0.0});
  strata_scan_attr(attr, "l_max", u.l_max, {.default_ = 0});
  // Products of two functions with angular momentum up to l_max reach 2 l_max, so l_max = 2 gives
  // 4 when the attribute is absent.
  strata_scan_attr(attr, "l_max_rho", u.l_max_rho, {.default_ = 2 * u.l_max});
  strata_scan_attr(attr, "l_local", u.l_local, {.default_ = 0});
  // Required here, yet provisional: read_mesh uses it as the default for the mesh attribute of
  // PP_MESH, which wins when present.
  strata_scan_attr(attr, "mesh_size", u.mesh_size);
  strata_scan_attr(attr, "number_of_wfc", u.number_of_wfc);
  strata_scan_attr(attr, "number_of_proj", u.number_of_proj);
}

// The sizes that shape the arrays read later, and flags the later sections rely on.
void check_header(int unit, const pseudo_upf& u) {
  check_count(unit, u.number_of_wfc, 0, "number_of_wfc");
  check_count(unit, u.number_of_proj, 0, "number_of_proj");
  // PAW data are built from the full partial waves.
  if (u.is_paw && !u.has_wfc) bad_file(unit, "PAW data without the full partial waves (has_wfc)");
  // GIPAW channels taken from the PAW data need the partial waves and the local potentials.
  if (u.has_gipaw && u.paw_as_gipaw && (!u.is_paw || u.is_coulomb))
    bad_file(unit, "paw_as_gipaw without PAW data and a local potential");
}

void read_mesh(int unit, pseudo_upf& u, radial_grid_type* grid) {
  std::string attr;
  strata_scan_begin(unit, "PP_MESH", {.attr = &attr});
  strata_scan_attr(attr, "dx", u.dx, {.default_ = 0.0});
  strata_scan_attr(attr, "mesh", u.mesh_size, {.default_ = u.mesh_size});
  strata_scan_attr(attr, "xmin", u.xmin, {.default_ = 0.0});
  strata_scan_attr(attr, "rmax", u.rmax, {.default_ = 0.0});
  strata_scan_attr(attr, "zmesh", u.zmesh, {.default_ = 0.0});
  // Checked after the PP_MESH override, since this is the final size: the later sections take it
  // from the record for their allocations.
  check_count(unit, u.mesh_size, 1, "mesh size");
  const int mesh = u.mesh_size;
  if (grid) {
    radial_grids::allocate_radial_grid(*grid, mesh);
    grid->mesh = mesh;
    grid->xmin = u.xmin;
    grid->rmax = u.rmax;
    grid->zmesh = u.zmesh;
    grid->dx = u.dx;
    // The record takes the grid's arrays before PP_R and PP_RAB are read through u.r and u.rab, so
    // that one read serves both. u.grid keeps a pointer, so the grid has to stay alive as long as
    // it is reached through the record.
    u.r = grid->r;
    u.rab = grid->rab;
    u.grid = grid;
  } else {
    u.r.allocate(mesh);
    u.rab.allocate(mesh);
  }
  strata_scan_dat(unit, "PP_R", u.r.view());
  strata_scan_dat(unit, "PP_RAB", u.rab.view());
  if (grid) {
    // Powers of r are tabulated from the mesh just read: r = 0.5 gives r2 = 0.25, inv_r = 2,
    // inv_r2 = 4 and inv_r3 = 8.
    for (int i = 1; i <= mesh; ++i) {
      const double r = u.r(i);
      grid->r2(i) = r * r;
      grid->sqr(i) = std::sqrt(r);
      grid->inv_r(i) = 1.0 / r;
      grid->inv_r2(i) = 1.0 / (r * r);
      grid->inv_r3(i) = 1.0 / (r * r * r);
    }
  }
  strata_scan_end(unit, "PP_MESH");
}

}  // namespace

void read_upf_nonlocal(int unit, pseudo_upf& u) {
  const int mesh = u.mesh_size;
  // Default for Q functions the file leaves out. The view refers to this vector, which has to
  // outlive the reads below.
  const std::vector<double> zeros(mesh, 0.0);
  const fview<const double, 1> zero_column(zeros.data(), mesh);

  // The count is changed in the record itself, so the later sections that size their loops by
  // number_of_proj also see zero for a Coulomb potential.
  if (u.is_coulomb) u.number_of_proj = 0;
  const int np = u.number_of_proj;
  // Without projectors PP_NONLOCAL is not opened. The arrays get extent 1 where the projector
  // count would give 0, and kkbeta = 0 keeps loops up to it empty.
  if (np == 0) {
    u.kkbeta = 0;
    u.nqf = 0;
    u.nqlc = 0;
    u.augmentation_epsilon = -1.0;
    u.cutoff_radius_index.allocate(1);
    u.lll.allocate(1);
    u.beta.allocate(mesh, 1);
    u.dij.allocate(1, 1);
    u.rinner.allocate(1);
    u.qqq.allocate(1, 1);
    u.qfunc.allocate(mesh, 1);
    u.qfcoef.allocate(1, 1, 1, 1);
    u.rcut.allocate(1);
    u.rcut_us.allocate(1);
    u.beta_label.allocate(1);
    return;
  }

  strata_scan_begin(unit, "PP_NONLOCAL");
  u.cutoff_radius_index.allocate(np);
  u.lll.allocate(np);
  u.beta.allocate(mesh, np);
  u.dij.allocate(np, np);
  u.rcut.allocate(np);
  u.rcut_us.allocate(np);
  u.beta_label.allocate(np);

  std::string attr;
  for (int i = 1; i <= np; ++i) {
    strata_scan_dat(unit, numbered("PP_BETA", i), u.beta.column(i), {.attr = &attr});
    scan_text(attr, "label", u.beta_label(i), 2, "Xn");
    strata_scan_attr(attr, "angular_momentum", u.lll(i));
    strata_scan_attr(attr, "cutoff_radius_index", u.cutoff_radius_index(i), {.default_ = mesh});
    strata_scan_attr(attr, "cutoff_radius", u.rcut(i), {.default_ = 0.0});
    strata_scan_attr(attr, "ultrasoft_cutoff_radius", u.rcut_us(i), {.default_ = 0.0});
    // A zero radius counts as not given, and norm_conserving_radius is tried as a second name for
    // it; if that is absent too, the radius stays 0.
    if (u.rcut_us(i) == 0.0)
      strata_scan_attr(attr, "norm_conserving_radius", u.rcut_us(i), {.default_ = 0.0});
    if (u.lll(i) < 0)
      bad_file(unit, "projector " + std::to_string(i) + " has angular momentum " +
                         std::to_string(u.lll(i)));
    // Projector loops run to this index: past the mesh they would leave the arrays.
    if (u.cutoff_radius_index(i) < 0 || u.cutoff_radius_index(i) > mesh)
      bad_file(unit, "cutoff_radius_index " + std::to_string(u.cutoff_radius_index(i)) +
                         " of projector " + std::to_string(i) + " outside 0.." +
                         std::to_string(mesh));
  }
  strata_scan_dat(unit, "PP_DIJ", u.dij.view(), {.attr = &attr});

  if (u.is_ultrasoft || u.is_paw) {
    strata_scan_begin(unit, "PP_AUGMENTATION", {.attr = &attr});
    strata_scan_attr(attr, "q_with_l", u.q_with_l);
    strata_scan_attr(attr, "nqf", u.nqf);
    // The default counts the values l = 0..2 l_max, five of them for l_max = 2.
    strata_scan_attr(attr, "nqlc", u.nqlc, {.default_ = 2 * u.l_max + 1});
    if (u.is_paw) {
      scan_text(attr, "shape", u.paw.shape, 12, "UNKNOWN");
      strata_scan_attr(attr, "cutoff_r", u.paw.cutoff_r, {.default_ = 0.0});
      strata_scan_attr(attr, "cutoff_r_index", u.paw.cutoff_r_index, {.default_ = mesh});
      strata_scan_attr(attr, "l_max_aug", u.paw.l_max_aug, {.default_ = u.l_max_rho});
    }
    strata_scan_attr(attr, "augmentation_epsilon", u.augmentation_epsilon, {.default_ = -1.0});

    if (u.is_paw && (u.paw.cutoff_r_index < 0 || u.paw.cutoff_r_index > mesh))
      bad_file(unit, "cutoff_r_index " + std::to_string(u.paw.cutoff_r_index) + " outside 0.." +
                         std::to_string(mesh));
    // The functions per l and the PAW multipoles are stored for l = 0..2 l_max: no projector's
    // l may be above l_max there.
    if (u.q_with_l || u.is_paw)
      for (int i = 1; i <= np; ++i)
        if (u.lll(i) > u.l_max)
          bad_file(unit, "projector " + std::to_string(i) + " has angular momentum " +
                             std::to_string(u.lll(i)) + " above l_max " + std::to_string(u.l_max));
    const int npair = np * (np + 1) / 2;
    const int lq = 2 * u.l_max;
    u.rinner.allocate(u.nqlc);
    u.qqq.allocate(np, np);
    // The flag picks one of two layouts, a function per pair and l or one per pair, so users of
    // the record have to test q_with_l first.
    if (u.q_with_l) {
      u.qfunc_by_l.allocate(mesh, npair, {0, lq});
    } else {
      u.qfunc.allocate(mesh, npair);
    }
    strata_scan_dat(unit, "PP_Q", u.qqq.view(), {.attr = &attr});
    if (u.is_paw) {
      u.paw.multipoles.allocate(np, np, {0, lq});
      strata_scan_dat(unit, "PP_MULTIPOLES", u.paw.multipoles.view(), {.attr = &attr});
    }
    // nqf < 1 means that there is no polynomial form near the origin. Zero inner radii switch it
    // off in code that tests r < rinner, and qfcoef gets a single element.
    if (u.nqf < 1) {
      u.rinner.fill(0.0);
      u.qfcoef.allocate(1, 1, 1, 1);
    } else {
      u.qfcoef.allocate(u.nqf, u.nqlc, np, np);
      strata_scan_dat(unit, "PP_QFCOEF", u.qfcoef.view(), {.attr = &attr});
      strata_scan_dat(unit, "PP_RINNER", u.rinner.view(), {.attr = &attr});
    }
    if (u.is_ultrasoft) {
      for (int i = 1; i <= np; ++i) {
        for (int j = i; j <= np; ++j) {
          // Upper triangle packed by columns, i <= j: (1,1), (1,2), (2,2), (1,3) go to 1, 2, 3, 4.
          // build_radial in realus uses the same formula and the two have to agree.
          const int ij = j * (j - 1) / 2 + i;
          if (u.q_with_l) {
            const int li = u.lll(i), lj = u.lll(j);
            // The step of 2 keeps the parity of li + lj: li = lj = 1 gives l = 0 and 2. The check
            // of lll against l_max above keeps l within the third extent.
            for (int l = std::abs(li - lj); l <= li + lj; l += 2) {
              fview<double, 1> column(&u.qfunc_by_l(1, ij, l), mesh);
              strata_scan_dat(unit, numbered("PP_QIJL", i, j, l), column,
                              {.attr = &attr, .default_ = zero_column});
              // For PAW the function is cut to zero past cutoff_r_index, whatever the file holds
              // there.
              if (u.is_paw) {
                for (int k = u.paw.cutoff_r_index + 1; k <= mesh; ++k) column(k) = 0.0;
              }
            }
          } else {
            strata_scan_dat(unit, numbered("PP_QIJ", i, j), u.qfunc.column(ij),
                            {.attr = &attr, .default_ = zero_column});
          }
        }
      }
    }
    strata_scan_end(unit, "PP_AUGMENTATION");
  }

  // The largest cutoff index covers the projectors, and PAW raises it to take in the augmentation
  // sphere: 587 and 601 with cutoff_r_index 620 give 620. The range is not empty, as np = 0 has
  // returned above.
  u.kkbeta = *std::max_element(u.cutoff_radius_index.begin(), u.cutoff_radius_index.end());
  if (u.is_paw) u.kkbeta = std::max(u.kkbeta, u.paw.cutoff_r_index);
  strata_scan_end(unit, "PP_NONLOCAL");
}

void read_upf_v2(int unit, pseudo_upf& u, radial_grid_type* grid, int* ierr) {
  // 1-2. Open, and give back a file that is not version 2 untouched.
  std::string root, root_attr;
  int e = 0;
  strata_open_read(unit, std::nullopt, {.attr = &root_attr, .root = &root, .ierr = &e});
  if (e != 0 || !matches("UPF", root)) {
    // The errors of the open and of the close, which may fail in its turn, are both cleared. The
    // record has not been written yet.
    strata_error_clear(e);
    int close_error = 0;
    strata_close_read(unit, {.ierr = &close_error});
    strata_error_clear(close_error);
    if (ierr) {
      *ierr = 1;
      return;
    }
    errore("read_upf_v2", "Cannot open UPF file.", 1);
  }

  // 3. Version.
  scan_text(root_attr, "version", u.version, 11);
  const std::string_view version = trim_trailing(u.version);
  // A version that does not parse compares as blank, hence neither newer nor older, and passes
  // both version tests. 2.0.0 passes here and is looked at again once the header tells the type of
  // potential.
  if (compare_versions(version, "2.0.1") == "newer")
    errore("read_upf_v2", "Unknown UPF format version: " + std::string(version), 1);

  // 4. PP_INFO is passed over.
  bool found = false;
  // The found flag makes the section optional; an end is due only after a begin that succeeded.
  strata_scan_begin(unit, "PP_INFO", {.found = &found});
  if (found) strata_scan_end(unit, "PP_INFO");

  // 5-6. Header and its checks.
  read_header(unit, u);
  if (u.is_paw && !grid) errore("read_upf_v2", "PAW requires a radial_grid_type.", 1);
  if (compare_versions(version, "2.0.1") == "older" && u.is_ultrasoft && !u.is_paw)
    errore("read_upf_v2",
           "Ultrasoft pseudopotentials in UPF format v.2.0.0 are  affected by a bug "
           "compromising their quality. Please  regenerate pseudopotential file for " +
               std::string(trim_trailing(u.element)),
           1);
  check_header(unit, u);

  // 7-9. Mesh, core charge, local potential.
  read_mesh(unit, u, grid);
  u.core_charge.allocate(u.mesh_size);
  if (u.core_correction) strata_scan_dat(unit, "PP_NLCC", u.core_charge.view());
  // A Coulomb potential leaves vloc unallocated, which is why check_header refuses paw_as_gipaw
  // for it: that path copies vloc.
  if (!u.is_coulomb) {
    u.vloc.allocate(u.mesh_size);
    strata_scan_dat(unit, "PP_LOCAL", u.vloc.view());
  }

  // 10-16.
  read_upf_nonlocal(unit, u);
  read_upf_pswfc(unit, u);
  read_upf_full_wfc(unit, u);
  read_upf_rhoatom(unit, u);
  read_upf_spin_orb(unit, u);
  read_upf_paw(unit, u);
  read_upf_gipaw(unit, u);

  // 17.
  strata_close_read(unit);
  if (ierr) *ierr = 0;
}

}  // namespace sorvane::read_upf_v2_module
