/*
 * Saves the progress of a phonon run as XML files in the restart directory and reads it back for a
 * resume. ph_writefile and ph_readfile let ph_restart_set_filename open the file on the shared
 * restart_unit, then pick the routine for the requested kind of data. Only the I/O process of an
 * image touches the files; readers broadcast what they found, so all processes of image_comm have
 * to call these entry points together. Each write routine and its reader share tag names and
 * conditions and must be changed as a pair. The routines at the end size and free the disp tables
 * and rebuild their done flags from what is on disk.
 */
#include "phonon/planning/ph_restart.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "datafile/svxml_module.hpp"
#include "datafile/xml_io_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elphon.hpp"
#include "phonon/planning/strata_dat_complex.hpp"
#include "platform/file_units.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/start_k.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::ph_restart {

namespace {

namespace cp = control_ph;
namespace dp = disp;
namespace ep = el_phon;
namespace ef = efield_mod;
namespace fq = freq_ph;
namespace rm = ramanm;
using cplx = std::complex<double>;

// Module strings such as tmp_dir are padded with blanks to a fixed width, which must go before
// they are joined into paths.
std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }
std::string digits(int i) { return tr(int_to_char(i)); }
// Builds the numbered tags; writer and reader both call it, so the names agree.
std::string indexed(std::string_view name, int i) {
  return std::string(name) + tr(strata_index(i));
}

// True on the one process of the image that opens, reads and writes the files. It has to be the
// process of rank image_io_rank, from which the broadcasts below start.
bool io() { return io_roles.image_io; }
template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}
// Takes temporaries such as epsilon_view(), which cannot bind to the reference of the overload
// above. The constraint is needed because V&& would otherwise accept named variables as well.
template <class V>
void bcast(V&& v) requires(!std::is_lvalue_reference_v<V>) {
  mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}
// The strings are sent one by one, so the array must have the same number of elements on every
// process.
void bcast_texts(farray<std::string, 1>& a) {
  for (std::string& s : a) mp::mp_bcast(s, io_roles.image_io_rank, mp_images::image_comm);
}

// Edit formats of 17 significant digits, so that reals read back bit for bit; `columns` values
// per line.
std::string real_format(int columns) { return "(" + std::to_string(columns) + "es25.16e3)"; }
// A complex value takes two fields: complex_format(3) gives "(3(2es25.16e3))", six numbers per
// line, while real_format(3) gives "(3es25.16e3)".
std::string complex_format(int columns) { return "(" + std::to_string(columns) + "(2es25.16e3))"; }
strata_write_dat_options exact(int columns, bool complex_values) {
  // The options record keeps a view of the format text: one static text per layout used.
  static const std::string r1 = real_format(1), r3 = real_format(3);
  static const std::string c1 = complex_format(1), c3 = complex_format(3);
  // Only layouts of three columns and of one column have a text here; another layout needs its own
  // static string.
  const std::string& f = complex_values ? (columns == 3 ? c3 : c1) : (columns == 3 ? r3 : r1);
  return {.columns = columns, .fmt = f};
}
strata_write_dat_options real_items(int columns = 1) { return exact(columns, false); }
strata_write_dat_options complex_items(int columns = 1) { return exact(columns, true); }

// The file being written and the name it gets once complete.
std::string writing_temp, writing_final;

// These four helpers show the tensors of the modules as 3 x 3 or 3 x 3 x 3 views on the same
// storage, so scanning into a view fills the module variable directly. The const forms serve the
// writer.
fview<double, 2> epsilon_view() { return fview<double, 2>(ef::epsilon.data(), 3, 3); }
fview<double, 3> eloptns_view() { return fview<double, 3>(rm::eloptns.data(), 3, 3, 3); }
fview<const double, 2> epsilon_cview() { return fview<const double, 2>(ef::epsilon.data(), 3, 3); }
fview<const double, 3> eloptns_cview() {
  return fview<const double, 3>(rm::eloptns.data(), 3, 3, 3);
}

// The HEADER carries the format version that read_header looks up. The CONTROL switches are
// compared one by one in read_control_ph, so a switch added here also needs its place in the three
// lists there.
void write_init(int u) {
  std::string attr;
  strata_write_begin(u, "HEADER");
  strata_write_attr(attr, "NAME", "SVXML", {.first = true});
  strata_write_attr(attr, "VERSION", "1.4.0");
  strata_write_empty(u, "FORMAT", attr);
  strata_write_attr(attr, "NAME", "VIBRAX", {.first = true});
  strata_write_attr(attr, "VERSION", trim_trailing(environment::suite_version));
  strata_write_empty(u, "CREATOR", attr);
  strata_write_end(u, "HEADER");

  strata_write_begin(u, "CONTROL");
  strata_write_dat(u, "DISPERSION_RUN", cp::ldisp);
  strata_write_dat(u, "ELECTRIC_FIELD", cp::epsil);
  strata_write_dat(u, "PHONON_RUN", cp::trans);
  strata_write_dat(u, "ELECTRON_PHONON", ep::elph);
  strata_write_dat(u, "EFFECTIVE_CHARGE_EU", cp::zeu);
  strata_write_dat(u, "EFFECTIVE_CHARGE_PH", cp::zue);
  strata_write_dat(u, "RAMAN_TENSOR", rm::lraman);
  strata_write_dat(u, "ELECTRO_OPTIC", rm::elop);
  strata_write_dat(u, "FREQUENCY_DEP_POL", fq::fpol);
  strata_write_end(u, "CONTROL");

  strata_write_begin(u, "Q_POINTS");
  strata_write_dat(u, "NUMBER_OF_Q_POINTS", dp::nqs);
  // The mesh is written only for more than one q, and read_qu asks for it under the same
  // condition.
  if (dp::nqs > 1) {
    farray<int, 1> mesh(3);
    mesh(1) = dp::nq1, mesh(2) = dp::nq2, mesh(3) = dp::nq3;
    strata_write_dat(u, "MESH_DIMENSIONS", mesh, {.columns = 3});
  }
  strata_write_attr(attr, "UNITS", "2 pi / a", {.first = true});
  strata_write_empty(u, "UNITS_FOR_Q-POINT", attr);
  // Only the first nqs columns hold points of the plan.
  strata_write_dat(u, "Q-POINT_COORDINATES", dp::x_q.columns(1, dp::nqs), real_items(3));
  strata_write_end(u, "Q_POINTS");

  // read_qu looks for this section when the current run has fpol, after read_control_ph has made
  // sure that the file was written with the same switch.
  if (fq::fpol) {
    strata_write_begin(u, "FREQUENCIES");
    strata_write_dat(u, "NUMBER_OF_FREQUENCIES", fq::nfreq);
    strata_write_dat(u, "FREQUENCY_VALUES", fq::fiu.view(), real_items(1));
    strata_write_end(u, "FREQUENCIES");
  }
}

