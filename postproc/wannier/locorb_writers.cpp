// The writers of locorb: hamilt, hamilt.am, system.am and the band plot files.
#include "postproc/wannier/locorb_writers.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hubbard/wannier_new.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/wannier/locorb.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace wn = wannier_new;

// Writes the results of the Wannier Hamiltonian as text: the matrices in two layouts, a
// description of the basis, and band curves with a gnuplot script. Each writer opens its file
// through open_text, which replaces an old file and ends the run on failure, and closes it itself.
// Matrix elements pass through write_elements and matrix_element_line, while the basis description
// first groups the functions into blocks and translates their orbitals into codes. Energies arrive
// in Ry and are converted to eV as they are written.
void open_text(int unit, const std::string& name, const char* routine, const std::string& message) {
  file_units::open_spec spec;
  spec.file = name;
  spec.form = "formatted";
  spec.status = "replace";
  const int ios = file_units::open(unit, spec);
  if (ios != 0) errore(routine, message, std::abs(ios));
}

// The elements of H_k(ik) in eV: the whole matrix or its upper triangle, row by row.
void write_elements(int unit, int nwan, fview<const cplx, 3> hamk, int ik, bool upper) {
  // For three functions the upper triangle gives the six elements 11, 12, 13, 22, 23, 33 instead
  // of nine. The rest follows by conjugation, since new_hamiltonian has stopped on a matrix that
  // is not Hermitian.
  for (int i = 1; i <= nwan; ++i)
    for (int j = upper ? i : 1; j <= nwan; ++j)
      edit::writef(unit, "(a)", matrix_element_line(hamk(i, j, ik) * rytoev));
}

void generated_on(int unit) {
  std::string cdate, ctime;
  date_and_tim(cdate, ctime);
  edit::writef(unit, "(a,a10,a10,/)", "# This file was generated on: ", cdate, ctime);
}

}  // namespace

// A part below 1e-8 in modulus is written as a short " 0." in three columns, which keeps the file
// small: 0.25 with no imaginary part becomes "   0.25000000 0.". The limit applies to the value
// passed in, which write_elements has already turned into eV.
std::string matrix_element_line(cplx e) {
  constexpr double eps = 1e-8;
  const bool re = std::abs(e.real()) >= eps, im = std::abs(e.imag()) >= eps;
  if (re && im) return edit::sformat("(2f13.8)", e.real(), e.imag());
  if (re) return edit::sformat("(f13.8,f3.0)", e.real(), 0.0);
  if (im) return edit::sformat("(f3.0,f13.8)", 0.0, e.imag());
  return edit::sformat("(2f3.0)", 0.0, 0.0);
}

// After the line with nks and nwan, each k point gives its weight and then nwan * nwan element
// lines: 2 k points and 3 functions make 1 + 2 * (1 + 9) = 21 lines. With spin polarization nks
// counts the k points of both spins.
void write_hamiltonian_default(int nwan, fview<const cplx, 3> hamk, int unit) {
  const int out = io_roles.out_unit, nks = kpoint_set::nks;
  edit::writef(out, "(/,5x,a36,i5,a)", "Hamiltonian is in the default format", nks, " k-points");
  edit::writef(out, "(5x,a,/)", "ATTENTION: All k-points weights are real weights");
  open_text(unit, "hamilt", "HMLT", "Opening hamilt");
  listio::writel(unit, nks, nwan);
  for (int ik = 1; ik <= nks; ++ik) {
    edit::writef(unit, "(f15.12)", kpoint_set::wk(ik));
    write_elements(unit, nwan, hamk, ik, false);
  }
  file_units::close(unit);
}

