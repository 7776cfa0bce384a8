// The density-of-states program levelcount.
#include "postproc/bands/levelcount.hpp"

int main() { sorvane::levelcount::levelcount_main(); }