// RECOVER_CODE is read back into recover_code_read, a separate variable, so reading the status
// leaves the recover_code of the running calculation alone.
void write_status(int u, int iq) {
  strata_write_begin(u, "STATUS_PH");
  strata_write_dat(u, "STOPPED_IN", std::string_view(cp::stopped_in));
  strata_write_dat(u, "RECOVER_CODE", cp::recover_code);
  strata_write_dat(u, "CURRENT_Q", iq);
  strata_write_dat(u, "CURRENT_IU", fq::current_iu);
  strata_write_end(u, "STATUS_PH");
  // The process layout of the image that wrote the status: the per-process work files left
  // beside it (recover record, response buffers) only fit a run on the same layout.
  strata_write_begin(u, "LAYOUT");
  strata_write_dat(u, "NUMBER_OF_PROCESSES", mp_images::nproc_image);
  strata_write_dat(u, "NUMBER_OF_POOLS", mp_pools::npool);
  strata_write_dat(u, "NUMBER_OF_BAND_GROUPS", mp_bands::nbgrp);
  strata_write_end(u, "LAYOUT");
}

void write_modes(int u, int iq) {
  // n is 3 nat, the length of one pattern, taken from the first dimension of u.
  const int n = static_cast<int>(modes::u.extent(1));
  strata_write_begin(u, "IRREPS_INFO");
  strata_write_dat(u, "QPOINT_NUMBER", iq);
  strata_write_dat(u, "QPOINT_GROUP_RANK", modes::nsymq);
  strata_write_dat(u, "MINUS_Q_SYM", modes::minus_q);
  strata_write_dat(u, "NUMBER_IRR_REP", modes::nirr);
  // Modes are numbered through all representations while perturbations restart at 1: with npert(1)
  // = 3, the first perturbation of representation 2 is mode 4.
  int imode0 = 0;
  for (int irr = 1; irr <= modes::nirr; ++irr) {
    strata_write_begin(u, indexed("REPRESENTION", irr));
    strata_write_dat(u, "NUMBER_OF_PERTURBATIONS", modes::npert(irr));
    for (int ipert = 1; ipert <= modes::npert(irr); ++ipert) {
      const int imode = imode0 + ipert;
      strata_write_begin(u, indexed("PERTURBATION", ipert));
      strata_write_dat(u, "SYMMETRY_TYPE_CODE", modes::num_rap_mode(imode));
      // The label is brought to the fixed width rap_name, the length with which read_modes scans
      // it.
      strata_write_dat(
          u, "SYMMETRY_TYPE",
          std::string_view(fixed_text(modes::name_rap_mode(imode), ph_lengths::rap_name)));
      // A pattern is one column of u, n consecutive values in memory, so a view from its first
      // element covers it without a copy.
      strata_write_dat(u, "DISPLACEMENT_PATTERN", fview<const cplx, 1>(&modes::u(1, imode), n),
                       complex_items());
      strata_write_end(u, indexed("PERTURBATION", ipert));
    }
    imode0 += modes::npert(irr);
    strata_write_end(u, indexed("REPRESENTION", irr));
  }
  strata_write_end(u, "IRREPS_INFO");
}

// The header is written even when the representation is not finished. A file can thus exist and
// still say "not done", which is why check_directory_phsave looks at the flag and not only at the
// file.
void write_dyn(int u, int irr) {
  const bool done = (cp::trans || cp::zeu) && partial::done_irr(irr);
  strata_write_begin(u, "PM_HEADER");
  strata_write_dat(u, "DONE_IRR", done);
  strata_write_end(u, "PM_HEADER");
  if (!done) return;
  strata_write_begin(u, "PARTIAL_MATRIX");
  strata_write_dat(u, "PARTIAL_DYN", dynmat::dyn_rec.view(), complex_items());
  // Entry 0 has no PARTIAL_ZUE block; read_dyn tests the same condition before it scans or
  // broadcasts one.
  if (cp::zue && irr > 0)
    strata_write_dat(u, "PARTIAL_ZUE", ef::zstarue0_rec.view(), complex_items());
  strata_write_end(u, "PARTIAL_MATRIX");
}

// All flags come first, then only the tensors whose flag is set. read_tensors uses the flags it
// has just read to know which blocks to expect.
void write_tensors(int u) {
  strata_write_begin(u, "EF_TENSORS");
  strata_write_dat(u, "DONE_ELECTRIC_FIELD", ef::done_epsil);
  strata_write_dat(u, "DONE_START_EFFECTIVE_CHARGE", ef::done_start_zstar);
  strata_write_dat(u, "DONE_EFFECTIVE_CHARGE_EU", ef::done_zeu);
  strata_write_dat(u, "DONE_EFFECTIVE_CHARGE_PH", ef::done_zue);
  strata_write_dat(u, "DONE_RAMAN_TENSOR", rm::done_lraman);
  strata_write_dat(u, "DONE_ELECTRO_OPTIC", rm::done_elop);
  if (ef::done_epsil) strata_write_dat(u, "DIELECTRIC_CONSTANT", epsilon_cview(), real_items(3));
  if (ef::done_start_zstar)
    strata_write_dat(u, "START_EFFECTIVE_CHARGES", ef::zstareu0.view(), complex_items(3));
  if (ef::done_zeu) strata_write_dat(u, "EFFECTIVE_CHARGES_EU", ef::zstareu.view(), real_items(3));
  if (rm::done_lraman) strata_write_dat(u, "RAMAN_TNS", rm::ramtns.view(), real_items(3));
  if (rm::done_elop) strata_write_dat(u, "ELOP_TNS", eloptns_cview(), real_items(3));
  if (ef::done_zue) strata_write_dat(u, "EFFECTIVE_CHARGES_UE", ef::zstarue.view(), real_items());
  strata_write_end(u, "EF_TENSORS");
}

