/*
 * Prepares a phonon run before its first q point: it sets up the list of q points, marks the
 * representations to compute, shares them out among the images and fits this plan to what a
 * restart finds. check_initial_status drives these steps, and they work on the common tables in
 * disp. The order is fixed: the list must exist before the representations are set up, and the
 * tables must be filled before image_q_irr removes the work of other images. Files go wherever
 * io_files::tmp_dir points, so that global is switched for a while when a q point has its own
 * directory. collect_grid_files is called separately and brings the results of the other images
 * together.
 */
#include "phonon/planning/check_initial_status.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "datafile/xml_io_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/output/dfile_autoname.hpp"
#include "phonon/planning/init_representations.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "response/small_group_q.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

namespace cp = control_ph;
namespace dp = disp;
namespace ep = el_phon;
namespace ef = efield_mod;
namespace out = output;

constexpr int iudyn = 26;  // unit of the dynamical-matrix files

// Fixed-length names carry trailing blanks, which would end up inside a path when pieces are
// joined.
std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }
std::string digits(int i) { return tr(int_to_char(i)); }

template <class V>
void bcast_image(V& v) {
  mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

// The I/O process looks and the answer is shared, so the whole image takes the same branch. All
// processes of the image must make the call, or the broadcast hangs.
bool exists_on_io(const std::string& file) {
  bool exists = false;
  if (io_roles.image_io) exists = file_units::inquire_file(file).exists;
  bcast_image(exists);
  return exists;
}

// With phonon_dir "/scratch/_ph0/" and prefix "si", point 3 gives "/scratch/_ph0/si.q_3/". The
// result is cut to the length of the fixed name fields it is stored in.
std::string q_directory(int iq) {
  const std::string dir = tr(cp::phonon_dir) + tr(io_files::prefix) + ".q_" + digits(iq) + "/";
  return dir.substr(0, ph_lengths::name);
}

void print_q_list(int o) {
  edit::writef(o, "(5x,\"(\",i4,\"q-points):\")", dp::nqs);
  edit::writef(o, "(5x,\"  N         xq(1)         xq(2)         xq(3) \" )");
  for (int iq = 1; iq <= dp::nqs; ++iq)
    edit::writef(o, "(5x,i3, 3f14.9)", iq, dp::x_q(1, iq), dp::x_q(2, iq), dp::x_q(3, iq));
}

// The list of the q points for the force-constant tools, on the I/O process of the image.
void write_q_list_file(const std::string& name, std::string_view routine, bool absolute_code) {
  // Only the I/O process opens the file, but the status is broadcast, so that a failure is seen by
  // all processes of the image.
  int ios = 0;
  if (io_roles.image_io) {
    ios = file_units::open(iudyn, {.file = name, .status = "unknown"});
    if (ios == 0) {
      edit::writef(iudyn, "(3i4)", dp::nq1, dp::nq2, dp::nq3);
      edit::writef(iudyn, "( i4)", dp::nqs);
      for (int iq = 1; iq <= dp::nqs; ++iq)
        edit::writef(iudyn, "(3e24.15)", dp::x_q(1, iq), dp::x_q(2, iq), dp::x_q(3, iq));
      file_units::close(iudyn);
    }
  }
  bcast_image(ios);
  if (ios != 0) errore(routine, "cannot open file " + name, absolute_code ? std::abs(ios) : ios);
}

// Gamma (all components below 1e-10) found at iq > 1 changes place with the first point.
void gamma_first() {
  for (int iq = 1; iq <= dp::nqs; ++iq) {
    const bool zero = std::abs(dp::x_q(1, iq)) < 1.0e-10 && std::abs(dp::x_q(2, iq)) < 1.0e-10 &&
                      std::abs(dp::x_q(3, iq)) < 1.0e-10;
    if (!zero) continue;
    if (iq > 1) {
      for (int i = 1; i <= 3; ++i) {
        // The old first point moves to place iq, and place 1 gets exact zeros instead of the small
        // values found. q_points relies on this when it compares with 0.0. The loop ends at the
        // first match.
        dp::x_q(i, iq) = dp::x_q(i, 1);
        dp::x_q(i, 1) = 0.0;
      }
    } else {
      for (int i = 1; i <= 3; ++i) dp::x_q(i, 1) = 0.0;
    }
    break;
  }
}

// The density of the saved run into the data directory of the current scratch directory.
void write_density() { io_rho_xml::write_rho_general(scf_state::rho, spin_layout::nspin); }

// Called before the product of the three numbers is used as an array size.
void check_nq(std::string_view routine) {
  if (dp::nq1 <= 0 || dp::nq2 <= 0 || dp::nq3 <= 0) errore(routine, "nq1 or nq2 or nq3 <= 0", 1);
}

}  // namespace

