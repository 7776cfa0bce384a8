// Fuzz target: ballistra's region data files, read as a later run reads them, and the complex
// bands of a lead read from one.
//
// Input: a selector byte, then the file. The selector s picks:
//   s % 4 = 0, 1, 2: the file as the region s % 4 + 1 ("f.l", "f.s", "f.r") through save_cond;
//   s % 4 = 3: the file as the left lead "f.l", then one k point (0.1, 0.2) and one energy
//     (s / 4 % 4 - 1.5 eV from the lead's Fermi energy) of the complex bands, with the in-plane
//     cut-off 1, 4, 16 or 48 Ry (s / 16 % 4): the plane waves, the local basis, the slab
//     integrals and the Bloch states of the lead (init_gper, local, scatter_forw, compbs).
// Every input starts from no region read: the region arrays are freed after each.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "numeric/constants.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "transport/compbs.hpp"
#include "transport/cond_state.hpp"
#include "transport/do_cond.hpp"
#include "transport/init_gper.hpp"
#include "transport/local.hpp"
#include "transport/save_cond.hpp"
#include "transport/scatter_forw.hpp"

using namespace sorvane;
namespace cs = cond_state;

namespace {

constexpr double cutoffs[] = {1.0, 4.0, 16.0, 48.0};

template <class... A>
void release(A&... a) {
  (a.deallocate(), ...);
}

// What a read leaves behind, and a pass that stopped half-way.
void reset() {
  release(cs::zl, cs::zs, cs::zr, cs::vppotl, cs::vppots, cs::vppotr, cs::taunewl, cs::taunews,
          cs::taunewr, cs::tblml, cs::tblms, cs::tblmr, cs::crosl, cs::cross, cs::crosr, cs::zpseul,
          cs::zpseus, cs::zpseur, cs::zpseul_nc, cs::zpseus_nc, cs::zpseur_nc);
  release(cs::gper, cs::ninsh, cs::gnsh, cs::nl_2d, cs::nl_2ds);
  // The per-pass arrays: free_mem when a pass is live, else each one that exists.
  try {
    cs::free_mem();
  } catch (const fatal_stop_error&) {
  }
  release(cs::newbg, cs::psiperl, cs::psipers, cs::psiperr, cs::zkrl, cs::zkrs, cs::zkrr, cs::zkl,
          cs::zks, cs::zkr, cs::fun0, cs::fun1, cs::fund0, cs::fund1, cs::funl0, cs::funl1,
          cs::fundl0, cs::fundl1, cs::intw1, cs::intw2, cs::funz0, cs::kvall, cs::kvalr, cs::kfunl,
          cs::kfundl, cs::kintl, cs::kcoefl, cs::kfunr, cs::kfundr, cs::kintr, cs::kcoefr,
          cs::korbl, cs::korbr);
  release(cs::xyk, cs::wkpt, cs::earr);
  cs::norbl = cs::norbs = cs::norbr = cs::noinsl = cs::noinss = cs::noinsr = 0;
  cs::nocrosl = cs::nocrosr = cs::norbf = 0;
}

void read_region(int lsr) {
  if (lsr == 1)
    cond_save::save_cond(false, 1, cs::efl, cs::nrzl, cs::nocrosl, cs::noinsl, cs::norbl, cs::rl,
                         cs::rabl, cs::betarl);
  else if (lsr == 2) {
    int scratch = -1;
    cond_save::save_cond(false, 2, cs::efs, cs::nrzs, scratch, cs::noinss, cs::norbs, cs::rs,
                         cs::rabs, cs::betars);
  } else {
    cond_save::save_cond(false, 3, cs::efr, cs::nrzr, cs::nocrosr, cs::noinsr, cs::norbr, cs::rr,
                         cs::rabr, cs::betarr);
  }
}

// One k point and energy of the complex bands of the lead just read.
void lead_bands(int selector) {
  cs::ikind = 0;
  cond_save::check_regions_agree();
  cs::ecut2d = cutoffs[selector / 16 % 4];
  cs::nkpts = 1;
  cs::xyk.allocate(2, 1);
  cs::xyk(1, 1) = 0.1;
  cs::xyk(2, 1) = 0.2;
  cs::wkpt.allocate(1);
  cs::wkpt(1) = 1.0;
  cs::nenergy = 1;
  cs::earr.allocate(1);
  cs::earr(1) = selector / 4 % 4 - 1.5;
  cond_gper::init_gper(1);
  cond_local::local(1, 1);
  cs::eryd = cs::earr(1) / rytoev + cs::efl;
  cond_driver::form_zk(cs::n2d, cs::nrzpl, cs::zkrl, cs::zkl, cs::eryd, cell_base::tpiba);
  cond_scatter::scatter_forw(1);
  cond_compbs::compbs(1, cs::nocrosl, cs::norbl, cs::nchanl, cs::kvall, cs::kfunl, cs::kfundl,
                      cs::kintl, cs::kcoefl, 1, 1);
  cs::free_mem();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (mp_pools::pool_comm == MPI_COMM_NULL) mp_pools::mp_start_pools(1, mp_images::image_comm);
  if (size < 1) return 0;
  const int selector = data[0];
  const int which = selector % 4;
  const int lsr = which == 3 ? 1 : which + 1;
  static const char* const names[] = {"f.l", "f.s", "f.r"};
  static const std::string stem = "f";
  cs::save_file = stem;
  cs::lread_cond = true;
  cs::lorb = cs::lorb3d = cs::lcharge = cs::lread_loc = cs::lwrite_loc = false;
  cs::ewind = 1.0;
  fuzz_support::write_file(names[lsr - 1], data + 1, size - 1);
  fuzz_support::guarded([&] {
    read_region(lsr);
    if (which == 3) lead_bands(selector);
  });
  reset();
  std::remove(names[lsr - 1]);
  fuzz_support::tidy();
  return 0;
}
