// Arithmetic expressions in input fields: decimal numbers with an optional exponent (letters e,
// E, d, D), the binary operators + - * / ^, unary + and -, and parentheses. "^" binds tightest
// and groups from the right; a unary sign binds looser than a following "^" (-2^2 is -4) and
// tighter than the other operators.
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

// The value of expression without its trailing blanks; ierr 0, or 1 after an error (value 0,
// report on the output unit).
double feval_infix(int& ierr, std::string_view expression);

// The same for an expression of at most 256 characters; a longer one is refused unread.
double eval_infix(int& ierr, std::string_view expression);

// The evaluator itself: the value, and in error the message of the first error met ("" when
// none; the value is then 0).
double EvalInfix(std::string_view expression, std::string& error);

}  // namespace sorvane
