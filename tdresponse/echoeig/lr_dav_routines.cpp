/*
 * Finds the excitations nearest a reference energy by a Davidson iteration on the product of two
 * operators, called D and C here. After allocation and a choice of start vectors, a pass projects
 * both operators on the newest basis vectors, diagonalises the small product matrix, forms the
 * full left and right eigenvectors, measures their residues and adds the unconverged residues to
 * the basis. When the basis would outgrow its arrays it is first compressed to the span of the
 * wanted eigenvectors. All steps work on one shared state, whose basis counters and per-residue
 * flags tell the next step which columns are new and which residues are still live.
 */
#include "tdresponse/echoeig/lr_dav_routines.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "response/dv_of_drho.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "tdresponse/echoeig/lr_dav_analysis.hpp"
#include "tdresponse/echoeig/lr_dav_debug.hpp"
#include "tdresponse/echoeig/lr_dav_restart.hpp"
#include "tdresponse/echoeig/lr_dav_variables.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_dot.hpp"
#include "tdresponse/library/lr_ortho.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace ds = lr_dav_state;
using cplx = std::complex<double>;

void say(std::string_view format, const auto&... args) {
  if (io_roles.run_io) edit::writef(io_roles.out_unit, format, args...);
}

fview<cplx, 3> col(farray<cplx, 4>& a, int k) {
  const auto& e = a.shape().ext;
  return fview<cplx, 3>(&a(1, 1, 1, k), e[0], e[1], e[2]);
}
fview<const cplx, 3> ccol(farray<cplx, 4>& a, int k) {
  const auto& e = a.shape().ext;
  return fview<const cplx, 3>(&a(1, 1, 1, k), e[0], e[1], e[2]);
}
fview<cplx, 3> whole(farray<cplx, 3>& a) {
  const auto& e = a.shape().ext;
  return fview<cplx, 3>(a.data(), e[0], e[1], e[2]);
}
fview<const cplx, 3> cview(fview<cplx, 3> x) {
  const auto& e = x.shape().ext;
  return fview<const cplx, 3>(x.data(), e[0], e[1], e[2]);
}
long length(fview<const cplx, 3> x) { return static_cast<long>(x.size()); }

void set_zero(fview<cplx, 3> x) { std::fill_n(x.data(), x.size(), cplx{}); }
void copy_to(fview<const cplx, 3> x, fview<cplx, 3> y) {
  std::copy_n(x.data(), x.size(), y.data());
}
// y += a x
void axpy(cplx a, fview<const cplx, 3> x, fview<cplx, 3> y) {
  for (long i = 0; i < length(x); ++i) y.data()[i] += a * x.data()[i];
}

bool keeps_s() { return lr_allocated(ds::svec_b); }
bool keeps_images() { return !ls::poor_of_ram2; }

// The S-weighted product of basis vector j with y.
cplx basis_product(int j, fview<const cplx, 3> y) {
  // With svec_b stored, the product <S b_j|y> replaces <b_j|S|y>; the two agree because S is
  // Hermitian, and no further application of S is needed.
  if (keeps_s()) return lr_dot(ccol(ds::svec_b, j), y);
  return lr_us::lr_dot_us(ccol(ds::vec_b, j), y);
}

void project_empty(fview<cplx, 3> x) {
  const auto& e = x.shape().ext;
  // lr_ortho is given a two-dimensional view, so only the block of the first k point is handed on.
  // The rest of the solver also indexes k point 1 alone.
  lr_ortho(fview<cplx, 2>(x.data(), e[0], e[1]), ls::evc0.column(1), 1, 1, ls::sevc0.column(1),
           true);
}

void apply_l(fview<const cplx, 3> x, fview<cplx, 3> y, bool interaction) {
  lr_apply_liouvillian(x, y, interaction);
}

// The energy around which both the start pairs and the transition energies are ranked.
double target() { return ls::reference + ls::vccouple_shift; }

void basis_line() {
  say("(7x,'num of basis:',i5,3x,'total built basis:',i5)", ds::num_basis, ds::num_basis_tot);
}

}  // namespace

// Scales x to unit S-norm: a squared norm of 4 gives the factor 0.5. The test is written as !(n >
// 0.0) so that a NaN is stopped too, as n <= 0.0 would let it pass.
void lr_norm(fview<cplx, 3> x) {
  const double n = lr_us::lr_dot_us(cview(x), cview(x)).real();
  if (!(n > 0.0)) errore("lr_norm", "a response vector of zero or negative norm", 1);
  const double s = 1.0 / std::sqrt(n);
  for (long i = 0; i < length(cview(x)); ++i) x.data()[i] *= s;
}

// Subtracts from x its component along y under the S product. The division by <y|S|y> means that y
// need not be normalised, but it must not have zero norm.
void lr_1to1orth(fview<cplx, 3> x, fview<const cplx, 3> y) {
  const cplx a = lr_us::lr_dot_us(cview(x), y) / lr_us::lr_dot_us(y, y);
  axpy(-a, y, x);
}

// The same projection with S b supplied by the caller, so plain dot products are enough. sb must
// belong to the current b: whoever changes a column of vec_b has to refresh svec_b as well.
void lr_bi_1to1orth(fview<cplx, 3> x, fview<const cplx, 3> b, fview<const cplx, 3> sb) {
  const cplx a = lr_dot(sb, cview(x)) / lr_dot(sb, b);
  axpy(-a, b, x);
}

// Fills order with 1-based indices by increasing distance from target() and leaves values
// untouched. Each outer step moves the farthest remaining entry to place i. For a target of 0 and
// values 3, 1, 2 the order goes from 1,2,3 to 3,2,1 and then to 2,3,1, which reads the values as
// 1, 2, 3.
void xc_sort_array_get_order(const double* values, int n, int* order) {
  const double t = target();
  for (int i = 1; i <= n; ++i) order[i - 1] = i;
  for (int i = n; i >= 2; --i)
    for (int j = 1; j <= i - 1; ++j)
      if (std::abs(values[order[i - 1] - 1] - t) < std::abs(values[order[j - 1] - 1] - t))
        std::swap(order[i - 1], order[j - 1]);
}