// iu is the frequency index, which ph_writefile receives in its irr argument for this kind of
// data.
void write_polarization(int u, int iu) {
  strata_write_begin(u, "POLARIZ_IU");
  strata_write_dat(u, "DONE_POLARIZ_IU", fq::done_fpol);
  strata_write_dat(u, "FREQUENCY_IN_RY", fq::fiu(iu), real_items());
  strata_write_dat(u, "CALCULATED_FREQUENCY", dp::done_iu(iu));
  // polar(1, 1, iu) starts nine consecutive values, the 3 x 3 tensor of this frequency. A
  // frequency not yet calculated leaves only its header items.
  if (dp::done_iu(iu))
    strata_write_dat(u, "POLARIZATION_IU", fview<const double, 2>(&fq::polar(1, 1, iu), 3, 3),
                     real_items(3));
  strata_write_end(u, "POLARIZ_IU");
}

// Position in xk_col of response k point ik: k and k+q alternate away from Gamma.
int xk_position(int ik) { return qpoint::lgamma ? ik : 2 * ik - 1; }

void write_elph(int u, int irr) {
  const bool done = ep::elph && ep::done_elph(irr);
  strata_write_begin(u, "EL_PHON_HEADER");
  strata_write_dat(u, "DONE_ELPH", done);
  strata_write_end(u, "EL_PHON_HEADER");
  if (!done) return;
  // With one pool the elements of all k points are those of the pool.
  const auto& col = mp_pools::npool > 1 ? ep::el_ph_mat_rec_col : ep::el_ph_mat_rec;
  // The sizes come from the array itself, so the perturbation count is the one it was allocated
  // with.
  const long nb1 = col.extent(1), nb2 = col.extent(2), npe = col.extent(4);
  strata_write_begin(u, "PARTIAL_EL_PHON");
  strata_write_dat(u, "NUMBER_OF_K", qpoint::nksqtot);
  strata_write_dat(u, "NUMBER_OF_BANDS", band_set::nbnd);
  farray<cplx, 3> block(nb1, nb2, npe);
  for (int ik = 1; ik <= qpoint::nksqtot; ++ik) {
    strata_write_begin(u, indexed("K_POINT", ik));
    // Away from Gamma, ik = 3 takes column 5 of xk_col, the entry of k itself; column 6 belongs to
    // k+q.
    strata_write_dat(u, "COORDINATES_XK",
                     fview<const double, 1>(&qpoint::xk_col(1, xk_position(ik)), 3), real_items(3));
    // The k index stands before the perturbation index, so the elements of one k point are in
    // general not contiguous. They are gathered into a block that can be written as one item.
    for (long p = 1; p <= npe; ++p)
      for (long j = 1; j <= nb2; ++j)
        for (long i = 1; i <= nb1; ++i) block(i, j, p) = col(i, j, ik, p);
    strata_write_dat_complex2_3(u, "PARTIAL_ELPH", block.view(), complex_items());
    strata_write_end(u, indexed("K_POINT", ik));
  }
  strata_write_end(u, "PARTIAL_EL_PHON");
}

// "init": the switches must be those of the current run; the first that differs stops it.
void read_control_ph(int& /*ierr*/) {
  // The arrays items, names and current run in parallel: entry i is the tag in the file, the input
  // name used in the message, and the value in this run.
  std::array<bool, 9> v{};
  const std::array<const char*, 9> items{
      "DISPERSION_RUN",  "ELECTRIC_FIELD",      "PHONON_RUN",
      "ELECTRON_PHONON", "EFFECTIVE_CHARGE_EU", "EFFECTIVE_CHARGE_PH",
      "RAMAN_TENSOR",    "ELECTRO_OPTIC",       "FREQUENCY_DEP_POL"};
  const std::array<const char*, 9> names{"ldisp", "epsil",  "trans", "elph", "zeu",
                                         "zue",   "lraman", "elop",  "fpol"};
  const std::array<bool, 9> current{cp::ldisp, cp::epsil,  cp::trans, ep::elph, cp::zeu,
                                    cp::zue,   rm::lraman, rm::elop,  fq::fpol};
  if (io()) {
    strata_scan_begin(restart_unit, "CONTROL");
    for (std::size_t i = 0; i < items.size(); ++i) strata_scan_dat(restart_unit, items[i], v[i]);
    strata_scan_end(restart_unit, "CONTROL");
  }
  // The values are broadcast before the comparison, so every process finds the same mismatch and
  // stops with the same message.
  for (bool& b : v) bcast(b);
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] != current[i]) errore("read_control_ph", std::string("wrong ") + names[i], 1);
}

