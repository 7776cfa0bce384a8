// The XML cards of the k points, occupations, constraints and the Wannier plot list, and the
// defaults and the broadcast of every XML card.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>

#include "input/autopilot.hpp"
#include "input/card_readers.hpp"
#include "input/input_parameters.hpp"
#include "input/open_close_input_file.hpp"
#include "input/read_xml_cards.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_scan.hpp"

namespace sorvane::read_xml_cards_module {

namespace ip = input_parameters;
using detail::stop_on;

namespace {

// Moves through the XML input on one shared unit and stores what it finds in input_parameters.
// Each reader expects the scanner to stand inside its own element and the sizes it uses, such as
// nbnd, nspin or nwf, to be set already. card_default supplies values that a card may leave out,
// so it has to run before the reader. card_bcast comes last and copies the result from the I/O
// process of the image to the others, sending sizes ahead of the arrays that depend on them.
constexpr int unit = open_close_input_file::input_unit;

// Attribute texts of the begin tags last entered.
std::string mesh_attr, constraints_attr, constraint_attr, integer_attr;

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// Points and weights replace those of an earlier reading.
void allocate_points(int n) {
  // The old arrays are dropped, so a process that already holds its points would lose them here;
  // card_bcast therefore calls this only on the receiving processes.
  ip::xk.deallocate();
  ip::wk.deallocate();
  ip::xk.allocate(3, n);
  ip::wk.allocate(n);
}

// The "mesh" element of a list or a path: npoints rows of three coordinates and a fourth value.
farray<double, 2> read_mesh(bool path) {
  constexpr const char* r = "card_xml_kpoints";
  int ierr = 0;
  strata_scan_begin(unit, "mesh", {.attr = &mesh_attr, .ierr = &ierr});
  stop_on(ierr, r, "error scanning begin of mesh node");
  int n = 0;
  strata_scan_attr(mesh_attr, "npoints", n, {.ierr = &ierr});
  stop_on(ierr, r, "error reading attribute npoints of mesh node");
  if (n < 1)
    errore(r,
           path ? "the number of k-path corners must be positive"
                : "the number of k points must be positive",
           1);
  // The first index runs fastest, so the text is read point by point: three coordinates and the
  // fourth value of point 1, then those of point 2. The fourth value is a weight in a plain list
  // and the number of points to the next corner in a path.
  farray<double, 2> points(4, n);
  strata_scan_dat_inside(unit, points, {.ierr = &ierr});
  stop_on(ierr, r, "error reading data inside mesh node");
  strata_scan_end(unit, "mesh", {.ierr = &ierr});
  stop_on(ierr, r, "error scanning end of mesh node");
  return points;
}

constexpr std::string_view constraint_kinds[] = {"atom_coord",   "bennett_proj",    "distance",
                                                 "planar_angle", "torsional_angle", "type_coord"};

// Prints one constraint as stored, with the target part only when constr_target_set is true, so a
// target of 0 still shows. The type must already be checked against constraint_kinds, because the
// last branch takes whatever is left as a torsional angle.
void echo_constraint(int i) {
  const std::string kind = trimmed(ip::constr_type_inp(i));
  const auto p = [&](int k) { return ip::constr_inp(k, i); };
  // The indices truncated toward zero; a value no integer holds prints as the largest one.
  const auto n = [&](int k) {
    // Atom and type numbers are stored as reals. The range is tested before the cast because
    // converting a real that int cannot hold is undefined: 3.9 gives 3, 1e12 gives INT_MAX, and
    // -1e12 or a NaN gives INT_MIN.
    const double x = p(k);
    if (std::fabs(x) < 2147483648.0) return static_cast<int>(x);
    return x > 0 ? INT_MAX : INT_MIN;
  };
  const bool target = ip::constr_target_set(i);
  const double t = ip::constr_target_inp(i);
  if (kind == "atom_coord" || kind == "type_coord") {
    const std::string head = ") " + kind.substr(0, 4);
    if (target)
      edit::writef(6, "(7x,i3,a,i3,a,i2,a,2f12.6,a,f12.6)", i, head, n(1),
                   " coordination wrt type:", n(2), " cutoff distance and smoothing:", p(3), p(4),
                   "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,i3,a,i2,a,2f12.6)", i, head, n(1), " coordination wrt type:", n(2),
                   " cutoff distance and smoothing:", p(3), p(4));
  } else if (kind == "bennett_proj") {
    if (target)
      edit::writef(6, "(7x,i3,a,i3,a,3f12.6,a,f12.6)", i, ") bennet projection of atom ", n(1),
                   " along vector:", p(2), p(3), p(4), "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,i3,a,3f12.6)", i, ") bennet projection of atom ", n(1),
                   " along vector:", p(2), p(3), p(4));
  } else if (kind == "distance") {
    if (target)
      edit::writef(6, "(7x,i3,a,i3,a,i3,a,f12.6)", i, ") distance from atom", n(1), " to atom",
                   n(2), "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,i3,a,i3)", i, ") distance from atom:", n(1), " to:", n(2));
  } else if (kind == "planar_angle") {
    if (target)
      edit::writef(6, "(7x,i3,a,3i3,a,f12.6)", i, ") planar angle between atoms: ", n(1), n(2),
                   n(3), "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,3i3)", i, ") planar angle between atoms: ", n(1), n(2), n(3));
  } else {  // torsional_angle
    if (target)
      edit::writef(6, "(7x,i3,a,4i3,a,f12.6)", i, ") torsional angle between atoms: ", n(1), n(2),
                   n(3), n(4), "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,4i3)", i, ") torsional angle between atoms: ", n(1), n(2), n(3),
                   n(4));
  }
}

int root() { return io_roles.image_io_rank; }
MPI_Comm comm() { return mp_images::image_comm; }
template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, root(), comm());
}
void bcast_texts(farray<std::string, 1>& v) {
  // The loop bound is the local size, so each process must already have allocated the array to the
  // same length, or the broadcasts no longer pair up.
  for (long i = 1; i <= static_cast<long>(v.size()); ++i) mp::mp_bcast(v(i), root(), comm());
}
bool on_other_process() { return !io_roles.image_io; }

}  // namespace

