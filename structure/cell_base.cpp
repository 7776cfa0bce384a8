/*
 * Builds the shared cell variables of this namespace from lattice parameters or free vectors, and
 * rebuilds them when the cell changes. cell_base_init either takes the given vectors or asks
 * latgen for them in bohr, then divides by alat and derives the reciprocal vectors, so alat, at
 * and bg have to change together. cell_base_reinit does the same from a new cell matrix, and
 * set_h_ainv turns the three into h and ainv. Matrices passed in hold the vectors as rows, the
 * stored ones as columns. The reference cell has its own variables and leaves the main cell
 * untouched.
 */
#include "structure/cell_base.hpp"

#include <cmath>
#include <cstdlib>

#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::cell_base {

namespace {

constexpr double tpi = 6.283185307179586;
// The lattice tables use these 13-digit values, not full precision.
constexpr double sr3 = 1.732050807569;
constexpr double sr2 = 1.414213562373;

double norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Column i of a 3x3 array as a 3-vector.
std::span<double, 3> col(farray<double, 2>& m, int i) { return std::span<double, 3>(&m(1, i), 3); }
// Both helpers rely on the first index running fastest in memory, so that the three elements from
// m(1, i) on are exactly column i.
std::span<const double, 3> ccol(const farray<double, 2>& m, int i) {
  return std::span<const double, 3>(&m(1, i), 3);
}

// Column i of direct times column j of recip is 1 for i = j and 0 otherwise; the inverse cell
// matrices below rest on this.
void reciprocal_of(const farray<double, 2>& direct, farray<double, 2>& recip) {
  recips(ccol(direct, 1), ccol(direct, 2), ccol(direct, 3), col(recip, 1), col(recip, 2),
         col(recip, 3));
}
double volume_of(double lat, const farray<double, 2>& vecs) {
  double vol = 0.0;
  volume(lat, ccol(vecs, 1), ccol(vecs, 2), ccol(vecs, 3), vol);
  return vol;
}

}  // namespace

