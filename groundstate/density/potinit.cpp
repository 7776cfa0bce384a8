// The starting density and potential of an SCF, and the turning of a collinear spin density
// into a noncollinear one.
#include "groundstate/density/potinit.hpp"

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/atomic_rho.hpp"
#include "groundstate/density/report_mag.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/hubbard/hubbard_ns.hpp"
#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Whether the file exists, as the image's I/O process sees it.
bool file_exists_on_io(const std::string& path) {
  // Only the image's I/O process looks at the disk; the others start from false and get its answer
  // by broadcast, so every process of the image takes the same branch in potinit.
  bool exists = false;
  if (io_roles.image_io) {
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be examined counts as absent.
    exists = std::filesystem::exists(path, ec);
  }
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(exists, io_roles.image_io_rank, mp_images::image_comm);
  return exists;
}

// Column s of g from column s of r on the dense grid.
void dense_to_g(const farray<double, 2>& r, farray<cplx, 2>& g, int s, std::vector<cplx>& psic) {
  const auto& d = fft_base::dfft_dense;
  // The buffer is reused between calls and still holds the last transform, and it can be longer
  // than the npts points filled below, so it is cleared first.
  std::fill(psic.begin(), psic.end(), cplx{});
  const long npts = long(d.plane_size) * d.my_npp;
  for (long p = 1; p <= npts; ++p) psic[static_cast<std::size_t>(p - 1)] = r(p, s);
  fwfft_x("Dense", std::span<cplx>(psic), d);
  // The entries of nl count from 1, the vector from 0. Only the ngm coefficients of this process
  // are kept from the transform.
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    g(ig, s) = psic[static_cast<std::size_t>(gvect::nl(ig) - 1)];
}

}  // namespace

// On entry columns 1 and 2 hold the up and down densities; on return column 1 is the total and
// columns 2 to 4 are the x, y and z magnetization. The conversion is in place, so a second call on
// the same array would corrupt it.
void nc_magnetization_from_lsda(int nnr, int nspin, fview<double, 2> rho) {
  namespace ms = magnetic_settings;
  if (nspin != 4 || rho.extent(2) < 4)
    errore("nc_magnetization_from_lsda", "four density components needed", 1);
  const int out = io_roles.out_unit;
  // One pair of angles, the first entry of each array, gives the direction at every grid point.
  // They are in radians and turned into degrees only for printing.
  const double theta = ms::angle1[0], phi = ms::angle2[0];
  listio::writel(out, "");
  listio::writel(out, "-----------");
  edit::writef(out, "(\"Spin angles Theta, Phi (degree) = \",2f8.4)",
               theta * 180.0 / std::numbers::pi, phi * 180.0 / std::numbers::pi);
  listio::writel(out, "-----------");
  for (int r = 1; r <= nnr; ++r) {
    // The difference must be taken before column 1 is overwritten, and column 2 must be added to
    // column 1 before it receives the x component. With up 0.7, down 0.3, theta 90 degrees and phi
    // 0, m = 0.4 and the columns become 1.0, 0.4, 0, 0.
    const double m = rho(r, 1) - rho(r, 2);
    rho(r, 1) += rho(r, 2);
    rho(r, 2) = m * std::sin(theta) * std::cos(phi);
    rho(r, 4) = m * std::cos(theta);
    rho(r, 3) = m * std::sin(theta) * std::sin(phi);
  }
}