// The type attribute decides both the stored label and the form of the data: six integers for
// automatic, nothing for gamma, rows of a mesh otherwise. The _b types are paths and are expanded
// here into explicit points. An unrecognized type is read as a plain list labelled tpiba.
void card_xml_kpoints(std::string_view attr) {
  constexpr const char* r = "card_xml_kpoints";
  int ierr = 0;
  std::string type;
  strata_scan_attr(attr, "type", type, {.len = 20, .ierr = &ierr});
  stop_on(ierr, r, "error reading type attribute of k_points node");
  const std::string kind = trimmed(type);
  bool path = false;
  if (kind == "automatic" || kind == "gamma" || kind == "tpiba" || kind == "crystal") {
    ip::k_points = fixed_text(kind, 80);
  } else if (kind == "tpiba_b" || kind == "crystal_b") {
    // Drops the "_b", so crystal_b is stored as crystal; from here on only path tells the two
    // apart.
    ip::k_points = fixed_text(kind.substr(0, kind.size() - 2), 80);
    path = true;
  } else {
    ip::k_points = fixed_text("tpiba", 80);
  }

  if (kind == "automatic") {
    ip::k_count = 0;
    farray<int, 1> mesh(6);
    strata_scan_dat(unit, "mesh", mesh, {.ierr = &ierr});
    stop_on(ierr, r, "error reading data inside mesh node");
    ip::nk1 = mesh(1);
    ip::nk2 = mesh(2);
    ip::nk3 = mesh(3);
    ip::k1 = mesh(4);
    ip::k2 = mesh(5);
    ip::k3 = mesh(6);
    for (int k : {ip::k1, ip::k2, ip::k3})
      if (k != 0 && k != 1) errore(r, "invalid offsets: must be 0 or 1", 1);
    if (ip::nk1 < 1 || ip::nk2 < 1 || ip::nk3 < 1) errore(r, "invalid values for nk1, nk2, nk3", 1);
    // One column is allocated although k_count is 0, matching the max(1, k_count) that card_bcast
    // uses for the other processes.
    allocate_points(1);
  } else if (kind == "gamma") {
    ip::k_count = 1;
    allocate_points(1);
    ip::xk.fill(0.0);
    ip::wk(1) = 1.0;
  } else {
    const farray<double, 2> points = read_mesh(path);
    const int n = static_cast<int>(points.extent(2));
    if (path) {
      // count(i) points on the segment from corner i to corner i+1, the last on corner i+1; a
      // segment of no points adds none. The weight is the length travelled from corner 1.
      farray<int, 1> count(n);
      long total = 1;
      for (int i = 1; i < n; ++i) {  // the fourth value of the last corner is not used
        const double w = points(4, i);
        // Written as a negated less-than so that a NaN, for which the comparison is false, is
        // caught too. The check must precede the rounding, whose result is narrowed to int.
        if (!(std::fabs(w) < static_cast<double>(INT_MAX)))
          errore(r, "number of points out of range on k-point corner", i);
        // Rounds halves away from zero: 2.5 gives 3 points and -0.4 gives an empty segment, while
        // -0.5 gives -1 and is refused.
        count(i) = static_cast<int>(std::lround(w));
        if (count(i) < 0)
          errore(r, "negative number of points on the k-path segment from corner", i);
        total += count(i);
      }
      // Each count fits an int but the sum may not, so it is added up in a long and compared
      // before narrowing.
      if (total > INT_MAX) errore(r, "too many k points on the path", 1);
      ip::k_count = static_cast<int>(total);
      allocate_points(ip::k_count);
      for (int c = 1; c <= 3; ++c) ip::xk(c, 1) = points(c, 1);
      ip::wk(1) = 0.0;
      int k = 1;
      // Corners (0,0,0), (1,0,0), (1,1,0) with counts 2 and 1 give a total of 4: the points
      // (0,0,0), (0.5,0,0), (1,0,0), (1,1,0) with weights 0, 0.5, 1 and 2.
      for (int i = 1; i < n; ++i) {
        if (count(i) <= 0) continue;
        const double d = 1.0 / count(i);
        for (int j = 1; j <= count(i); ++j) {
          ++k;
          if (k > ip::k_count) errore(r, "too many k-points", ip::k_count);
          double length2 = 0.0;
          for (int c = 1; c <= 3; ++c) {
            ip::xk(c, k) = points(c, i) + (points(c, i + 1) - points(c, i)) * (j * d);
            // The step is measured from the point stored before, whichever segment it came from.
            // After an empty segment it therefore spans the gap in a straight line.
            const double step = ip::xk(c, k) - ip::xk(c, k - 1);
            length2 += step * step;
          }
          ip::wk(k) = ip::wk(k - 1) + std::sqrt(length2);
        }
      }
      if (k != ip::k_count) errore(r, "internal error in k-point computation", k);
    } else {
      ip::k_count = n;
      allocate_points(n);
      for (int i = 1; i <= n; ++i) {
        for (int k = 1; k <= 3; ++k) ip::xk(k, i) = points(k, i);
        ip::wk(i) = points(4, i);
      }
    }
  }
  ip::k_points_given = true;
  ip::has_k_points = true;
}

