/*
 * Loads a tabulated kernel and its second derivatives from a text file into the module's shared
 * variables, and frees them again. The values are parsed and checked in locals, which replace the
 * shared variables only after the last block has been read. Whether kernel is allocated decides if
 * a later call reads at all, so deallocate_kernel_table must run before another table can be
 * loaded.
 */
#include "xc/kernel_table.hpp"

#include <span>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/md5_from_file.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::kernel_table {

namespace {

constexpr const char* routine = "read_kernel_table";
constexpr const char* number_format = "(1p4e23.14)";

// Name of the table in memory (trimmed), empty before the first read.
std::string name_read;

bool file_exists(const std::string& name) {
  return !name.empty() && file_units::inquire_file(name).exists;
}

// Closes the table's unit, then stops.
void fail(int unit, const std::string& message) {
  file_units::close(unit);
  errore(routine, message, 1);
}

// A failed read statement names the file and the item, with the run-time's explanation.
void check(int status, int unit, const std::string& file, const std::string& item) {
  if (status == 0) return;
  const std::string why =
      status == file_units::ios_end ? "end of file" : file_units::iostat_message(status);
  fail(unit, "error reading " + item + " from " + file + " (" + why + ")");
}

}  // namespace

void initialize_kernel_table(int inlc, std::string_view pseudo_dir) {
  if (trim_trailing(vdw_table_name).empty())
    vdw_table_name = fixed_text(inlc == 3 ? "rVV10_kernel_table" : "vdW_kernel_table", 256);
  if (kernel.allocated()) {
    // One table per run: the name describes the table in memory, not a later request.
    vdw_table_name = fixed_text(name_read, 256);
    return;
  }

  const std::string name(trim_trailing(vdw_table_name));
  std::string file = name;
  // A file found under the name as given wins over one in pseudo_dir.
  if (!file_exists(file)) {
    file = std::string(trim_trailing(pseudo_dir)) + "/" + name;
    if (!file_exists(file)) errore(routine, name + " file not found", 1);
  }
  md5_from_file(file, vdw_kernel_md5);

  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = file;
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  spec.pad = "no";  // a cut line is an error, not zeros
  if (file_units::open(unit, spec) != 0) errore(routine, "cannot open " + file, 1);

  int nqs = 0, nr_points = 0;
  check(edit::readf(unit, "(2i5)", nqs, nr_points), unit, file, "Nqs and Nr_points");
  if (nqs < 1 || nr_points < 1) fail(unit, "wrong Nqs or Nr_points in " + file);
  double rmax = 0.0;
  check(edit::readf(unit, number_format, rmax), unit, file, "r_max");
  // The negated comparison refuses a NaN too; r_max is a divisor further down.
  if (!(rmax > 0.0)) fail(unit, "r_max not positive in " + file);

  farray<double, 1> q(nqs);
  check(edit::readf(unit, number_format, q), unit, file, "q_mesh");
  for (int i = 2; i <= nqs; ++i)
    if (!(q(i) > q(i - 1))) fail(unit, "q_mesh not increasing in " + file);

  farray<double, 3> phi({0, nr_points}, nqs, nqs), d2({0, nr_points}, nqs, nqs);
  // The k index starts at 0, so nr_points = 1024 means 1025 values per block.
  const std::size_t nk = static_cast<std::size_t>(nr_points) + 1;
  for (auto* table : {&phi, &d2}) {
    const std::string item = table == &phi ? "kernel" : "d2phi_dk2";
    // The file holds the pairs with q2 <= q1 only, six blocks instead of nine for nqs = 3, first
    // for the kernel and then for the derivatives.
    for (int q1 = 1; q1 <= nqs; ++q1)
      for (int q2 = 1; q2 <= q1; ++q2) {
        // The span covers one whole k column, which relies on the first index being contiguous in
        // memory.
        std::span<double> block(&(*table)(0, q1, q2), nk);
        check(edit::readf(unit, number_format, block), unit, file,
              item + " of pair (" + std::to_string(q1) + "," + std::to_string(q2) + ")");
        // Filling the mirrored pair lets the two q indices be used in either order.
        for (int k = 0; k <= nr_points; ++k) (*table)(k, q2, q1) = (*table)(k, q1, q2);
      }
  }
  file_units::close(unit);

  Nqs = nqs;
  Nr_points = nr_points;
  r_max = rmax;
  q_mesh = std::move(q);
  kernel = std::move(phi);
  d2phi_dk2 = std::move(d2);
  // Read from q_mesh, so the move above has to come first.
  q_cut = q_mesh(Nqs);
  q_min = q_mesh(1);
  dk = 6.283185307179586 / r_max;
  name_read = name;
}

void deallocate_kernel_table() {
  q_mesh.deallocate();
  kernel.deallocate();
  d2phi_dk2.deallocate();
  Nqs = Nr_points = 0;
  r_max = dk = q_cut = q_min = 0.0;
  vdw_kernel_md5 = "NOT SET";
  vdw_table_name = std::string(256, ' ');
  name_read.clear();
}

}  // namespace sorvane::kernel_table
