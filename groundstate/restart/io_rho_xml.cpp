// Density files of the data directory and the occupation and PAW text files (io_rho_xml.hpp).
#include "groundstate/restart/io_rho_xml.hpp"

#include <string>

#include "datafile/xml_io_base.hpp"
#include "datafile/xml_io_records.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/noncollin_module.hpp"
#include "xc/funct.hpp"

namespace sorvane::io_rho_xml {

namespace {

// Moves a density between memory and one file per component, turning up and down columns into
// total and difference on the way out and back again on the way in. The general pair calls the
// density-only pair first and then passes the Hubbard occupations and PAW sums through the text
// helpers, under the same switches in both directions. Grid data are handled plane-distributed by
// the xml_io_base routines, while the text arrays pass through the I/O process alone. Since the
// helpers broadcast and sum over the image, all its processes must make the same calls in the same
// order.
std::string file_base(std::string_view name, std::string_view extension) {
  std::string base = save_directory() + "/" + std::string(name);
  if (!trim_trailing(extension).empty()) base += "." + std::string(trim_trailing(extension));
  return base;
}

// The column holds only this process's planes of the dense grid; plane_offset and npp tell the
// writer where they belong in the full nr1 x nr2 x nr3 grid.
void write_column(std::string_view name, std::string_view extension, fview<const double, 1> col) {
  const auto& d = fft_base::dfft_dense;
  xml_io_base::write_rho_xml(file_base(name, extension), col, d.nr1, d.nr2, d.nr3, d.nr1x, d.nr2x,
                             d.plane_offset.span(), d.npp.span(), io_roles.image_io,
                             mp_bands::bgrp_comm, mp_bands::bgrp_cross_comm);
}

void read_column(std::string_view name, std::string_view extension, fview<double, 1> col) {
  const auto& d = fft_base::dfft_dense;
  xml_io_base::read_rho_xml(file_base(name, extension), d.nr1, d.nr2, d.nr3, d.nr1x, d.nr2x,
                            d.plane_offset.span(), d.npp.span(), col);
}

constexpr const char* magnetization_names[3] = {"magnetization.x", "magnetization.y",
                                                "magnetization.z"};

// One free-format write of the whole array into the scratch file prefix.<extension>, on the
// I/O process; the status reaches every process before the check.
template <class A>
void write_text_file(std::string_view extension, const A& values, std::string_view message) {
  const int unit = find_free_unit();
  int status = 0;
  if (io_roles.image_io) {
    bool exists = false;
    io_files::seqopn(unit, extension, "FORMATTED", exists);
    status = listio::writel(unit, values);
  }
  // Only the I/O process knows the outcome of the write. Sharing it first lets all processes take
  // the same branch in errore; otherwise one would stop while the others waited in a later
  // collective call.
  mp::mp_bcast(status, io_roles.image_io_rank, mp_images::image_comm);
  errore("write_rho_general", message, status != 0 ? 1 : 0);
  if (io_roles.image_io) file_units::close(unit, "KEEP");
}

// The array read on the I/O process, then summed over the image (the others add zeros).
template <class A>
void read_text_file(std::string_view extension, A& values, std::string_view message) {
  const int unit = find_free_unit();
  int status = 0;
  if (io_roles.image_io) {
    bool exists = false;
    io_files::seqopn(unit, extension, "FORMATTED", exists);
    status = listio::readl(unit, values);
  }
  mp::mp_bcast(status, io_roles.image_io_rank, mp_images::image_comm);
  if (io_roles.image_io) file_units::close(unit, "KEEP");
  errore("read_rho_general", message, status != 0 ? 1 : 0);
  // The sum below serves as a broadcast, which works only if the other processes contribute zeros.
  // Old contents left in place would be added to the values just read.
  if (!io_roles.image_io)
    for (std::size_t i = 0; i < values.size(); ++i) values.data()[i] = {};
  mp::mp_sum(values, mp_images::image_comm);
}

}  // namespace

std::string save_directory() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + ".save";
}

