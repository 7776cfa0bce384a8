/*
 * Connects the head keys to the phonon input: install_head_keys places three hooks in
 * inputph_extra that reset the global keys, register them in the namelist and broadcast them from
 * the root. It has to run before the input is read, and check_head_keys after the broadcast, so
 * that the processes judge the same values.
 */
#include "gw/head_input.hpp"

#include <string>

#include "phonon/phq_readin.hpp"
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

// A new key needs an entry in both add_keys and broadcast. With the first alone, the root would
// hold the value read and the other processes the default.
void install_head_keys() {
  inputph_extra.defaults = [] { keys = head_keys{}; };
  inputph_extra.add_keys = [](namelist::group& g) {
    g.add("l_head", keys.l_head);
    g.add("omega_gauss", keys.omega_gauss);
    g.add("n_gauss", keys.n_gauss);
    g.add("grid_type", keys.grid_type);
    g.add("nsteps_lanczos", keys.nsteps_lanczos);
    g.add("l_scissor", keys.l_scissor);
    // The bounds {1, 2} map scissor(1) and scissor(2) of the input to elements 0 and 1.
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

// Without l_head it returns at once, so values the run does not use cannot stop it.
void check_head_keys() {
  if (!keys.l_head) return;
  const head_keys& k = keys;
  refuse(k.grid_type != 0 && k.grid_type != 2 && k.grid_type != 3 && k.grid_type != 4 &&
             k.grid_type != 5,
         "grid_type " + std::to_string(k.grid_type) + " is not one of 0, 2, 3, 4, 5");
  refuse(k.n_gauss < 1, "n_gauss must be at least 1");
  refuse(k.omega_gauss < 0.0, "omega_gauss must not be negative");
  if (k.grid_type == 5) {
    refuse(k.second_grid_n < 0 || k.second_grid_i < 0,
           "second_grid_n and second_grid_i must not be negative");
    // A larger value would produce more coarse points than the n_gauss that head_frequency_grid
    // counts when it sizes its list.
    refuse(k.second_grid_i > k.n_gauss, "second_grid_i must not exceed n_gauss");
  }
  refuse(k.nsteps_lanczos < 2, "nsteps_lanczos must be at least 2");
  // Zero is allowed and means one block.
  refuse(k.len_head_block_wfc < 0 || k.len_head_block_freq < 0,
         "len_head_block_wfc and len_head_block_freq must not be negative");
  refuse(mp_pools::npool > 1,
         "the head is not summed over pools: run head with one pool (no -nk option)");
  // The chains are those of H alone: with an overlap S other than 1 they are not those of the
  // generalized problem (H - e S) x = b that the field response solves.
  refuse(uspp::okvan,
         "the head of a run with ultrasoft or PAW species is not computed: its Lanczos chains "
         "use H without the overlap S");
}

}  // namespace sorvane::head