void potinit() {
  namespace lp = local_potential;
  namespace ss = scf_state;
  start_clock("potinit");
  auto& rho = ss::rho;
  const auto& d = fft_base::dfft_dense;
  const int nspin = spin_layout::nspin, out = io_roles.out_unit;
  const std::string save_dir = std::string(trim_trailing(io_files::tmp_dir)) +
                               std::string(trim_trailing(io_files::prefix)) + ".save/";
  std::string filename = save_dir + "charge-density.dat";
  // The .dat file wins when both are present. If neither exists, filename keeps the .xml name and
  // exists is false.
  if (!file_exists_on_io(filename)) filename = save_dir + "charge-density.xml";
  const bool exists = file_exists_on_io(filename);
  const bool from_file = trim_trailing(control_flags::pot_start) == "file";
  const bool lscf = control_flags::scf_run;

  if (from_file && exists) {
    if (!magnetic_settings::lforcet) {
      io_rho_xml::read_rho_general(rho, nspin);
    } else {
      // Two collinear components are read into the first two columns, the layout the next call
      // expects before it spreads them over four.
      io_rho_xml::read_rho_only(rho.r_space.view(), 2);
      nc_magnetization_from_lsda(d.nnr, nspin, rho.r_space.view());
    }
    if (lscf)
      edit::writef(out, "(/5X,  \"The initial density is read from file :\"/5X,A,/)", filename);
    else
      edit::writef(out, "(/5X,  \"The potential is recalculated from file :\"/5X,A,/)", filename);
  } else {
    if (from_file) edit::writef(out, "(5X,\"Cannot read rho : file not found\")");
    edit::writef(out, "(/5X,\"Initial potential from superposition of free atoms\")");
    atomic_rho(rho.r_space.view(), nspin);
    if (ldaU::lda_plus_u) {
      if (noncollin_module::noncolin)
        init_ns_nc();
      else
        init_ns();
    }
    if (paw_variables::paw_enabled) paw_init::paw_atomic_becsum();
  }

  // The electron count of the starting density.
  const long npts = long(d.plane_size) * d.my_npp;
  const double dv = cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
  double charge = 0.0;
  for (long p = 1; p <= npts; ++p) {
    charge += rho.r_space(p, 1);
    // With two spin components the total is the sum of both columns; otherwise column 1 alone is
    // the total.
    if (nspin == 2) charge += rho.r_space(p, 2);
  }
  charge *= dv;
  mp::mp_sum(charge, mp_bands::bgrp_comm);
  const double nelec = occupation_set::nelec;
  if (lscf) {
    // The tolerance is relative to the integrated charge. A negative charge makes the right side
    // negative, so the test holds and the uniform start below is reached.
    if (std::abs(charge - nelec) > 1.0e-7 * charge) {
      if (charge > 1.0e-8 && ions_base::nat > 0) {
        edit::writef(out, "(/,5X,\"starting charge \",F10.5,  \", renormalised to \",F10.5)",
                     charge, nelec);
        // One factor for all components keeps the ratio of magnetization to density. A charge of
        // 7.9 for 8 electrons multiplies everything by 8/7.9, about 1.0127.
        for (double& x : rho.r_space) x *= nelec / charge;
      } else {
        edit::writef(out, "(/,5X,\"Starting from uniform charge\")");
        const double omega = cell_base::omega;
        for (long p = 1; p <= npts; ++p) {
          if (nspin == 2) {
            // Each spin gets half of the mean density, so the two columns together integrate to
            // nelec over the cell.
            rho.r_space(p, 1) = rho.r_space(p, 2) = nelec / (2.0 * omega);
          } else {
            rho.r_space(p, 1) = nelec / omega;
          }
        }
      }
    }
  } else if (std::abs(charge - nelec) > 1.0e-3 * charge) {
    // Outside an SCF run the density is not rescaled, so a mismatch above 0.1 percent is fatal:
    // 8.01 against 8 electrons differs by 0.01, more than 0.00801, and stops.
    errore("potinit", "starting and expected charges differ", 1);
  }

  std::vector<cplx> psic(static_cast<std::size_t>(std::max(d.nnr, 1)));
  // The coefficients are computed after the renormalisation so that both representations describe
  // the same density; a later change to r_space would need this step again.
  for (int s = 1; s <= nspin; ++s) dense_to_g(rho.r_space, rho.g_space, s, psic);

  if (funct::dft_is_meta()) {
    constexpr double C = 5.742468386930307, p53 = 1.6666666269302368;
    for (int s = 1; s <= nspin; ++s) {
      // The absolute value keeps pow from returning NaN at points of negative density. For nspin =
      // 2 each spin is doubled, raised to the power, then halved: 0.5 in each column gives C/2
      // each, the same total as an unpolarised density of 1.
      for (long p = 1; p <= npts; ++p)
        rho.kin_r_space(p, s) = C * std::pow(std::abs(nspin * rho.r_space(p, s)), p53) / nspin;
      dense_to_g(rho.kin_r_space, rho.kin_g_space, s, psic);
    }
  }

  plugin_scf_potential(rho.r_space.view(), false, -1.0);
  auto& en = ss::energy_terms;
  double etotefield = 0.0, field_charge = 0.0;
  v_of_rho(rho, lp::rho_core.view(), lp::rhog_core.view(), en.hartree, en.xc, en.vxc_rho,
           en.hubbard, etotefield, field_charge, ss::v);
  if (paw_variables::paw_enabled)
    paw_onecenter::paw_potential(rho.becsum.view(), paw_variables::ddd_paw.view(), &en.paw);
  // This must follow v_of_rho, which receives ss::v as its last argument; the potential in it is
  // combined here with the local part into vrs.
  set_vrs(lp::vrs.view(), lp::vltot.view(), ss::v.r_space.view(), lp::kedtau.view(),
          ss::v.kin_r_space.view(), d.nnr, nspin, gvecs::smooth_differs);

  if (ldaU::lda_plus_u) {
    edit::writef(out, "(5X,\"Number of +U iterations with fixed ns =\",I3)",
                 electronic_algorithms::mixing_fixed_ns);
    edit::writef(out, "(5X,\"Starting occupations:\")");
    if (noncollin_module::noncolin)
      write_ns_nc();
    else
      write_ns();
  }
  if (magnetic_settings::report != 0 && noncollin_module::noncolin && noncollin_module::domag &&
      lscf)
    report_mag();
  stop_clock("potinit");
}

}  // namespace sorvane
