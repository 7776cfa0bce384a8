// The library mode of locilink: the Wannier-function library (Wannier90's library interface,
// libwannier of the package libwannier90-dev) sets up the neighbours and trial orbitals from the
// inputs prepared here, and runs on the overlaps, projections and energies computed in memory.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "postproc/locilink/locilink.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

#ifdef SORVANE_WANNIER90_LIBRARY
// The library's two entry points (Fortran, no module): character arguments carry their lengths
// after the others, logicals are 4-byte integers, absent optional arguments are null.
extern "C" {
// Arrays cross this interface as bare pointers, so their extents, column-major order and integer
// size must match what the library expects; neither compiler nor linker can check it. The
// neighbour capacity is not among the arguments, so kpb_capacity has to agree with the library's
// own.
void wannier_setup_(const char* seed_name, const int* mp_grid, const int* num_kpts,
                    const double* real_lattice, const double* recip_lattice, const double* kpt_latt,
                    const int* num_bands_tot, const int* num_atoms, const char* atom_symbols,
                    const double* atoms_cart, const int* gamma_only, const int* spinors, int* nntot,
                    int* nnlist, int* nncell, int* num_bands, int* num_wann, double* proj_site,
                    int* proj_l, int* proj_m, int* proj_radial, double* proj_z, double* proj_x,
                    double* proj_zona, int* exclude_bands, int* proj_s, double* proj_s_qaxis,
                    std::size_t seed_name_length, std::size_t atom_symbol_length);
void wannier_run_(const char* seed_name, const int* mp_grid, const int* num_kpts,
                  const double* real_lattice, const double* recip_lattice, const double* kpt_latt,
                  const int* num_bands, const int* num_wann, const int* nntot, const int* num_atoms,
                  const char* atom_symbols, const double* atoms_cart, const int* gamma_only,
                  const std::complex<double>* m_matrix, const std::complex<double>* a_matrix,
                  const double* eigenvalues, std::complex<double>* u_matrix,
                  std::complex<double>* u_matrix_opt, int* lwindow, double* wann_centres,
                  double* wann_spreads, double* spread, std::size_t seed_name_length,
                  std::size_t atom_symbol_length);
}
#endif

namespace sorvane {

namespace {

namespace ls = locilink_state;
using cplx = std::complex<double>;
constexpr double tpi = 6.283185307179586;
constexpr double eps6 = 1.0e-6;

void print(std::string_view text) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(1x,a)", text);
}

void blank() {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "()");
}

double norm3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// The labels of the atoms, 3 characters each, one after the other.
std::string packed_symbols() {
  // For atoms Si and O the result is six characters, "Si O  ", with no separator or terminator;
  // the callers pass the length 3 by which it is split.
  std::string s;
  for (const std::string& a : ls::atsym) s += fixed_text(a, 3);
  return s;
}

}  // namespace

bool library_mode() { return trim_trailing(ls::wan_mode) == "library"; }

// Deduces the grid dimensions from the list of k points by counting within one plane of the grid.
// For a 4 x 4 x 2 grid the plane holds 8 points: 2 share the smallest second coordinate, 4 the
// smallest third, and 32 / (4 * 2) gives 4. kpt_latt must be filled first.
void find_mp_grid() {
  const int iknum = ls::iknum;
  ls::mp_grid = {0, 0, 0};
  // The plane of the smallest first coordinate, compared exactly, in the k points' order.
  std::vector<int> plane;
  if (iknum > 0) {
    double m1 = ls::kpt_latt(1, 1);
    for (int ik = 2; ik <= iknum; ++ik) m1 = std::min(m1, ls::kpt_latt(1, ik));
    for (int ik = 1; ik <= iknum; ++ik)
      if (ls::kpt_latt(1, ik) == m1) plane.push_back(ik);
  }
  if (!plane.empty()) {
    double m2 = ls::kpt_latt(2, plane[0]), m3 = ls::kpt_latt(3, plane[0]);
    for (int ik : plane)
      m2 = std::min(m2, ls::kpt_latt(2, ik)), m3 = std::min(m3, ls::kpt_latt(3, ik));
    for (int ik : plane) {
      // Points with equal second coordinate differ in the third, so their number is the third
      // dimension; the next line counts the second dimension in the same way.
      if (ls::kpt_latt(2, ik) == m2) ++ls::mp_grid[2];
      if (ls::kpt_latt(3, ik) == m3) ++ls::mp_grid[1];
    }
  }
  // An empty k-point list ends here too, before the division below.
  if (ls::mp_grid[1] == 0 || ls::mp_grid[2] == 0)
    errore("find_mp_grid", " one or more mp_grid dimensions is zero", 1);
  ls::mp_grid[0] = iknum / (ls::mp_grid[1] * ls::mp_grid[2]);
  blank();
  if (io_roles.image_io)
    edit::writef(io_roles.out_unit, "(a,i3,a,i3,a,i3)", "  MP grid is ", ls::mp_grid[0], " x",
                 ls::mp_grid[1], " x", ls::mp_grid[2]);
}

