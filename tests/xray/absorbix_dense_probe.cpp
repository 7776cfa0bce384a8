// The dense Hamiltonian behind absorbix's K-edge chains: the probe reads an absorbix input
// (-i), sets up the full run as absorbix does and, for every k point of the pool (one process
// per pool), writes "hook.r1.k<k>": npw, the dipole starting vector before its normalization
// and H built column by column with h_psi, one complex number "re im" to a line. Under DFT+U
// it writes "hook.hub.k<k>" too: nwfc_hub and npw, then the Hubbard projectors column by
// column. absorption_chains.py judges the chains of absorbix's save file against them.
#include <complex>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/kpoint_grid.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/absorbix_setup.hpp"
#include "xray/edge_setup.hpp"
#include "xray/xanes_step1.hpp"

using namespace sorvane;
using namespace sorvane::absorbix;
using cplx = std::complex<double>;

int main() {
  mp_global::mp_startup();
  environment::environment_start("Absorbix");
  std::vector<std::string> files;
  farray<double, 1> radii({0, 3});
  read_input_and_bcast(files, radii);
  select_nl_init(edge, nl_init, n_lanczos);
  if (xang_mom != 1 || nl_init[1] != 0 || xonly_plot)
    errore("absorbix_dense_probe", "the probe writes the dipole of an s core state only", 1);
  if (mp_pools::nproc_pool != 1)
    errore("absorbix_dense_probe", "the dense Hamiltonian is written with one process per pool", 1);
  farray<double, 1> core_wfn;
  farray<int, 3> paw_iltonhb;
  full_run_setup(files, radii, core_wfn, paw_iltonhb);
  const std::vector<double> radial = dipole_radial_elements(core_wfn);
  set_local_potential();
  namespace kb = kpoint_basis;
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    select_kpoint(ik);
    const int npwx = kb::npwx, npw = kb::npw;
    farray<cplx, 1> psi(npwx);
    psi = 0.0;
    add_dipole_start(radial, paw_iltonhb, psi.view());
    const std::string k = std::to_string(ik + mp_pools::pool_index * 100000);
    std::ofstream f("hook.r1.k" + k);
    f << std::setprecision(17) << npw << "\n";
    for (int i = 1; i <= npw; ++i) f << psi(i).real() << " " << psi(i).imag() << "\n";
    farray<cplx, 2> e(npwx, 1), he(npwx, 1);
    becmod::allocate_bec_type(uspp::nkb, 1, becmod::becp);
    for (int j = 1; j <= npw; ++j) {
      e = 0.0;
      e(j, 1) = 1.0;
      h_psi(npwx, npw, 1, e.view(), he.view());
      for (int i = 1; i <= npw; ++i) f << he(i, 1).real() << " " << he(i, 1).imag() << "\n";
    }
    becmod::deallocate_bec_type(becmod::becp);
    if (!f) errore("absorbix_dense_probe", "the dense Hamiltonian could not be written", 1);
    if (!ldaU::lda_plus_u) continue;
    std::ofstream u("hook.hub.k" + k);
    u << std::setprecision(17) << ldaU::nwfc_hub << " " << npw << "\n";
    for (int j = 1; j <= ldaU::nwfc_hub; ++j)
      for (int i = 1; i <= npw; ++i)
        u << basis::wfcU(i, j).real() << " " << basis::wfcU(i, j).imag() << "\n";
    if (!u) errore("absorbix_dense_probe", "the Hubbard projectors could not be written", 1);
  }
  stop_absorbix(0);
}