void estimate_ram() {
  const auto& e = ls::evc0.shape().ext;
  // The bytes of one response vector on this process, at 16 for each complex number. For 1000
  // plane waves, 4 bands and 1 k point this is 64000; 20 basis vectors then take 1280000, and
  // three times that, about 3.66 M, when the D and C images are kept too.
  const double v = 16.0 * double(e[1]) * double(e[0]) * double(e[2]);
  const double b = ls::num_basis_max * v;
  double basis = b;
  if (uspp::okvan && !ls::poor_of_ram) basis += b;
  if (!ls::poor_of_ram2) basis += 2.0 * b;
  // The four sets are the left and right full vectors and the left and right residues, each with
  // num_eign vectors.
  double eigen = 4.0 * ls::num_eign * v;
  // Multiplying by nproc turns the share of this process into an estimate for the whole run, which
  // assumes equal shares. The divisor converts bytes to units of 2^20.
  const double scale = double(mp_world::nproc) / double(1 << 20);
  basis *= scale;
  eigen *= scale;
  say("(/,5x,a)", "Estimating the RAM requirements:");
  say("(10x,a,5x,f10.2,5x,a)", "For the basis sets:", basis, "M");
  say("(10x,a,5x,f10.2,5x,a)", "For the eigenvectors:", eigen, "M");
  say("(10x,a,i5,5x,a,i5)", "Num_eign =", ls::num_eign, "Num_basis_max =", ls::num_basis_max);
  say("(10x,a,f5.2,a)", "Reference = ", ls::reference, "  Ry");
  say("(5x,a,/)", "Do make sure that you have enough RAM.");
}

// The basis-sized arrays: a failed allocation, or a size that overflows, is reported here.
template <class T>
static void allocate_basis(farray<T, 4>& a, const char* name, long n1, long n2, long n3, long n4) {
  if (lr_allocated(a)) lr_allocation_fault(name);
  try {
    a.allocate(fbounds(n1), fbounds(n2), fbounds(n3), fbounds(n4));
  } catch (const std::bad_alloc&) {
    errore("lr_dav_alloc_init", "no enough memory", 1);
  } catch (const std::length_error&) {
    errore("lr_dav_alloc_init", "no enough memory", 1);
  }
  lr_mark_allocated(&a, true);
}

void lr_dav_alloc_init() {
  say("(5x,a,i15)", "Num of eigen values=", ls::num_eign);
  say("(5x,a)", "Allocating parameters for davidson ...");
  // A negative count would size the eigenpair arrays below zero.
  if (ls::num_eign < 0 || ls::num_init < 0)
    errore("lr_dav_alloc_init", "num_eign and num_init must not be negative", 1);
  // The start vectors fill the first num_init columns of vec_b, so they must fit. Together with
  // the next test this gives num_eign <= num_init <= num_basis_max, so the first subspace problem
  // has enough eigenvectors to choose from.
  if (ls::num_init > ls::num_basis_max)
    errore("lr_dav_alloc_init",
           "num_init (" + std::to_string(ls::num_init) + ") exceeds num_basis_max (" +
               std::to_string(ls::num_basis_max) + ")",
           1);
  if (ls::num_eign > ls::num_init)
    errore("lr_dav_alloc_init", "num_init must be at least num_eign", 1);
  // Printed before the large allocations, so the figures are already in the output if one of them
  // fails.
  estimate_ram();
  const auto& e = ls::evc0.shape().ext;
  const long npwx = e[0], nbnd = e[1], nks = e[2];
  const int nbm = ls::num_basis_max, ne = ls::num_eign;
  const int nv = ls::nbnd_total - band_set::nbnd;
  lr_allocate(ds::vecwork, "vecwork", npwx, nbnd, nks);
  lr_allocate(ds::M, "M", nbm, nbm);
  lr_allocate(ds::M_C, "M_C", nbm, nbm);
  lr_allocate(ds::M_D, "M_D", nbm, nbm);
  lr_allocate(ds::left_M, "left_M", nbm, nbm);
  lr_allocate(ds::right_M, "right_M", nbm, nbm);
  lr_allocate(ds::left_full, "left_full", npwx, nbnd, nks, ne);
  lr_allocate(ds::right_full, "right_full", npwx, nbnd, nks, ne);
  lr_allocate(ds::right_res, "right_res", npwx, nbnd, nks, ne);
  lr_allocate(ds::left_res, "left_res", npwx, nbnd, nks, ne);
  lr_allocate(ds::right2, "right2", ne);
  lr_allocate(ds::left2, "left2", ne);
  lr_allocate(ds::eign_value, "eign_value", nbm, 2);
  lr_allocate(ds::tr_energy, "tr_energy", nbm);
  lr_allocate(ds::eign_value_order, "eign_value_order", nbm);
  lr_allocate(ds::kill_left, "kill_left", ne);
  lr_allocate(ds::kill_right, "kill_right", ne);
  lr_allocate(ds::omegal, "omegal", ne);
  lr_allocate(ds::omegar, "omegar", ne);
  lr_allocate(ds::inner_matrix, "inner_matrix", nbm, nbm);
  lr_allocate(ds::chi_dav, "chi_dav", 3, ne);
  lr_allocate(ds::total_chi, "total_chi", ne);
  // Without empty bands nv is 0; the lower bound of 1 keeps the second extent positive.
  lr_allocate(ds::fx, "fx", nbnd, std::max(nv, 1));
  lr_allocate(ds::fy, "fy", nbnd, std::max(nv, 1));
  allocate_basis(ds::vec_b, "vec_b", npwx, nbnd, nks, nbm);
  if (uspp::okvan && !ls::poor_of_ram) {
    say("(5x,a)",
        "poor_of_ram is set to .false.. This means that you would like to increase the speed of");
    say("(5x,a)", "your calculation with USPP by paying double memory.");
    say("(5x,a,/)", "Switch it to .true. if you need to save memory.");
    allocate_basis(ds::svec_b, "svec_b", npwx, nbnd, nks, nbm);
  }
  if (!ls::poor_of_ram2) {
    say("(5x,a)",
        "poor_of_ram2 is set to .false.. This means that you would like to increase the speed ");
    say("(5x,a)",
        "by storing the D_basis and C_basis vectors which will cause three time of the memory "
        "cost.");
    say("(5x,a,/)", "Switch it to .true. if you need to save memory.");
    allocate_basis(ds::D_vec_b, "D_vec_b", npwx, nbnd, nks, nbm);
    allocate_basis(ds::C_vec_b, "C_vec_b", npwx, nbnd, nks, nbm);
  }
  // lr_dav_cvcouple counts occupied bands down from nbnd and empty ones up from nbnd + 1, so
  // larger requests would index bands that do not exist. The pair count tested next uses the
  // reduced values: 4 occupied and 5 empty bands give 20 pairs, too few for num_init = 24, and the
  // start becomes random.
  ls::p_nbnd_occ = std::min(ls::p_nbnd_occ, band_set::nbnd);
  ls::p_nbnd_virt = std::min(ls::p_nbnd_virt, nv);
  if (ls::p_nbnd_occ * ls::p_nbnd_virt < ls::num_init && !ls::if_random_init) {
    say("(/,5x,a)",
        "Initial vectors are forced to be chosen randomly because no enough particle-hole pairs "
        "are available.");
    say("(5x,a,/)",
        "You may want to try to calculate more virtual states or include more occupied states by "
        "changing  p_nbnd_occ in the input.");
    ls::if_random_init = true;
  }
  say("(5x,a)", "Finished allocating parameters.");
}