void latgen(int ibrav_, std::span<double, 6> celldm_, std::span<double, 3> a1,
            std::span<double, 3> a2, std::span<double, 3> a3, double& omega_) {
  const char* routine = "latgen";
  auto cd = [&](int i) -> double& { return celldm_[i - 1]; };

  if (ibrav_ == 0) {
    if (norm3(a1.data()) == 0.0) errore(routine, "wrong at for ibrav=0", 1);
    if (norm3(a2.data()) == 0.0) errore(routine, "wrong at for ibrav=0", 2);
    if (norm3(a3.data()) == 0.0) errore(routine, "wrong at for ibrav=0", 3);
    // A zero celldm(1) means the vectors are already in bohr; storing |a1| there gives the caller
    // a lattice parameter, e.g. a1 = (0, 3, 4) yields 5.
    if (cd(1) != 0.0) {
      for (int i = 0; i < 3; ++i) {
        a1[i] *= cd(1);
        a2[i] *= cd(1);
        a3[i] *= cd(1);
      }
    } else {
      cd(1) = norm3(a1.data());
    }
  } else {
    const int code = std::abs(ibrav_);
    auto fail = [&](const char* what) { errore(routine, what, code); };
    auto set = [](std::span<double, 3> v, double x, double y, double z) {
      v[0] = x;
      v[1] = y;
      v[2] = z;
    };
    set(a1, 0, 0, 0);
    set(a2, 0, 0, 0);
    set(a3, 0, 0, 0);
    if (cd(1) <= 0.0) fail("wrong celldm(1)");
    const double A = cd(1);
    const double B = A * cd(2);
    const double C = A * cd(3);
    auto need_positive = [&](int i) {
      if (cd(i) <= 0.0) fail(i == 2 ? "wrong celldm(2)" : "wrong celldm(3)");
    };
    // Valid for i from 4 to 6 only, because i - 4 indexes the messages. A cosine of exactly 1 or
    // -1 is refused too, since two vectors would then lie on one line.
    auto need_cosine = [&](int i) {
      static const char* msg[] = {"wrong celldm(4)", "wrong celldm(5)", "wrong celldm(6)"};
      if (std::abs(cd(i)) >= 1.0) fail(msg[i - 4]);
    };

    switch (ibrav_) {
      case 1:
        set(a1, A, 0, 0);
        set(a2, 0, A, 0);
        set(a3, 0, 0, A);
        break;
      case 2:
        set(a1, -A / 2, 0, A / 2);
        set(a2, 0, A / 2, A / 2);
        set(a3, -A / 2, A / 2, 0);
        break;
      case 3:
        set(a1, A / 2, A / 2, A / 2);
        set(a2, -A / 2, A / 2, A / 2);
        set(a3, -A / 2, -A / 2, A / 2);
        break;
      case 4:
        need_positive(3);
        set(a1, A, 0, 0);
        set(a2, -A / 2, A * sr3 / 2, 0);
        set(a3, 0, 0, C);
        break;
      case 5:
      case -5: {
        const double g = cd(4);
        // g is the cosine between each pair of vectors. At -0.5 the three would lie in one plane
        // (1 + 2g = 0) and at 1 they would coincide, so both ends are excluded and the roots below
        // stay real.
        if (g <= -0.5 || g >= 1.0) fail("wrong celldm(4)");
        const double q = std::sqrt(1.0 - g);
        if (ibrav_ == 5) {
          const double tx = A * q / sr2;
          const double tz = A * std::sqrt(1.0 + 2.0 * g) / sr3;
          set(a1, tx, -tx / sr3, tz);
          set(a2, 0, A * sr2 * q / sr3, tz);
          set(a3, -tx, -tx / sr3, tz);
        } else {
          // Same lengths and angles as case 5, but with the threefold axis along (1, 1, 1) instead
          // of z. For g = 0, u = -A/3 and v = 2A/3, so each length is A sqrt(1/9 + 4/9 + 4/9) = A
          // and each dot product is zero.
          const double u = A * (std::sqrt(1.0 + 2.0 * g) - 2.0 * q) / 3.0;
          const double v = A * (std::sqrt(1.0 + 2.0 * g) + q) / 3.0;
          set(a1, u, v, v);
          set(a2, v, u, v);
          set(a3, v, v, u);
        }
        break;
      }
      case 6:
        need_positive(3);
        set(a1, A, 0, 0);
        set(a2, 0, A, 0);
        set(a3, 0, 0, C);
        break;
      case 7:
        need_positive(3);
        set(a1, A / 2, -A / 2, C / 2);
        set(a2, A / 2, A / 2, C / 2);
        set(a3, -A / 2, -A / 2, C / 2);
        break;
      // 9 and -9 centre the same ab face with differently oriented vectors, while 91 centres the
      // bc face.
      case 8:
      case 9:
      case -9:
      case 91:
      case 10:
      case 11:
        need_positive(2);
        need_positive(3);
        if (ibrav_ == 8) {
          set(a1, A, 0, 0);
          set(a2, 0, B, 0);
          set(a3, 0, 0, C);
        } else if (ibrav_ == 9) {
          set(a1, A / 2, B / 2, 0);
          set(a2, -A / 2, B / 2, 0);
          set(a3, 0, 0, C);
        } else if (ibrav_ == -9) {
          set(a1, A / 2, -B / 2, 0);
          set(a2, A / 2, B / 2, 0);
          set(a3, 0, 0, C);
        } else if (ibrav_ == 91) {
          set(a1, A, 0, 0);
          set(a2, 0, B / 2, -C / 2);
          set(a3, 0, B / 2, C / 2);
        } else if (ibrav_ == 10) {
          set(a1, A / 2, 0, C / 2);
          set(a2, A / 2, B / 2, 0);
          set(a3, 0, B / 2, C / 2);
        } else {
          set(a1, A / 2, B / 2, C / 2);
          set(a2, -A / 2, B / 2, C / 2);
          set(a3, -A / 2, -B / 2, C / 2);
        }
        break;
      case 12:
      case 13: {
        need_positive(2);
        need_positive(3);
        need_cosine(4);
        const double g4 = cd(4);
        const double s4 = std::sqrt(1.0 - g4 * g4);
        if (ibrav_ == 12) {
          set(a1, A, 0, 0);
          set(a3, 0, 0, C);
        } else {
          set(a1, A / 2, 0, -C / 2);
          set(a3, A / 2, 0, C / 2);
        }
        set(a2, B * g4, B * s4, 0);
        break;
      }
      // The negative codes tilt c against a, with b perpendicular to both, and therefore read
      // celldm(5) rather than celldm(4). For g5 = 0.6, a3 is (0.6 C, 0, 0.8 C).
      case -12:
      case -13: {
        need_positive(2);
        need_positive(3);
        need_cosine(5);
        const double g5 = cd(5);
        if (ibrav_ == -12) {
          set(a1, A, 0, 0);
          set(a2, 0, B, 0);
        } else {
          set(a1, A / 2, -B / 2, 0);
          set(a2, A / 2, B / 2, 0);
        }
        set(a3, C * g5, 0, C * std::sqrt(1.0 - g5 * g5));
        break;
      }
      case 14: {
        need_positive(2);
        need_positive(3);
        need_cosine(4);
        need_cosine(5);
        need_cosine(6);
        const double g4 = cd(4), g5 = cd(5), g6 = cd(6);
        const double sin6 = std::sqrt(1.0 - g6 * g6);
        // t is the squared volume of a cell with unit edges and these angles. Cosines that are
        // each valid can still contradict one another: three times -0.6 gives 1 - 0.432 - 1.08 =
        // -0.512, for which no cell exists.
        const double t = 1.0 + 2.0 * g4 * g5 * g6 - g4 * g4 - g5 * g5 - g6 * g6;
        if (t < 0.0) fail("celldm do not make sense, check your data");
        set(a1, A, 0, 0);
        set(a2, B * g6, B * sin6, 0);
        set(a3, C * g5, C * (g4 - g5 * g6) / sin6, C * std::sqrt(t / (1.0 - g6 * g6)));
        break;
      }
      default:
        fail(" nonexistent bravais lattice");
    }
  }

  // |a1 . (a2 x a3)|: cyclic permutations first, then the odd ones.
  const double det = a1[0] * a2[1] * a3[2] + a1[1] * a2[2] * a3[0] + a1[2] * a2[0] * a3[1] -
                     a1[0] * a2[2] * a3[1] - a1[1] * a2[0] * a3[2] - a1[2] * a2[1] * a3[0];
  // Free vectors may form a left-handed set with a negative determinant; the volume is positive
  // regardless.
  omega_ = std::abs(det);
}