void write_hamiltonian_amulet(int nwan, fview<const cplx, 3> hamk, long hash, int unit) {
  const int out = io_roles.out_unit, nks = kpoint_set::nks;
  // nks counts each k point once per spin: 16 entries with two spins are 8 k points.
  const int nspin = spin_layout::nspin_channels, nkp = nks / nspin;
  edit::writef(out, "(/,5x,a,i5,a)", "Hamiltonian is in the AMULET format,", nkp, " k-points");
  edit::writef(out, "(5x,a,/)", "ATTENTION: All k-points weights are real weights");
  open_text(unit, "hamilt.am", "HMLT", "Opening hamilt");
  generated_on(unit);
  edit::writef(unit, "(a)", "&hash");
  listio::writel(unit, hash);
  edit::writef(unit, "()");
  edit::writef(unit, "(a)", "&nspin");
  edit::writef(unit, "(i1,/)", nspin);
  edit::writef(unit, "(a)", "&nkp");
  edit::writef(unit, "(i5,/)", nkp);
  edit::writef(unit, "(a)", "&dim");
  edit::writef(unit, "(i3,/)", nwan);
  edit::writef(unit, "(a)", "&kpoints");
  // Only the first nkp entries are listed, as the second spin has the same points; the matrices
  // below still run over all nks entries.
  for (int ik = 1; ik <= nkp; ++ik)
    edit::writef(unit, "(f15.12,3f9.5)", kpoint_set::wk(ik), kpoint_set::xk(1, ik),
                 kpoint_set::xk(2, ik), kpoint_set::xk(3, ik));
  edit::writef(unit, "()");
  edit::writef(unit, "(a)", "&hamiltonian");
  // The k list of a spin-polarized run holds the first spin, then the second.
  for (int ik = 1; ik <= nks; ++ik) write_elements(unit, nwan, hamk, ik, true);
  file_units::close(unit);
}

// m counts from 1. The codes of one l fill the range l * l + 1 to (l + 1) * (l + 1), in an order
// of their own: l = 2, m = 3 gives 6. The result 0 means that the orbital has no code.
int amulet_orbital_code(int l, int m) {
  static constexpr int s[] = {1};
  static constexpr int p[] = {3, 4, 2};
  static constexpr int d[] = {7, 8, 6, 9, 5};
  static constexpr int f[] = {13, 14, 12, 15, 11, 16, 10};
  static constexpr const int* table[] = {s, p, d, f};
  // Has to come before the lookup, because the rows of table have different lengths, 2 * l + 1
  // each.
  if (l < 0 || l > 3 || m < 1 || m > 2 * l + 1) return 0;
  return table[l][m - 1];
}

// A block is an unbroken run of functions with the same atom and l. Five d functions on atom 1
// followed by three p functions on atom 2 give two blocks with starts 1 and 6 and sizes 5 and 3.
// Functions of one shell that are separated by others end up in separate blocks. An empty list
// gives count 0.
basis_blocks split_basis_into_blocks(std::span<const wn::wannier_data> wan) {
  basis_blocks b;
  b.l.fill(-1);
  const int nwan = static_cast<int>(wan.size());
  if (nwan == 0) return b;
  // The first ingredient alone decides the l of a function, so each function needs at least one.
  auto l_of = [&](int i) { return wan[static_cast<std::size_t>(i - 1)].ing[0].l; };
  auto atom_of = [&](int i) { return wan[static_cast<std::size_t>(i - 1)].iatom; };
  auto close_block = [&](int start, int last) {
    // count is tested before it is used as an index and size before functions is filled;
    // max_basis_blocks bounds both.
    if (b.count == max_basis_blocks)
      errore("split_basis_into_blocks", "more than 25 blocks of functions", b.count + 1);
    const int size = last - start + 1;
    if (size > max_basis_blocks)
      errore("split_basis_into_blocks", "more than 25 functions in a block", size);
    b.atom[b.count] = atom_of(start);
    b.l[b.count] = l_of(start);
    b.size[b.count] = size;
    b.start[b.count] = start;
    for (int k = 0; k < size; ++k) b.functions[b.count][k] = start + k;
    ++b.count;
  };
  int start = 1;
  for (int i = 2; i <= nwan; ++i)
    if (atom_of(i) != atom_of(i - 1) || l_of(i) != l_of(i - 1)) {
      close_block(start, i - 1);
      start = i;
    }
  // The loop closes a block only when a change follows, so the last run is still open here.
  close_block(start, nwan);
  return b;
}

