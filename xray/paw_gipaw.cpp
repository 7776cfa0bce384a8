/*
 * Fills the per-species reconstruction records, kept in one global vector that is created once and
 * indexed from 1. A record filled from a pseudopotential is marked, and read_recon returns at once
 * on a marked one, so set_paw_upf has to run first for its data to win. Both routes pass their
 * counts through check_limits before they size or fill arrays with them. The file reader goes
 * through the tagged blocks forward only, so their order in the file matters.
 */
#include "xray/paw_gipaw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/read_pseudo.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::paw_gipaw {

namespace {

constexpr const char* routine = "read_recon";

// Lines of 75 characters from the current one until one holds "<PP_" name ">"; the unit is left
// after it. The end of the file is fatal: the block is missing.
void scan_begin(int unit, std::string_view name) {
  // The closing bracket is part of the tag, so a search for REC does not stop at a line holding
  // "<PP_REC_AE>".
  const std::string tag = "<PP_" + std::string(name) + ">";
  std::string line;
  for (;;) {
    const int ios = file_units::read_line(unit, line);
    if (ios == file_units::ios_end) errore("scan_begin", "No " + std::string(name) + " block", 1);
    if (ios != 0)
      errore("scan_begin",
             "reading the block " + std::string(name) + ": " + file_units::iostat_message(ios),
             std::abs(ios));
    // The whole tag has to fit in the 75 characters: "<PP_L>", six long, is found up to column 70
    // but not from column 71.
    if (line.substr(0, 75).find(tag) != std::string::npos) return;
  }
}

// The closing line of a block, not examined; an end of file passes.
void scan_end(int unit) {
  std::string line;
  (void)file_units::read_line(unit, line);
}

template <class... A>
void read_values(int unit, std::string_view block, const std::string& file, A&&... items) {
  const int ios = listio::readl(unit, std::forward<A>(items)...);
  if (ios != 0)
    errore(routine,
           "reading the block " + std::string(block) + " of " + file + ": " +
               file_units::iostat_message(ios),
           1);
}

// The caller owns the returned unit and must close it.
int open_old(const std::string& file) {
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = file;
  spec.status = "old";
  spec.form = "formatted";
  const int ios = file_units::open(unit, spec);
  if (ios != 0) {
    // Nothing can be found in a file that cannot be opened: the first block is missing.
    errore("scan_begin", "No PAW block", 1);
  }
  return unit;
}

// A grid of exactly 3500 points, 14 channels and a wave as long as the grid still pass. Zero
// channels or zero points pass too, so a caller that does not know the point count yet can give 0.
void check_limits(int nt, int nchannels, int npoints, int grid_size, const std::string& source) {
  const std::string sp = " (species " + std::to_string(nt) + ", " + source + ")";
  if (grid_size > max_radial_points)
    errore("paw_gipaw",
           "the radial grid has " + std::to_string(grid_size) + " points, more than the " +
               std::to_string(max_radial_points) + " a reconstruction record holds" + sp,
           1);
  if (nchannels < 0 || nchannels > max_table_channels)
    errore("paw_gipaw",
           std::to_string(nchannels) + " reconstruction channels: from 0 to " +
               std::to_string(max_table_channels) + " are possible" + sp,
           1);
  if (npoints < 0 || npoints > grid_size)
    errore("paw_gipaw",
           "a partial wave of " + std::to_string(npoints) +
               " points does not fit the radial grid of " + std::to_string(grid_size) + " points" +
               sp,
           1);
}

}  // namespace

int Paw_recon_type::lmax() const {
  // Starting from 0 gives 0 for an empty record and hides waves whose l is still -99.
  int l = 0;
  for (const At_wfc& w : paw_ae_waves) l = std::max(l, w.label.l);
  return l;
}

Paw_recon_type& recon(int nt) {
  if (!paw_recon_data_exists || nt < 1 || nt > static_cast<int>(paw_recon_data.size()))
    errore("paw_gipaw", "no reconstruction record for species " + std::to_string(nt), 1);
  return paw_recon_data[static_cast<std::size_t>(nt - 1)];
}

void create_recon_data(int nsp) {
  // Once the records exist, a different nsp has no effect until release_recon_data is called.
  if (paw_recon_data_exists) return;
  paw_recon_data.assign(static_cast<std::size_t>(std::max(nsp, 0)), Paw_recon_type{});
  paw_recon_data_exists = true;
}

void release_recon_data() {
  paw_recon_data.clear();
  paw_recon_data_exists = false;
}

void paw_wfc_init(std::vector<At_wfc>& waves) {
  for (At_wfc& w : waves) {
    w.label.slot = w.label.species = w.label.channel = w.label.nrc = 0;
    w.label.l = w.label.m = -99;
    w.npoints = 0;
  }
}

