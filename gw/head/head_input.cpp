#include "gw/head/head_input.hpp"

#include <string>

#include "phonon/driver/phq_readin.hpp"
#include "platform/farray.hpp"
#include "platform/namelist.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::head {

namespace {

template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, mp_world::world_root, mp_world::run_comm);
}

void refuse(bool bad, const std::string& message) {
  if (bad) errore("head_input", message, 1);
}

}  // namespace

void install_head_keys() {
  inputph_extra.head_reader = true;
  inputph_extra.defaults = [] { keys = head_keys{}; };
  inputph_extra.add_keys = [](namelist::group& g) {
    g.add("l_head", keys.l_head);
    g.add("omega_gauss", keys.omega_gauss);
    g.add("n_gauss", keys.n_gauss);
    g.add("grid_type", keys.grid_type);
    g.add("nsteps_lanczos", keys.nsteps_lanczos);
    g.add("l_scissor", keys.l_scissor);
    g.add("scissor", fview<double, 1>(keys.scissor.data(), {1, 2}));
    g.add("second_grid_n", keys.second_grid_n);
    g.add("second_grid_i", keys.second_grid_i);
    g.add("len_head_block_wfc", keys.len_head_block_wfc);
    g.add("len_head_block_freq", keys.len_head_block_freq);
  };
  inputph_extra.broadcast = [] {
    bcast(keys.l_head), bcast(keys.omega_gauss), bcast(keys.n_gauss), bcast(keys.grid_type);
    bcast(keys.nsteps_lanczos), bcast(keys.l_scissor), bcast(keys.scissor[0]);
    bcast(keys.scissor[1]), bcast(keys.second_grid_n), bcast(keys.second_grid_i);
    bcast(keys.len_head_block_wfc), bcast(keys.len_head_block_freq);
  };
}

void check_head_keys() {
  if (!keys.l_head) return;
  const head_keys& k = keys;
  refuse(k.grid_type != 0 && k.grid_type != 2 && k.grid_type != 3 && k.grid_type != 4 &&
             k.grid_type != 5,
         "grid_type " + std::to_string(k.grid_type) + " is not one of 0, 2, 3, 4, 5");
  // A negative count leaves no room for head_freq(1); grid 5 divides its spacings by n_gauss.
  refuse(k.n_gauss < 0, "n_gauss must not be negative");
  if (k.grid_type == 5) {
    refuse(k.n_gauss < 1, "n_gauss must be at least 1 with grid_type 5");
    refuse(k.second_grid_n < 0 || k.second_grid_i < 0,
           "second_grid_n and second_grid_i must not be negative");
    refuse(k.second_grid_i > k.n_gauss, "second_grid_i must not exceed n_gauss");
  }
  refuse(k.nsteps_lanczos < 2, "nsteps_lanczos must be at least 2");
  // The grid of grid_type 5 is enlarged by its refined points.
  const long long nfreq =
      1LL + k.n_gauss +
      (k.grid_type == 5 ? static_cast<long long>(k.second_grid_n) * (2LL * k.second_grid_i + 1)
                        : 0);
  refuse(nfreq > 1073741823,
         "n_gauss " + std::to_string(k.n_gauss) + " gives more frequencies than a count holds");
  refuse(k.len_head_block_wfc < 0 || k.len_head_block_freq < 0,
         "len_head_block_wfc and len_head_block_freq must not be negative");
  refuse(mp_pools::npool > 1,
         "the head is not summed over pools: run head with one pool (no -nk option)");
  // The chains are those of H with plain overlaps and the response density has no augmentation
  // part, while with an overlap S the field response solves (H - e S) x = b and its density
  // carries the augmentation charges: on silicon the static head of such species came out 20%
  // above vibrax's eps_inf - 1.
  refuse(uspp::okvan,
         "ultrasoft and PAW species are refused: the Lanczos chains use H without the overlap S "
         "and the response density lacks the augmentation charges, so the head and wings come "
         "out wrong (silicon: the static head 20% above eps_inf - 1 of vibrax); use "
         "norm-conserving species");
}

}  // namespace sorvane::head
