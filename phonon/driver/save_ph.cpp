// The input values a q point changes, kept and given back after each q point.
#include "phonon/driver/phcom.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::save_ph {

// Takes the copies that restore_ph_input_variables gives back; an atomo_save still allocated is
// fatal, so clean_input_variables must run between two saves.
void save_ph_input_variables() {
  if (atomo_save.allocated())
    errore("save_ph_input_variables", "atomo_save is already allocated", 1);
  atomo_save.allocate({1, ions_base::nat});
  if (partial::atomo.allocated()) atomo_save = partial::atomo;
  nat_todo_saved = partial::nat_todo;
  search_sym_saved = control_ph::search_sym;
}

void restore_ph_input_variables() {
  // The copy stays allocated, so it can be restored again until clean_input_variables frees it.
  partial::atomo = atomo_save;
  partial::nat_todo = nat_todo_saved;
  // This value comes from control_ph::saved_tmp_dir, which save_ph_input_variables does not set.
  io_files::tmp_dir = control_ph::saved_tmp_dir;
  control_ph::search_sym = search_sym_saved;
}

void clean_input_variables() {
  if (!atomo_save.allocated()) errore("clean_input_variables", "atomo_save is not allocated", 1);
  atomo_save.deallocate();
}

}  // namespace sorvane::save_ph