void write_rho_only(fview<const double, 2> rho, int nspin, std::string_view extension) {
  xml_io_base::create_directory(save_directory());
  const long nnr = rho.extent(1);
  if (nspin == 1) {
    write_column("charge-density", extension, rho.column(1));
  } else if (nspin == 2) {
    // The files hold total and difference, not up and down: with up 0.7 and down 0.3 at a point,
    // the charge file gets 1.0 and the polarization file 0.4. One work array serves both, so the
    // first must be written before it is refilled.
    farray<double, 1> work(nnr);
    for (long r = 1; r <= nnr; ++r) work(r) = rho(r, 1) + rho(r, 2);
    write_column("charge-density", extension, work.view());
    for (long r = 1; r <= nnr; ++r) work(r) = rho(r, 1) - rho(r, 2);
    write_column("spin-polarization", extension, work.view());
  } else if (nspin == 4) {
    write_column("charge-density", extension, rho.column(1));
    // Component c = 0..2 sits in column c + 2, because column 1 is the charge. Without domag no
    // magnetization file is written, and read_rho_only tests the same switch before it looks for
    // one.
    if (noncollin_module::domag)
      for (int c = 0; c < 3; ++c)
        write_column(magnetization_names[c], extension, rho.column(c + 2));
  } else {
    errore("write_rho_only", "wrong number of spin components", nspin);
  }
}

void read_rho_only(fview<double, 2> rho, int nspin, std::string_view extension) {
  if (nspin != 1 && nspin != 2 && nspin != 4)
    errore("read_rho_only", "wrong number of spin components", nspin);
  // Column 1 receives the total in every case; for two components it is only an intermediate
  // value, split into up and down below.
  read_column("charge-density", extension, rho.column(1));
  const long nnr = rho.extent(1);
  if (nspin == 2) {
    farray<double, 1> m(nnr);
    read_column("spin-polarization", extension, m.view());
    for (long r = 1; r <= nnr; ++r) {
      // The total is kept aside because the next line overwrites rho(r, 1), which the down
      // component still needs. Total 1.0 and difference 0.4 give back 0.7 and 0.3.
      const double total = rho(r, 1);
      rho(r, 1) = 0.5 * (total + m(r));
      rho(r, 2) = 0.5 * (total - m(r));
    }
  } else if (nspin == 4) {
    if (noncollin_module::domag) {
      for (int c = 0; c < 3; ++c) read_column(magnetization_names[c], extension, rho.column(c + 2));
    } else {
      for (int c = 2; c <= 4; ++c)
        for (long r = 1; r <= nnr; ++r) rho(r, c) = 0.0;
    }
  }
}

void write_rho_general(const scf::scf_type& rho, int nspin, std::string_view extension) {
  write_rho_only(rho.r_space.view(), nspin, extension);
  if (ldaU::lda_plus_u) {
    if (noncollin_module::noncolin)
      write_text_file("occup", rho.ns_nc, "Writing ldaU ns");
    else
      write_text_file("occup", rho.ns, "Writing ldaU ns");
  }
  if (paw_variables::paw_enabled) write_text_file("paw", rho.becsum, "Writing PAW becsum");
  if (funct::dft_is_meta())
    edit::writef(io_roles.out_unit,
                 "(5X,'Warning: cannot save meta-gga kinetic terms: not implemented.')");
}

void read_rho_general(scf::scf_type& rho, int nspin, std::string_view extension) {
  read_rho_only(rho.r_space.view(), nspin, extension);
  // The occupation array must already have the shape it had when written, since the file stores
  // values without sizes; noncolin selects ns_nc or ns just as in write_rho_general.
  if (ldaU::lda_plus_u) {
    if (noncollin_module::noncolin)
      read_text_file("occup", rho.ns_nc, "Reading ldaU ns");
    else
      read_text_file("occup", rho.ns, "Reading ldaU ns");
    auto& s = ldaU::starting_ns;
    for (std::size_t i = 0; i < s.size(); ++i) s.data()[i] = -1.0;
  }
  if (paw_variables::paw_enabled) read_text_file("paw", rho.becsum, "Reading PAW becsum");
  if (funct::dft_is_meta())
    edit::writef(io_roles.out_unit,
                 "(5X,'Warning: cannot read meta-gga kinetic terms: not implemented.')");
}

}  // namespace sorvane::io_rho_xml