double wfc_dot(fview<const cplx, 1> x, fview<const cplx, 1> y) {
  mp::mp_barrier(mp_world::run_comm);
  return gamma_product(x, y, kpoint_set::ngk(1));
}

// The interaction integral between the pairs (occ1, vir1) and (occ2, vir2): the density of the
// first pair gives a potential, which acts on occ2, and the result is projected on vir2. Virtual
// indices count from the first band of all, hence the shift by nbnd when evc0_virt is read. The
// transforms and the potential work on distributed grids, so all processes must call this together
// with the same indices.
double calc_inter(int occ1, int vir1, int occ2, int vir2) {
  if (uspp::okvan) {
    say("(10x,a,/)", "At this moment single-pole is not available for USPP !!!");
    mp::mp_barrier(mp_world::run_comm);
    errore(" ", " ", 1);
  }
  // The pair density is formed on the smooth grid and its potential on the dense one.
  if (gvecs::smooth_differs)
    errore("calc_inter",
           "the single-pole start needs the dense grid equal to the smooth one (ecutrho = 4 "
           "ecutwfc)",
           1);
  const auto& d = fft_base::dfft_dense;
  const long npwx = ls::evc0.shape().ext[0], nnr = std::max(d.nnr, 1);
  const long points = long(d.nr1x) * d.nr2x * d.my_npp;
  auto& psic = wavefunctions_module::psic;
  const bool had_psic = psic.allocated();
  // psic is shared scratch space. It is allocated here only if nobody else holds it, and released
  // at the end under the same condition.
  if (!had_psic) psic.allocate(nnr);
  farray<cplx, 2> two(npwx, 2);
  // The pair in psic, also when task groups are active.
  realus::single_band_transforms in_psic;
  auto orbital = [&](const cplx* a, const cplx* b) {
    two = cplx{};
    std::copy_n(a, npwx, &two(1, 1));
    if (b) std::copy_n(b, npwx, &two(1, 2));
    // Real orbitals: G = 0 carries no imaginary part (the pair shares one complex transform).
    if (gvect::first_nonzero_g == 2) two(1, 1) = two(1, 1).real(), two(1, 2) = two(1, 2).real();
    psic = cplx{};
    realus::invfft_orbital_gamma(fview<const cplx, 2>(two.data(), npwx, 2), 1, 2, false);
  };
  // The pair density w_o psi_o psi_v / omega and its Hartree-xc potential.
  orbital(&ls::evc0(1, occ1, 1), &ls::evc0_virt(1, vir1 - band_set::nbnd, 1));
  farray<cplx, 2> dv(nnr, 1);
  const double w = band_set::wg(occ1, 1) / cell_base::omega;
  // The two real orbitals come out of one transform as the real and imaginary parts of psic, so
  // their product is the pair density without a second transform.
  for (long r = 1; r <= points; ++r) dv(r, 1) = w * psic(r).real() * psic(r).imag();
  dv_of_drho(dv.view(), false);
  // The potential on occ2, back to plane waves, against vir2.
  orbital(&ls::evc0(1, occ2, 1), nullptr);
  // With no second orbital psic holds occ2 in its real part alone. The product with the real
  // potential is again real, so after the back transform the wanted coefficients are in column 1
  // of two.
  for (long r = 1; r <= points; ++r) psic(r) = psic(r).real() * dv(r, 1).real();
  two = cplx{};
  realus::fwfft_orbital_gamma(fview<cplx, 2>(two.data(), npwx, 2), 1, 2, false);
  const double k = wfc_dot(fview<const cplx, 1>(&two(1, 1), npwx),
                           fview<const cplx, 1>(&ls::evc0_virt(1, vir2 - band_set::nbnd, 1), npwx));
  if (!had_psic) psic.deallocate();
  return k;
}

