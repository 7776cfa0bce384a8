/*
 * Evaluates an arithmetic expression with numbers, brackets, signs and + - * / ^ in one pass over
 * the text. Numbers go on a value stack and operators on an operator stack; an operator is applied
 * once the next one, a closing bracket or the end shows that it binds first. Errors do not throw:
 * the first message is kept, and the steps test it before they go on. eval_infix and feval_infix
 * wrap this with a length limit, a printed report and an error flag.
 */
#include "runtime/eval_infix.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/file_units.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

// The values index the two precedence tables below, so a new or moved kind needs the same change
// in both.
enum token_kind : int {
  end_of_expression = 0,  // also the bottom marker of the operator stack
  invalid_token = 1,
  number_token = 2,
  open_bracket = 3,
  close_bracket = 4,
  power_op = 5,
  unary_plus = 6,
  unary_minus = 7,
  times_op = 8,
  divide_op = 9,
  plus_op = 10,
  minus_op = 11,
};

// A stacked operator is applied when its stack precedence is at least the input precedence of the
// new one. For minus that is 2 >= 1, so 8-3-2 groups from the left and gives 3. For ^ it is 5 >=
// 6, false, so 2^3^2 groups from the right and gives 512. A unary minus also has 5 on the stack,
// so -2^2 gives -4.
constexpr int input_precedence[] = {0, -1, 0, 100, 0, 6, 6, 6, 3, 3, 1, 1};
// An open bracket has 0 and the bottom marker -1, below the input value of each binary operator,
// so neither is taken off while operators are compared.
constexpr int stack_precedence[] = {-1, -1, 0, 0, 99, 5, 5, 5, 4, 4, 2, 2};

constexpr std::size_t token_length_max = 53;
constexpr std::size_t stack_size_max = 100;
constexpr std::size_t expression_length_max = 256;

using token = infix_token;

// One evaluation: its scanning state, its two stacks and its error text.
struct evaluation {
  evaluation(std::string_view e, std::string& err) : expr(e), error(err) {}
  std::string_view expr;
  std::string& error;
  std::size_t pos = 0;
  // Kind of the last token, which tells a sign from a binary operator. The start value makes a
  // leading "-" unary.
  int previous = end_of_expression;
  bool exponent_letter = false;
  infix_stacks stacks;
  // References into this object's own stacks: a copy would still refer to the source's vectors, so
  // an evaluation is built in place and not copied.
  std::vector<token>& ops = stacks.ops;
  std::vector<double>& vals = stacks.vals;

  bool failed() const { return !error.empty() || !stacks.error.empty(); }
  // The first message wins, so follow-up errors do not hide the cause.
  void fail(std::string message) {
    if (error.empty()) error = std::move(message);
  }
  // Moves an error of a stack operation into the evaluation's error text.
  void collect() {
    if (!stacks.error.empty()) fail(std::move(stacks.error));
    // A moved-from string has no guaranteed content, so it is emptied explicitly; otherwise
    // failed() could still see an error.
    stacks.error.clear();
  }
  void push_op(const token& t) {
    stacks.push_op(t);
    collect();
  }
  token top_op() {
    token t = stacks.top_op();
    collect();
    return t;
  }
  token pop_op() {
    token t = stacks.pop_op();
    collect();
    return t;
  }
  void push_val(double v) {
    stacks.push_val(v);
    collect();
  }
  double pop_val() {
    const double v = stacks.pop_val();
    collect();
    return v;
  }

  // Whether the character at p continues a number. Right after an exponent letter anything is
  // taken, so that its sign is.
  bool is_scientific(std::size_t p) {
    // Not a pure test: it sets or clears exponent_letter, so calls must follow the scan. In "1e-3"
    // the "e" sets the flag, which lets the "-" pass and is then cleared.
    if (p >= expr.size()) return false;
    const char c = expr[p];
    if (exponent_letter) {
      exponent_letter = false;
      return true;
    }
    if (c == 'D' || c == 'E' || c == 'd' || c == 'e') {
      exponent_letter = true;
      return true;
    }
    return c >= '0' && c <= '9';
  }