// Compares the layout recorded with the status (a status without it is not checked) with the
// current run's when the run stopped inside a cycle: a resume on another layout would read
// other processes' work files.
void check_layout() {
  // The order is processes, pools, band groups, as in the array of the current run further down.
  std::array<int, 3> saved{0, 0, 0};
  bool found = false;
  if (io()) {
    const int u = restart_unit;
    strata_scan_begin(u, "LAYOUT", {.found = &found});
    if (found) {
      strata_scan_dat(u, "NUMBER_OF_PROCESSES", saved[0]);
      strata_scan_dat(u, "NUMBER_OF_POOLS", saved[1]);
      strata_scan_dat(u, "NUMBER_OF_BAND_GROUPS", saved[2]);
      strata_scan_end(u, "LAYOUT");
    }
  }
  // Whether the section exists is known only to the I/O process; the others need it to leave or go
  // on with it, or the broadcasts that follow would not match.
  bcast(found);
  if (!found) return;
  for (int& v : saved) bcast(v);
  const std::array<int, 3> now{mp_images::nproc_image, mp_pools::npool, mp_bands::nbgrp};
  // Only a run stopped inside a self-consistent cycle (phonon 10, Raman -10, field -20,
  // polarizability -25) resumes from its per-process recover record and work buffers.
  const int code = cp::recover_code_read;
  const bool in_cycle = code == 10 || code == -10 || code == -20 || code == -25;
  // A saved layout of 8 processes in 2 pools against 8 in 4 stops the run for code 10. With a code
  // outside the four listed, the run continues on the new layout.
  if (saved == now || !in_cycle) return;
  const auto count = [](int n, const char* one, const char* many) {
    return digits(n) + " " + (n == 1 ? one : many);
  };
  const auto layout = [&](const std::array<int, 3>& l) {
    std::string text = count(l[0], "process", "processes") + " in " + count(l[1], "pool", "pools");
    // Band groups are named in both descriptions as soon as either run has more than one, so that
    // the two can be compared.
    if (saved[2] > 1 || now[2] > 1) text += " and " + count(l[2], "band group", "band groups");
    return text;
  };
  errore("read_status",
         "recover: the run stopped on " + layout(saved) +
             "; resume it on the same layout (this run: " + layout(now) + ")",
         1);
}

// Sets current_iq and current_iu for the resume, besides the recover code.
void read_status(int& /*ierr*/) {
  if (io()) {
    const int u = restart_unit;
    strata_scan_begin(u, "STATUS_PH");
    strata_scan_dat(u, "STOPPED_IN", cp::stopped_in, {.len = ph_lengths::stopped_in});
    strata_scan_dat(u, "RECOVER_CODE", cp::recover_code_read);
    strata_scan_dat(u, "CURRENT_Q", cp::current_iq);
    strata_scan_dat(u, "CURRENT_IU", fq::current_iu);
    strata_scan_end(u, "STATUS_PH");
  }
  mp::mp_bcast(cp::stopped_in, io_roles.image_io_rank, mp_images::image_comm);
  bcast(cp::recover_code_read);
  bcast(cp::current_iq);
  bcast(fq::current_iu);
  // Comes last because it needs recover_code_read on every process, and it still scans the open
  // status file, which ph_readfile closes afterwards.
  check_layout();
}

void read_modes(int iq) {
  const int u = restart_unit;
  int qnum = 0;
  if (io()) {
    strata_scan_begin(u, "IRREPS_INFO");
    strata_scan_dat(u, "QPOINT_NUMBER", qnum);
  }
  // The q number is checked before any of the modes data are overwritten. The IRREPS_INFO section
  // stays open on the I/O process meanwhile.
  bcast(qnum);
  if (qnum != iq) errore("read_modes", "problems with current_iq", 1);
  const int n = static_cast<int>(modes::u.extent(1));
  if (io()) {
    strata_scan_dat(u, "QPOINT_GROUP_RANK", modes::nsymq);
    strata_scan_dat(u, "MINUS_Q_SYM", modes::minus_q);
    strata_scan_dat(u, "NUMBER_IRR_REP", modes::nirr);
    int imode0 = 0;
    // The limits with n keep the scan inside arrays sized for 3 nat modes, even when the file
    // gives larger counts.
    for (int irr = 1; irr <= modes::nirr && irr <= n; ++irr) {
      strata_scan_begin(u, indexed("REPRESENTION", irr));
      strata_scan_dat(u, "NUMBER_OF_PERTURBATIONS", modes::npert(irr));
      for (int ipert = 1; ipert <= modes::npert(irr) && imode0 + ipert <= n; ++ipert) {
        const int imode = imode0 + ipert;
        strata_scan_begin(u, indexed("PERTURBATION", ipert));
        strata_scan_dat(u, "SYMMETRY_TYPE_CODE", modes::num_rap_mode(imode));
        strata_scan_dat(u, "SYMMETRY_TYPE", modes::name_rap_mode(imode),
                        {.len = ph_lengths::rap_name});
        strata_scan_dat(u, "DISPLACEMENT_PATTERN", fview<cplx, 1>(&modes::u(1, imode), n));
        strata_scan_end(u, indexed("PERTURBATION", ipert));
      }
      imode0 += modes::npert(irr);
      strata_scan_end(u, indexed("REPRESENTION", irr));
    }
    strata_scan_end(u, "IRREPS_INFO");
  }
  // All arrays are sent at full size, so they must already be allocated alike on every process.
  bcast(modes::nirr);
  bcast(modes::npert);
  bcast(modes::nsymq);
  bcast(modes::minus_q);
  bcast(modes::u);
  bcast_texts(modes::name_rap_mode);
  bcast(modes::num_rap_mode);
  // The representations must fill the 3 nat modes exactly.
  int total = 0;
  // nirr is clamped to 0..n only for this sum, so a bad count cannot index outside npert.
  for (int irr = 1; irr <= std::min(std::max(modes::nirr, 0), n); ++irr) total += modes::npert(irr);
  // For 2 atoms n is 6: representations of 3 and 3 modes pass, while 3 and 2 stop the run.
  if (modes::nirr < 1 || modes::nirr > n || total != n)
    errore("read_modes", "representations do not add up to the modes", 1);
}

// Needs trans: without it neither the matrix nor done_irr is changed, although write_dyn can also
// mark an entry done for zeu.
void read_dyn(int irr) {
  if (!cp::trans) return;
  bool done = false;
  if (io()) {
    const int u = restart_unit;
    bool found = false;
    strata_scan_begin(u, "PM_HEADER", {.found = &found});
    if (found) {
      // A missing item counts as not done, because the scan falls back to false.
      strata_scan_dat(u, "DONE_IRR", done, {.found = &found, .default_ = false});
      strata_scan_end(u, "PM_HEADER");
    }
    if (done) {
      strata_scan_begin(u, "PARTIAL_MATRIX");
      strata_scan_dat(u, "PARTIAL_DYN", dynmat::dyn_rec.view());
      if (cp::zue && irr > 0) strata_scan_dat(u, "PARTIAL_ZUE", ef::zstarue0_rec.view());
      strata_scan_end(u, "PARTIAL_MATRIX");
    }
  }
  // The flag goes out before the data, since it decides whether the other processes join the
  // broadcasts of the matrices or zero them.
  bcast(done);
  partial::done_irr(irr) = done;
  // A representation that is not done contributes nothing.
  if (!done) {
    dynmat::dyn_rec.fill(0.0);
    if (cp::zue && ef::zstarue0_rec.allocated()) ef::zstarue0_rec.fill(0.0);
    return;
  }
  bcast(dynmat::dyn_rec);
  if (cp::zue && irr > 0) bcast(ef::zstarue0_rec);
}

