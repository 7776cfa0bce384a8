/*
 * Creates and frees the work arrays of one k point, and gives access to a few ground-state
 * quantities: the dense FFT grid, the cell volume and the wavefunction buffer. allocate_cond and
 * free_mem form a pair, and pass_live records whether a pass is open between them. Within a pass
 * the values that pick the arrays (lorb, norbf, ikind and the nocros counts) must not change, or
 * free_mem would release a different set from the one allocated.
 */
#include "transport/cond_state.hpp"

#include <algorithm>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::cond_state {

namespace {

// The arrays of allocate_cond exist (a process without slabs of a region holds zero-sized ones,
// which cannot tell by themselves whether they were made).
bool pass_live = false;

// A per-k-point array is allocated only when the previous pass has freed it.
template <class A, class... E>
void make(A& a, const char* name, E... extents) {
  if (a.allocated()) errore("allocate_cond", std::string(name) + " is already allocated", 1);
  a.allocate(extents...);
}

template <class A>
void release(A& a, const char* name) {
  if (!pass_live) errore("free_mem", std::string(name) + " is not allocated", 1);
  a.deallocate();
}

// The arrays of init_gper, never empty.
template <class A>
void release_basis(A& a, const char* name) {
  if (!a.allocated()) errore("free_mem", std::string(name) + " is not allocated", 1);
  a.deallocate();
}

}  // namespace

grid3 plot_grid() {
  return {fft_base::dfft_dense.nr1, fft_base::dfft_dense.nr2, fft_base::dfft_dense.nr3};
}

double plot_volume() { return cell_base::omega; }

void allocate_cond() {
  const int npol = noncollin_module::npol;
  const int nof = npol * norbf;
  // The flag is tested as well as each single array, since zero-sized arrays left by an earlier
  // pass could get through make unnoticed.
  if (pass_live) errore("allocate_cond", "newbg is already allocated", 1);
  make(newbg, "newbg", ngper * npol, n2d);
  make(psiperl, "psiperl", n2d, n2d, nrzpl);
  make(zkl, "zkl", n2d, nrzpl);
  make(zkrl, "zkrl", n2d, nrzpl);
  make(psipers, "psipers", n2d, n2d, nrzps);
  make(zks, "zks", n2d, nrzps);
  make(zkrs, "zkrs", n2d, nrzps);
  make(psiperr, "psiperr", n2d, n2d, nrzpr);
  make(zkr, "zkr", n2d, nrzpr);
  make(zkrr, "zkrr", n2d, nrzpr);
  make(fun0, "fun0", n2d, 2 * n2d);
  make(fun1, "fun1", n2d, 2 * n2d);
  make(fund0, "fund0", n2d, 2 * n2d);
  make(fund1, "fund1", n2d, 2 * n2d);
  if (lorb) {
    // The last extent is the larger of two slab counts, so the one array can hold the slabs of
    // either the left lead or the scattering region: nrzpl = 6 and nrzps = 9 give 9.
    make(funz0, "funz0", n2d, 2 * n2d + nof, std::max(nrzpl, nrzps));
    make(korbl, "korbl", (noinsl + nocrosl) * npol, 2 * (n2d + npol * nocrosl));
    // With ikind 0 there is no right lead to take a count from, so korbr is sized by the left
    // lead's crossing orbitals.
    const int nocros = ikind == 0 ? nocrosl : nocrosr;
    make(korbr, "korbr", npol * nocros, 2 * (n2d + npol * nocros));
  }
  // rho_scatt is made and zeroed once, and free_mem leaves it alone, so its contents survive from
  // one k point to the next.
  if (lcharge && !rho_scatt.allocated()) {
    rho_scatt.allocate(plot_grid().nr3, spin_layout::nspin);
    rho_scatt.fill(0.0);
  }
  if (norbf > 0) {
    make(funl0, "funl0", n2d, nof);
    make(funl1, "funl1", n2d, nof);
    make(fundl0, "fundl0", n2d, nof);
    make(fundl1, "fundl1", n2d, nof);
    make(intw1, "intw1", nof, 2 * n2d);
    make(intw2, "intw2", nof, nof);
  }
  // One entry or column per Bloch state, right-going and left-going: n2d = 10, npol = 2 and
  // nocrosl = 3 give 2 * (10 + 6) = 32.
  const int ml = 2 * (n2d + npol * nocrosl);
  make(kvall, "kvall", ml);
  make(kfunl, "kfunl", n2d, ml);
  make(kfundl, "kfundl", n2d, ml);
  if (nocrosl > 0) {
    make(kintl, "kintl", npol * nocrosl, ml);
    make(kcoefl, "kcoefl", npol * nocrosl, ml);
  }
  if (ikind != 0) {
    const int mr = 2 * (n2d + npol * nocrosr);
    make(kvalr, "kvalr", mr);
    make(kfunr, "kfunr", n2d, mr);
    make(kfundr, "kfundr", n2d, mr);
    if (nocrosr > 0) {
      make(kintr, "kintr", npol * nocrosr, mr);
      make(kcoefr, "kcoefr", npol * nocrosr, mr);
    }
  }
  pass_live = true;
}

