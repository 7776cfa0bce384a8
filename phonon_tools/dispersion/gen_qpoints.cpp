// The q grid of the phonon density of states and its tetrahedra.
#include "phonon_tools/dispersion/phonon_dos.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

// The grid is built with the lattice group (nrot), then irreducible_bz gets the crystal group
// count (nsym), and the tetrahedra are set up last because they refer to the final list of nq
// points. The order of the calls therefore matters.
void gen_qpoints(int /*ibrav*/, fview<const double, 2> at, fview<const double, 2> bg, int nat,
                 fview<const double, 2> tau, fview<const int, 1> ityp, int nk1, int nk2, int nk3,
                 int ntetra, int& nq, fview<double, 2> q, fview<int, 2> tetra, bool nosym) {
  namespace sb = symm_base;
  const bool time_reversal = !nosym;
  sb::t_rev.fill(0);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cell_base::at(i, j) = at(i, j), cell_base::bg(i, j) = bg(i, j);
  sb::set_sym_bl();
  if (nosym) sb::nrot = 1, sb::nsym = 1;

  // The column count of q is the capacity handed on as npk. phondisp passes nk1*nk2*nk3 columns,
  // one for each point of the unreduced grid.
  const int npk = q.extent(2);
  farray<double, 1> wq(npk);
  kpoint_grid(sb::nrot, time_reversal, false, sb::s.view(), sb::t_rev.view(), bg, npk, 0, 0, 0, nk1,
              nk2, nk3, nq, q, wq.view());
  // The crystal group: no moments, so "magnetic" only switches off the k ~ -k pairing.
  farray<double, 2> m_loc(3, nat);
  m_loc.fill(0.0);
  sb::find_sym(nat, tau, ityp, 6, 6, 6, !time_reversal, m_loc.view());
  irreducible_bz(sb::nrot, sb::s.view(), sb::nsym, time_reversal, false, at, bg, npk, nq, q,
                 wq.view(), sb::t_rev.view());

  // Each of the nk1*nk2*nk3 grid cells is cut into six tetrahedra, so a 4x4x4 grid needs ntetra =
  // 384.
  if (ntetra != 6 * nk1 * nk2 * nk3) errore("gen_qpoints", "inconsistent ntetra", 1);
  tetrahedra(sb::nsym, sb::s.view(), time_reversal, sb::t_rev.view(), at, bg, npk, 0, 0, 0, nk1,
             nk2, nk3, nq, q, wq.view(), ntetra, tetra);
}

}  // namespace sorvane