// Replaces fiu(iu) with the frequency in the file. When that frequency is not marked as
// calculated, polar keeps its present contents.
void read_polarization(int iu) {
  if (!fq::fpol) return;
  if (io()) {
    const int u = restart_unit;
    strata_scan_begin(u, "POLARIZ_IU");
    strata_scan_dat(u, "FREQUENCY_IN_RY", fq::fiu(iu));
    strata_scan_dat(u, "CALCULATED_FREQUENCY", dp::done_iu(iu));
    if (dp::done_iu(iu))
      strata_scan_dat(u, "POLARIZATION_IU", fview<double, 2>(&fq::polar(1, 1, iu), 3, 3));
    strata_scan_end(u, "POLARIZ_IU");
  }
  bcast(fq::fiu(iu));
  bcast(dp::done_iu(iu));
  if (dp::done_iu(iu)) bcast(fview<double, 2>(&fq::polar(1, 1, iu), 3, 3));
}

// The data-directory format version, read from "init" unless a data file was read already.
void read_header() {
  // The decision is that of the I/O process, sent to the others, so that either all processes
  // return or all take part in the broadcast of the version.
  std::string version = svxml_module::file_format_version;
  bool known = !version.empty();
  bcast(known);
  if (known) return;
  if (io()) {
    std::string attr;
    strata_scan_begin(restart_unit, "HEADER");
    strata_scan_empty(restart_unit, "FORMAT", {.attr = &attr});
    strata_scan_attr(attr, "VERSION", version);
    strata_scan_end(restart_unit, "HEADER");
  }
  mp::mp_bcast(version, io_roles.image_io_rank, mp_images::image_comm);
  svxml_module::file_format_version = tr(version);
}

}  // namespace

// phonon_dir and prefix are joined without a separator, so phonon_dir has to bring its own closing
// slash.
std::string restart_directory() { return tr(cp::phonon_dir) + tr(io_files::prefix) + ".phsave"; }

// "data_dyn" with iq = 2 and irr = 5 gives "dynmat.2.5.xml". For "polarization" irr is the
// frequency index and iq is ignored. An empty result means that there is nothing to open, and
// callers test for it.
std::string restart_file_name(std::string_view what, int iq, int irr) {
  const std::string dir = restart_directory() + "/";
  if (what == "init") return dir + "control_ph.xml";
  if (what == "status_ph") return dir + "status_run.xml";
  if (what == "data_u") return dir + "patterns." + digits(iq) + ".xml";
  if (what == "data_dyn") return dir + "dynmat." + digits(iq) + "." + digits(irr) + ".xml";
  if (what == "tensors") return dir + "tensors.xml";
  if (what == "polarization") return fq::fpol ? dir + "polarization." + digits(irr) + ".xml" : "";
  if (what == "el_phon") return dir + "elph." + digits(iq) + "." + digits(irr) + ".xml";
  return "";
}

// The order here is irr before iq, the reverse of ph_writefile and ph_readfile. iflag = 1 opens
// for writing, any other value for reading. A missing file on reading comes back as ierr = 100,
// while other opening errors stop the run.
void ph_restart_set_filename(std::string_view what, int irr, int iq, int iflag, int& ierr) {
  ierr = 0;
  if (io()) strata_free_unit(restart_unit, &ierr);
  bcast(ierr);
  if (ierr > 0) errore("ph_restart_set_filename", "no free units to write or read ", ierr);

  const std::string dir = restart_directory();
  // A data-file.xml inside shows that the directory is already there. Otherwise create_directory
  // is called by all processes of the image, not just the I/O process.
  bool has_data_file = false;
  if (io()) has_data_file = file_units::inquire_file(dir + "/data-file.xml").exists;
  bcast(has_data_file);
  if (!has_data_file) xml_io_base::create_directory(dir);

  const bool known = what == "init" || what == "status_ph" || what == "data_u" ||
                     what == "data_dyn" || what == "tensors" || what == "polarization" ||
                     what == "el_phon";
  if (!known) {
    ierr = 1;
    errore("ph_restart_set_filename ", "cannot open file for reading or writing", ierr);
  }
  const std::string file = restart_file_name(what, iq, irr);
  if (file.empty()) return;  // "polarization" without fpol

  if (iflag == 1) {
    if (io()) {
      // The final name is remembered for ph_writefile, which renames the temporary file once it is
      // closed.
      writing_final = file;
      writing_temp = file + ".tmp";
      strata_open_write(restart_unit, writing_temp, {.ierr = &ierr});
    }
  } else {
    bool exists = false;
    if (io()) {
      exists = file_units::inquire_file(file).exists;
      if (exists) strata_open_read(restart_unit, file, {.ierr = &ierr});
    }
    // All processes must learn that the file is missing, because the return below skips the
    // broadcast of ierr. The caller decides whether that is fatal.
    bcast(exists);
    if (!exists) {
      ierr = 100;
      return;
    }
  }
  bcast(ierr);
  if (ierr > 0) errore("ph_restart_set_filename ", "cannot open file for reading or writing", ierr);
}

