// The density-of-states program levelcount.
#include "postproc/levelcount.hpp"

int main() { sorvane::levelcount::levelcount_main(); }
