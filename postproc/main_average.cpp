// The averaging tool average.
#include "postproc/average.hpp"

int main() { sorvane::average_tool::average_main(); }