// Builds the symmetry-reduced grid, puts Gamma first, prints the list and then checks it, so that
// the points are on the output even when a check stops the run.
void q_points() {
  const int o = io_roles.out_unit;
  check_nq("q_points");
  // Room for the unreduced grid, 64 points for 4 x 4 x 4; symmetry brings this down to nqs, and
  // x_q is then allocated with that size. The weights are not kept.
  const int capacity = dp::nq1 * dp::nq2 * dp::nq3;
  farray<double, 2> xq(3, capacity);
  farray<double, 1> wq(capacity);
  int nqs = 0;
  kpoint_grid(symm_base::nsym, pw_restart::saved_time_reversal, false, symm_base::s.view(),
              symm_base::t_rev.view(), cell_base::bg.view(), capacity, 0, 0, 0, dp::nq1, dp::nq2,
              dp::nq3, nqs, xq.view(), wq.view());
  dp::nqs = nqs;
  dp::x_q.allocate({1, 3}, {1, nqs});
  for (int iq = 1; iq <= nqs; ++iq)
    for (int i = 1; i <= 3; ++i) dp::x_q(i, iq) = xq(i, iq);
  gamma_first();
  dp::lgamma_iq.allocate({1, nqs});
  dp::lgamma_iq.fill(false);
  const bool gamma = dp::x_q(1, 1) == 0.0 && dp::x_q(2, 1) == 0.0 && dp::x_q(3, 1) == 0.0;
  dp::lgamma_iq(1) = gamma;

  edit::writef(
      o, "(//5x,\"Dynamical matrices for (\", 2(i2,\",\"),i2,\")  uniform grid of q-points\")",
      dp::nq1, dp::nq2, dp::nq3);
  print_q_list(o);
  if (!gamma) errore("q_points", "Gamma is not a q point", 1);

  // Each point must have its whole star on the grid; with search_sym off this is not checked.
  if (cp::search_sym &&
      !check_q_points_sym(nqs, dp::x_q.view(), cell_base::at.view(), cell_base::bg.view(),
                          symm_base::nsym, symm_base::s.view(), symm_base::inv_op.view(), dp::nq1,
                          dp::nq2, dp::nq3)) {
    edit::writef(o, "(/,5x,\"This q-mesh breaks symmetry!\")");
    edit::writef(o, "(5x,\"Try to choose different nq1, nq2, nq3\")");
    edit::writef(o, "(5x,\"You can also continue by setting search_sym=.false.\")");
    edit::writef(o, "(5x,\"but be careful because realfold will not work\")");
    errore("q_points", "q-mesh breaks symmetry", 1);
  }
  write_q_list_file(tr(out::fildyn) + "0", "q_points", false);
}