// Reads one occupation per band, in two columns for nspin 2 and in a single one for nspin 1 or 4.
// nbnd and nspin shape f_inp, so both must be known beforehand.
void card_xml_occupations() {
  const int columns = ip::nspin == 4 ? 1 : ip::nspin;
  if (ip::nbnd == 0) errore("card_xml_occupation", "nbdn is not defined ", 1);
  ip::f_inp.deallocate();
  ip::f_inp.allocate(ip::nbnd, columns);
  int ierr = 0;
  if (columns == 2) {
    strata_scan_dat_inside(unit, ip::f_inp, {.ierr = &ierr});
  } else if (columns == 1) {
    // f_inp has rank 2, so a single column goes through a rank-1 buffer and is copied only if the
    // read succeeded.
    farray<double, 1> v(ip::nbnd);
    strata_scan_dat_inside(unit, v, {.ierr = &ierr});
    for (int i = 1; i <= ip::nbnd && ierr == 0; ++i) ip::f_inp(i, 1) = v(i);
  }
  stop_on(ierr, "card_xml_occupations", "error reading data inside occupations node");
  ip::has_occupations = true;
}

// Works in two passes, since the number of constraints is found only by scanning: the first pass
// counts them, then the arrays are allocated, and the second pass reads them.
void card_xml_constraints() {
  constexpr const char* r = "card_xml_constraints";
  int ierr = 0;
  ip::nconstr_inp = 0;
  for (;;) {
    int direction = 0;
    strata_scan_begin(unit, "constraint", {.direction = &direction, .ierr = &ierr});
    // A failed first search is taken as an empty card: the error is cleared and the second pass
    // does nothing. Once a constraint has been counted, the same failure stops the run.
    if (ierr != 0 && ip::nconstr_inp == 0) {  // no constraint at all
      strata_error_clear(ierr);
      break;
    }
    stop_on(ierr, r, "error scanning begin of constraint node", ip::nconstr_inp);
    strata_scan_end(unit, "constraint", {.ierr = &ierr});
    if (ierr != 0 && ip::nconstr_inp == 0) strata_error_clear(ierr);  // no stop before the first
    stop_on(ierr, r, "error scanning end of constraint node", ip::nconstr_inp);
    // Direction -1 means the search came back to the first constraint, which must not be counted
    // twice. The test follows the end scan because that element was entered again and has to be
    // left. Two constraints take three begin scans.
    if (direction == -1) break;
    ++ip::nconstr_inp;
  }
  strata_scan_end(unit, "constraints", {.ierr = &ierr});
  stop_on(ierr, r, "error scanning end of constraints node");
  // Leaving and re-entering the element puts the scanner back at its start for the second pass and
  // fetches the attribute text that holds tol.
  strata_scan_begin(unit, "constraints", {.attr = &constraints_attr});
  strata_scan_attr(constraints_attr, "tol", ip::constr_tol_inp, {.ierr = &ierr});
  stop_on(ierr, r, "error reading tol attribute of constraints node");

  edit::writef(6, "(5x,a,i4,a,f12.6)", "Reading", ip::nconstr_inp,
               " constraints; tolerance:", ip::constr_tol_inp);
  ip::allocate_input_constr();
  ip::constr_inp.fill(0.0);
  ip::constr_target_inp.fill(0.0);
  ip::constr_target_set.fill(false);

  for (int ic = 1; ic <= ip::nconstr_inp; ++ic) {
    strata_scan_begin(unit, "constraint", {.attr = &constraint_attr, .ierr = &ierr});
    stop_on(ierr, r, "error scanning begin of constraint node");
    std::string type;
    strata_scan_attr(constraint_attr, "type", type, {.len = 20, .ierr = &ierr});
    stop_on(ierr, r, "error reading type attribute of constraint node");
    ip::constr_type_inp(ic) = type;
    bool target = false;
    // The target is optional; the found flag tells a missing target from one given as 0.
    strata_scan_attr(constraint_attr, "target", ip::constr_target_inp(ic),
                     {.found = &target, .ierr = &ierr});
    stop_on(ierr, r, "error reading target attribute of constraint node");
    ip::constr_target_set(ic) = target;
    const std::string kind = trimmed(type);
    if (std::find(std::begin(constraint_kinds), std::end(constraint_kinds), kind) ==
        std::end(constraint_kinds))
      errore(r, "unknown constraint type: " + kind, 1);
    // The same constr_nfields values are read for all kinds, and the kind decides which ones
    // count, as echo_constraint shows: a distance uses fields 1 and 2 as atoms, a torsional angle
    // fields 1 to 4.
    farray<double, 1> v(ip::constr_nfields);
    strata_scan_dat_inside(unit, v, {.ierr = &ierr});
    stop_on(ierr, r, "error reading data inside constraint node", ic);
    for (int k = 1; k <= ip::constr_nfields; ++k) ip::constr_inp(k, ic) = v(k);
    echo_constraint(ic);
    strata_scan_end(unit, "constraint", {.ierr = &ierr});
    stop_on(ierr, r, "error scanning end of constraint node");
  }
  ip::has_constraints = true;
}

