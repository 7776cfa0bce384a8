/*
 * Saves and restores the state of an unfinished linear-response calculation, and works out after a
 * restart what is left to do for the current q. write_rec and read_rec share one unformatted
 * layout: items, order, types and conditions must agree, so a change in one needs the same change
 * in the other. The converged flag near the start of the record tells the reader whether the
 * converged densities follow. phq_recover works at a higher level: it adds up the saved results of
 * the separate representations and sets q_all_done.
 */
#include "phonon/qpoint/recover_mod.hpp"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "phonon/bare/us_phonon.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "response/newdq.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::recover_mod {

namespace {

namespace cp = control_ph;
// The same unit serves the writer, the reader and the clean-up, so each must close it before
// another opens it.
constexpr int unit = 99;
// The record is first written under this extension, so a run that stops halfway leaves the
// previous complete record in place.
constexpr std::string_view temp_extension = "recover.tmp";

bool augmented() { return uspp::okvan; }

// The first `count` elements of an array as one item of a record.
template <class T>
std::span<const T> leading(const T* data, long count) {
  // Makes a view, not a copy. It relies on contiguous storage with the perturbation index last, so
  // the first npe perturbations form one leading block.
  return std::span<const T>(data, static_cast<std::size_t>(count));
}
template <class T>
std::span<T> leading_w(T* data, long count) {
  return std::span<T>(data, static_cast<std::size_t>(count));
}

void check_write(int ios, std::string_view what) {
  if (ios != file_units::ios_ok)
    errore("write_rec",
           "error writing " + std::string(what) + ": " + file_units::iostat_message(ios), 1);
}
void check_read(int ios, std::string_view what) {
  if (ios != file_units::ios_ok)
    errore("read_rec",
           "error reading " + std::string(what) + ": " + file_units::iostat_message(ios), 1);
}

}  // namespace

void write_rec(std::string_view where, int irr, double dr2, int iter, bool convt, int npe,
               fview<const cplx, 3> dvscfin, std::optional<fview<const cplx, 3>> drhoscfh,
               std::optional<fview<const cplx, 4>> dbecsum) {
  start_clock("write_rec");
  // The stage is stored before the status file is written, so that the status can carry the new
  // stage and not the previous one.
  cp::stopped_in = fixed_text(where, ph_lengths::stopped_in);
  int ierr = 0;
  ph_restart::ph_writefile("status_ph", cp::current_iq, 0, ierr);
  // Trailing blanks are dropped before comparing, so a padded stage name also matches.
  if (trim_trailing(where) == "done_drhod")
    ph_restart::ph_writefile("data_dyn", cp::current_iq, irr, ierr);

  bool existed = false;
  io_files::seqopn(unit, temp_extension, "UNFORMATTED", existed);
  const std::string temp_name = file_units::inquire(unit).name;
  // Iteration 0 is stored when the cycle has converged or when reduce_io is set. An unconverged
  // record at iteration 7 without reduce_io stores 7.
  const std::int32_t iter_saved = (cp::reduce_io || convt) ? 0 : iter;
  const std::int32_t conv = convt ? 1 : 0;
  check_write(file_units::write_items(unit, iter_saved, dr2, conv), "the iteration");
  check_write(file_units::write_items(unit, units_ph::this_pcxpsi_is_on_file), "the field flags");
  check_write(file_units::write_items(unit, efield_mod::zstareu0, efield_mod::zstarue0),
              "the effective charges");
  // Elements of one perturbation: grid points times spin components. With 1000 points, 4
  // components and npe = 3 the record takes 12000 elements, even if the array has room for more
  // perturbations.
  const long grid = dvscfin.extent(1) * dvscfin.extent(2);
  check_write(file_units::write_items(unit, leading(dvscfin.data(), grid * npe)), "dvscfin");
  if (convt) {
    if (drhoscfh && nlcc_ph::core_correction_present)
      check_write(file_units::write_items(unit, leading(drhoscfh->data(), grid * npe)), "drhoscfh");
    if (eqv::drhoscfs.allocated())
      check_write(file_units::write_items(unit, eqv::drhoscfs), "drhoscfs");
  }
  // No flag in the file tells whether dbecsum was written, so the reader must be called with the
  // same choice of optional arrays and the same npe.
  if (dbecsum) {
    const long per_pert = dbecsum->extent(1) * dbecsum->extent(2) * dbecsum->extent(3);
    check_write(file_units::write_items(unit, leading(dbecsum->data(), per_pert * npe)), "dbecsum");
  }
  if (augmented())
    check_write(file_units::write_items(unit, phus::int1, phus::int2, phus::int3),
                "int1, int2, int3");
  // Closing comes before the rename, so a failure to finish the file is noticed while the old
  // record still exists.
  if (file_units::close(unit, "keep") != file_units::ios_ok)
    errore("write_rec", "error closing " + temp_name, 1);

  // The complete record replaces the previous one in one step.
  std::string final_name = temp_name;
  const std::string tag = "." + std::string(temp_extension);
  // The last occurrence is taken, so the same text in a directory name is left alone, and whatever
  // follows the tag is kept: si.recover.tmp1 becomes si.recover1.
  const std::size_t at = final_name.rfind(tag);
  if (at == std::string::npos) errore("write_rec", "unexpected name " + temp_name, 1);
  final_name.replace(at, tag.size(), ".recover");
  if (std::rename(temp_name.c_str(), final_name.c_str()) != 0)
    errore("write_rec", "cannot rename " + temp_name + " to " + final_name, 1);
  cp::recover_code = 0;
  stop_clock("write_rec");
}