// Lists electron-hole pairs by how close their energy difference lies to target(), with calc_inter
// added for the single-pole start. lr_dav_alloc_init must have limited p_nbnd_occ and p_nbnd_virt
// to the existing bands beforehand.
void lr_dav_cvcouple() {
  const int nbnd = band_set::nbnd, nv = ls::nbnd_total - nbnd;
  const int po = ls::p_nbnd_occ, pv = ls::p_nbnd_virt, npairs = po * pv;
  lr_allocate(ds::vc_couple, "vc_couple", 2, std::max(nbnd * nv, 1));
  lr_allocate(ds::energy_dif, "energy_dif", std::max(npairs, 1));
  lr_allocate(ds::energy_dif_order, "energy_dif_order", std::max(npairs, 1));
  if (!ls::if_dft_spectrum)
    say("(5x,a,/)", "Calculating the electron-hole pairs for initiating trial vectors ...");
  if (ls::single_pole) {
    say("(/,5x,a,/)", "Single Pole Approximation is used to generate the initial vectors");
    say("(/,5x,a)",
        "At this moment, this movement is only valid for NC PPs, and ecut_rho=4*ecut_wfc.");
    say("(5x,a,/)", "Please make sure that you are using the correct input");
  }
  int p = 0;
  for (int o = nbnd - po + 1; o <= nbnd; ++o)
    for (int c = nbnd + 1; c <= nbnd + pv; ++c) {
      ds::energy_dif(++p) = band_set::et(c, 1) - band_set::et(o, 1);
      if (ls::single_pole) ds::energy_dif(p) += calc_inter(o, c, o, c);
    }
  if (npairs > 0) xc_sort_array_get_order(&ds::energy_dif(1), npairs, &ds::energy_dif_order(1));
  // Up to twice num_init pairs are recorded and printed, though lr_dav_set_init starts from the
  // first num_init only.
  for (int k = 1; k <= std::min(2 * ls::num_init, npairs); ++k) {
    // Recovers the two bands from the position p at which the double loop stored the pair. With
    // nbnd = 4, po = 2 and pv = 3, p = 5 gives i = 4, q = 1 and r = 1, that is occupied band 4 and
    // band 6, the second empty one.
    const int i = ds::energy_dif_order(k) - 1, q = i / pv, r = i - q * pv;
    ds::vc_couple(1, k) = q + 1 + nbnd - po;
    ds::vc_couple(2, k) = r + nbnd + 1;
    say("(10x,3(i5,5x),f20.12)", k, ds::vc_couple(1, k), ds::vc_couple(2, k) - nbnd,
        ds::energy_dif(ds::energy_dif_order(k)));
  }
  say("(5x,a)", "Finished calculating the cv couples.");
}

void random_init() {
  say("(5x,a)", "Preconditional random vectors are used as initial vectors ...");
  const int nbnd = band_set::nbnd, npw = kpoint_set::ngk(1);
  if (!kpoint_basis::g2kin.allocated()) errore("random_init", "no kinetic energies", 1);
  // A fixed seed: the same start on every run of the same layout.
  std::mt19937_64 gen(20260101u + static_cast<unsigned>(mp_world::world_rank));
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  for (int k = 1; k <= ls::num_init; ++k) {
    for (int b = 1; b <= nbnd; ++b)
      for (int g = 1; g <= npw; ++g) {
        const double r1 = uni(gen), r2 = uni(gen);
        double d = kpoint_basis::g2kin(g) - band_set::et(b, 1) - ls::reference;
        // A denominator near zero would let one coefficient swamp the vector. The bound keeps the
        // sign: -0.0002 becomes -0.001.
        if (std::abs(d) < 0.001) d = std::copysign(0.001, d);
        ds::vec_b(g, b, 1, k) = cplx(r1, r2) / d;
      }
    // On the process that holds G = 0 this coefficient is made real, as the Gamma-point
    // representation of real functions requires.
    if (gvect::first_nonzero_g == 2)
      for (int b = 1; b <= nbnd; ++b) ds::vec_b(1, b, 1, k) = ds::vec_b(1, b, 1, k).real();
    lr_norm(col(ds::vec_b, k));
  }
  for (int k = 1; k <= ls::num_init; ++k) {
    project_empty(col(ds::vec_b, k));
    lr_norm(col(ds::vec_b, k));
  }
  // The first pass of Gram-Schmidt leaves rounding errors, which the second removes. In the second
  // pass vector k is final once it is normalised, since the steps that follow change only the
  // vectors after k, so its S image can be taken at once.
  for (int pass = 1; pass <= 2; ++pass)
    for (int k = 1; k <= ls::num_init; ++k) {
      lr_norm(col(ds::vec_b, k));
      for (int j = k + 1; j <= ls::num_init; ++j)
        lr_1to1orth(col(ds::vec_b, j), ccol(ds::vec_b, k));
      if (pass == 2 && keeps_s()) lr_us::lr_apply_s(ccol(ds::vec_b, k), col(ds::svec_b, k));
    }
}

// Leaves the state ready for one_dav_step, with num_basis start vectors in vec_b, their S images
// if these are kept, and the counters set. A restart takes the counters and matrices from the
// files and returns before the resets below.
void lr_dav_set_init() {
  if (ls::restart) {
    say("(5x,a)", "Restarting davidson calculation ...");
    ds::vec_b = cplx{};
    lr_restart_dav();
    ds::dav_conv = false;
    say("(5x,a)", "Finished initiating.");
    return;
  }
  say("(5x,a)", "Initiating variables for davidson ...");
  ds::num_basis_tot = ds::num_basis = ls::num_init;
  ds::vec_b = cplx{};
  if (!ls::if_random_init || ls::if_dft_spectrum) {
    say("(5x,a)", "Lowest energy electron-hole pairs are used as initial vectors ...");
    lr_dav_cvcouple();
    const long npwx = ds::vec_b.shape().ext[0];
    for (int k = 1; k <= ls::num_init; ++k) {
      const int o = ds::vc_couple(1, k), v = ds::vc_couple(2, k) - band_set::nbnd;
      // The empty orbital is placed in the band of its occupied partner. The other bands stay zero
      // from the clearing above, so the vector describes this single transition.
      std::copy_n(&ls::evc0_virt(1, v, 1), npwx, &ds::vec_b(1, o, 1, k));
      if (keeps_s()) lr_us::lr_apply_s(ccol(ds::vec_b, k), col(ds::svec_b, k));
    }
  } else {
    random_init();
  }
  // With zero old vectors the first step projects the operators on all of the start vectors.
  ds::num_basis_old = 0;
  ds::dav_iter = 0;
  ds::dav_conv = false;
  say("(5x,a)", "Finished initiating.");
}