  void take_while_scientific(std::string& text) {
    while (is_scientific(pos)) {
      const char c = expr[pos++];
      // strtod knows no "d" exponent, so "1.5d3" is turned into "1.5e3" and read as 1500.
      text += (c == 'd' || c == 'D') ? 'e' : c;
    }
  }

  int GetNextToken(token& t) {
    t = token{};
    while (pos < expr.size() && expr[pos] == ' ') ++pos;
    if (pos >= expr.size()) {
      t.kind = end_of_expression;
      t.text = "\n";
    } else if (is_scientific(pos) || expr[pos] == '.') {
      // A leading digit or exponent letter starts a run; a "." after it, or a leading ".",
      // continues it once.
      if (expr[pos] != '.') take_while_scientific(t.text);
      // One "." per number: "1.2.3" splits into 1.2 and .3, and run then rejects the extra value
      // as malformed.
      if (pos < expr.size() && expr[pos] == '.') {
        t.text += '.';
        ++pos;
        take_while_scientific(t.text);
      }
      t.kind = number_token;
      if (t.text.size() > token_length_max) {
        fail("Error: number longer than 53 characters\n");
      } else {
        t.value = std::strtod(t.text.c_str(), nullptr);  // beyond the double range: infinity
      }
    } else {
      const char c = expr[pos++];
      t.text = std::string(1, c);
      // A sign is binary after a number or a closing bracket and unary elsewhere: in "2*-3" the
      // "-" follows an operator and negates the 3.
      const bool after_operand = previous == number_token || previous == close_bracket;
      switch (c) {
        case '(':
          t.kind = open_bracket;
          break;
        case ')':
          t.kind = close_bracket;
          break;
        case '^':
          t.kind = power_op;
          break;
        case '*':
          t.kind = times_op;
          break;
        case '/':
          t.kind = divide_op;
          break;
        case '+':
          t.kind = after_operand ? plus_op : unary_plus;
          break;
        case '-':
          t.kind = after_operand ? minus_op : unary_minus;
          break;
        default:
          t.kind = invalid_token;
      }
    }
    previous = t.kind;
    return t.kind;
  }

  double BinaryOperation(double left, double right, char op) {
    switch (op) {
      case '+':
        return left + right;
      case '-':
        return left - right;
      case '*':
        return left * right;
      case '/':
        // Refused here, so a quotient never becomes infinite through a zero divisor; results of
        // pow pass through unchecked.
        if (right == 0) {
          fail("Error: division by zero!\n");
          return 0;
        }
        return left / right;
      case '^':
        return std::pow(left, right);
      // Reached when a bracket is still open at the end with two values waiting, as in "1+(2".
      case '(':
        fail("Error: unbalanced brackets.\n");
        return 0;
      default:
        fail(std::string("Error: unknown operator: ") + op + "\n");
        return 0;
    }
  }

  // Applies an operator taken off the stack to the values on top of the value stack.
  void apply(const token& op) {
    // The right operand was pushed last and so comes off first; for 7-2 this is 2. The checks
    // after each pop keep the 0 returned on an empty stack from being used as a value.
    const double right = pop_val();
    if (failed()) return;
    if (op.kind == unary_minus) {
      push_val(-right);
    } else if (op.kind == unary_plus) {
      push_val(right);
    } else {
      const double left = pop_val();
      if (failed()) return;
      const double v = BinaryOperation(left, right, op.text.empty() ? '\0' : op.text[0]);
      if (failed()) return;
      push_val(v);
    }
  }

