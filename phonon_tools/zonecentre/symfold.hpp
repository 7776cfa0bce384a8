// The star-of-q program symfold: one dynamical matrix (text or XML file of vibrax) symmetrized by
// the small group of its q, rotated to every member of the star (and -q when it is not in the
// star), written in the format of the input with the dielectric data of a zone-centre file, and
// diagonalized.
//
// Command line: symfold dynfile [outfile]; without outfile the output is dynfile (without an XML
// suffix) followed by ".rot" (and ".xml" for XML files).
#pragma once

namespace sorvane {

void symfold_main();

}  // namespace sorvane