void one_dav_step() {
  start_clock("one_step");
  say("(/,5x,a,f10.1,a)", "total cpu time spent up to now is ", get_clock("lr_dav_main"), " secs");
  say("(/,7x,a)", std::string(30, '='));
  say("(/,7x,a,1x,i8)", "Davidson iteration:", ds::dav_iter);
  basis_line();
  auto work = whole(ds::vecwork);
  // Only the vectors added since the last step are processed. With 4 old vectors and 6 in all, i =
  // 5 and 6 fill columns 5 and 6 and their mirrored rows, while the leading 4 x 4 block is kept
  // from before.
  for (int i = ds::num_basis_old + 1; i <= ds::num_basis; ++i) {
    if (!ls::ltammd) {
      apply_l(ccol(ds::vec_b, i), work, false);
      if (keeps_images()) copy_to(cview(work), col(ds::D_vec_b, i));
      for (int j = 1; j <= i; ++j) {
        ds::M_D(j, i) = basis_product(j, cview(work));
        // The operators are symmetric in the S product and the elements real, so one half is
        // computed and copied to the other without conjugation.
        if (j != i) ds::M_D(i, j) = ds::M_D(j, i);
      }
      apply_l(ccol(ds::vec_b, i), work, true);
      if (keeps_images()) copy_to(cview(work), col(ds::C_vec_b, i));
      for (int j = 1; j <= i; ++j) {
        ds::M_C(j, i) = basis_product(j, cview(work));
        if (j != i) ds::M_C(i, j) = ds::M_C(j, i);
      }
    } else {
      // Here D and C are the same operator, so one application serves both matrices and both sets
      // of images.
      apply_l(ccol(ds::vec_b, i), work, true);
      if (keeps_images()) {
        copy_to(cview(work), col(ds::D_vec_b, i));
        copy_to(cview(work), col(ds::C_vec_b, i));
      }
      for (int j = 1; j <= i; ++j) {
        const cplx m = basis_product(j, cview(work));
        ds::M_D(j, i) = ds::M_D(i, j) = ds::M_C(j, i) = ds::M_C(i, j) = m;
      }
    }
  }
  solve_m_dc();
  stop_clock("one_step");
}

// Diagonalises M = M_D M_C in the current basis, ranks the roots and expands the wanted ones into
// full vectors. The small problem is solved on one process and the results are broadcast. M and
// eign_value are not, so they are up to date on that process alone. It is called after each
// projection and again by lr_discharge.
void solve_m_dc() {
  start_clock("Solve M_DC");
  const int n = ds::num_basis, nbm = ls::num_basis_max;
  // The first num_eign entries of the ranking are used below, so there must be at least that many
  // roots.
  if (n < ls::num_eign)
    errore("solve_m_dc",
           "the basis (" + std::to_string(n) + " vectors) is smaller than num_eign (" +
               std::to_string(ls::num_eign) + ")",
           1);
  int status = 0;
  if (io_roles.run_io) {
    start_clock("matrix");
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        cplx s{};
        for (int k = 1; k <= n; ++k) s += ds::M_D(i, k) * ds::M_C(k, j);
        ds::M(i, j) = s;
      }
    // The solver works on a padded copy of the n x n block.
    std::vector<double> a(static_cast<std::size_t>(n) * n + 64, 0.0), vl(a.size()), vr(a.size());
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) a[(j - 1) * n + (i - 1)] = ds::M(i, j).real();
    std::vector<double> wr(n + 8), wi(n + 8), scale(n + 8), rce(n + 8), rcv(n + 8);
    lapack_int ilo = 0, ihi = 0;
    double abnrm = 0.0;
    // Leading dimensions of at least one: an empty basis is a problem of order 0.
    const int ld = std::max(n, 1);
    // M is a product of two symmetric matrices and in general not symmetric itself, so its left
    // and right eigenvectors differ and both are requested. Balancing and condition numbers are
    // switched off. The routine overwrites a, while ds::M keeps the matrix for check("M").
    status = LAPACKE_dgeevx(LAPACK_COL_MAJOR, 'N', 'V', 'V', 'N', n, a.data(), ld, wr.data(),
                            wi.data(), vl.data(), ld, vr.data(), ld, &ilo, &ihi, scale.data(),
                            &abnrm, rce.data(), rcv.data());
    if (status == 0) {
      ds::left_M = 0.0;
      ds::right_M = 0.0;
      for (int j = 1; j <= n; ++j) {
        ds::eign_value(j, 1) = wr[j - 1];
        ds::eign_value(j, 2) = wi[j - 1];
        for (int i = 1; i <= n; ++i) {
          ds::left_M(i, j) = vl[(j - 1) * n + (i - 1)];
          ds::right_M(i, j) = vr[(j - 1) * n + (i - 1)];
        }
      }
    }
    check("M_C");
    check("M_D");
    check("M");
    stop_clock("matrix");
  }
  // The status is shared before it is tested, so that a failure on the solving process stops all
  // of them in the same place.
  mp::mp_bcast(status, io_roles.run_io_rank, mp_world::run_comm);
  if (status != 0) errore("al_davidson", "errors solving the DC in subspace", std::abs(status));
  if (io_roles.run_io) {
    for (int i = 1; i <= n; ++i)
      if (std::abs(ds::eign_value(i, 2)) > 1e-10)
        say("(/,5x,a,5x,i5,5x,i5,5x,f20.10,5x,f20.10)", "Warning: eigen value is not real:", n, i,
            ds::eign_value(i, 1), ds::eign_value(i, 2));
    // A negative eigenvalue (an unstable ground state or a poor basis) gives a NaN energy.
    for (int i = 1; i <= n; ++i) ds::tr_energy(i) = std::sqrt(ds::eign_value(i, 1));
    xc_sort_array_get_order(&ds::tr_energy(1), n, &ds::eign_value_order(1));
    // Prints five roots or num_eign, whichever is more, as far as the basis allows: with num_eign
    // = 2, a basis of 8 gives five lines and a basis of 3 gives three.
    for (int i = 1; i <= std::min(n, std::max(ls::num_eign, 5)); ++i)
      say("(5x,i5,5x,a,i5,2x,a,f30.10)", n, "Transition energy", i, ":",
          ds::tr_energy(ds::eign_value_order(i)));
  }
  (void)nbm;
  mp::mp_barrier(mp_world::run_comm);
  mp::mp_bcast(ds::tr_energy, io_roles.run_io_rank, mp_world::run_comm);
  mp::mp_bcast(ds::eign_value_order, io_roles.run_io_rank, mp_world::run_comm);
  // Each process needs the coefficients, because it expands its own plane-wave share of the full
  // vectors below.
  mp::mp_bcast(ds::left_M, io_roles.run_io_rank, mp_world::run_comm);
  mp::mp_bcast(ds::right_M, io_roles.run_io_rank, mp_world::run_comm);
  ds::left_full = cplx{};
  ds::right_full = cplx{};
  for (int k = 1; k <= ls::num_eign; ++k) {
    // k counts the wanted roots by closeness to the target; e is the column in which the solver
    // returned that root.
    const int e = ds::eign_value_order(k);
    for (int i = 1; i <= n; ++i) {
      axpy(ds::left_M(i, e), ccol(ds::vec_b, i), col(ds::left_full, k));
      axpy(ds::right_M(i, e), ccol(ds::vec_b, i), col(ds::right_full, k));
    }
  }
  stop_clock("Solve M_DC");
}