void cell_base_init(int ibrav_, std::span<const double, 6> celldm_, double a_, double b_, double c_,
                    double cosab_, double cosac_, double cosbc_, bool trd_ht,
                    fview<const double, 2> rd_ht, std::string_view cell_units_) {
  const char* routine = "cell_base_init";
  if (ibrav_ != 0 && trd_ht) errore(routine, "redundant data for cell parameters", 2);
  if (ibrav_ == 0 && !trd_ht) errore(routine, "ibrav=0: must read cell parameters", 1);

  ibrav = ibrav_;
  std::copy(celldm_.begin(), celldm_.end(), celldm.begin());
  a = a_;
  b = b_;
  c = c_;
  cosab = cosab_;
  cosac = cosac_;
  cosbc = cosbc_;
  cell_units = fixed_text(cell_units_, 80);

  if (trd_ht) {
    if (rd_ht.extent(1) != 3 || rd_ht.extent(2) != 3)
      errore(routine, "cell parameters must be a 3x3 array", 1);
    const std::string units(trim_trailing(cell_units));
    double factor = 1.0;
    if (units == "alat") {
      if (celldm[0] != 0.0)
        factor = celldm[0];
      else if (a == 0.0)
        errore(routine, "lattice parameter not specified", 1);
      else
        factor = a / bohr_radius_angs;
    } else if (units == "angstrom") {
      if (celldm[0] != 0.0 || a != 0.0) errore(routine, "lattice parameter specified twice", 2);
      factor = angstrom_au;
    } else if (units == "bohr") {
      if (celldm[0] != 0.0 || a != 0.0) errore(routine, "lattice parameter specified twice", 1);
      factor = 1.0;
    } else if (units == "none") {
      // With no unit named, a lattice parameter implies alat and its absence bohr; cell_units is
      // rewritten so that it names the unit actually used.
      if (celldm[0] != 0.0) {
        factor = celldm[0];
        cell_units = fixed_text("alat", 80);
      } else if (a == 0.0) {
        factor = 1.0;
        cell_units = fixed_text("bohr", 80);
      } else {
        factor = a / bohr_radius_angs;
        cell_units = fixed_text("alat", 80);
      }
    } else {
      errore(routine, "unexpected cell_units " + units, 1);
    }
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 3; ++k) at(k, i) = factor * rd_ht(i, k);
    // A given lattice parameter stays the unit even if it differs from |a1|; only without one is
    // |a1| taken. With bohr vectors (10, 0, 0), (0, 12, 0) and (0, 0, 15), alat is 10 and at holds
    // 1, 1.2 and 1.5 on its diagonal.
    double lat;
    if (celldm[0] != 0.0)
      lat = celldm[0];
    else if (a != 0.0)
      lat = a / bohr_radius_angs;
    else
      lat = norm3(&at(1, 1));
    alat = lat;
    celldm[0] = lat;
    for (double& x : at) x /= alat;
    omega = volume_of(alat, at);
  } else {
    // Converts a, b, c to celldm: a goes from angstrom to bohr, while b and c become ratios and
    // need no conversion.
    if (celldm[0] == 0.0 && a != 0.0) {
      celldm[0] = a / bohr_radius_angs;
      celldm[1] = b / a;
      celldm[2] = c / a;
      if (std::abs(cosab) > 1.0 || std::abs(cosac) > 1.0 || std::abs(cosbc) > 1.0)
        errore(routine, "incorrect values for cosab, cosac, cosbc", 1);
      // Each lattice reads its angle from its own slot: 14 takes the cosines in the order bc, ac,
      // ab, the negative monoclinic codes take ac in celldm(5), and the rest look at celldm(4) if
      // at all.
      if (ibrav == 14) {
        celldm[3] = cosbc;
        celldm[4] = cosac;
        celldm[5] = cosab;
      } else if (ibrav == -12 || ibrav == -13) {
        celldm[4] = cosac;
      } else {
        celldm[3] = cosab;
      }
    } else if (celldm[0] != 0.0 && a != 0.0) {
      errore("input", "do not specify both celldm and a,b,c!", 1);
    }
    // latgen writes straight into the columns of at, in bohr, so the division by alat has to come
    // after it. omega is already in bohr^3 and is not touched by the scaling.
    latgen(ibrav, celldm, col(at, 1), col(at, 2), col(at, 3), omega);
    alat = celldm[0];
    for (double& x : at) x /= alat;
  }

  reciprocal_of(at, bg);
  tpiba = tpi / alat;
  tpiba2 = tpiba * tpiba;
}