// Takes the points from the list kept with the potential files instead of reducing a grid by
// symmetry. A positive last_q shortens the list.
void q_points_wannier() {
  const int o = io_roles.out_unit;
  check_nq("q_points_wannier");
  dp::nqs = dp::nq1 * dp::nq2 * dp::nq3;
  if (cp::last_q > 0) dp::nqs = std::min(dp::nqs, cp::last_q);
  dp::x_q.allocate({1, 3}, {1, dp::nqs});
  dp::lgamma_iq.allocate({1, dp::nqs});
  dp::wan_index_dyn.allocate({1, dp::nqs});
  const auto& star = dfile_star::dvscf_star;
  dfile_autoname::dfile_get_qlist(dp::x_q.view(), dp::nqs, star.ext,
                                  tr(star.dir) + tr(io_files::prefix), dp::wan_index_dyn.view());
  // The list and its indices are sent from the root to the whole run, since the checks below must
  // come out the same everywhere.
  mp::mp_bcast(dp::x_q, mp_world::world_root, mp_world::run_comm);
  mp::mp_bcast(dp::wan_index_dyn, mp_world::world_root, mp_world::run_comm);
  dp::lgamma_iq.fill(false);
  for (int iq = 1; iq <= dp::nqs; ++iq) {
    const bool zero = std::abs(dp::x_q(1, iq)) < 1.0e-10 && std::abs(dp::x_q(2, iq)) < 1.0e-10 &&
                      std::abs(dp::x_q(3, iq)) < 1.0e-10;
    // Unlike q_points, this list is not reordered, so each point stays with its entry in
    // wan_index_dyn. Gamma at a later place, or a second time, is fatal.
    if (zero && iq > 1) errore("q_points_wannier", "first q in dirfile must be Gamma", 1);
    if (zero) dp::lgamma_iq(1) = true;
  }
  edit::writef(o,
               "(//5x,\"Dynamical matrices for (\", 3(i2,\",\"),\")  uniform grid of q-points\")",
               dp::nq1, dp::nq2, dp::nq3);
  print_q_list(o);
  if (!dp::lgamma_iq(1)) errore("q_points_wannier", "Gamma is not a q point", 1);
  write_q_list_file(tr(out::fildyn) + "0_qstar", "q_point_wannier", false);
}

// Rotates each q point into its star and tests whether the members lie on the grid: nq_i times the
// component along a_i must be an integer. In a cubic cell with a 4 x 4 x 2 grid, (1/4, 0, 0)
// passes with 4/4 = 1, but its image (0, 0, 1/4) gives 2/4 = 0.5 and the result is false.
bool check_q_points_sym(int nqs, fview<const double, 2> x_q, fview<const double, 2> at,
                        fview<const double, 2> bg, int nsym, fview<const int, 3> s,
                        fview<const int, 1> invs, int nq1, int nq2, int nq3) {
  const std::array<int, 3> nq{nq1, nq2, nq3};
  // 48 is the largest number of rotations in a crystal point group, so a star always fits.
  farray<double, 2> sxq(3, 48);
  farray<int, 1> isq(48);
  for (int iq = 1; iq <= nqs; ++iq) {
    const std::array<double, 3> xq{x_q(1, iq), x_q(2, iq), x_q(3, iq)};
    int nstar = 0, imq = 0;
    star_q(xq, at, bg, nsym, s, invs, nstar, sxq.view(), isq.view(), imq, false);
    for (int m = 1; m <= nstar; ++m)
      for (int i = 1; i <= 3; ++i) {
        double x = 0;
        for (int k = 1; k <= 3; ++k) x += at(k, i) * sxq(k, m);
        x *= nq[i - 1];
        if (std::abs(x - std::round(x)) > 1.0e-5) return false;
      }
  }
  return true;
}

void image_q_irr() { image_q_irr(nullptr); }