void set_paw_upf(int nt, const pseudo_types::pseudo_upf& upf) {
  // The records are created before the has_gipaw test, so a species without such data still has an
  // empty record that recon can return.
  create_recon_data(ions_base::nsp);
  if (!upf.has_gipaw) return;
  Paw_recon_type& rec = recon(nt);
  const int npt = upf.mesh_size;
  // The larger of the two sizes is taken, so the copies up to npt always fit: a grid of 1000
  // points with a mesh_size of 1200 gives 1200.
  const int grid_size = upf.grid ? std::max(upf.grid->mesh, npt) : npt;
  const int nch = upf.number_of_valence_orbitals;
  check_limits(nt, nch, npt, grid_size, "its pseudopotential");
  rec.paw_nchannels = nch;
  rec.paw_from_pseudo = true;
  rec.paw_has_vlocal = true;

  rec.paw_ncore = upf.number_of_core_orbitals;
  rec.paw_core_orbitals.allocate(grid_size, rec.paw_ncore);
  rec.paw_core_l.allocate(rec.paw_ncore);
  for (int i = 1; i <= rec.paw_ncore; ++i) {
    for (int p = 1; p <= npt; ++p) rec.paw_core_orbitals(p, i) = upf.core_orbital(p, i);
    rec.paw_core_l(i) = static_cast<int>(std::trunc(upf.core_orbital_l(i)));
  }
  rec.paw_vlocal_ae.allocate(grid_size);
  rec.paw_vlocal_ps.allocate(grid_size);
  for (int p = 1; p <= npt; ++p) {
    rec.paw_vlocal_ae(p) = upf.gipaw_vlocal_ae(p);
    rec.paw_vlocal_ps(p) = upf.gipaw_vlocal_ps(p);
  }

  // The arrays are allocated wave by wave after this, because copies share psi: one allocated in
  // the value passed to assign would be common to all channels.
  rec.paw_ae_waves.assign(static_cast<std::size_t>(nch), At_wfc{});
  rec.paw_ps_waves.assign(static_cast<std::size_t>(nch), At_wfc{});
  for (int j = 1; j <= nch; ++j) {
    At_wfc& ae = rec.paw_ae_waves[j - 1];
    At_wfc& ps = rec.paw_ps_waves[j - 1];
    for (At_wfc* w : {&ae, &ps}) {
      w->label.species = nt;
      w->label.channel = j;
      w->label.l = upf.valence_orbital_l(j);
      w->label.nrc = npt;
      w->npoints = npt;
      w->psi.allocate(grid_size);
    }
    for (int p = 1; p <= npt; ++p) {
      ae.psi(p) = upf.gipaw_wfs_ae(p, j);
      ps.psi(p) = upf.gipaw_wfs_ps(p, j);
    }
    ae.label.rc = upf.valence_orbital_rcut(j);
    ps.label.rc = upf.valence_orbital_rcut_us(j);
  }
}

// nt selects only the radial grid and the species label, so the caller must pass the record that
// belongs to it.
void read_recon(std::string_view filename, int nt, Paw_recon_type& rec) {
  if (rec.paw_from_pseudo) return;
  const std::string file(
      trim_trailing(filename.substr(0, std::min<std::size_t>(256, filename.size()))));
  const int grid_size = read_pseudo_mod::rgrid(nt).mesh;

  int unit = open_old(file);
  scan_begin(unit, "PAW");
  int n = 0;
  read_values(unit, "PAW", file, n);
  scan_end(unit);
  file_units::close(unit);
  // This must come before the assigns, where a negative n would turn into a huge unsigned size.
  // The point count is 0 because no kkbeta block has been read.
  check_limits(nt, n, 0, grid_size, "file " + file);

  rec.paw_nchannels = n;
  rec.paw_ae_waves.assign(static_cast<std::size_t>(n), At_wfc{});
  rec.paw_ps_waves.assign(static_cast<std::size_t>(n), At_wfc{});
  paw_wfc_init(rec.paw_ae_waves);
  paw_wfc_init(rec.paw_ps_waves);

  // Opening the file again puts the second pass at its top; the PAW block is then skipped as lines
  // without the wanted tag.
  unit = open_old(file);
  listio::writel(6, "N_AEwfc atom", nt, ":", n);
  for (int j = 1; j <= n; ++j) {
    At_wfc& ae = rec.paw_ae_waves[j - 1];
    At_wfc& ps = rec.paw_ps_waves[j - 1];
    // Within a channel the blocks must come as kkbeta, L, REC_AE, REC_PS. An L block placed before
    // kkbeta would be skipped, and the next channel's L taken in its place.
    scan_begin(unit, "REC");
    ae.psi.allocate(grid_size);
    ae.label.species = nt;
    ae.label.channel = j;
    scan_begin(unit, "kkbeta");
    int k = 0;
    read_values(unit, "kkbeta", file, k);
    scan_end(unit);
    // k has to be checked before the waves are read, since the views below lay k elements over
    // arrays of grid_size.
    check_limits(nt, n, k, grid_size, "file " + file);
    ae.npoints = k;
    scan_begin(unit, "L");
    read_values(unit, "L", file, ae.label.l);
    scan_end(unit);
    if (ae.label.l < 0)
      errore(routine,
             "negative angular momentum in " + file + " (channel " + std::to_string(j) + ")", 1);
    scan_begin(unit, "REC_AE");
    read_values(unit, "REC_AE", file, fview<double, 1>(ae.psi.data(), fbounds(k)));
    scan_end(unit);
    ps.psi.allocate(grid_size);
    ps.label.species = nt;
    ps.label.channel = j;
    ps.label.l = ae.label.l;
    ps.npoints = k;
    scan_begin(unit, "REC_PS");
    read_values(unit, "REC_PS", file, fview<double, 1>(ps.psi.data(), fbounds(k)));
    scan_end(unit);
    // The second call takes the line that closes the channel's REC block; after the last channel
    // it may be absent, as scan_end accepts the end of the file.
    scan_end(unit);
  }
  file_units::close(unit);
}

}  // namespace sorvane::paw_gipaw