// Measures how far each wanted pair is from solving the full problem, marks the converged sides,
// and makes sure the basis has room for the rest. If D C r = w^2 r, then C r is an eigenvector of
// C D and hence parallel to the left vector l. What remains of C r after removing its part along l
// is therefore the error, and the same holds for D l and r. No eigenvalue enters, and the scaling
// of l and r does not matter.
void dav_calc_residue() {
  bool discharged = false;
  for (;;) {
    ds::max_res = 0.0;
    ds::kill_left = 0;
    ds::kill_right = 0;
    // toadd starts at two residues for each pair and drops by one whenever a kill flag is set,
    // here and in lr_mgs_orth_pp. It therefore equals the number of live residues, which
    // dav_expan_basis relies on.
    ds::toadd = 2 * ls::num_eign;
    start_clock("calc_residue");
    for (int k = 1; k <= ls::num_eign; ++k) {
      const int e = ds::eign_value_order(k);
      auto rr = col(ds::right_res, k), lr = col(ds::left_res, k);
      if (keeps_images()) {
        set_zero(rr);
        set_zero(lr);
        for (int i = 1; i <= ds::num_basis; ++i) {
          // The operators are linear, so combining the stored images gives C r and D l without
          // applying them again. The other branch pays for two applications per pair instead.
          axpy(ds::right_M(i, e), ccol(ds::C_vec_b, i), rr);
          axpy(ds::left_M(i, e), ccol(ds::D_vec_b, i), lr);
        }
      } else {
        apply_l(ccol(ds::right_full, k), rr, true);
        apply_l(ccol(ds::left_full, k), lr, !ls::ltammd ? false : true);
      }
      lr_1to1orth(rr, ccol(ds::left_full, k));
      lr_1to1orth(lr, ccol(ds::right_full, k));
      auto judge = [&](fview<cplx, 3> res, cplx& norm2, int& kill) {
        norm2 = lr_us::lr_dot_us(cview(res), cview(res));
        if (std::abs(norm2.imag()) > 1e-10 || norm2.real() < 0.0)
          say("(7x,a)", "Warning! Wanging! the residue is weird.");
        const double r = norm2.real();
        // The threshold is compared with the squared norm, not with the norm.
        if (r < ls::residue_conv_thr) {
          --ds::toadd;
          kill = 1;
        }
        ds::max_res = std::max(ds::max_res, r);
      };
      judge(rr, ds::right2(k), ds::kill_right(k));
      judge(lr, ds::left2(k), ds::kill_left(k));
      say("(5x,a,i5,2x,2f15.7)", "Residue(Squared modulus):", k, ds::right2(k).real(),
          ds::left2(k).real());
    }
    say("(7x,a,5x,f20.12)", "Largest residue:", ds::max_res);
    if (ds::max_res < ls::residue_conv_thr) ds::dav_conv = true;
    stop_clock("calc_residue");
    // With 18 vectors, num_eign = 2 and nothing converged, toadd is 4 and 22 exceeds a
    // num_basis_max of 20, so the basis is discharged. It then has at most 4 vectors, and the loop
    // runs once more, since the full vectors have been rebuilt and the flags must be set anew. A
    // second shortage cannot be cured by another discharge and stops the run.
    if (ds::num_basis + ds::toadd <= ls::num_basis_max) return;
    if (discharged)
      errore("lr_discharge",
             "The num_basis_max is too small that even discharge  cannot work. Please increase "
             "its value in the input.",
             1);
    lr_discharge();
    discharged = true;
  }
}