// Deals out the representations in order, filling one image up to its target before it goes on to
// the next. An image thus gets a consecutive stretch of the list. owner holds the image of each
// entry, with -1 for those not computed.
void image_q_irr(farray<int, 2>* owner_out) {
  const int o = io_roles.out_unit;
  const int nimage = mp_images::nimage, me = mp_images::image_index;
  const int n = 3 * ions_base::nat, nsym = symm_base::nsym;
  const int start_q = cp::start_q, last_q = cp::last_q;
  farray<int, 2> owner({0, n}, {1, dp::nqs});
  owner.fill(-1);
  farray<int, 1> work({0, nimage - 1});
  work.fill(0);

  // Work of a representation, and the bands at k+q carried by representation 1 of a q.
  auto rep_work = [&](int irr, int iq) {
    // Number of patterns times the number of points in the star: 2 patterns with 48 symmetries, 8
    // of them kept by q, count as 2 * 48 / 8 = 12. Representation 1 carries 48 / 8 = 6 more, which
    // makes 18.
    return dp::npert_irr_iq(irr, iq) * nsym / dp::nsymq_iq(iq);
  };
  auto extra = [&](int iq) { return nsym / dp::nsymq_iq(iq); };
  auto pair_work = [&](int irr, int iq) { return rep_work(irr, iq) + (irr == 1 ? extra(iq) : 0); };

  int total_work = 0, total_nrapp = 0;
  for (int iq = start_q; iq <= last_q; ++iq)
    for (int irr = 1; irr <= dp::irr_iq(iq); ++irr)
      if (dp::comp_irr_iq(irr, iq)) {
        total_work += pair_work(irr, iq);
        ++total_nrapp;
      }
  // Each image needs at least one representation, so more images than representations is fatal,
  // and so is an empty plan.
  if (total_nrapp == 0 || nimage > total_nrapp)
    errore("image_q_irr", "some images have no rapp", 1);

  int target = total_work / nimage;
  int image = 0, assigned = 0;
  for (int iq = start_q; iq <= last_q; ++iq)
    for (int irr = 1; irr <= dp::irr_iq(iq); ++irr) {
      if (!dp::comp_irr_iq(irr, iq)) continue;
      owner(irr, iq) = image;
      if (irr == 1) owner(0, iq) = image;
      work(image) += pair_work(irr, iq);
      assigned += pair_work(irr, iq);
      // Work of the entry that would come next, taken from the following q point at the end of
      // this one; it stays 0 at the end of the list.
      int look_ahead = 0;
      if (irr < dp::irr_iq(iq)) {
        look_ahead = rep_work(irr + 1, iq);
      } else if (iq < last_q) {
        look_ahead = pair_work(1, iq + 1);
      }
      // Moves on when stopping here misses the target by less than taking the next entry would.
      // With a target of 20 and 17 assigned, a next entry of 8 overshoots by 5 against a shortfall
      // of 3, so the image is closed; an entry of 5 overshoots by 2 and is taken.
      const int excess = look_ahead + work(image) - target;
      const bool move = total_nrapp == nimage || target - work(image) < excess;
      if (move && image < nimage - 1) {
        // The rest is shared anew among the images left, so rounding does not pile up: of 100 for
        // 4 images, 22 taken by the first leave 78 / 3 = 26 for the next. The last image takes
        // whatever remains.
        target = (total_work - assigned) / (nimage - image - 1);
        ++image;
      }
    }
  // Entry 0 of a q whose representation 1 is not computed goes with the first representation
  // of that q that is (image 0 when there is none).
  for (int iq = start_q; iq <= last_q; ++iq) {
    if (owner(0, iq) >= 0 || !dp::comp_irr_iq(0, iq)) continue;
    owner(0, iq) = 0;
    for (int irr = 1; irr <= dp::irr_iq(iq); ++irr)
      if (owner(irr, iq) >= 0) {
        owner(0, iq) = owner(irr, iq);
        break;
      }
  }

  // Entries without an owner hold -1, which matches no image, so they are switched off as well.
  for (int iq = start_q; iq <= last_q; ++iq)
    for (int irr = 0; irr <= dp::irr_iq(iq); ++irr)
      if (owner(irr, iq) != me) dp::comp_irr_iq(irr, iq) = false;
  // Rebuilt from the reduced table: a q point stays in the plan of this image if at least one of
  // its entries does.
  dp::comp_iq.fill(false);
  for (int iq = start_q; iq <= last_q; ++iq)
    for (int irr = 0; irr <= dp::irr_iq(iq); ++irr)
      if (dp::comp_irr_iq(irr, iq)) dp::comp_iq(iq) = true;

  edit::writef(o,
               "(/,5x,\" Image parallelization. There are\", i3, \" images\", \" and \", i5, \" "
               "representations\")",
               nimage, total_nrapp);
  edit::writef(o, "(5x,\" The estimated total work is \", i5, \" self-consistent (scf) runs\")",
               total_work);
  edit::writef(o,
               "(5x,\" I am image number \",i5,\" and my work is about\",i5,   \" scf runs. I "
               "calculate: \")",
               me, work(me));
  for (int iq = 1; iq <= dp::nqs; ++iq) {
    if (!dp::comp_iq(iq)) continue;
    edit::writef(o, "(5x,\" q point number \", i5, \", representations:\")", iq);
    std::string list;
    for (int irr = 0; irr <= dp::irr_iq(iq); ++irr)
      if (dp::comp_irr_iq(irr, iq)) list += (list.empty() ? "" : " ") + digits(irr);
    edit::writef(o, "(6x,A)", list);
  }
  // Moved out last, as the table is still needed above.
  if (owner_out != nullptr) *owner_out = std::move(owner);
}

