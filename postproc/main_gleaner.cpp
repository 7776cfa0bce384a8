// The general post-processor gleaner.
#include "postproc/gleaner/gleaner.hpp"

int main() { sorvane::gleaner::gleaner_main(); }