void write_systemdata_amulet(long hash, double nelec, int unit) {
  const int nwan = wn::nwan, nat = ions_base::nat;
  const char* routine = "write_systemdata_amulet";
  // The format holds at most 7 codes a block, and only orbitals that have a code.
  const basis_blocks b =
      split_basis_into_blocks(std::span<const wn::wannier_data>(&wn::wan_in(1, 1), nwan));
  // All tests come before open_text, so a basis that cannot be described leaves an existing
  // system.am as it was.
  for (int k = 0; k < b.count; ++k) {
    if (b.size[k] > 7)
      errore(routine, "a block of more than 7 functions cannot be described", b.size[k]);
    for (int f = 0; f < b.size[k]; ++f) {
      const auto& g = wn::wan_in(b.functions[k][f], 1).ing[0];
      if (amulet_orbital_code(g.l, g.m) == 0)
        errore(routine,
               "orbital without an AMULET code in function " + std::to_string(b.functions[k][f]),
               b.functions[k][f]);
    }
  }

  open_text(unit, "system.am", "HMLT", "Opening system.am");
  generated_on(unit);
  edit::writef(unit, "(a)", "&hash");
  listio::writel(unit, hash);
  edit::writef(unit, "()");
  edit::writef(unit, "(a)", "&cell");
  edit::writef(unit, "(f12.9)", cell_base::alat);
  // One lattice vector per line, in units of the alat written above.
  for (int i = 1; i <= 3; ++i)
    edit::writef(unit, "(3f9.5)", cell_base::at(1, i), cell_base::at(2, i), cell_base::at(3, i));
  edit::writef(unit, "(a)", "&atoms");
  edit::writef(unit, "(i5)", nat);
  for (int na = 1; na <= nat; ++na) {
    // The 3-character label, blank-padded, right-justified in 4 columns.
    const std::string label = fixed_text(ions_base::atm[ions_base::ityp(na) - 1], 3);
    edit::writef(unit, "(a4,1x,3f9.5)", label, ions_base::tau(1, na), ions_base::tau(2, na),
                 ions_base::tau(3, na));
  }
  edit::writef(unit, "()");
  edit::writef(unit, "(a)", "&nelec");
  edit::writef(unit, "(f7.2,/)", nelec);
  edit::writef(unit, "(a)", "&efermi");
  edit::writef(unit, "(f8.4,/)", scf_state::energy_terms.fermi * rytoev);
  edit::writef(unit, "(a)", "# Basis description:");
  edit::writef(unit, "(a)", "# dim, nblocks");
  edit::writef(unit, "(a)",
               "# atom_sym, atom_num, l_sym, block_dim, block_start, orbitals(1:block_dim)");
  edit::writef(unit, "(a)", "&basis");
  edit::writef(unit, "(i2,i4)", nwan, b.count);
  static constexpr const char* letters[] = {"s", "p", "d", "f"};
  // Codes and l come from the first ingredient in the first spin channel. The test above has
  // limited l to 0..3, which keeps the index into letters in range.
  for (int k = 0; k < b.count; ++k) {
    const int atom = b.atom[k];
    const std::string label = fixed_text(ions_base::atm[ions_base::ityp(atom) - 1], 3);
    std::vector<int> codes;
    for (int f = 0; f < b.size[k]; ++f) {
      const auto& g = wn::wan_in(b.functions[k][f], 1).ing[0];
      codes.push_back(amulet_orbital_code(g.l, g.m));
    }
    // The repeat count follows the block size. Five d functions with m = 1 to 5 end their line
    // with " 7 8 6 9 5".
    const std::string format = "(a3,i3,a2,i2,i4,4x," + std::to_string(b.size[k]) + "i2)";
    edit::writef(unit, format, label, atom, letters[b.l[k]], b.size[k], b.start[k],
                 std::span<const int>(codes));
  }
  edit::writef(unit, "()");
  file_units::close(unit);
}