// Stores the indices of the functions to plot in ascending order. nwf limits both how many indices
// there may be and their values; if it is not positive, the list stays as it was and only the flag
// is set.
void card_xml_plot_wannier() {
  constexpr const char* r = "card_xml_plot_wannier";
  int ierr = 0;
  strata_scan_begin(unit, "wf_list", {.ierr = &ierr});
  stop_on(ierr, r, "error scanning begin of wf_list node");
  if (ip::nwf > ip::nwf_plot_max)
    errore(r, "nwf larger than " + std::to_string(ip::nwf_plot_max) + ", the longest plot list",
           ip::nwf);
  if (ip::nwf > 0) {
    // The integer element serves only to carry the count. It is left at once, n1 is taken from the
    // saved attribute text, and the indices are then read from inside wf_list.
    strata_scan_begin(unit, "integer", {.attr = &integer_attr, .ierr = &ierr});
    stop_on(ierr, r, "error scanning begin of integer node");
    strata_scan_end(unit, "integer", {.ierr = &ierr});
    stop_on(ierr, r, "error scanning end of integer node");
    int m = 0;
    strata_scan_attr(integer_attr, "n1", m, {.ierr = &ierr});
    stop_on(ierr, r, "error reading n1 attribute of integer node");
    if (m <= 0 || m > ip::nwf) errore(r, "invalid value of n1", m == 0 ? 1 : std::abs(m));
    // All m indices, as one rank-1 element.
    farray<int, 1> values(m);
    strata_scan_dat_inside(unit, values, {.ierr = &ierr});
    stop_on(ierr, r, "error reading data inside  data");
    // Running over i sorts the values and drops those outside 1 to nwf: with nwf 5, the values 4,
    // 2, 9 give 2, 4. Each value matches at most one i, so h stays within m, which is at most nwf
    // and hence at most nwf_plot_max.
    int h = 0;
    for (int i = 1; i <= ip::nwf; ++i)
      for (int j = 1; j <= m; ++j)
        if (values(j) == i) ip::plot_wannier_list(++h) = i;
  }
  // wf_list is left in either case, so that the caller's end tag of plot_wannier is next.
  strata_scan_end(unit, "wf_list", {.ierr = &ierr});
  stop_on(ierr, r, "error scanning end of wf_list node");
  ip::has_plot_wannier = true;
}

