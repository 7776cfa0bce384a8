/*
 * Writes the run's parameters to the output unit, from the title and cell down to the k points,
 * grids and input occupations. It reads the shared records filled by the input and the set-up and
 * assigns none of them itself, so those records have to be complete before it runs. Most lines are
 * written directly by summary(), which passes the Hubbard, electric-field and occupation sections
 * to local helpers and others, such as the symmetries, to routines declared elsewhere. Run
 * switches decide which sections appear, and the verbosity adds crystal coordinates and long
 * k-point lists.
 */
#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/esm/fcp.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/constants.hpp"
#include "numeric/elements.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/bp.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/kernel_table.hpp"

namespace sorvane {

namespace {

void blank_line() { file_units::write_formatted(io_roles.out_unit, ""); }

// Prints the Hubbard parameters, multiplied by rytoev on the way out to match the eV of the
// headings. Kind 0 gives a table with one row per Hubbard species, kind 1 a line of labelled
// parameters per species; any other kind prints only the closing blank space.
void lda_plus_u_block(int out) {
  namespace lu = ldaU;
  const int ntyp = ions_base::nsp;
  // Hubbard l of each species with a parameter set, from its element; the largest Hubbard l is
  // the module's, over the species the set-up made Hubbard species.
  std::vector<int> hub_l(ntyp + 1, -1);
  const int lmax = lu::hubbard_lmax;
  for (int nt = 1; nt <= ntyp; ++nt) {
    const int i = nt - 1;
    // One non-zero parameter of the four is enough: a species with U = 0 but a non-zero alpha
    // still gets an l here, and so a row in the simplified table.
    const bool hubbard = lu::hubbard_u[i] != 0.0 || lu::hubbard_alpha[i] != 0.0 ||
                         lu::hubbard_j0[i] != 0.0 || lu::hubbard_beta[i] != 0.0;
    if (hubbard) hub_l[nt] = set_hubbard_l(uspp_param::upf(nt).element);
  }
  if (lu::lda_plus_u_kind == 0) {
    edit::writef(
        out, "(//5x,'Simplified LDA+U calculation (l_max = ',i1,') with parameters (eV):')", lmax);
    edit::writef(out, "(5x,'atomic species    L          U    alpha       J0     beta')");
    for (int nt = 1; nt <= ntyp; ++nt) {
      const int i = nt - 1;
      // The initial -1 survives for species without Hubbard parameters and keeps them out of the
      // table. Slot 0 of hub_l is unused, as species count from 1 here while the parameter arrays
      // are read with i = nt - 1.
      if (hub_l[nt] < 0) continue;
      edit::writef(out, "(5x,a6,12x,i1,2x,4f9.4)", ions_base::atm[i], hub_l[nt],
                   lu::hubbard_u[i] * rytoev, lu::hubbard_alpha[i] * rytoev,
                   lu::hubbard_j0[i] * rytoev, lu::hubbard_beta[i] * rytoev);
    }
  } else if (lu::lda_plus_u_kind == 1) {
    edit::writef(out, "(//5x,'Full LDA+U calculation (l_max = ',i1,') with parameters (eV):')",
                 lmax);
    for (int nt = 1; nt <= ntyp; ++nt) {
      const int i = nt - 1;
      // The full scheme selects on U alone, a narrower test than the one that filled hub_l: a
      // species with only alpha, J0 or beta set gets no line here.
      if (lu::hubbard_u[i] == 0.0) continue;
      const double u = lu::hubbard_u[i] * rytoev;
      const double j1 = lu::hubbard_j(1, nt) * rytoev, j2 = lu::hubbard_j(2, nt) * rytoev;
      const double j3 = lu::hubbard_j(3, nt) * rytoev;
      // The number of parameters grows with l: U alone for 0, U and J for 1, U, J and B for 2, and
      // U, J, E2 and E3 for 3. The second hubbard_j entry is therefore labelled B for l = 2 but E2
      // for l = 3. The species index is passed once per label, because each label prints it.
      switch (set_hubbard_l(uspp_param::upf(nt).element)) {
        case 0:
          edit::writef(out, "(5x,'U(',i2,') =',f12.8)", nt, u);
          break;
        case 1:
          edit::writef(out, "(5x,'U(',i3,') =',f9.4,3x,'J(',i3,') =',f9.4,3x)", nt, u, nt, j1);
          break;
        case 2:
          edit::writef(out,
                       "(5x,'U(',i3,') =',f9.4,3x,'J(',i3,') =',f9.4,3x,'B(',i3,') =',f9.4,3x)", nt,
                       u, nt, j1, nt, j2);
          break;
        case 3:
          edit::writef(out,
                       "(5x,'U (',i3,') =',f9.4,3x,'J (',i3,') =',f9.4,3x,'E2(',i3,') =',f9.4,3x,"
                       "'E3(',i3,') =',f9.4,3x)",
                       nt, u, nt, j1, nt, j2, nt, j3);
          break;
        default:
          break;
      }
    }
    if (magnetic_settings::lspinorb)
      edit::writef(out, "(5x,'LDA+U on averaged j=l+1/2,l-1/2 radial WFs')");
  }
  edit::writef(out, "(/)");
}

// Describes the field in one of two forms: a direction with a single intensity and its string
// length, or, when strings_3d is set, the whole vector in Cartesian and then crystal components.
// The cycle count closes both.
void berry_field_block(int out) {
  namespace bs = berry_settings;
  edit::writef(out, "(/a)", std::string("     Using Berry phase electric field"));
  if (!bp::strings_3d) {
    edit::writef(out, "('     Direction :',i4)", bs::gdir);
    edit::writef(out, "('     Intensity (Ry a.u.) :',f13.10)", bs::efield);
    // The direction is one-based and the array zero-based, so gdir = 3 reads string_points[2]. A
    // direction outside 1 to 3 prints 0 instead of indexing past the array.
    const int npoints = bs::gdir >= 1 && bs::gdir <= 3 ? bp::string_points[bs::gdir - 1] : 0;
    edit::writef(out, "('     Strings composed by:',i5,' k-points')", npoints);
  } else {
    edit::writef(out, "('     In a.u.(Ry)  cartesian system of reference')");
    // Each call writes its own record, so the three components come out on three lines.
    for (int i = 0; i < 3; ++i) edit::writef(out, "(7x,f13.10)", bs::efield_cart[i]);
    edit::writef(out, "('     In a.u.(Ry)  crystal system of reference')");
    for (int i = 0; i < 3; ++i) edit::writef(out, "(7x,f13.10)", bp::efield_crys[i]);
  }
  edit::writef(out, "('     Number of iterative cycles:',i4,/)", bs::nberrycyc);
}

// Copies column is of f_inp into a contiguous list, which the format breaks into rows of eight: 20
// bands give rows of 8, 8 and 4. Both band and spin indices of f_inp start at 1.
void print_occupations(int out, int is) {
  std::vector<double> f(band_set::nbnd);
  for (int ib = 1; ib <= band_set::nbnd; ++ib) f[ib - 1] = band_set::f_inp(ib, is);
  edit::writef(out, "(5x,8f9.4)", f);
}

}  // namespace

void summary() {
  namespace cb = cell_base;
  namespace ea = electronic_algorithms;
  namespace cf = control_flags;
  namespace nc = noncollin_module;
  namespace kp = kpoint_set;
  const int out = io_roles.out_unit;
  const int nat = ions_base::nat, ntyp = ions_base::nsp;
  const bool lsda = spin_layout::lsda;
  // Any positive level counts as high here, while print_symmetries receives the level itself.
  const bool high = cf::verbose_level > 0;

  // The fallback name is "plain" for every kind other than 1 and 2, so the range test in the next
  // statement is what leaves the label blank for an unknown kind such as 3. The label is made nine
  // characters long to fill the a9 field of the convergence lines.
  const char* mixing = ea::mix_kind == 1 ? "TF" : ea::mix_kind == 2 ? "local-TF" : "plain";
  const std::string mix_label =
      fixed_text(ea::mix_kind == 0 || ea::mix_kind == 1 || ea::mix_kind == 2 ? mixing : "", 9);

  if (!trim_trailing(io_files::title).empty())
    edit::writef(out, "(/5x,'Title: ',/5x,a75)", io_files::title);

  edit::writef(out,
               "(//5x,'bravais-lattice index     = ',i12,/5x,'lattice parameter (alat)  = ',f12.4,"
               "'  a.u.',/5x,'unit-cell volume          = ',f12.4,' (a.u.)^3',/5x,"
               "'number of atoms/cell      = ',i12,/5x,'number of atomic types    = ',i12)",
               cb::ibrav, cb::alat, cb::omega, nat, ntyp);
  // The up and down counts are printed only when the two spins have separate Fermi energies.
  if (band_set::two_fermi)
    edit::writef(out, "(5x,'number of electrons       = ',f12.2,' (up:',f7.2,', down:',f7.2,')')",
                 kpoint_set::nelec, kpoint_set::nelup, kpoint_set::neldw);
  else
    edit::writef(out, "(5x,'number of electrons       = ',f12.2)", kpoint_set::nelec);
  edit::writef(out,
               "(5x,'number of Kohn-Sham states= ',i12,/5x,'kinetic-energy cutoff     = ',f12.4,"
               "'  Ry',/5x,'charge density cutoff     = ',f12.4,'  Ry')",
               band_set::nbnd, gvecw::ecutwfc, gvect::ecutrho);
  if (funct::dft_is_hybrid())
    edit::writef(out, "(5x,'cutoff for Fock operator  = ',f12.4,'  Ry')", exx_settings::ecutfock);
  if (cf::scf_run)
    edit::writef(out,
                 "(5x,'convergence threshold     = ',es12.1,/5x,'mixing beta               = ',"
                 "f12.4,/5x,'number of iterations used = ',i12,2x,a9,' mixing')",
                 ea::scf_thr, ea::mixing_beta, ea::mixing_ndim, mix_label);
  funct::write_dft_name();
  if (cf::md_run || cf::relax_run)
    edit::writef(out, "(5x,'nstep                     = ',i12,/)", cf::nstep);
  if (nc::noncolin) {
    const bool so = magnetic_settings::lspinorb;
    // Magnetization matters to the wording only with spin-orbit coupling: without it the third
    // text is chosen whatever domag holds.
    const char* what = so && nc::domag ? "Noncollinear calculation with spin-orbit"
                       : so            ? "Non magnetic calculation with spin-orbit"
                                       : "Noncollinear calculation without spin-orbit";
    edit::writef(out, "(5x,a,/)", what);
  }
  // A zero height means no smooth cut-off is applied, so its three parameters are left out.
  if (gvecw::qcutz > 0.0)
    edit::writef(out,
                 "(5x,'A smooth kinetic-energy cutoff is imposed at ',f12.4,' Ry',/5x,"
                 "'height of the smooth step-function =',f21.4,' Ry',/5x,"
                 "'width of the smooth step-function  =',f21.4,' Ry',/)",
                 gvecw::ecfixed, gvecw::qcutz, gvecw::q2sigma);
  plugin_summary();
  if (esm::esm_on) esm::esm_summary();
  if (fcp::lfcpopt || fcp::lfcpdyn) fcp::fcp_summary();
  if (isolated_systems::martyna_tuckerman_on)
    edit::writef(out, "(5x,'Assuming isolated system, Martyna-Tuckerman method',/)");
  if (berry_settings::lelfield) berry_field_block(out);

  // Lattice.
  edit::writef(out, "(/3x,3('  celldm(',i1,')=',f11.6),/3x,3('  celldm(',i1,')=',f11.6),/)", 1,
               cb::celldm[0], 2, cb::celldm[1], 3, cb::celldm[2], 4, cb::celldm[3], 5,
               cb::celldm[4], 6, cb::celldm[5]);
  edit::writef(out, "(5x,'crystal axes: (cart. coord. in units of alat)')");
  // Column i of at is lattice vector i. The third format ends with an extra slash, which leaves an
  // empty line after the block; the reciprocal vectors below follow the same pattern.
  for (int i = 1; i <= 3; ++i)
    edit::writef(
        out,
        i == 3 ? "(15x,'a(',i1,') = (',3f11.6,' )  ',/)" : "(15x,'a(',i1,') = (',3f11.6,' )  ')", i,
        cb::at(1, i), cb::at(2, i), cb::at(3, i));
  edit::writef(out, "(5x,'reciprocal axes: (cart. coord. in units 2 pi/alat)')");
  for (int i = 1; i <= 3; ++i)
    edit::writef(
        out,
        i == 3 ? "(15x,'b(',i1,') = (',3f10.6,' )  ',/)" : "(15x,'b(',i1,') = (',3f10.6,' )  ')", i,
        cb::bg(1, i), cb::bg(2, i), cb::bg(3, i));

  print_ps_info();
  // The kernel table is reported only when the functional has a non-local correlation part.
  if (funct::get_inlc() > 0) {
    print_vdw_info(trim_trailing(kernel_table::vdw_table_name), kernel_table::vdw_kernel_md5);
  }

  edit::writef(out, "(/5x,'atomic species   valence    mass     pseudopotential')");
  // The number in brackets after the element is the constant 1.0, the same for each species and
  // not read from any record.
  for (int nt = 1; nt <= ntyp; ++nt)
    edit::writef(out, "(5x,a6,6x,f10.2,2x,f10.5,5x,a2,'(',f5.2,')')", ions_base::atm[nt - 1],
                 ions_base::zv[nt - 1], ions_base::amass[nt - 1], uspp_param::upf(nt).element, 1.0);

  // Both pairs of variable-cell kinds divide the stored mass by amu_ry; they differ only in the
  // unit printed. For any other kind no cell mass appears.
  const std::string kind(trim_trailing(cf::calc_kind));
  if (kind == "cd" || kind == "cm")
    edit::writef(out, "(/5x,' cell mass =',f10.5,' AMU ')", vcsmd::cell_mass / amu_ry);
  else if (kind == "nd" || kind == "nm")
    edit::writef(out, "(/5x,' cell mass =',f10.5,' AMU/(a.u.)^2 ')", vcsmd::cell_mass / amu_ry);

  if (lsda) {
    edit::writef(out, "(/5x,'Starting magnetic structure ',/5x,'atomic species   magnetization')");
    for (int nt = 1; nt <= ntyp; ++nt)
      edit::writef(out, "(5x,a6,9x,f6.3)", ions_base::atm[nt - 1],
                   magnetic_settings::starting_magnetization[nt - 1]);
  }
  if (ldaU::lda_plus_u) lda_plus_u_block(out);

  print_symmetries(cf::verbose_level, nc::noncolin, nc::domag);

  // Positions.
  edit::writef(out, "(/3x,'Cartesian axes')");
  edit::writef(out, "(/5x,'site n.     atom                  positions (alat units)')");
  // ityp gives the one-based species of an atom, hence the -1 when looking up its label in atm.
  for (int na = 1; na <= nat; ++na)
    edit::writef(out, "(6x,i4,8x,a6,' tau(',i4,') = (',3f12.7,'  )')", na,
                 ions_base::atm[ions_base::ityp(na) - 1], na, ions_base::tau(1, na),
                 ions_base::tau(2, na), ions_base::tau(3, na));
  if (high) {
    farray<double, 2> xau;
    try {
      xau.allocate(3, nat);
    } catch (const std::bad_alloc&) {
      allocation_failed();
    }
    // Projecting on the reciprocal vectors gives crystal coordinates, because a_i . b_j is 1 for i
    // = j and 0 otherwise in these units. With a3 = (0, 0, 2) and b3 = (0, 0, 0.5), an atom at
    // height 1.0 alat gets the third coordinate 0.5.
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i)
        xau(i, na) = cb::bg(1, i) * ions_base::tau(1, na) + cb::bg(2, i) * ions_base::tau(2, na) +
                     cb::bg(3, i) * ions_base::tau(3, na);
    edit::writef(out, "(/3x,'Crystallographic axes')");
    edit::writef(out, "(/5x,'site n.     atom        ','          positions (cryst. coord.)')");
    for (int na = 1; na <= nat; ++na)
      edit::writef(out, "(6x,i4,8x,a6,' tau(',i4,') = (',3f11.7,'  )')", na,
                   ions_base::atm[ions_base::ityp(na) - 1], na, xau(1, na), xau(2, na), xau(3, na));
  }

