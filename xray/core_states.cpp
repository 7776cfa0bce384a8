/*
 * Prepares the data of the absorbing atom's core orbital and of the PAW reconstruction channels.
 * read_core_abs reads one orbital on the radial mesh of species xiabs and stops all processes
 * together if any of them fails. The other routines work on the recon records of all species:
 * assign_paw_radii_to_species sets the channel radii, while init_absorbix_paw_nhm and
 * define_index_arrays count projectors with the same 2l+1 rule, so the indices of the second stay
 * within the size found by the first.
 */
#include "xray/core_states.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/read_pseudo.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/paw_gipaw.hpp"

namespace sorvane::absorbix_paw_variables {

void init_absorbix_paw_nhm() {
  // Reset first, so that a repeated call does not keep the maximum of an earlier set of species.
  paw_nhm = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    int n = 0;
    // Each channel counts once per m: two s and two p channels give 1 + 1 + 3 + 3 = 8.
    for (const auto& w : paw_gipaw::recon(nt).paw_ae_waves) n += 2 * w.label.l + 1;
    paw_nhm = std::max(paw_nhm, n);
  }
}

}  // namespace sorvane::absorbix_paw_variables

namespace sorvane::absorbix {

namespace {

constexpr int core_unit = 33;
constexpr const char* frame_top =
    "(/,5x,'-------------------------------------------------------------------------')";
constexpr const char* frame_bottom =
    "(5x,'-------------------------------------------------------------------------',   /)";

// Lines to skip before the orbital (n, l) in a file of m-point orbitals.
long lines_before(int n, int l, long m) {
  if (n == 1) return 1;
  if (n == 2) return l == 0 ? m + 2 : 2 * m + 3;
  if (n == 3) {
    if (l == 0) return 3 * m + 4;
    if (l == 1) return 4 * m + 5;
    return 5 * m + 6;
  }
  return 0;
}

// The worst status over every process: they all stop together or not at all.
int worst_of(int status) {
  // The reduction is collective: every process of run_comm has to get here, whatever its own
  // status. Before MPI is initialized the local status is returned unchanged.
  int all = status;
  int up = 0;
  MPI_Initialized(&up);
  if (up && mp_world::run_comm != MPI_COMM_NULL)
    MPI_Allreduce(&status, &all, 1, MPI_INT, MPI_MAX, mp_world::run_comm);
  return all;
}

}  // namespace

void read_core_abs(std::string_view filecore, farray<double, 1>& core_wfn,
                   const std::array<int, 2>& nl_init) {
  // The name is taken from the first max_core_name characters.
  const std::string name =
      adjusted(filecore.substr(0, std::min<std::size_t>(filecore.size(), max_core_name)));
  // The file has to be written on this same mesh, since m fixes both the number of rows read and
  // the number of lines skipped.
  const int m = read_pseudo_mod::rgrid(xiabs).mesh;
  if (m < 1) errore("read_core_abs", "the absorbing species has no radial mesh", 1);

  // 0 read; 1 missing; 2 other open failure; 3 a read failure; 5 a directory.
  int status = 0;
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.form = "formatted";
  std::error_code ec;
  // A directory is never handed to open; ios is then 0 and the next test, which comes first in the
  // chain, turns the case into status 5.
  const int ios = std::filesystem::is_directory(name, ec) ? 0 : file_units::open(core_unit, spec);
  if (std::filesystem::is_directory(name, ec))
    status = 5;
  else if (ios == file_units::err_file_missing)
    status = 1;
  else if (ios != 0)
    status = 2;
  if (status == 0) {
    // Allocated only once the file is open, so after a failed open the caller's array is
    // untouched.
    core_wfn.allocate(m);
    file_units::rewind(core_unit);
    const long skip = lines_before(nl_init[0], nl_init[1], m);
    std::string line;
    // A failed read ends this loop and keeps the next from starting, but control still reaches the
    // close below.
    for (long k = 1; k <= skip && status == 0; ++k)
      if (file_units::read_line(core_unit, line) != 0) status = 3;
    for (int i = 1; i <= m && status == 0; ++i) {
      double radius = 0.0;
      // The radius of each row is read only to get past it; the values are not compared with the
      // mesh.
      if (listio::readl(core_unit, radius, core_wfn(i)) != 0) status = 3;
    }
    file_units::close(core_unit);
  }
  // No process may leave before this call, or the others would wait in the reduction. Afterwards
  // all hold the same status and either all return or all stop.
  status = worst_of(status);
  if (status == 0) return;
  if (io_roles.image_io) {
    if (status == 1)
      edit::writef(6,
                   "(\"ERROR: core wavefunction file \",A, \" does not exist or is not located "
                   "in the right folder !\")",
                   name);
    else
      edit::writef(6, "(\"ERROR reading the core wavefunction file\")");
  }
  stop_absorbix(1);
}

// Works in two passes: the first fills rc from the radii in the labels, the second writes rc back
// into those labels. A second call would therefore scale the defaults again, 1.2 becoming 1.8 and
// then 2.7.
void assign_paw_radii_to_species(farray<double, 2>& rc, const farray<double, 1>& r_paw) {
  using paw_gipaw::recon;
  const int nsp = ions_base::nsp;
  if (nsp > max_radii_species)
    errore("assign_paw_radii_to_species",
           "more than " + std::to_string(max_radii_species) + " species", 1);
  // An rc allocated by the caller is kept and must cover species up to nsp and l = 0 to 3.
  if (!rc.allocated()) rc.allocate(fbounds(1, max_radii_species), fbounds(0, 3));
  edit::writef(6, frame_top);
  edit::writef(6, "(5x,a)", std::string("                         Attributing the PAW radii "));
  edit::writef(6, "(5x,a)",
               std::string("                for the absorbing atom [units: Bohr radius]"));
  edit::writef(6, frame_bottom);
  for (int nt = 1; nt <= nsp; ++nt) {
    paw_gipaw::Paw_recon_type& rec = recon(nt);
    if (!rec.paw_from_pseudo && rec.paw_nchannels == 0) {
      rec.paw_nchannels = 0;
      continue;
    }
    for (int j = 1; j <= rec.paw_nchannels; ++j) {
      const auto& w = rec.paw_ae_waves[j - 1];
      const int l = w.label.l;
      if (l < 0 || l > 3)
        errore(
            "assign_paw_radii_to_species",
            "a reconstruction channel of l = " + std::to_string(l) + ": radii exist for l = 0 to 3",
            1);
      const double r = w.label.rc;
      // A cutoff of 1.2 gives 1.8; one of 0.001 or less counts as absent and gives 1.5.
      const double own = r > 0.001 ? 1.5 * r : 1.5;
      // Only the absorbing species takes radii from the input, and an r_paw smaller than 1e-6 in
      // size means not given.
      if (nt == xiabs && std::abs(r_paw(l)) >= 1.0e-6) {
        rc(nt, l) = r_paw(l);
      } else {
        // There is one radius per species and l, so the last channel of an l decides: two p
        // channels with cutoffs 1.2 and 1.4 both end up with 2.1.
        rc(nt, l) = own;
        if (nt == xiabs)
          edit::writef(6, "(8x,a,i2,a,i2,a,f5.2,a)", std::string("PAW proj"), j,
                       std::string(": r_paw(l="), l, std::string(")="), own,
                       std::string(r > 0.001 ? "  (1.5*r_cut)" : "  (set to 1.5)"));
      }
    }
  }
  listio::writel(6);
  for (const char* t : {"NB: The calculation will not necessary use all these r_paw values.",
                        "    - For a edge in the electric-dipole approximation,",
                        "      only the r_paw(l=1) values are used",
                        "    - For a K edge in the electric-quadrupole approximation,"})
    edit::writef(6, "(8x,a)", std::string(t));
  for (const char* t : {"      only the r_paw(l=2) values are used",
                        "    - For a L2 or L3 edge in the electric-quadrupole approximation,",
                        "      all projectors (s, p and d) are used"})
    edit::writef(6, "(8x,a,/)", std::string(t));
  for (int nt = 1; nt <= nsp; ++nt) {
    paw_gipaw::Paw_recon_type& rec = recon(nt);
    for (int j = 1; j <= rec.paw_nchannels; ++j) {
      const int l = rec.paw_ae_waves[j - 1].label.l;
      // Both partial waves of a channel get the same radius. This waits until rc is complete, as
      // an earlier write would miss the value set by a later channel of the same l.
      rec.paw_ae_waves[j - 1].label.rc = rc(nt, l);
      rec.paw_ps_waves[j - 1].label.rc = rc(nt, l);
    }
  }
}

// For the k-th channel of momentum l, stores the position of its first projector in the species'
// list. Channels s, s, p, p give 1, 2, 3 and 6. Entries without a channel are not written, so the
// caller must not rely on them.
void define_index_arrays(farray<int, 3>& paw_iltonhb) {
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const paw_gipaw::Paw_recon_type& rec = paw_gipaw::recon(nt);
    int count[4] = {0, 0, 0, 0};
    int m = 1;
    for (const auto& w : rec.paw_ae_waves) {
      const int l = w.label.l;
      // Checked before the counter is touched, because count has room for l = 0 to 3 only.
      if (l < 0 || l > 3) errore("define_index_arrays", "a channel beyond l = 3", 1);
      const int k = ++count[l];
      if (l > paw_iltonhb.ubound(1) || k > paw_iltonhb.ubound(2) || nt > paw_iltonhb.ubound(3))
        errore("define_index_arrays", "paw_iltonhb is too small for the channels", 1);
      paw_iltonhb(l, k, nt) = m;
      m += 2 * l + 1;
    }
  }
}

}  // namespace sorvane::absorbix