void ph_writefile(std::string_view what, int iq, int irr, int& ierr) {
  ph_restart_set_filename(what, irr, iq, 1, ierr);
  // An empty name means that no unit was opened, so there is nothing to write, close or rename.
  if (ierr != 0 || restart_file_name(what, iq, irr).empty()) return;
  // The other processes are needed only for the broadcasts made while opening; the write routines
  // contain none.
  if (!io()) return;
  const int u = restart_unit;
  if (what == "init") {
    write_init(u);
  } else if (what == "status_ph") {
    write_status(u, iq);
  } else if (what == "data_u") {
    write_modes(u, iq);
  } else if (what == "data_dyn") {
    write_dyn(u, irr);
  } else if (what == "tensors") {
    write_tensors(u);
  } else if (what == "polarization") {
    write_polarization(u, irr);
  } else if (what == "el_phon") {
    write_elph(u, irr);
  }
  strata_close_write(u);
  // On POSIX systems rename replaces an existing target in one step. A run interrupted earlier
  // leaves the previous complete file in place and at most a stray ".tmp" beside it.
  if (std::rename(writing_temp.c_str(), writing_final.c_str()) != 0)
    errore("ph_writefile", "cannot rename " + writing_temp + " to " + writing_final, 1);
}

void ph_readfile(std::string_view what, int iq, int irr, int& ierr) {
  ph_restart_set_filename(what, irr, iq, -1, ierr);
  // A missing file returns here with ierr = 100 and leaves the module data as they were.
  if (ierr != 0 || restart_file_name(what, iq, irr).empty()) return;
  if (what == "init") {
    // The order matters: read_qu decides by fpol whether to scan the frequencies, and
    // read_control_ph has by then confirmed that fpol agrees with the file.
    read_header();
    read_control_ph(ierr);
    if (ierr == 0) read_qu(ierr);
  } else if (what == "status_ph") {
    read_status(ierr);
  } else if (what == "data_u") {
    read_modes(iq);
  } else if (what == "data_dyn") {
    read_dyn(irr);
  } else if (what == "tensors") {
    read_tensors(ierr);
  } else if (what == "polarization") {
    read_polarization(irr);
  } else if (what == "el_phon") {
    read_el_phon(irr, ierr);
  }
  // The section readers leave the unit open, so it is closed once here, after all of them.
  if (io()) strata_close_read(restart_unit);
}

void read_qu(int& /*ierr*/) {
  farray<int, 1> mesh(3);
  int nfreq_file = 0;
  int nqs = 0;
  farray<double, 2> xq_file;
  if (io()) {
    const int u = restart_unit;
    strata_scan_begin(u, "Q_POINTS");
    strata_scan_dat(u, "NUMBER_OF_Q_POINTS", nqs);
    if (nqs < 1) errore("read_qu", "wrong number of q points", 1);
    if (nqs > 1) strata_scan_dat(u, "MESH_DIMENSIONS", mesh);
    xq_file.allocate({1, 3}, {1, nqs});
    strata_scan_dat(u, "Q-POINT_COORDINATES", xq_file);
    strata_scan_end(u, "Q_POINTS");
    if (fq::fpol) {
      strata_scan_begin(u, "FREQUENCIES");
      strata_scan_dat(u, "NUMBER_OF_FREQUENCIES", nfreq_file);
      // The values are scanned only when their number fits the allocated fiu. A different number
      // is reported further down, after it has been broadcast.
      if (nfreq_file == fq::nfreq) strata_scan_dat(u, "FREQUENCY_VALUES", fq::fiu);
      strata_scan_end(u, "FREQUENCIES");
    }
  }
  bcast(nqs);
  // nqs has been sent first because it settles whether a mesh follows and how large the other
  // processes make their coordinate array.
  if (nqs > 1) {
    bcast(mesh);
    if (mesh(1) != dp::nq1 || mesh(2) != dp::nq2 || mesh(3) != dp::nq3)
      errore("read_qu", "nq1, nq2, or nq3 do not match", 1);
  }
  if (!io()) xq_file.allocate({1, 3}, {1, nqs});
  bcast(xq_file);
  dp::nqs = nqs;
  // The array is moved into disp, so xq_file must not be used after this line.
  dp::x_q = std::move(xq_file);
  dp::lgamma_iq.allocate({1, nqs});
  // Gamma means three coordinates equal to exactly zero; a tiny nonzero value makes an ordinary q
  // point.
  for (int iq = 1; iq <= nqs; ++iq)
    dp::lgamma_iq(iq) = dp::x_q(1, iq) == 0.0 && dp::x_q(2, iq) == 0.0 && dp::x_q(3, iq) == 0.0;
  if (fq::fpol) {
    bcast(nfreq_file);
    if (nfreq_file != fq::nfreq) errore("read_qu", "wrong number of frequencies", 1);
    bcast(fq::fiu);
  }
}

void read_tensors(int& /*ierr*/) {
  if (io()) {
    const int u = restart_unit;
    strata_scan_begin(u, "EF_TENSORS");
    strata_scan_dat(u, "DONE_ELECTRIC_FIELD", ef::done_epsil);
    strata_scan_dat(u, "DONE_START_EFFECTIVE_CHARGE", ef::done_start_zstar);
    strata_scan_dat(u, "DONE_EFFECTIVE_CHARGE_EU", ef::done_zeu);
    strata_scan_dat(u, "DONE_EFFECTIVE_CHARGE_PH", ef::done_zue);
    strata_scan_dat(u, "DONE_RAMAN_TENSOR", rm::done_lraman);
    strata_scan_dat(u, "DONE_ELECTRO_OPTIC", rm::done_elop);
    if (ef::done_epsil) strata_scan_dat(u, "DIELECTRIC_CONSTANT", epsilon_view());
    if (ef::done_start_zstar) strata_scan_dat(u, "START_EFFECTIVE_CHARGES", ef::zstareu0);
    if (ef::done_zeu) strata_scan_dat(u, "EFFECTIVE_CHARGES_EU", ef::zstareu);
    if (rm::done_lraman) strata_scan_dat(u, "RAMAN_TNS", rm::ramtns);
    if (rm::done_elop) strata_scan_dat(u, "ELOP_TNS", eloptns_view());
    if (ef::done_zue) strata_scan_dat(u, "EFFECTIVE_CHARGES_UE", ef::zstarue);
    strata_scan_end(u, "EF_TENSORS");
  }
  // The flags travel first: each process then makes the same choice of tensors, which keeps the
  // sequence of broadcasts equal on all of them.
  bcast(ef::done_epsil);
  bcast(ef::done_start_zstar);
  bcast(ef::done_zeu);
  bcast(ef::done_zue);
  bcast(rm::done_lraman);
  bcast(rm::done_elop);
  if (ef::done_epsil) bcast(epsilon_view());
  if (ef::done_start_zstar) bcast(ef::zstareu0);
  if (ef::done_zeu) bcast(ef::zstareu);
  if (rm::done_lraman) bcast(rm::ramtns);
  if (rm::done_elop) bcast(eloptns_view());
  if (ef::done_zue) bcast(ef::zstarue);
}