void free_mem() {
  release(psiperl, "psiperl");
  release(zkl, "zkl");
  release(zkrl, "zkrl");
  release(psipers, "psipers");
  release(zks, "zks");
  release(zkrs, "zkrs");
  release(psiperr, "psiperr");
  release(zkr, "zkr");
  release(zkrr, "zkrr");
  release(newbg, "newbg");
  release(fun0, "fun0");
  release(fun1, "fun1");
  release(fund0, "fund0");
  release(fund1, "fund1");
  if (lorb) {
    release(funz0, "funz0");
    release(korbl, "korbl");
    release(korbr, "korbr");
  }
  if (norbf > 0) {
    release(funl0, "funl0");
    release(funl1, "funl1");
    release(fundl0, "fundl0");
    release(fundl1, "fundl1");
    release(intw1, "intw1");
    release(intw2, "intw2");
  }
  release(kvall, "kvall");
  release(kfunl, "kfunl");
  release(kfundl, "kfundl");
  if (nocrosl > 0) {
    release(kintl, "kintl");
    release(kcoefl, "kcoefl");
  }
  if (ikind != 0) {
    release(kvalr, "kvalr");
    release(kfunr, "kfunr");
    release(kfundr, "kfundr");
    if (nocrosr > 0) {
      release(kintr, "kintr");
      release(kcoefr, "kcoefr");
    }
  }
  // The flag may fall only after the last call of release, which refuses an array once it is
  // false. The basis arrays below are tested one by one instead.
  pass_live = false;
  if (lorb) {
    release_basis(nl_2ds, "nl_2ds");
    release_basis(nl_2d, "nl_2d");
  }
  release_basis(gper, "gper");
  release_basis(ninsh, "ninsh");
  release_basis(gnsh, "gnsh");
}

// Sets every orbital count of the leads and the scattering region to zero, which describes regions
// without orbitals. The results go out through the references.
void local_set(int& nocrosl_, int& noinsl_, int& norbl_, int& noinss_, int& norbs_, int& nocrosr_,
               int& noinsr_, int& norbr_) {
  nocrosl_ = noinsl_ = norbl_ = noinss_ = norbs_ = nocrosr_ = noinsr_ = norbr_ = 0;
}

void openfil_cond() {
  auto& wfc = work_buffers::wfc;
  // The cast comes first so that the whole product is formed in long: npwx = 200000, nbnd = 10000
  // and npol = 2 give 4000000000, beyond a 32-bit int.
  wfc.nword = static_cast<long>(kpoint_basis::npwx) * band_set::nbnd * noncollin_module::npol;
  buffers::open_buffer(wfc.unit, "wfc", wfc.nword, control_flags::disk_level);
  wfc.opened = true;
}

void closefil_cond() {
  auto& wfc = work_buffers::wfc;
  buffers::close_buffer(wfc.unit, "keep");
  wfc.opened = false;
}

}  // namespace sorvane::cond_state