void read_rec(double& dr2, int& iter0, int npe, fview<cplx, 3> dvscfin, fview<cplx, 3> dvscfins,
              std::optional<fview<cplx, 3>> drhoscfh, std::optional<fview<cplx, 4>> dbecsum) {
  start_clock("read_rec");
  bool existed = false;
  io_files::seqopn(unit, "recover", "UNFORMATTED", existed);
  if (!existed) {
    // Closing with delete keeps the failed attempt from leaving an empty file that a later start
    // would find.
    file_units::close(unit, "delete");
    errore("read_rec", "the recover file is missing", 1);
  }
  // The 32-bit types match those of the writer; another width would shift or break the reading of
  // the record.
  std::int32_t iter = 0, conv = 0;
  check_read(file_units::read_items(unit, iter, dr2, conv), "the iteration");
  iter0 = iter;
  // Must be set before the optional densities, since it decides whether they are read.
  cp::scf_converged = conv != 0;
  check_read(file_units::read_items(unit, units_ph::this_pcxpsi_is_on_file), "the field flags");
  check_read(file_units::read_items(unit, efield_mod::zstareu0, efield_mod::zstarue0),
             "the effective charges");
  const long grid = dvscfin.extent(1) * dvscfin.extent(2);
  check_read(file_units::read_items(unit, leading_w(dvscfin.data(), grid * npe)), "dvscfin");
  if (cp::scf_converged) {
    if (drhoscfh && nlcc_ph::core_correction_present)
      check_read(file_units::read_items(unit, leading_w(drhoscfh->data(), grid * npe)), "drhoscfh");
    if (eqv::drhoscfs.allocated())
      check_read(file_units::read_items(unit, eqv::drhoscfs), "drhoscfs");
  }
  if (dbecsum) {
    const long per_pert = dbecsum->extent(1) * dbecsum->extent(2) * dbecsum->extent(3);
    check_read(file_units::read_items(unit, leading_w(dbecsum->data(), per_pert * npe)), "dbecsum");
  }
  if (augmented()) {
    check_read(file_units::read_items(unit, phus::int1, phus::int2, phus::int3),
               "int1, int2, int3");
    // The record holds int1, int2 and int3 themselves; the noncollinear quantities are set up
    // again after these have been read.
    if (noncollin_module::noncolin) {
      set_int12_nc(0);
      set_int3_nc(npe);
    }
  }
  file_units::close(unit, "keep");
  // The smooth-grid potential is not in the record. It is derived from the dense one, one spin
  // component and perturbation at a time; with equal grids dvscfins is not written here.
  if (gvecs::smooth_differs) {
    for (int ipert = 1; ipert <= npe; ++ipert)
      for (int is = 1; is <= static_cast<int>(dvscfin.extent(2)); ++is) {
        fview<cplx, 1> dense(&dvscfin(1, is, ipert), dvscfin.extent(1));
        fview<cplx, 1> smooth(&dvscfins(1, is, ipert), dvscfins.extent(1));
        cinterpolate(dense, smooth, -1);
      }
  }
  cp::recover_file_found = false;
  stop_clock("read_rec");
}

// Opening and then closing with delete removes the record if there is one and leaves no file if
// there was none, so the call can be repeated.
void clean_recover() {
  bool existed = false;
  io_files::seqopn(unit, "recover", "UNFORMATTED", existed);
  file_units::close(unit, "DELETE");
}

}  // namespace sorvane::recover_mod