void read_el_phon(int irr, int& /*ierr*/) {
  if (!ep::elph) return;
  // npert must already be that of the q being read, so its patterns have to be loaded before its
  // electron-phonon data.
  const int npe = modes::npert(irr);
  const int nbnd = band_set::nbnd;
  const int nksqtot = qpoint::nksqtot;
  const bool pools = mp_pools::npool > 1;
  // The file holds all k points, whatever the number of pools. With several pools they are read
  // into a temporary array over the full list and divided at the end; with one pool they go
  // straight into the array of the pool.
  if (pools) ep::el_ph_mat_rec_col.allocate({1, nbnd}, {1, nbnd}, {1, nksqtot}, {1, npe});
  farray<std::complex<double>, 4>& col = pools ? ep::el_ph_mat_rec_col : ep::el_ph_mat_rec;
  bool done = false;
  // 0 means agreement, 1 another number of k points, 2 another number of bands, 3 other
  // coordinates. When both numbers differ, 2 overwrites 1 and the message names the bands.
  int mismatch = 0;
  if (io()) {
    const int u = restart_unit;
    bool found = false;
    strata_scan_begin(u, "EL_PHON_HEADER", {.found = &found});
    if (found) {
      strata_scan_dat(u, "DONE_ELPH", done, {.found = &found, .default_ = false});
      strata_scan_end(u, "EL_PHON_HEADER");
    }
    if (done) {
      strata_scan_begin(u, "PARTIAL_EL_PHON");
      int nk_file = 0, nbnd_file = 0;
      strata_scan_dat(u, "NUMBER_OF_K", nk_file);
      strata_scan_dat(u, "NUMBER_OF_BANDS", nbnd_file);
      if (nk_file != nksqtot) mismatch = 1;
      if (nbnd_file != nbnd) mismatch = 2;
      farray<cplx, 3> block(nbnd, nbnd, npe);
      // A mismatch ends the loop, so blocks are not scanned into arrays of the wrong shape.
      for (int ik = 1; ik <= nksqtot && mismatch == 0; ++ik) {
        strata_scan_begin(u, indexed("K_POINT", ik));
        farray<double, 1> xk(3);
        strata_scan_dat(u, "COORDINATES_XK", xk);
        // The saved coordinates have to agree within 1e-8 with the same column of xk_col that
        // write_elph used.
        for (int i = 1; i <= 3; ++i)
          if (std::abs(xk(i) - qpoint::xk_col(i, xk_position(ik))) > 1.0e-8) mismatch = 3;
        strata_scan_dat_complex2_3(u, "PARTIAL_ELPH", block.view());
        for (int p = 1; p <= npe; ++p)
          for (int j = 1; j <= nbnd; ++j)
            for (int i = 1; i <= nbnd; ++i) col(i, j, ik, p) = block(i, j, p);
        strata_scan_end(u, indexed("K_POINT", ik));
      }
      strata_scan_end(u, "PARTIAL_EL_PHON");
      // The stop below means that ph_readfile does not get to close the file, so it is closed
      // here.
      if (mismatch != 0) strata_close_read(u);
    }
  }
  // Sent before the test so that all processes of the image stop together with the same reason.
  bcast(mismatch);
  if (mismatch != 0)
    errore("read_el_phon",
           "electron-phonon data of another k-point set: " +
               std::string(mismatch == 1   ? "NUMBER_OF_K"
                           : mismatch == 2 ? "NUMBER_OF_BANDS"
                                           : "COORDINATES_XK") +
               " differs from this run",
           1);
  bcast(done);
  ep::done_elph(irr) = done;
  if (!done) {
    // An unfinished representation leaves zeros instead of elements from an earlier one.
    col.fill(0.0);
  } else {
    bcast(col);
  }
  if (pools) {
    // Hands each pool its own nksq points out of the nksqtot. The full array is released
    // afterwards, and col, which refers to it, must not be used again.
    el_ph_distribute(npe, ep::el_ph_mat_rec.view(), col.view(), nksqtot, qpoint::nksq);
    ep::el_ph_mat_rec_col.deallocate();
  }
}

// nqs, nat, nfreq and, for gamma_disp, el_ph_nsigma must be set before this call, since they fix
// the sizes.
void allocate_grid_variables() {
  const int nqs = dp::nqs, n3 = 3 * ions_base::nat;
  dp::done_iq.allocate({1, nqs});
  dp::done_iq.fill(false);
  dp::done_bands.allocate({1, nqs});
  dp::done_bands.fill(false);
  dp::comp_iq.allocate({1, nqs});
  dp::comp_iq.fill(true);
  // 3 nat is the upper bound on the representations; initialize_grid_variables later stores the
  // true number.
  dp::irr_iq.allocate({1, nqs});
  dp::irr_iq.fill(n3);
  // The representation index starts at 0 here and in comp_irr_iq, but at 1 in done_elph_iq, which
  // has no entry 0.
  dp::done_irr_iq.allocate({0, n3}, {1, nqs});
  dp::done_irr_iq.fill(false);
  dp::done_elph_iq.allocate({1, n3}, {1, nqs});
  dp::done_elph_iq.fill(false);
  dp::comp_irr_iq.allocate({0, n3}, {1, nqs});
  dp::comp_irr_iq.fill(true);
  dp::nsymq_iq.allocate({1, nqs});
  dp::nsymq_iq.fill(0);
  dp::npert_irr_iq.allocate({1, n3}, {1, nqs});
  dp::npert_irr_iq.fill(0);
  dp::done_iu.allocate({1, fq::nfreq});
  dp::done_iu.fill(false);
  dp::comp_iu.allocate({1, fq::nfreq});
  dp::comp_iu.fill(true);
  if (cp::qplot) dp::omega_disp.allocate({1, n3}, {1, nqs});
  if (ep::elph_simple) dp::gamma_disp.allocate({1, n3}, {1, ep::el_ph_nsigma}, {1, nqs});
}