void plot_wannier_bands(fview<const double, 2> wan_bands) {
  const int nwan = wn::nwan, nbnd = band_set::nbnd, nks = kpoint_set::nks;
  const int nspin = spin_layout::nspin_channels;
  // Each unit is opened before the next one is requested, so that find_free_unit does not return
  // the same number again.
  const int u_wan = find_free_unit();
  open_text(u_wan, "wannier_bands.dat", "plot_wannier_bands", "wannier_bands.dat");
  const int u_orig = find_free_unit();
  open_text(u_orig, "original_bands.dat", "plot_wannier_bands", "original_bands.dat");
  const int u_plot = find_free_unit();
  open_text(u_plot, "wannier_bands.plot", "plot_wannier_bands", "wannier_bands.plot");

  // Starting from an actual eigenvalue and not from 0 keeps the range right when all bands lie on
  // one side of zero. It needs at least one function and one k point.
  double emin = wan_bands(1, 1) * rytoev, emax = emin;
  // One curve per row of values over the k points first..last, x the path length.
  auto curve = [&](int unit, auto value, int first, int last, bool track) {
    // x starts again at 0 for every curve, so the curves of both spins lie over the same path.
    double x = 0.0;
    for (int ik = first; ik <= last; ++ik) {
      const double e = value(ik) * rytoev;
      edit::writef(unit, "(2f15.9)", x, e);
      // Only the Wannier curves set the plot range; original bands far from them fall outside the
      // picture.
      if (track) emin = std::min(emin, e), emax = std::max(emax, e);
      // The last k point has no successor, and reading xk at nks + 1 would leave the array.
      if (ik < nks) {
        const double d1 = kpoint_set::xk(1, ik + 1) - kpoint_set::xk(1, ik);
        const double d2 = kpoint_set::xk(2, ik + 1) - kpoint_set::xk(2, ik);
        const double d3 = kpoint_set::xk(3, ik + 1) - kpoint_set::xk(3, ik);
        x += std::sqrt(d1 * d1 + d2 * d2 + d3 * d3);
      }
    }
    // gnuplot breaks a line at a blank record; without it the end of one band would be joined to
    // the start of the next.
    edit::writef(unit, "(a)", "  ");
  };
  const int half = nks / nspin;
  for (int s = 1; s <= nspin; ++s) {
    // With nks = 40 and two spins the ranges are 1..20 and 21..40.
    const int first = (s - 1) * half + 1, last = s * half;
    for (int i = 1; i <= nwan; ++i)
      curve(
          u_wan, [&](int ik) { return wan_bands(i, ik); }, first, last, true);
    for (int n = 1; n <= nbnd; ++n)
      curve(
          u_orig, [&](int ik) { return band_set::et(n, ik); }, first, last, false);
  }

  const double ef = scf_state::energy_terms.fermi * rytoev;
  listio::writel(u_plot, "reset");
  listio::writel(u_plot, "set term post eps");
  listio::writel(u_plot, "set output \"wannier_bands.eps\"");
  listio::writel(u_plot, "unset xtics");
  // Leaves 1.5 eV of margin on both sides: bands from -2 to 6 eV give the range -3.5 to 7.5.
  edit::writef(u_plot, "(a,f7.3,a,f7.3,a)", "set yrange [", emin - 1.5, ":", emax + 1.5, "]");
  listio::writel(u_plot, "set style line 1 lt 1 lc rgb \"black\" lw 2");
  listio::writel(u_plot, "set style line 2 lt 2 lc rgb \"red\" lw 2");
  listio::writel(u_plot, "set style line 3 lt 1 lc rgb \"green\" lw 1");
  listio::writel(u_plot, "set ylabel \"Energy (eV)\"");
  listio::writel(u_plot, "plot \\");
  listio::writel(u_plot, "\"original_bands.dat\" title \"LDA bands\" with lines linestyle 1,\\");
  listio::writel(u_plot, "\"wannier_bands.dat\" title \"Wannier bands\" with lines linestyle 2,\\");
  // gnuplot draws a plain number as a constant function, here a horizontal line at the Fermi
  // energy. This entry ends the plot command, so it carries no comma and backslash like the two
  // before it.
  edit::writef(u_plot, "(f7.3,a44)", ef, "title \"Fermi energy\" with lines linestyle 3");
  file_units::close(u_wan);
  file_units::close(u_orig);
  file_units::close(u_plot);
}

}  // namespace sorvane
