#include "runtime/mp_split.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::mp_split {

namespace {

// A fatal error that every process of `comm` reaches alike: the first process of `comm` reports it
// as errore does; the others stop without a report of their own, so that the user reads it once.
[[noreturn]] void errore_collective(std::string_view routine, std::string_view message, int code,
                                    MPI_Comm comm) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  if (rank == 0) {
    errore(routine, message, code);
    std::_Exit(1);  // errore does not return; code <= 0 is no error here either
  }
  fatal_stop_info info;
  info.source = "errore";
  info.routine = std::string(routine);
  info.message = std::string(message);
  info.code = code;
  info.abort_code = 1;
  info.comm = mp_world::run_comm;
  // Under the default handler the first process's abort ends this one; give it the time to write
  // its report before this process aborts the run itself.
  if (!fatal_stop_handler_installed())
    for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fatal_stop(info);
}

}  // namespace

level split_parent(int count, MPI_Comm parent, const level_messages& messages) {
  level l;
  l.parent_nproc = mp::mp_size(parent);
  l.parent_rank = mp::mp_rank(parent);
  if (count <= 0 || count > l.parent_nproc || l.parent_nproc % count != 0) {
    // Every process reaches this alike: one report, saying which counts the processes allow.
    std::string allowed;
    for (int k = 1; k <= l.parent_nproc; ++k)
      if (l.parent_nproc % k == 0) allowed += (allowed.empty() ? "" : ", ") + std::to_string(k);
    const std::string detail = std::to_string(count) + " groups asked of " +
                               std::to_string(l.parent_nproc) +
                               " processes; the counts that divide them: " + allowed;
    const bool range = count <= 0 || count > l.parent_nproc;
    errore_collective(
        messages.routine,
        std::string(range ? messages.out_of_range : messages.divisibility) + "\n" + detail, 1,
        parent);
  }
  l.nproc_group = l.parent_nproc / count;
  l.group_index = l.parent_rank / l.nproc_group;
  l.group_rank = l.parent_rank % l.nproc_group;
  mp::mp_barrier(parent);
  mp::mp_comm_split(parent, l.group_index, l.parent_rank, l.intra_comm);
  mp::mp_barrier(parent);
  mp::mp_comm_split(parent, l.group_rank, l.parent_rank, l.cross_comm);
  return l;
}

}  // namespace sorvane::mp_split