  double run() {
    error.clear();
    // The bottom marker ends the final unwinding and gives the precedence comparison something to
    // stop at.
    push_op(token{end_of_expression, "\n", 0});
    token t;
    while (GetNextToken(t) != end_of_expression && !failed()) {
      switch (t.kind) {
        case number_token:
          push_val(t.value);
          break;
        case open_bracket:
        case unary_plus:
        case unary_minus:
          push_op(t);
          break;
        case close_bracket:
          // Applies what was stacked since the matching "(". Meeting the bottom marker instead
          // means there was none, as in "2)".
          while (!failed() && top_op().kind != open_bracket) {
            const token op = pop_op();
            if (op.kind == end_of_expression || ops.empty()) {
              fail("Error: unbalanced brackets.\n");
              break;
            }
            apply(op);
          }
          // Drops the "(" itself, which has no operation to apply.
          if (!failed()) pop_op();
          break;
        case invalid_token:
          fail("Error: invalid token: " + t.text + "\n");
          break;
        default:  // a binary operator
          // Applies the operators that bind at least as tightly before the new one is stacked: in
          // 2*3+1 the product is taken when "+" arrives.
          while (!failed() && stack_precedence[top_op().kind] >= input_precedence[t.kind]) {
            const token op = pop_op();
            // A unary plus leaves its operand unchanged, so it is dropped without touching the
            // value stack.
            if (op.kind == unary_plus) continue;
            apply(op);
          }
          if (!failed()) push_op(t);
      }
    }
    if (failed()) return 0;
    while (!failed() && top_op().kind != end_of_expression) apply(pop_op());
    if (failed()) return 0;
    const double result = pop_val();
    if (failed()) return 0;
    // A complete expression leaves exactly one value, the one just popped; "2 3" leaves another
    // behind.
    if (!vals.empty()) {
      fail("Error: malformed expression.\n");
      return 0;
    }
    return result;
  }
};

}  // namespace

namespace {

void first_error(std::string& error, std::string message) {
  if (error.empty()) error = std::move(message);
}

}  // namespace

void infix_stacks::push_op(const infix_token& t) {
  // The bottom marker takes one of the 100 places, so an evaluation can hold 99 pending operators
  // and brackets.
  if (ops.size() >= stack_size_max) {
    first_error(error, "Error: operators stack is full, cannot add more elements " +
                           t.text.substr(0, 1) + "\n");
    return;
  }
  ops.push_back(t);
}

infix_token infix_stacks::top_op() {
  if (ops.empty()) {
    first_error(error, "Error: missing operator\n");
    // invalid_token has stack precedence -1, so a loop comparing precedences stops on an empty
    // stack.
    return infix_token{invalid_token, "", 0};
  }
  return ops.back();
}

infix_token infix_stacks::pop_op() {
  // top_op records the error for an empty stack, in which case its invalid token is returned.
  infix_token t = top_op();
  if (!ops.empty()) ops.pop_back();
  return t;
}

void infix_stacks::push_val(double v) {
  if (vals.size() >= stack_size_max) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    first_error(
        error, std::string("Error: values stack is full: cannot add more elements ") + text + "\n");
    return;
  }
  vals.push_back(v);
}

// The 0 for an empty stack is a placeholder, so the caller has to check error before using it.
double infix_stacks::pop_val() {
  if (vals.empty()) {
    first_error(error, "Error: missing operand\n");
    return 0;
  }
  const double v = vals.back();
  vals.pop_back();
  return v;
}

double infix_stacks::top_val() {
  if (vals.empty()) {
    first_error(error, "Error top: values stack is empty\n");
    return 0;
  }
  return vals.back();
}

// error is cleared first and is empty on success. After a failure the result is 0, which is also a
// valid value, so test error and not the result.
double EvalInfix(std::string_view expression, std::string& error) {
  evaluation e{expression, error};
  return e.run();
}

double eval_infix(int& ierr, std::string_view expression) {
  const int out = io_roles.out_unit;
  // Counts trailing blanks too; feval_infix removes them before calling.
  if (expression.size() > expression_length_max) {
    file_units::write_formatted(out, "[eval_infix] expression longer than 256 characters");
    ierr = 1;
    return 0;
  }
  std::string error;
  const double value = EvalInfix(expression, error);
  if (!error.empty()) {
    std::string report = "[eval_infix] A parsing error occurred\nhelper string:\n";
    report += expression;
    report += "\nerror code:   \n";
    report += error;
    file_units::write_formatted(out, report);
    ierr = 1;
    return value;
  }
  ierr = 0;
  return value;
}

// For blank-padded text: 300 characters holding "1+2" pass the length limit after the cut. An
// all-blank text becomes empty and fails with a missing operand, setting ierr to 1.
double feval_infix(int& ierr, std::string_view expression) {
  const auto last = expression.find_last_not_of(' ');
  return eval_infix(ierr, expression.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

}  // namespace sorvane
