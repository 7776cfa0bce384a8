// Record files of the data directory spread over processes: the wavefunction file of one k
// point (and spin or spinor component) and the charge-density file of one density component.
// The I/O process alone touches the file; coefficients are gathered to it, or scattered from
// it, one band (one plane of the grid) at a time.
//
// Wavefunction file: binary toolkit file with root "WFC", an empty element "INFO" (ngw, igwx,
// gamma_only, nbnd, ik, nk, ispin, nspin, scale_factor) and one data element "evc.j" per band of
// igwx complex values, value i being the coefficient of the plane wave of global number i (zero
// where the k point has none). The global numbers come from the caller's index map, so the
// file depends only on them and not on how the k points and plane waves were distributed.
//
// Density file: base name + ".dat" (binary; what write_rho_xml writes) or ".xml" (textual,
// also read), element "CHARGE-DENSITY" holding "INFO" (nr1, nr2, nr3) and one data element
// "z.k" per plane k of nr1*nr2 values, first index fastest.
#pragma once

#include <mpi.h>

#include <complex>
#include <span>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::xml_io_base {

using cplx = std::complex<double>;

// The k points of pool `pool` (from 0) of npool pools for nk points dealt in blocks of kunit:
// global indices first .. first + count - 1 (integer divisions as in the rest of the suite:
// b = kunit ((nk / kunit) / npool) each, the first (nk - b npool) / kunit pools kunit more).
void kpoint_pool_range(int nk, int kunit, int npool, int pool, int& first, int& count);

// Writes the bands of global k point ik (of nk, dealt to the pools in blocks of kunit) to
// `filename` on unit iuni. Every process of parent_comm calls it. wf(1..ngwl, j) are this
// process's coefficients of band j, igl(1..ngwl) their global numbers; both matter only in the
// pool that holds ik. intra_comm is this process's pool (its root has rank root_in_pool),
// inter_comm joins the processes of equal rank over the pools. ionode marks the one process of
// parent_comm that writes. Fatal (on every process): "wrong size ngl" (routine
// "set_kpoint_vars ") when ngwl exceeds igl; "cannot open restart file for writing" (routine
// "write_wfc").
void write_wfc(int iuni, int ik, int nk, int kunit, int ispin, int nspin, fview<const cplx, 2> wf,
               int ngw, bool gamma_only, int nbnd, fview<const int, 1> igl, int ngwl,
               std::string_view filename, double scalef, bool ionode, int root_in_pool,
               MPI_Comm intra_comm, MPI_Comm inter_comm, MPI_Comm parent_comm);

// Reads the file written by write_wfc into the pool that holds ik: wf(i, j) = coefficient
// igl(i) of band j for j up to the smaller of the file's band count and wf's columns; global
// numbers beyond the file's igwx give zero. ispin, nspin, ngw, nbnd (the file's band count) and
// scalef come back on every process. already_open: the file is open for reading on iuni and is
// neither opened nor closed. Fatal: "cannot open restart file for reading" (routine
// "read_wfc ", code the toolkit's status), "wrong size ngl" as for writing.
void read_wfc(int iuni, int ik, int nk, int kunit, int& ispin, int& nspin, fview<cplx, 2> wf,
              int& ngw, int& nbnd, fview<const int, 1> igl, int ngwl, std::string_view filename,
              double& scalef, bool ionode, int root_in_pool, MPI_Comm intra_comm,
              MPI_Comm inter_comm, MPI_Comm parent_comm, bool already_open = false);

// Set by the molecular-dynamics program for calculation "cp-wf-nscf": write_wfc of a file whose
// name holds "evc0" also writes every band, as one unformatted record, to "cp_wf.dat".
inline bool cp_wf_copy = false;

// The form of the density files write_rho_xml writes: on, binary toolkit files base + ".dat";
// off, textual toolkit files base + ".xml".
inline bool density_binary = true;

// Writes base + ".dat" (".xml" with density_binary off) from the planes spread over the band
// group intra_comm: process q (rank in intra_comm) holds planes ipp[q] + 1 .. ipp[q] + npp[q]
// in rho, point (i, j, k) at offset
// (i-1) + (j-1) nr1x + (k - ipp[q] - 1) nr1x nr2x from the first. Every process of every band
// group calls it; only the band group of the I/O process takes part in the gather (inter_comm
// joins the band groups). Fatal: "cannot open <name> file for writing" (routine
// "write_rho_xml").
void write_rho_xml(std::string_view base, fview<const double, 1> rho, int nr1, int nr2, int nr3,
                   int nr1x, int nr2x, std::span<const int> ipp, std::span<const int> npp,
                   bool ionode, MPI_Comm intra_comm, MPI_Comm inter_comm);

// Reads base + ".dat", or else base + ".xml", into the planes of this process (layout as for
// writing, over mp_bands::bgrp_comm); the I/O process and the image communicator are those of
// io_roles and mp_images. Collective over the image. Fatal (routine "read_rho_xml"): "searching
// for <base>.xml" (code 10), "cannot open <name> file for reading", "dimensions do not match".
void read_rho_xml(std::string_view base, int nr1, int nr2, int nr3, int nr1x, int nr2x,
                  std::span<const int> ipp, std::span<const int> npp, fview<double, 1> rho);

}  // namespace sorvane::xml_io_base