// The reader overwrites only what the input gives, so these values must be in place before it
// runs: a species without an ion_radius property keeps 0.5. Trailing blanks in the card name are
// ignored.
void card_default(std::string_view card_in) {
  const std::string card = trimmed(card_in);
  if (card == "ATOMIC_LIST" || card == "PLOT_WANNIER") {
    // nothing
  } else if (card == "ATOMIC_SPECIES") {
    for (auto* a : {&ip::species_mass, &ip::hubbard_u, &ip::hubbard_j0, &ip::hubbard_alpha,
                    &ip::hubbard_beta, &ip::angle1, &ip::angle2, &ip::amprp})
      a->fill(0.0);
    ip::hubbard_j.fill(0.0);
    ip::starting_magnetization.fill(-20.0);
    ip::starting_ns_eigenvalue.fill(-1.0);
    ip::fnhscl.fill(-1.0);
    ip::nhgrp.fill(0);
    ip::ion_radius.fill(0.5);
    ip::tranp.fill(false);
  } else if (card == "CELL") {
    ip::cell_vectors_given = false;
    ip::cell_vectors.fill(0.0);
  } else if (card == "CONSTRAINTS") {
    ip::nconstr_inp = 0;
    ip::constr_tol_inp = 1.0e-6;
  } else if (card == "INIT_AUTOPILOT") {
    autopilot::init_autopilot();
  } else if (card == "ION_VELOCITIES") {
    ip::velocities_given = false;
  } else if (card == "KSOUT") {
    // nspin is used as a size here, so it must be set before this card gets its defaults.
    ip::allocate_input_iprnks(0, ip::nspin);
    ip::iprnks_count.fill(0);
  } else if (card == "K_POINTS") {
    ip::k_points = fixed_text("gamma", 80);
    ip::k_points_given = false;
    ip::nk1 = ip::nk2 = ip::nk3 = 0;
    ip::k1 = ip::k2 = ip::k3 = 0;
    ip::k_count = 1;
  } else if (card == "OCCUPATIONS") {
    ip::occupations_given = false;
  } else {
    errore("card_default",
           "You want to initialize a card that does not exist or is not yet implemented ( " + card +
               " card)",
           1);
  }
}