namespace sorvane {

void phq_recover() {
  namespace cp = control_ph;
  namespace pa = partial;
  const int o = io_roles.out_unit;
  const int iq = cp::current_iq;
  if (cp::recover) {
    int ierr = 0;
    if (qpoint::lgamma) {
      ph_restart::ph_readfile("tensors", 0, 0, ierr);
      // Starts from true and is lowered by the first frequency not done, so one missing frequency
      // makes the whole polarizability count as unfinished.
      if (freq_ph::fpol) {
        freq_ph::done_fpol = true;
        for (int iu = 1; iu <= freq_ph::nfreq; ++iu) {
          ph_restart::ph_readfile("polarization", 0, iu, ierr);
          freq_ph::done_fpol = freq_ph::done_fpol && disp::done_iu(iu);
        }
      }
    }
    // The files hold separate contributions that are added below, so the sum must start from zero.
    dynmat::dyn.fill(std::complex<double>{});
    pa::done_irr.fill(false);
    if (el_phon::elph) {
      el_phon::el_ph_mat.fill(std::complex<double>{});
      el_phon::done_elph.fill(false);
    }
    // Offset of the first mode of a representation. With npert = 1, 2, 3 the third one starts at
    // offset 3 and fills modes 4 to 6 of el_ph_mat.
    int imode0 = 0;
    for (int irr = 0; irr <= modes::nirr; ++irr) {
      // Without low_directory_check a file is tried for representations not selected for this q
      // too; a nonzero ierr just leaves that contribution out.
      if (disp::comp_irr_iq(irr, iq) || !cp::low_directory_check) {
        if (cp::trans || el_phon::elph) {
          ph_restart::ph_readfile("data_dyn", iq, irr, ierr);
          if (ierr == 0) {
            for (std::size_t i = 0; i < dynmat::dyn.size(); ++i)
              dynmat::dyn.data()[i] += dynmat::dyn_rec.data()[i];
            if (cp::zue && irr > 0)
              for (std::size_t i = 0; i < efield_mod::zstarue0.size(); ++i)
                efield_mod::zstarue0.data()[i] += efield_mod::zstarue0_rec.data()[i];
          }
        }
        if (el_phon::elph && irr > 0) {
          const int npe = modes::npert(irr);
          // The last extent changes with the representation, so the buffer is allocated and
          // released within each pass.
          el_phon::el_ph_mat_rec.allocate({1, band_set::nbnd}, {1, band_set::nbnd},
                                          {1, qpoint::nksq}, {1, npe});
          ph_restart::ph_readfile("el_phon", iq, irr, ierr);
          if (ierr == 0)
            for (int ipert = 1; ipert <= npe; ++ipert)
              for (int ik = 1; ik <= qpoint::nksq; ++ik)
                for (int j = 1; j <= band_set::nbnd; ++j)
                  for (int i = 1; i <= band_set::nbnd; ++i)
                    el_phon::el_ph_mat(i, j, ik, imode0 + ipert) =
                        el_phon::el_ph_mat_rec(i, j, ik, ipert);
          el_phon::el_ph_mat_rec.deallocate();
        }
      }
      // Advances for skipped or unread representations as well, otherwise the later ones would
      // land on the wrong modes.
      if (irr > 0) imode0 += modes::npert(irr);
    }
    switch (cp::recover_code_read) {
      case -40:
        edit::writef(o, "(/,4x,\" Modes are read from file \")");
        break;
      case -25:
        edit::writef(o, "(/,4x,\" Restart in Polarization calculation\")");
        break;
      case -20:
        edit::writef(o, "(/,4x,\" Restart in Electric Field calculation\")");
        break;
      case -10:
        edit::writef(o, "(/,4x,\" Restart in Raman calculation\")");
        break;
      case 2:
        edit::writef(o, "(/,4x,\" Restart after Electric Field calculation\")");
        break;
      case 10:
      case 20:
        edit::writef(o, "(/,4x,\" Restart in Phonon calculation\")");
        break;
      case 30:
        edit::writef(o, "(/,4x,\" Restart after Phonon calculation\")");
        break;
      default:
        break;
    }
  }
  // Evaluated with or without a restart: true until a requested representation, number 0 included,
  // turns out not to be done.
  cp::q_all_done = true;
  for (int irr = 0; irr <= modes::nirr; ++irr)
    if (pa::comp_irr(irr) && !pa::done_irr(irr)) cp::q_all_done = false;
  // Codes above 1 belong to stages after the electric field, as the message for code 2 shows, so
  // the field tasks are checked only up to 1.
  if (cp::recover_code_read <= 1) {
    if ((cp::epsil && !efield_mod::done_epsil) || (cp::zeu && !efield_mod::done_zeu) ||
        (ramanm::lraman && !ramanm::done_lraman) || (ramanm::elop && !ramanm::done_elop) ||
        (freq_ph::fpol && !freq_ph::done_fpol))
      cp::q_all_done = false;
  }
}

}  // namespace sorvane
