/*
 * Builds the uniform k-point grid of the spectrum, restarts the ground-state setup on it, and
 * separately prepares the polarization and wave vectors. reset_k_points_and_reinit_nscf frees the
 * old work data, has read_k_points fill the shared xk, wk, kpoint_spin and nkstot, divides them
 * among the pools and ends in init_run. check_orthogonality_k_epsilon works apart from this,
 * rewriting the shared xepsilon and xkvec in place.
 */
#include "xray/absorption_kpoints.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "input/parser.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/d_matrix.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "xray/absorbix_input.hpp"

namespace sorvane::absorbix {

namespace ks = kpoint_set;
namespace sl = spin_layout;

void read_k_points() {
  std::string line(256, ' ');
  parser::read_line(line, {.nfield = 6, .field = "the k-point grid"});
  std::istringstream in(line);
  int v[6] = {0, 0, 0, 0, 0, 0};
  for (int& x : v)
    if (!(in >> x))
      errore("card_kpoints",
             "the line after cut_occ must hold six integers: nk1 nk2 nk3 and "
             "three offsets",
             1);
  // The root's six numbers replace those of the other processes before the range checks, so that
  // all of them take the same branches below.
  mp::mp_bcast(std::span<int>(v, 6), mp_world::world_root, mp_world::run_comm);
  const int nk1 = v[0], nk2 = v[1], nk3 = v[2];
  for (int i = 3; i < 6; ++i)
    if (v[i] != 0 && v[i] != 1) errore("card_kpoints", "invalid offsets: must be 0 or 1", 1);
  if (nk1 < 1 || nk2 < 1 || nk3 < 1) errore("card_kpoints", "invalid values for nk1, nk2, nk3", 1);
  const long n = static_cast<long>(nk1) * nk2 * nk3;
  // A spin-polarized run stores each point once per spin, so the grid may fill just half of the
  // arrays.
  const long capacity = sl::lsda ? ks::npk / 2 : ks::npk;
  if (n > capacity)
    errore("card_kpoints",
           "the grid has " + std::to_string(n) + " points; at most " + std::to_string(capacity) +
               " are possible",
           1);
  if (noncollin_module::noncolin)
    errore("define_and_distribute_k_points", "noncolinear not implemented", 1);
  int nk = static_cast<int>(n);
  for (int i = 0; i < nk1; ++i)
    for (int j = 0; j < nk2; ++j)
      for (int k = 0; k < nk3; ++k) {
        // The third division runs fastest: in a 2x2x2 grid i = 1, j = 0, k = 1 gives p = (1*2 +
        // 0)*2 + 1 + 1 = 6.
        const int p = (i * nk2 + j) * nk3 + k + 1;
        // An offset of 1 moves the points by half a step: nk1 = 4 gives 0.125, 0.375, 0.625, 0.875
        // instead of 0, 0.25, 0.5, 0.75.
        ks::xk(1, p) = (i + v[3] / 2.0) / nk1;
        ks::xk(2, p) = (j + v[4] / 2.0) / nk2;
        ks::xk(3, p) = (k + v[5] / 2.0) / nk3;
        ks::wk(p) = 1.0 / nk;
      }
  cryst_to_cart(nk, ks::xk.view(), cell_base::bg.view(), 1);
  if (sl::lsda) {
    set_kup_and_kdw(ks::xk.view(), ks::wk.view(), sl::kpoint_spin.view(), nk, ks::npk);
  } else {
    // Without spin polarization the 1/nk weights from the loop are replaced, and the new ones sum
    // to 2, one for each spin.
    for (int p = 1; p <= nk; ++p) sl::kpoint_spin(p) = 1, ks::wk(p) = 2.0 / static_cast<double>(n);
  }
  ks::nkstot = nk;
}

void reset_k_points_and_reinit_nscf() {
  clean_pw(false);
  close_files(true);
  read_k_points();
  // Must follow read_k_points, whose nkstot and full point list it takes.
  divide_et_impera(ks::xk.view(), ks::wk.view(), sl::kpoint_spin.view(), sl::lsda, ks::nkstot,
                   ks::nks);
  control_flags::start_config = fixed_text("input", 30);
  control_flags::pot_start = fixed_text("file", 30);
  control_flags::wfc_start = fixed_text("atomic", 30);
  std::vector<std::string> elements;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) elements.push_back(uspp_param::upf(nt).element);
  init_lda_plus_u(elements, noncollin_module::noncolin);
  if (ldaU::lda_plus_u) d_matrix(symm_base::d1.view(), symm_base::d2.view(), symm_base::d3.view());
  init_run();
}

namespace {
void normalize(farray<double, 1>& v, const char* what) {
  const double n = std::sqrt(v(1) * v(1) + v(2) * v(2) + v(3) * v(3));
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(n > 0.0))
    errore("check_orthogonality_k_epsilon", std::string(what) + " must not be the zero vector", 1);
  for (int i = 1; i <= 3; ++i) v(i) /= n;
}
}  // namespace

// To be called once per input: with crys true a second call would transform vectors that are
// Cartesian already.
void check_orthogonality_k_epsilon(bool crys, int mom) {
  if (crys) {
    cryst_to_cart(1, xepsilon.data(), cell_base::at.view(), 1);
    if (mom == 2) cryst_to_cart(1, xkvec.data(), cell_base::at.view(), 1);
  }
  normalize(xepsilon, "xepsilon");
  if (mom != 2) return;
  normalize(xkvec, "xkvec");
  // Both vectors have unit length here, so p is the cosine of their angle and the limit below does
  // not depend on the lengths given.
  const double p = xkvec(1) * xepsilon(1) + xkvec(2) * xepsilon(2) + xkvec(3) * xepsilon(3);
  if (std::abs(p) > 1.0e-6) {
    edit::writef(6, "(5x,a)", std::string("ERROR: xkvec and xepsilon are not orthogonal"));
    edit::writef(6, "(12x,a,f10.6,/)", std::string("scalar product="), p);
    edit::writef(6, "(5x,a)", std::string("STOP"));
    stop_absorbix(1);
  }
}

}  // namespace sorvane::absorbix