// The processes of an image must call this with the same cards in the same order, because each
// branch is a fixed sequence of broadcasts. INIT_AUTOPILOT, ION_VELOCITIES and KSOUT have defaults
// but no branch here, so they end in the error.
void card_bcast(std::string_view card_in) {
  const std::string card = trimmed(card_in);
  if (card == "ATOMIC_LIST") {
    bcast(ip::atomic_positions);
    bcast(ip::nat);
    // nat has just arrived, but ntyp is not sent in this branch and must be known already; the
    // ATOMIC_SPECIES branch sends it.
    if (on_other_process()) ip::allocate_input_ions(ip::ntyp, ip::nat);
    bcast(ip::if_pos);
    bcast(ip::na_inp);
    bcast(ip::sp_pos);
    bcast(ip::rd_pos);
    bcast(ip::sp_vel);
    bcast(ip::rd_vel);
    bcast(ip::has_atomic_positions);
    bcast(ip::positions_by_space_group);
    bcast(ip::velocities_given);
    bcast(ip::has_atomic_velocities);
  } else if (card == "ATOMIC_SPECIES") {
    bcast(ip::ntyp);
    bcast(ip::species_mass);
    mp::mp_bcast(ip::species_pseudofile, root(), comm());
    mp::mp_bcast(ip::species_label, root(), comm());
    bcast(ip::has_atomic_species);
    bcast(ip::hubbard_u);
    bcast(ip::hubbard_j);
    bcast(ip::hubbard_j0);
    bcast(ip::hubbard_alpha);
    bcast(ip::hubbard_beta);
    bcast(ip::starting_magnetization);
    bcast(ip::starting_ns_eigenvalue);
    bcast(ip::angle1);
    bcast(ip::angle2);
    bcast(ip::ion_radius);
    bcast(ip::nhgrp);
    bcast(ip::fnhscl);
    bcast(ip::tranp);
    bcast(ip::amprp);
  } else if (card == "CELL") {
    bcast(ip::ibrav);
    bcast(ip::celldm);
    for (double* v : {&ip::a, &ip::b, &ip::c, &ip::cosab, &ip::cosac, &ip::cosbc}) bcast(*v);
    bcast(ip::cell_units);
    bcast(ip::cell_vectors);
    bcast(ip::cell_vectors_given);
    bcast(ip::has_cell_parameters);
  } else if (card == "CONSTRAINTS") {
    bcast(ip::nconstr_inp);
    bcast(ip::constr_tol_inp);
    // Allocation has to wait for nconstr_inp, and the text broadcast below relies on equal sizes
    // everywhere.
    if (on_other_process()) ip::allocate_input_constr();
    bcast_texts(ip::constr_type_inp);
    bcast(ip::constr_target_inp);
    bcast(ip::constr_target_set);
    bcast(ip::constr_inp);
    bcast(ip::has_constraints);
  } else if (card == "K_POINTS") {
    bcast(ip::k_points);
    bcast(ip::k_count);
    for (int* v : {&ip::nk1, &ip::nk2, &ip::nk3, &ip::k1, &ip::k2, &ip::k3}) bcast(*v);
    // An automatic grid has k_count 0 while the I/O process holds one column, hence the minimum of
    // 1.
    if (on_other_process()) allocate_points(std::max(1, ip::k_count));
    bcast(ip::xk);
    bcast(ip::wk);
    bcast(ip::has_k_points);
  } else if (card == "OCCUPATIONS") {
    if (on_other_process()) {
      ip::f_inp.deallocate();
      // Repeats the shape used by card_xml_occupations. nbnd and nspin are not sent here, so they
      // must already agree across the image.
      ip::f_inp.allocate(ip::nbnd, ip::nspin == 4 ? 1 : ip::nspin);
    }
    bcast(ip::f_inp);
    bcast(ip::has_occupations);
  } else if (card == "PLOT_WANNIER") {
    bcast(ip::plot_wannier_list);
    bcast(ip::has_plot_wannier);
  } else {
    errore("card_bcast",
           "You want to broadcast a card that does not exist or is not yet implemented", 1);
  }
}

}  // namespace sorvane::read_xml_cards_module