// Each array is tested before it is freed, so the call also works when only some of them were
// allocated, and a repeated call does nothing.
void destroy_status_run() {
  auto free = [](auto& a) {
    if (a.allocated()) a.deallocate();
  };
  free(dp::x_q);
  free(dp::lgamma_iq);
  free(dp::done_bands);
  free(dp::done_iq);
  free(dp::comp_iq);
  free(dp::irr_iq);
  free(dp::done_irr_iq);
  free(dp::done_elph_iq);
  free(dp::comp_irr_iq);
  free(dp::nsymq_iq);
  free(dp::npert_irr_iq);
  free(fq::fiu);
  free(dp::done_iu);
  free(dp::comp_iu);
  free(dp::omega_disp);
  free(dp::gamma_disp);
  free(start_k::start_xk);
  free(start_k::start_wk);
}

void check_directory_phsave() {
  int ierr = 0;
  if (io()) strata_free_unit(restart_unit, &ierr);
  bcast(ierr);
  if (ierr > 0) errore("check_directory_phsave", "no free units to write or read ", ierr);
  const std::string dir = restart_directory();
  bool has_data_file = false;
  if (io()) has_data_file = file_units::inquire_file(dir + "/data-file.xml").exists;
  bcast(has_data_file);
  if (!has_data_file) xml_io_base::create_directory(dir);

  // The done item of one file: false when the file or the item is missing.
  auto done_item = [&](const std::string& file, const char* header, const char* item) {
    bool done = false;
    // ierr is shared with the enclosing routine: after one failed opening, later calls return
    // false at once and the loop over q ends. The stop comes after the broadcast, on all
    // processes.
    if (ierr != 0 || !file_units::inquire_file(file).exists) return done;
    strata_open_read(restart_unit, file, {.ierr = &ierr});
    if (ierr != 0) return done;
    bool found = false;
    strata_scan_begin(restart_unit, header, {.found = &found});
    if (found) {
      strata_scan_dat(restart_unit, item, done, {.found = &found, .default_ = false});
      strata_scan_end(restart_unit, header);
    }
    strata_close_read(restart_unit);
    return done;
  };

  if (io()) {
    for (int iq = 1; iq <= dp::nqs && ierr == 0; ++iq) {
      if (cp::trans || ep::elph) {
        // With low_directory_check only the files of selected representations are opened; the
        // flags of the others keep the value they had.
        for (int irr = 0; irr <= dp::irr_iq(iq); ++irr)
          if (dp::comp_irr_iq(irr, iq) || !cp::low_directory_check)
            dp::done_irr_iq(irr, iq) =
                done_item(restart_file_name("data_dyn", iq, irr), "PM_HEADER", "DONE_IRR");
        if (ep::elph)
          for (int irr = 1; irr <= dp::irr_iq(iq); ++irr)
            if (dp::comp_irr_iq(irr, iq) || !cp::low_directory_check)
              dp::done_elph_iq(irr, iq) =
                  done_item(restart_file_name("el_phon", iq, irr), "EL_PHON_HEADER", "DONE_ELPH");
      }
      // Starts as true and is withdrawn by any selected but unfinished entry. With 1 and 3
      // selected and both done, the q is done even if 2 is missing; a q with nothing selected
      // counts as done too.
      dp::done_iq(iq) = true;
      for (int irr = 1; irr <= dp::irr_iq(iq); ++irr)
        if (dp::comp_irr_iq(irr, iq)) {
          if (!dp::done_irr_iq(irr, iq)) dp::done_iq(iq) = false;
          if (ep::elph && !dp::done_elph_iq(irr, iq)) dp::done_iq(iq) = false;
        }
      // Entry 0 is tested apart because the loop above starts at 1.
      if (dp::comp_irr_iq(0, iq) && !dp::done_irr_iq(0, iq)) dp::done_iq(iq) = false;
    }
  }
  bcast(ierr);
  if (ierr != 0) errore("check_directory_phsave", "opening file", 1);
  bcast(dp::done_iq);
  bcast(dp::done_irr_iq);
  if (ep::elph) bcast(dp::done_elph_iq);
}

void check_available_bands() {
  dp::done_bands.fill(false);
  // check_restart_recover takes no directory argument, so tmp_dir is switched for each q examined
  // and put back at the end.
  const std::string saved = io_files::tmp_dir;
  const std::string default_dir = tr(cp::phonon_dir) + tr(io_files::prefix) + ".save";
  for (int iq = 1; iq <= dp::nqs; ++iq) {
    // Without lqdir the q points share one directory, so only the bands of current_iq can be
    // expected there.
    if (cp::lqdir || iq == cp::current_iq) {
      std::string band_dir = default_dir;
      // With prefix "si", q point 3 is looked up in "si.q_3/si.save" below phonon_dir, while Gamma
      // uses the common "si.save".
      if (cp::lqdir && !dp::lgamma_iq(iq)) {
        io_files::tmp_dir = fixed_text(
            tr(cp::phonon_dir) + tr(io_files::prefix) + ".q_" + digits(iq) + "/", ph_lengths::name);
        band_dir = tr(io_files::tmp_dir) + tr(io_files::prefix) + ".save";
      } else {
        io_files::tmp_dir = cp::phonon_dir;
      }
      bool exists = false;
      if (io()) exists = file_units::inquire_file(band_dir + "/data-file.xml").exists;
      bcast(exists);
      if (exists) {
        bool recover_found = false, restart_found = false;
        check_restart_recover(recover_found, restart_found);
        // Band data count as available only when no restart file is found with them.
        if (!restart_found) dp::done_bands(iq) = true;
      }
    }
    // At Gamma without a new k grid no band calculation is needed, so the flag is set whatever the
    // search above found.
    if (dp::lgamma_iq(iq) && !cp::new_k_grid) dp::done_bands(iq) = true;
  }
  io_files::tmp_dir = saved;
}

}  // namespace sorvane::ph_restart