// Prepares the inputs, lets the I/O process call the library, shares the answers within the image,
// then validates and converts them. The broadcasts are collective, so every process of the image
// must call this. On return the storage of csph exists but its values are still to come from
// ylm_expansion.
void setup_nnkp() {
  namespace ib = ions_base;
  const bool root = io_roles.image_io;
  const int rroot = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  const double alat = cell_base::alat;
  const int iknum = ls::iknum, nbnd = band_set::nbnd, nat = ib::nat;

  // 1. The inputs: lattice (Angstrom, row i = vector i), k points along the reciprocal vectors,
  // atoms (Angstrom) and their labels; the grid; room for the answers.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      // at(j, i) is component j of vector i, hence the swapped indices.
      ls::rlatt(i, j) = at(j, i) * alat * bohr_radius_angs;
      ls::glatt(i, j) = bg(j, i) * tpi / (alat * bohr_radius_angs);
    }
  ls::kpt_latt = farray<double, 2>(3, std::max(iknum, 1));
  // The scalar product with cell vector c is the coordinate along reciprocal vector c, because the
  // two sets are dual in these units.
  for (int ik = 1; ik <= iknum; ++ik)
    for (int c = 1; c <= 3; ++c)
      ls::kpt_latt(c, ik) = kpoint_set::xk(1, ik) * at(1, c) + kpoint_set::xk(2, ik) * at(2, c) +
                            kpoint_set::xk(3, ik) * at(3, c);
  ls::atcart = farray<double, 2>(3, std::max(nat, 1));
  ls::atsym.assign(static_cast<std::size_t>(nat), std::string());
  for (int a = 1; a <= nat; ++a) {
    for (int c = 1; c <= 3; ++c) ls::atcart(c, a) = ib::tau(c, a) * bohr_radius_angs * alat;
    ls::atsym[a - 1] = fixed_text(ib::atm[static_cast<std::size_t>(ib::ityp(a) - 1)], 3);
  }
  find_mp_grid();
  // The number of trial orbitals is not known before the call, so their arrays are sized by the
  // number of bands.
  const int cap = ls::kpb_capacity, rows = std::max(nbnd, 1);
  ls::kpb = farray<int, 2>(std::max(iknum, 1), cap);
  ls::g_kpb = farray<int, 3>(3, std::max(iknum, 1), cap);
  ls::center_w = farray<double, 2>(3, rows);
  ls::alpha_w = farray<double, 1>(rows);
  ls::l_w = farray<int, 1>(rows);
  ls::mr_w = farray<int, 1>(rows);
  ls::r_w = farray<int, 1>(rows);
  ls::zaxis = farray<double, 2>(3, rows);
  ls::xaxis = farray<double, 2>(3, rows);
  ls::excluded_band = farray<bool, 1>(rows);
  ls::spin_eig = farray<int, 1>(rows);
  ls::spin_qaxis = farray<double, 2>(3, rows);
  // These defaults remain in force without spinors, when the library receives null for both
  // arrays.
  ls::spin_eig.fill(1);
  ls::spin_qaxis.fill(0.0);
  farray<int, 1> exclude(rows);
  // The zeros mark the end of the list that the library fills from the front.
  exclude.fill(0);
  if (root) edit::writef(io_roles.out_unit, "(a,i3,a)", "  - Number of atoms is (", nat, ")");

  // 2. The library's set-up on the I/O process: neighbours, bands, trial orbitals (centres along
  // the lattice vectors) and the excluded bands (zero-terminated).
  if (root) {
#ifdef SORVANE_WANNIER90_LIBRARY
    const std::string seed(trim_trailing(ls::seedname));
    const std::string symbols = packed_symbols();
    const int gamma = control_flags::gamma_only ? 1 : 0;
    const int spinors = noncollin_module::noncolin ? 1 : 0;
    wannier_setup_(seed.data(), ls::mp_grid.data(), &iknum, ls::rlatt.data(), ls::glatt.data(),
                   ls::kpt_latt.data(), &nbnd, &nat, symbols.data(), ls::atcart.data(), &gamma,
                   &spinors, &ls::kpb_count, ls::kpb.data(), ls::g_kpb.data(), &ls::num_bands,
                   &ls::wann_count, ls::center_w.data(), ls::l_w.data(), ls::mr_w.data(),
                   ls::r_w.data(), ls::zaxis.data(), ls::xaxis.data(), ls::alpha_w.data(),
                   exclude.data(), spinors ? ls::spin_eig.data() : nullptr,
                   spinors ? ls::spin_qaxis.data() : nullptr, seed.size(), 3);
#else
    errore("setup_nnkp",
           "library mode needs the Wannier-function library (libwannier of the package "
           "libwannier90-dev), which this build does not have",
           1);
#endif
  }

  // 3. The answers on every process.
  mp::mp_bcast(ls::kpb_count, rroot, comm);
  mp::mp_bcast(ls::kpb, rroot, comm);
  mp::mp_bcast(ls::g_kpb, rroot, comm);
  mp::mp_bcast(ls::num_bands, rroot, comm);
  mp::mp_bcast(ls::wann_count, rroot, comm);
  // Whole arrays are sent, so their extents must agree across processes; this is why they are
  // allocated outside the I/O branch.
  for (auto* a : {&ls::center_w, &ls::zaxis, &ls::xaxis, &ls::spin_qaxis})
    mp::mp_bcast(*a, rroot, comm);
  for (auto* a : {&ls::l_w, &ls::mr_w, &ls::r_w, &ls::spin_eig}) mp::mp_bcast(*a, rroot, comm);
  mp::mp_bcast(ls::alpha_w, rroot, comm);
  mp::mp_bcast(exclude, rroot, comm);
  // With spinors two Wannier functions share one spatial orbital: a count of 8 leaves 4 guides.
  ls::guide_count = noncollin_module::noncolin ? ls::wann_count / 2 : ls::wann_count;
  // The answers index the arrays sized above: counts beyond them are no set-up of this run.
  if (ls::kpb_count > cap || ls::guide_count < 0 || ls::guide_count > rows)
    errore("setup_nnkp",
           "the library's set-up holds " + std::to_string(ls::kpb_count) + " neighbours and " +
               std::to_string(ls::wann_count) + " Wannier functions, beyond the " +
               std::to_string(cap) + " neighbours and " + std::to_string(rows) +
               " bands of this run",
           1);
  const int ng = ls::guide_count;
  ls::gf = farray<cplx, 2>(kpoint_basis::npwx, std::max(ng, 1));
  ls::csph = farray<double, 2>(16, std::max(ng, 1));
  if (root)
    edit::writef(io_roles.out_unit, "(a,i3,a)", "  - Number of wannier functions is (",
                 ls::wann_count, ")");

  // 4. The excluded bands, up to the first zero.
  ls::excluded_band.fill(false);
  ls::excluded_count = 0;
  for (int i = 1; i <= nbnd; ++i) {
    const int b = exclude(i);
    // Checked before b is used as an index into excluded_band.
    if (b > nbnd || b < 0) errore("setup_nnkp", " wrong excluded band index ", 1);
    if (b == 0) break;
    ++ls::excluded_count;
    ls::excluded_band(b) = true;
  }
  // The library's band count must agree with its own exclusion list: 20 bands with 4 excluded
  // leave 16.
  if (ls::num_bands != nbnd - ls::excluded_count)
    errore("setup_nnkp", " something wrong with num_bands", 1);

  // 5. The trial orbitals: the checks of the set-up file, the centres made Cartesian (alat).
  for (int iw = 1; iw <= ng; ++iw) {
    const double xn = norm3(ls::xaxis(1, iw), ls::xaxis(2, iw), ls::xaxis(3, iw));
    const double zn = norm3(ls::zaxis(1, iw), ls::zaxis(2, iw), ls::zaxis(3, iw));
    if (xn < eps6) errore("setup_nnkp", " |xaxis| < eps ", 1);
    if (zn < eps6) errore("setup_nnkp", " |zaxis| < eps ", 1);
    const double cosa = (ls::xaxis(1, iw) * ls::zaxis(1, iw) + ls::xaxis(2, iw) * ls::zaxis(2, iw) +
                         ls::xaxis(3, iw) * ls::zaxis(3, iw)) /
                        (xn * zn);
    // Tests the cosine, so the lengths of the axes do not influence the tolerance.
    if (std::abs(cosa) > eps6) errore("setup_nnkp", " xaxis and zaxis are not orthogonal !", 1);
    if (ls::alpha_w(iw) < eps6) errore("setup_nnkp", " zona value must be positive", 1);
    // The copy is needed because the loop overwrites center_w while the old components are still
    // in use. With a first cell vector (-0.5, 0, 0.5), the centre (0.5, 0, 0) becomes (-0.25, 0,
    // 0.25), the form generate_guiding_functions expects.
    const double c[3] = {ls::center_w(1, iw), ls::center_w(2, iw), ls::center_w(3, iw)};
    for (int a = 1; a <= 3; ++a)
      ls::center_w(a, iw) = c[0] * at(a, 1) + c[1] * at(a, 2) + c[2] * at(a, 3);
    const double qn = norm3(ls::spin_qaxis(1, iw), ls::spin_qaxis(2, iw), ls::spin_qaxis(3, iw));
    // spinor_factors assumes a unit vector. A zero axis, the default without spinors, is left
    // alone to avoid dividing by zero.
    if (qn > 0.0)
      for (int a = 1; a <= 3; ++a) ls::spin_qaxis(a, iw) /= qn;
  }

  // 6. The neighbour shifts in the local G list.
  print(" - All guiding functions are given ");
  ls::kpb_count_max = std::max(ls::kpb_count, 0);
  locate_neighbour_shifts("setup_nnkp");
  print(" - All neighbours are found ");
  blank();
}