// Replaces the basis by an orthonormal set spanning the wanted left and right eigenvectors, at
// most 2 * num_eign of them. The new vectors are combinations mr of the old ones, and the reduced
// matrices and images follow by the same combinations, so neither operator has to be applied
// again.
void lr_discharge() {
  start_clock("lr_discharge");
  const int n = ds::num_basis, ne = ls::num_eign, m2 = 2 * ne;
  int m = 0;
  std::vector<double> mr(static_cast<std::size_t>(n) * m2, 0.0);  // (n, m) column-major
  int status = 0;
  if (io_roles.run_io) {
    say("(/,5x,a)", "!!!! The basis set is close to its maximum size, now discharge it");
    say("(5x,a)", "to make space for the following calculation.");
    std::vector<double> c(static_cast<std::size_t>(n) * m2);
    for (int k = 1; k <= ne; ++k)
      for (int i = 1; i <= n; ++i) {
        c[(k - 1) * n + (i - 1)] = ds::left_M(i, ds::eign_value_order(k));
        c[(ne + k - 1) * n + (i - 1)] = ds::right_M(i, ds::eign_value_order(k));
      }
    std::vector<double> o(static_cast<std::size_t>(m2) * m2 + 64, 0.0);
    for (int a = 0; a < m2; ++a)
      for (int b = 0; b < m2; ++b) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += c[a * n + i] * c[b * n + i];
        // The overlap of the coefficient columns equals the overlap of the full vectors only
        // because the basis is S-orthonormal.
        o[b * m2 + a] = s;
      }
    std::vector<double> s(m2 + 8), u(o.size()), vt(o.size()), superb(m2 + 8);
    status = LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'A', 'A', m2, m2, o.data(), m2, s.data(), u.data(),
                            m2, vt.data(), m2, superb.data());
    if (status == 0) {
      // LAPACK returns the singular values in descending order, so the kept ones are the first m
      // columns of u. Values at or below the threshold mark combinations that are nearly dependent
      // and are dropped.
      for (int j = 0; j < m2; ++j)
        if (s[j] > ls::residue_conv_thr) {
          // Combination j has the squared length s[j], so this division normalises it. For two
          // equal unit vectors the overlap matrix holds only ones and s is 2 and 0; the one kept
          // combination has weights 0.5 and 0.5, up to sign, which gives back the vector itself.
          for (int i = 0; i < m2; ++i) u[j * m2 + i] /= std::sqrt(s[j]);
          ++m;
        }
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
          double t = 0.0;
          for (int a = 0; a < m2; ++a) t += c[a * n + i] * u[j * m2 + a];
          mr[j * n + i] = t;
        }
    }
  }
  mp::mp_bcast(status, io_roles.run_io_rank, mp_world::run_comm);
  if (status != 0) errore("al_davidson", "errors solving the DC in subspace", std::abs(status));
  mp::mp_bcast(m, io_roles.run_io_rank, mp_world::run_comm);
  mp::mp_bcast(mr, io_roles.run_io_rank, mp_world::run_comm);
  // solve_m_dc is called below and needs at least num_eign basis vectors.
  if (m < ls::num_eign)
    errore("lr_discharge", "the wanted eigenvectors span fewer vectors than num_eign", 1);

  const auto& e = ds::vec_b.shape().ext;
  farray<cplx, 4> temp;
  try {
    temp.allocate(e[0], e[1], e[2], std::max(m, 1));
  } catch (const std::bad_alloc&) {
    errore("lr_discharge", "no enough memory", 1);
  }
  auto transform = [&](farray<cplx, 4>& a) {
    // Every new vector mixes all n old ones, so the results are collected in temp before any
    // column of a is overwritten. Columns after m end up zero.
    temp = cplx{};
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= n; ++i) axpy(mr[(j - 1) * n + (i - 1)], ccol(a, i), col(temp, j));
    a = cplx{};
    for (int j = 1; j <= m; ++j) copy_to(ccol(temp, j), col(a, j));
  };
  transform(ds::vec_b);
  if (keeps_s()) {
    ds::svec_b = cplx{};
    for (int j = 1; j <= m; ++j) lr_us::lr_apply_s(ccol(ds::vec_b, j), col(ds::svec_b, j));
  }
  // Forms mr^T a mr, the old matrix expressed in the new basis. It is built in t because each new
  // element reads the whole old n x n block.
  auto reduce = [&](farray<cplx, 2>& a) {
    std::vector<cplx> t(static_cast<std::size_t>(m) * m, cplx{});
    for (int p = 1; p <= m; ++p)
      for (int q = 1; q <= m; ++q) {
        cplx s{};
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= n; ++j)
            s += mr[(p - 1) * n + (i - 1)] * a(i, j) * mr[(q - 1) * n + (j - 1)];
        t[(q - 1) * m + (p - 1)] = s;
      }
    a = cplx{};
    for (int p = 1; p <= m; ++p)
      for (int q = 1; q <= m; ++q) a(p, q) = t[(q - 1) * m + (p - 1)];
  };
  // Every process forms the same products from the broadcast matrices.
  reduce(ds::M_D);
  reduce(ds::M_C);
  if (keeps_images()) {
    transform(ds::D_vec_b);
    transform(ds::C_vec_b);
  }
  ds::num_basis = m;
  say("(/,7x,a)", std::string(19, '-'));
  say("(/,7x,a)", "After the discharging ...");
  basis_line();
  // left_M, right_M and the ranking still refer to the n old vectors, so the small problem is
  // solved again before anyone uses them.
  solve_m_dc();
  stop_clock("lr_discharge");
}

// Divides each coefficient by its kinetic energy less the band energy and the reference, which
// damps the high plane waves. Only the first npw coefficients of k point 1 are changed. The result
// is neither normalised nor projected; the caller does both.
void treat_residue(fview<cplx, 3> x) {
  const int nbnd = band_set::nbnd, npw = kpoint_set::ngk(1);
  for (int b = 1; b <= nbnd; ++b)
    for (int g = 1; g <= npw; ++g) {
      double d = kpoint_basis::g2kin(g) - band_set::et(b, 1) - ls::reference;
      // No lower bound; only an exact zero, which would turn the residue into inf/NaN, takes
      // the random start's bound.
      if (d == 0.0) d = 0.001;
      x(g, b, 1) /= d;
    }
}