  // k points: a spin-polarized list holds every point twice.
  const int nk = lsda ? kp::nkstot / 2 : kp::nkstot;
  // Smearing is tested first, so the tetrahedron text appears only when smearing is off.
  if (band_set::smearing_on)
    edit::writef(out, "(/5x,'number of k points=',i6,2x,a,' smearing, width (Ry)=',f8.4)", nk,
                 std::string(trim_trailing(band_set::smearing_name)), band_set::degauss);
  else if (band_set::tetrahedra_on)
    edit::writef(out, "(/5x,'number of k points=',i6,' (tetrahedron method)')", nk);
  else
    edit::writef(out, "(/5x,'number of k points=',i6)", nk);
  // The limit applies to nk after the spin halving: a polarized list of 150 entries counts as 75
  // and is printed, while exactly 100 points are already held back unless the verbosity is high.
  if (!high && nk >= 100) {
    edit::writef(out, "(/5x,'Number of k-points >= 100: set verbosity=''high'' to print them.')");
  } else {
    edit::writef(out, "(23x,'cart. coord. in units 2pi/alat')");
    // With spin polarization this loop covers only the first half of the list, and the weight
    // shown is the one stored for that entry.
    for (int ik = 1; ik <= nk; ++ik)
      edit::writef(out, "(8x,'k(',i5,') = (',3f12.7,'), wk =',f12.7)", ik, kp::xk(1, ik),
                   kp::xk(2, ik), kp::xk(3, ik), kp::wk(ik));
  }
  if (high) {
    edit::writef(out, "(/23x,'cryst. coord.')");
    for (int ik = 1; ik <= nk; ++ik) {
      std::array<double, 3> c{};
      // For k points the roles are swapped: the projection is on the direct vectors. With a3 = (0,
      // 0, 2), a point at 0.25 along z in units of 2 pi/alat has the third crystal coordinate 0.5.
      for (int i = 1; i <= 3; ++i)
        c[i - 1] = cb::at(1, i) * kp::xk(1, ik) + cb::at(2, i) * kp::xk(2, ik) +
                   cb::at(3, i) * kp::xk(3, ik);
      edit::writef(out, "(8x,'k(',i5,') = (',3f12.7,'), wk =',f12.7)", ik, c[0], c[1], c[2],
                   kp::wk(ik));
    }
  }

