// Arithmetic expressions in input fields: decimal numbers with an optional exponent (letters e,
// E, d, D), the binary operators + - * / ^, unary + and -, and parentheses. "^" binds tightest
// and groups from the right; a unary sign binds looser than a following "^" (-2^2 is -4) and
// tighter than the other operators.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

// A token of an expression: its kind code (0 end of expression, 1 invalid character, 2 number,
// 3 "(", 4 ")", 5 "^", 6 unary "+", 7 unary "-", 8 "*", 9 "/", 10 binary "+", 11 binary "-"), its
// text and, for a number, its value.
struct infix_token {
  int kind = 1;
  std::string text;
  double value = 0;
};

// The evaluator's two stacks (at most 100 entries each) and the error text that their
// operations write the first error to. A failed operation leaves the stacks unchanged.
struct infix_stacks {
  std::vector<infix_token> ops;
  std::vector<double> vals;
  std::string error;

  void push_op(const infix_token& t);
  infix_token pop_op();  // an empty stack gives "missing operator" and a token of kind 1
  infix_token top_op();
  void push_val(double v);
  double pop_val();  // an empty stack gives "missing operand" and 0
  double top_val();  // an empty stack gives "values stack is empty" and 0
  bool is_empty_op() const { return ops.empty(); }
  bool is_empty_val() const { return vals.empty(); }
};

// The value of expression without its trailing blanks; ierr 0, or 1 after an error (value 0,
// report on the output unit).
double feval_infix(int& ierr, std::string_view expression);

// The same for an expression of at most 256 characters; a longer one is refused unread.
double eval_infix(int& ierr, std::string_view expression);

// The evaluator itself: the value, and in error the message of the first error met ("" when
// none; the value is then 0).
double EvalInfix(std::string_view expression, std::string& error);

}  // namespace sorvane