// Clears the live residues of the existing basis and then of each other, by modified Gram-Schmidt
// in which each projection uses the already updated vector. It does not normalise: lr_mgs_orth_pp
// has to follow. Residues with a kill flag are skipped as target and as partner, since they will
// not be added and their norm may be close to zero.
void lr_mgs_orth() {
  start_clock("mGS_orth");
  const int ne = ls::num_eign;
  auto live_l = [](int k) { return ds::kill_left(k) == 0; };
  auto live_r = [](int k) { return ds::kill_right(k) == 0; };
  auto remove_basis = [](fview<cplx, 3> x, int i) {
    if (keeps_s())
      lr_bi_1to1orth(x, ccol(ds::vec_b, i), ccol(ds::svec_b, i));
    else
      lr_1to1orth(x, ccol(ds::vec_b, i));
  };
  for (int i = 1; i <= ds::num_basis; ++i)
    for (int k = 1; k <= ne; ++k) {
      if (live_l(k)) remove_basis(col(ds::left_res, k), i);
      if (live_r(k)) remove_basis(col(ds::right_res, k), i);
    }
  // When i is reached, both of its residues are already free of all earlier ones. Making the left
  // one orthogonal to the right one first lets every later residue be cleared of the two
  // independently.
  for (int i = 1; i <= ne; ++i) {
    if (live_l(i) && live_r(i)) lr_1to1orth(col(ds::left_res, i), ccol(ds::right_res, i));
    for (int j = i + 1; j <= ne; ++j) {
      if (live_l(j) && live_l(i)) lr_1to1orth(col(ds::left_res, j), ccol(ds::left_res, i));
      if (live_l(j) && live_r(i)) lr_1to1orth(col(ds::left_res, j), ccol(ds::right_res, i));
      if (live_r(j) && live_l(i)) lr_1to1orth(col(ds::right_res, j), ccol(ds::left_res, i));
      if (live_r(j) && live_r(i)) lr_1to1orth(col(ds::right_res, j), ccol(ds::right_res, i));
    }
  }
  stop_clock("mGS_orth");
}

// Normalises what the projections left over. A residue whose squared norm has fallen below the
// threshold lies almost wholly in the span of the others; scaling it up would mostly amplify
// rounding errors, so it is flagged and taken off toadd.
void lr_mgs_orth_pp() {
  start_clock("mGS_orth_pp");
  auto one = [](fview<cplx, 3> x, int& kill) {
    if (kill) return;
    const double n = lr_us::lr_dot_us(cview(x), cview(x)).real();
    if (n >= ls::residue_conv_thr) {
      lr_norm(x);
    } else {
      kill = 1;
      say("(a,5x,e20.12)", "One residue is eliminated:", n);
      --ds::toadd;
    }
  };
  for (int k = 1; k <= ls::num_eign; ++k) {
    one(col(ds::left_res, k), ds::kill_left(k));
    one(col(ds::right_res, k), ds::kill_right(k));
  }
  stop_clock("mGS_orth_pp");
}

// Turns the live residues into new basis columns. It expects the residues, flags and toadd from
// dav_calc_residue, which has also made sure that num_basis + toadd columns fit in the arrays.
void dav_expan_basis() {
  if (ds::dav_conv) return;
  start_clock("expan_basis");
  const int ne = ls::num_eign;
  if (ls::precondition)
    for (int k = 1; k <= ne; ++k)
      for (int side = 0; side < 2; ++side) {
        if ((side == 0 ? ds::kill_left(k) : ds::kill_right(k)) != 0) continue;
        auto x = side == 0 ? col(ds::left_res, k) : col(ds::right_res, k);
        // The divisor changes from one plane wave to the next, so any orthogonality to the
        // orbitals is lost. That is why project_empty follows the division, with a normalisation
        // on either side.
        treat_residue(x);
        lr_norm(x);
        project_empty(x);
        lr_norm(x);
      }
  // A vector that shrinks strongly in one round carries relatively large rounding errors once it
  // is rescaled. The further rounds remove the overlaps this brings back, and may eliminate more
  // residues.
  for (int pass = 0; pass < 3; ++pass) {
    lr_mgs_orth();
    lr_mgs_orth_pp();
  }
  for (int k = 1; k <= ne; ++k) {
    project_empty(col(ds::right_res, k));
    project_empty(col(ds::left_res, k));
    // An eliminated residue may have vanished: only live ones need a norm.
    if (ds::kill_right(k) == 0) lr_norm(col(ds::right_res, k));
    if (ds::kill_left(k) == 0) lr_norm(col(ds::left_res, k));
  }
  // No live residue is left, so the basis cannot grow and another step would repeat the same
  // problem; the iteration is ended as converged.
  if (ds::toadd == 0) {
    say("(a)", "TOADD is zero !!");
    ds::dav_conv = true;
    stop_clock("expan_basis");
    return;
  }
  // Marks where the new columns begin, so it must be set before num_basis is advanced below.
  ds::num_basis_old = ds::num_basis;
  // Three pairs start at toadd = 6; with one side converged and one residue eliminated it is 4,
  // and a basis of 10 grows to 14. The loop below reaches the same number by counting the clear
  // flags.
  ds::num_basis_tot += ds::toadd;
  for (int k = 1; k <= ne; ++k)
    for (int side = 0; side < 2; ++side) {
      if ((side == 0 ? ds::kill_left(k) : ds::kill_right(k)) != 0) continue;
      ++ds::num_basis;
      copy_to(side == 0 ? ccol(ds::left_res, k) : ccol(ds::right_res, k),
              col(ds::vec_b, ds::num_basis));
      if (keeps_s())
        lr_us::lr_apply_s(ccol(ds::vec_b, ds::num_basis), col(ds::svec_b, ds::num_basis));
    }
  // Runs at most once while quasi_conv_done stays set, as soon as the largest squared residue is
  // within ten times the threshold: for 1e-4 that means below 1e-3.
  if (ls::conv_assistant && ds::max_res < 10.0 * ls::residue_conv_thr && !ds::quasi_conv_done) {
    interpret_eign("10");
    ds::quasi_conv_done = true;
  }
  stop_clock("expan_basis");
}

}  // namespace sorvane