void ref_cell_base_init(double& ref_alat, fview<const double, 2> rd_ref_ht,
                        std::string_view ref_cell_units) {
  const char* routine = "ref_cell_base_init";
  if (rd_ref_ht.extent(1) != 3 || rd_ref_ht.extent(2) != 3)
    errore(routine, "reference cell parameters must be a 3x3 array", 1);
  const std::string_view units = trim_trailing(ref_cell_units);
  double factor;
  if (units == "angstrom") {
    factor = angstrom_au;
  } else if (units == "bohr") {
    factor = 1.0;
  } else {
    // Every other unit text, recognised or not, counts as multiples of the ref_alat passed in.
    if (ref_alat <= 0.0)
      errore(routine, "ref_alat must be set to a positive value (in A.U.) in SYSTEM namelist", 1);
    factor = ref_alat;
  }
  farray<double, 2> vecs(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) vecs(k, i) = factor * rd_ref_ht(i, k);
  // factor has captured the old ref_alat before it is overwritten here. With ref_alat 10 and a
  // first row (2, 0, 0) the vector is 20 bohr long, so ref_alat returns as 20 and ref_at starts
  // with (1, 0, 0).
  ref_alat = norm3(&vecs(1, 1));
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) ref_at(k, i) = vecs(k, i) / ref_alat;
  reciprocal_of(ref_at, ref_bg);
  ref_tpiba2 = (tpi / ref_alat) * (tpi / ref_alat);
  const double ref_omega = volume_of(ref_alat, ref_at);

  const int u = io_roles.out_unit;
  edit::writef(u, "(/,3X,'Reference Cell read from REF_CELL_PARAMETERS Card')");
  edit::writef(u, "(3X,'Reference Cell alat  =',F14.8,1X,'A.U.')", ref_alat);
  for (int i = 1; i <= 3; ++i) {
    const double v[3] = {ref_at(1, i) * ref_alat, ref_at(2, i) * ref_alat, ref_at(3, i) * ref_alat};
    edit::writef(
        u,
        i == 1 ? "(3X,'ref_cell_a1 = ',1X,3F14.8)"
               : (i == 2 ? "(3X,'ref_cell_a2 = ',1X,3F14.8)" : "(3X,'ref_cell_a3 = ',1X,3F14.8)"),
        std::span<const double>(v, 3));
  }
  for (int i = 1; i <= 3; ++i) {
    const double v[3] = {ref_bg(1, i) / ref_alat, ref_bg(2, i) / ref_alat, ref_bg(3, i) / ref_alat};
    edit::writef(
        u,
        i == 1 ? "(/,3X,'ref_cell_b1 = ',1X,3F14.8)"
               : (i == 2 ? "(3X,'ref_cell_b2 = ',1X,3F14.8)" : "(3X,'ref_cell_b3 = ',1X,3F14.8)"),
        std::span<const double>(v, 3));
  }
  edit::writef(u, "(3X,'Reference Cell Volume',F16.8,1X,'A.U.')", ref_omega);
}

