// The averaging tool average.
#include "postproc/averages/average.hpp"

int main() { sorvane::average_tool::average_main(); }
