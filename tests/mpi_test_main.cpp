// main() of the tests that run under mpiexec: MPI is started once, fatal stops become
// exceptions, and only rank 0 prints the progress lines (every rank prints its failures). A
// fatal stop that no test expected aborts every rank, so the run fails at once instead of
// waiting for the rank that left.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"

namespace {
class quiet_listener : public testing::EmptyTestEventListener {
 public:
  explicit quiet_listener(testing::TestEventListener* inner, int rank)
      : inner_(inner), rank_(rank) {}
  ~quiet_listener() override { delete inner_; }
  void OnTestPartResult(const testing::TestPartResult& r) override {
    if (r.failed()) {
      std::fprintf(stderr, "[rank %d] ", rank_);
      inner_->OnTestPartResult(r);
      // An exception that left the test (a fatal stop nobody expected) ends this rank's test
      // while the others may wait for it in a collective: end every rank now, with a failure.
      const std::string_view what = r.message() ? r.message() : "";
      if (what.find("exception") != std::string_view::npos &&
          what.find(" thrown in ") != std::string_view::npos) {
        std::fprintf(stderr, "[rank %d] uncaught exception: aborting every process\n", rank_);
        std::fflush(nullptr);
        MPI_Abort(MPI_COMM_WORLD, 1);
      }
    }
  }
  void OnTestStart(const testing::TestInfo& t) override {
    if (rank_ == 0) inner_->OnTestStart(t);
  }
  void OnTestEnd(const testing::TestInfo& t) override {
    if (rank_ == 0 || t.result()->Failed()) inner_->OnTestEnd(t);
  }
  void OnTestProgramEnd(const testing::UnitTest& u) override {
    if (rank_ == 0) inner_->OnTestProgramEnd(u);
  }

 private:
  testing::TestEventListener* inner_;
  int rank_;
};
}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  testing::InitGoogleTest(&argc, argv);
  sorvane::mp_world::mp_world_start(MPI_COMM_WORLD);
  sorvane::set_fatal_stop_handler(sorvane::throwing_fatal_stop_handler);
  // Files the tests write ("CRASH" among them) go to a directory of this run, removed at the end.
  namespace fs = std::filesystem;
  std::string dir;
  if (sorvane::mp_world::world_rank == 0) {
    std::string tmpl = (fs::temp_directory_path() / "sorvane_mpi_XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  int len = static_cast<int>(dir.size());
  MPI_Bcast(&len, 1, MPI_INT, 0, MPI_COMM_WORLD);
  dir.resize(len);
  MPI_Bcast(dir.data(), len, MPI_CHAR, 0, MPI_COMM_WORLD);
  fs::current_path(dir);
  auto& listeners = testing::UnitTest::GetInstance()->listeners();
  auto* def = listeners.Release(listeners.default_result_printer());
  listeners.Append(new quiet_listener(def, sorvane::mp_world::world_rank));
  int rc = RUN_ALL_TESTS();
  // Every rank must agree on the outcome.
  int worst = rc;
  MPI_Allreduce(&rc, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
  if (sorvane::mp_world::world_rank == 0) fs::remove_all(dir);
  sorvane::mp_world::mp_world_end();  // leaves MPI running: this main started it
  MPI_Finalize();
  return worst;
}