// Row 1 sets alat, so the first column of at comes out with length 1. ibrav, celldm and h keep
// their former values; set_h_ainv brings h up to date.
void cell_base_reinit(fview<const double, 2> ht) {
  if (ht.extent(1) != 3 || ht.extent(2) != 3)
    errore("cell_base_reinit", "the cell must be a 3x3 array", 1);
  alat = std::sqrt(ht(1, 1) * ht(1, 1) + ht(1, 2) * ht(1, 2) + ht(1, 3) * ht(1, 3));
  tpiba = tpi / alat;
  tpiba2 = tpiba * tpiba;
  const bool verbose = control_flags::iverbosity > 2;
  const int u = io_roles.out_unit;
  if (verbose) {
    edit::writef(u, "(3X,'Simulation cell parameters with the new cell:')");
    for (int i = 1; i <= 3; ++i) edit::writef(u, "(3X,3F14.8)", ht(i, 1), ht(i, 2), ht(i, 3));
  }
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) at(k, i) = ht(i, k) / alat;
  reciprocal_of(at, bg);
  omega = volume_of(alat, at);
  // b_i goes into row i, hence the swapped indices; dividing by alat makes ainv times the cell
  // matrix in bohr the identity.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) ainv(i, j) = bg(j, i) / alat;
  if (verbose) {
    static const char* afmt[] = {"(3X,'a1    = ',3F14.8)", "(3X,'a2    = ',3F14.8)",
                                 "(3X,'a3    = ',3F14.8)"};
    static const char* bfmt[] = {"(/,3X,'b1    = ',3F14.8)", "(3X,'b2    = ',3F14.8)",
                                 "(3X,'b3    = ',3F14.8)"};
    edit::writef(u, "(3X,'alat  = ',F14.8)", alat);
    for (int i = 1; i <= 3; ++i)
      edit::writef(u, afmt[i - 1], at(1, i) * alat, at(2, i) * alat, at(3, i) * alat);
    for (int i = 1; i <= 3; ++i)
      edit::writef(u, bfmt[i - 1], bg(1, i) / alat, bg(2, i) / alat, bg(3, i) / alat);
    edit::writef(u, "(3X,'omega = ',F14.8)", omega);
  }
}

// alat, at and bg must belong to the same cell when this runs. For a cube with alat = 10, at and
// bg are unit matrices, h has 10 on its diagonal and ainv 0.1.
void set_h_ainv() {
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) h(k, i) = alat * at(k, i);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) ainv(i, j) = bg(j, i) / alat;
}

double cell_alat() {
  // cell_base_init gives alat a value but does not raise the flag; cell_dyn_init does, so a call
  // between the two still ends in the error.
  if (!alat_is_set) errore(" cell_alat ", " alat has not been set ", 1);
  return alat;
}

}  // namespace sorvane::cell_base
