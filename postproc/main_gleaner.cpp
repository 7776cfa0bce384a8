// The general post-processor gleaner.
#include "postproc/gleaner.hpp"

int main() { sorvane::gleaner::gleaner_main(); }