// Hands the matrices held in memory to the library and distributes its results. setup_nnkp must
// have run, and m_mat, a_mat and eigval must be filled; compute_amn supplies a_mat in library
// mode.
void run_wannier() {
  // Lower bounds of 1 keep the arrays non-empty, so their data pointers can be passed even when a
  // count is zero.
  const int nb = std::max(ls::num_bands, 1), nw = std::max(ls::wann_count, 1);
  const int nk = std::max(ls::iknum, 1);
  ls::u_mat = farray<cplx, 3>(nw, nw, nk);
  ls::u_mat_opt = farray<cplx, 3>(nb, nw, nk);
  ls::lwindow = farray<int, 2>(nb, nk);
  ls::wann_centers = farray<double, 2>(3, nw);
  ls::wann_spreads = farray<double, 1>(nw);
#ifdef SORVANE_WANNIER90_LIBRARY
  // One process of the whole run makes the call, whereas the set-up is done by the I/O process of
  // each image.
  if (io_roles.run_io) {
    const std::string seed(trim_trailing(ls::seedname));
    const std::string symbols = packed_symbols();
    const int gamma = control_flags::gamma_only ? 1 : 0;
    const int nat = ions_base::nat;
    wannier_run_(seed.data(), ls::mp_grid.data(), &ls::iknum, ls::rlatt.data(), ls::glatt.data(),
                 ls::kpt_latt.data(), &ls::num_bands, &ls::wann_count, &ls::kpb_count, &nat,
                 symbols.data(), ls::atcart.data(), &gamma, ls::m_mat.data(), ls::a_mat.data(),
                 ls::eigval.data(), ls::u_mat.data(), ls::u_mat_opt.data(), ls::lwindow.data(),
                 ls::wann_centers.data(), ls::wann_spreads.data(), ls::spread_terms.data(),
                 seed.size(), 3);
  }
#endif
  const int rroot = io_roles.run_io_rank;
  const MPI_Comm comm = mp_world::run_comm;
  // Every process allocated these arrays above with the same extents, so the results can be
  // received in place.
  mp::mp_bcast(ls::u_mat, rroot, comm);
  mp::mp_bcast(ls::u_mat_opt, rroot, comm);
  mp::mp_bcast(ls::lwindow, rroot, comm);
  mp::mp_bcast(ls::wann_centers, rroot, comm);
  mp::mp_bcast(ls::wann_spreads, rroot, comm);
  mp::mp_bcast(ls::spread_terms, rroot, comm);
}

// Assigning empty arrays releases the storage of the large matrices. lwindow, wann_centers and
// wann_spreads are left as they are and can still be read afterwards.
void lib_dealloc() {
  ls::m_mat = farray<cplx, 4>();
  ls::u_mat = farray<cplx, 3>();
  ls::u_mat_opt = farray<cplx, 3>();
  ls::a_mat = farray<cplx, 3>();
  ls::eigval = farray<double, 2>();
}

}  // namespace sorvane