void collect_grid_files() {
  // The barrier holds the copy back until the other images have arrived here too. Image 0 is left
  // out, because its directory is where the files are gathered.
  mp::mp_barrier(mp_images::image_comm);
  if (mp_images::nimage == 1 || mp_images::image_index == 0 || dp::nqs == 0) return;
  if (!io_roles.image_io) return;
  const std::string from = tr(cp::phonon_dir) + tr(io_files::prefix) + ".phsave/";
  const std::string to = tr(cp::saved_tmp_dir) + "/_ph0/" + tr(io_files::prefix) + ".phsave/";
  // A missing file is skipped; a failed copy is not reported.
  auto copy = [&](const std::string& name) {
    if (file_units::inquire_file(from + name).exists)
      (void)wrappers::f_copy(from + name, to + name);
  };
  for (int iq = 1; iq <= dp::nqs; ++iq)
    for (int irr = 0; irr <= dp::irr_iq(iq); ++irr) {
      if (!dp::comp_irr_iq(irr, iq)) continue;
      const std::string tail = digits(iq) + "." + digits(irr) + ".xml";
      copy("dynmat." + tail);
      // Entry 0 has no linewidth file, so it is copied for the matrices alone.
      if (ep::elph && irr > 0) copy("elph." + tail);
    }
}