  const auto& dense = fft_base::dfft_dense;
  const auto& smooth = fft_base::dffts;
  edit::writef(out,
               "(/5x,'Dense  grid: ',i8,' G-vectors',5x,'FFT dimensions: (',i4,',',i4,',',i4,')')",
               gvect::ngm_g, dense.nr1, dense.nr2, dense.nr3);
  // The smooth grid gets a line only when it is distinct from the dense one.
  if (gvecs::smooth_differs)
    edit::writef(out,
                 "(5x,'Smooth grid: ',i8,' G-vectors',5x,'FFT dimensions: (',i4,',',i4,',',i4,')')",
                 gvecs::ngms_g, smooth.nr1, smooth.nr2, smooth.nr3);
  if (run_switches::real_space)
    edit::writef(
        out, "(5x,'Real space treatment of Beta functions,',' V.1 (BE SURE TO CHECK MANUAL!)')");
  if (run_switches::tqr) edit::writef(out, "(5x,'Real space treatment of Q(r)')");

  if (band_set::fixed_occupations) {
    edit::writef(out, "(/5x,'Occupations read from input ')");
    // A polarized run prints columns 1 and 2 of the input occupations under their own headings;
    // otherwise only column 1 is read.
    if (lsda) {
      edit::writef(out, "(/5x,' Spin-up',/)");
      print_occupations(out, 1);
      edit::writef(out, "(/5x,' Spin-down',/)");
      print_occupations(out, 2);
    } else {
      blank_line();
      print_occupations(out, 1);
    }
  }
  // Pushes the report out of the buffer now, so that it can be read while the calculation goes on.
  file_units::flush(out);
}

}  // namespace sorvane
