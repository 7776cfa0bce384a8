// The ultrasoft terms of a q point: augmentation integrals at q (us_integrals.cpp), the
// response terms that do not depend on the self-consistent response and the augmentation part
// of the response density (us_drho.cpp).
#pragma once

#include <complex>

#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"

namespace sorvane {

// int1, int2, int4, int5 of the current q (phus), and in noncollinear runs int1_nc, int4_nc,
// int2_so, int5_so. Nothing without ultrasoft species. Clock "dvanqq".
void dvanqq();
// int1_nc (and int2_so with spin-orbit) from int1 and int2, conjugated when iflag != 0.
void set_int12_nc(int iflag);
void transform_int1_nc(fview<const std::complex<double>, 5> int1, int na, int iflag);
void transform_int2_nc(fview<const std::complex<double>, 5> int2, int na, int iflag);
void transform_int1_so(fview<const std::complex<double>, 5> int1, int na, int iflag);
void transform_int2_so(fview<const std::complex<double>, 5> int2, int na, int iflag);
void transform_int4_nc(fview<const std::complex<double>, 5> int4, int na);
void transform_int5_nc(fview<const std::complex<double>, 5> int5, int na);
void transform_int4_so(fview<const std::complex<double>, 5> int4, int na);
void transform_int5_so(fview<const std::complex<double>, 5> int5, int na);

// uspp::becsum with the phonon k list and weights; phus::alphasum its derivative form.
void compute_becsum_ph();
void compute_alphasum();
// pair_weights(ibnd, jbnd, ik) of band ibnd at k and jbnd at k+q in the orthogonality terms.
void compute_weight(fview<double, 3> pair_weights);
// Projections of the bands at k+q (becq) and of their gradients (alpq), q != 0.
void compute_becalp(fview<becmod::bec_type, 1> becq, fview<becmod::bec_type, 2> alpq);
// dynacc += the non-local orthogonality term in the pattern basis.
void compute_nldyn(fview<std::complex<double>, 2> dynacc, fview<const double, 3> pair_weights,
                   fview<becmod::bec_type, 1> becq, fview<becmod::bec_type, 2> alpq);
// Orthogonality density change of every mode on the smooth grid, and its projector part.
void compute_drhous(fview<std::complex<double>, 3> drhous, fview<std::complex<double>, 4> dbecsum,
                    fview<const double, 3> pair_weights, fview<becmod::bec_type, 1> becq,
                    fview<becmod::bec_type, 2> alpq);
void incdrhous(fview<std::complex<double>, 1> drhoscf, double weight, int ik,
               fview<std::complex<double>, 2> dbecsum, fview<const double, 3> pair_weights,
               fview<becmod::bec_type, 1> becq, fview<becmod::bec_type, 2> alpq, int mode);
// The same for noncollinear bands (charge and, with magnetization, its components; spinor
// projection sums dbecsum_nc (nhm, nhm, nat, nspin, 3nat)).
void compute_drhous_nc(fview<std::complex<double>, 3> drhous,
                       fview<std::complex<double>, 5> dbecsum_nc,
                       fview<const double, 3> pair_weights, fview<becmod::bec_type, 1> becq,
                       fview<becmod::bec_type, 2> alpq);
void incdrhous_nc(fview<std::complex<double>, 2> drhoscf, double weight, int ik,
                  fview<std::complex<double>, 4> dbecsum_nc, fview<const double, 3> pair_weights,
                  fview<becmod::bec_type, 1> becq, fview<becmod::bec_type, 2> alpq, int mode);
// dyn00, becsum, alphasum and the "prd" records of every mode. Clock "drho".
void drho();
// dens_resp (dense nnr, nspin_mag, npat) += the augmentation part of the response density of
// patterns mode_offset + 1 .. mode_offset + npat (see us_drho.cpp for the two iflag modes).
void addusddens(fview<std::complex<double>, 3> dens_resp,
                fview<const std::complex<double>, 4> dbecsum, int mode_offset, int npat, int iflag);

}  // namespace sorvane