// A fresh run builds the q list and saves it before the representations are set up. A restart
// skips that part, and the common steps after it then check the range of q points and the saved
// files.
void check_initial_status(std::string& fildyn_base) {
  const int o = io_roles.out_unit;
  io_files::tmp_dir = cp::phonon_dir;
  if (!cp::recover) {
    cp::current_iq = 1;
    freq_ph::current_iu = 1;
    if (cp::ldisp) {
      if (ep::elph_wannier) {
        q_points_wannier();
      } else if (!cp::qplot) {
        q_points();
      }
    } else if (!ep::elph_yambo && !ep::dvscf_yambo) {
      // A run for one q point is treated as a list of length one, so the later steps need no
      // special case. With qplot the list in disp is used as it stands.
      dp::nqs = 1;
      cp::last_q = 1;
      dp::x_q.allocate({1, 3}, {1, 1});
      for (int i = 1; i <= 3; ++i) dp::x_q(i, 1) = qpoint::xq[i - 1];
      dp::lgamma_iq.allocate({1, 1});
      dp::lgamma_iq(1) = qpoint::lgamma;
    }
    int ierr = 0;
    ph_restart::ph_writefile("init", 0, 0, ierr);
    init_representations();
    // Both limits at zero ask for the preparation alone: the status is saved, the files are closed
    // and the run ends normally.
    if (cp::start_irr == 0 && cp::last_irr == 0) {
      cp::stopped_in = fixed_text("init_rep..", ph_lengths::stopped_in);
      cp::recover_code = -50;
      cp::current_iq = 1;
      freq_ph::current_iu = 1;
      ph_restart::ph_writefile("status_ph", cp::current_iq, 0, ierr);
      clean_pw(false);
      close_files(false);
      mp_global::mp_global_end();
      file_units::flush(6);
      std::exit(0);
    }
  }
  // An upper limit outside the list means all points: with nqs = 8, both 0 and 20 become 8. It is
  // settled first because start_q is checked against it.
  if (cp::last_q < 1 || cp::last_q > dp::nqs) cp::last_q = dp::nqs;
  if (cp::start_q < 1 || cp::start_q > cp::last_q)
    errore("check_initial_status", "wrong start_q", 1);

  ph_restart::allocate_grid_variables();
  initialize_grid_variables();
  if (mp_images::nimage > 1) image_q_irr();

  if (cp::recover) {
    ph_restart::check_directory_phsave();
    const bool known_q = cp::current_iq >= 1 && cp::current_iq <= dp::nqs;
    // With one directory per q point the restart files lie in that of the current point, so
    // tmp_dir is switched for the check and put back. Gamma has such a directory only when the k
    // grid is new.
    if (cp::lqdir && known_q && (!dp::lgamma_iq(cp::current_iq) || cp::new_k_grid)) {
      io_files::tmp_dir = fixed_text(q_directory(cp::current_iq), ph_lengths::name);
      check_restart_recover(cp::recover_file_found, cp::restart_file_found);
      io_files::tmp_dir = cp::phonon_dir;
    } else {
      check_restart_recover(cp::recover_file_found, cp::restart_file_found);
    }
    if (!cp::recover_file_found && !cp::restart_file_found) {
      cp::current_iq = cp::start_q;
    } else {
      // Points before the one being resumed are taken out of the plan. One that was asked for but
      // not finished means that start_q has changed since the saved run, which is fatal.
      for (int iq = cp::start_q; iq <= cp::current_iq - 1 && iq <= dp::nqs; ++iq) {
        if (dp::comp_iq(iq) && !dp::done_iq(iq))
          errore("check_initial_status", "recover file found, change in start_q not allowed", 1);
        dp::comp_iq(iq) = false;
      }
    }
    ph_restart::check_available_bands();
    // A resumed point beyond last_q leaves nothing to do and gives a message only; a current_iq of
    // zero or less is fatal.
    if (cp::last_q < cp::current_iq) {
      edit::writef(o,
                   "(5x,\"Starting q\",i4,\" larger than total number of q points\", i4,  \" or of "
                   "last q \", i3)",
                   cp::current_iq, dp::nqs, cp::last_q);
    } else if (cp::current_iq > 0) {
      edit::writef(o, "(5x,i4,\" /\",i4,\" q-points for this run, from\", i3, \" to\", i3,\":\")",
                   cp::last_q - cp::current_iq + 1, dp::nqs, cp::current_iq, cp::last_q);
      edit::writef(o, "(5x,\"  N       xq(1)         xq(2)         xq(3) \" )");
      for (int iq = 1; iq <= dp::nqs; ++iq)
        edit::writef(o, "(5x,i3, 3f14.9)", iq, dp::x_q(1, iq), dp::x_q(2, iq), dp::x_q(3, iq));
      edit::writef(o, "()");
    } else {
      errore("check_initial_status", "wrong iq_start", 1);
    }
  }

  if (!cp::recover) {
    ef::done_epsil = ef::done_start_zstar = ef::done_zeu = ef::done_zue = false;
  }

  const bool single_gamma = !cp::ldisp && qpoint::lgamma;
  // Every band calculation at k and k+q starts from this density: also a single Gamma point
  // with one mode, whose smaller group needs one.
  if (cp::new_k_grid || (!cp::lqdir && !(single_gamma && cp::modenum == 0))) write_density();

  const std::string list_file = tr(out::fildyn) + "0";
  // A restart keeps the list file if it is there and writes it again if not. The test for the file
  // is reached by all processes of the image together, as its broadcast requires.
  if (!ep::elph_wannier && cp::ldisp && !(cp::recover && exists_on_io(list_file)))
    write_q_list_file(list_file, "check_initial_status", true);

  if (cp::lqdir) {
    for (int iq = 1; iq <= dp::nqs; ++iq) {
      if (!dp::comp_iq(iq) || (dp::lgamma_iq(iq) && !cp::new_k_grid)) continue;
      const std::string qdir = q_directory(iq);
      cp::q_dir = fixed_text(qdir, ph_lengths::name);
      // A density from an earlier run is kept. q_dir is set before this test, so it is up to date
      // for skipped points as well.
      if (exists_on_io(qdir + tr(io_files::prefix) + ".save/charge-density.dat")) continue;
      xml_io_base::create_directory(qdir);
      // write_density has no path argument and follows tmp_dir, so the directory must exist and be
      // selected before the call.
      io_files::tmp_dir = cp::q_dir;
      write_density();
      io_files::tmp_dir = cp::saved_tmp_dir;
    }
  }
  fildyn_base = out::fildyn;
}

}  // namespace sorvane
