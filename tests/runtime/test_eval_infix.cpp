/*
 * Checks the infix evaluator at three levels: EvalInfix with its error string, the eval_infix and
 * feval_infix wrappers with their integer flag and printed report, and the infix_stacks operations
 * on their own. A failed evaluation returns 0.0, which is also a valid result, so the error string
 * or the flag has to be examined along with the value. The tables cover precedence, associativity,
 * signs and number formats; the remaining checks pin down the size limits and show that nothing
 * carries over from one evaluation to the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_units.hpp"
#include "runtime/eval_infix.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(EvalInfix, ValuesOfWellFormedExpressions) {
  // Powers group from the right, so 2^3^2 is 2^9 = 512, while division and subtraction group from
  // the left, so 8/4/2 is 1. A leading minus binds more weakly than a power: -2^2 is -(2^2) = -4.
  struct {
    const char* text;
    double value;
  } cases[] = {
      {"1.5d2", 150.0},
      {"1.5D2", 150.0},
      {"1.5e+2", 150.0},
      {"1E-2", 0.01},
      {"1e-3*2", 1e-3 * 2},
      {".5+.5", 1.0},
      {"5.", 5.0},
      {"2e3e4", 2000.0},  // the conversion stops where the text stops being a
                          // number
      {"(2+3)*4", 20.0},
      {"8/4/2", 1.0},
      {"2-3-4", -5.0},
      {"2*-3", -6.0},
      {"-2*3", -6.0},
      {"+2", 2.0},
      {"2*(+3)", 6.0},
      {"- -3", 3.0},
      {"3 - -2", 5.0},
      {"2^3^2", 512.0},
      {"(2^3)^2", 64.0},
      {"-2^2", -4.0},
      {"-(1+2)^2", -9.0},
      {"2^-1", 0.5},
      {"2^0.5", std::sqrt(2.0)},
      {"1/3", 1.0 / 3.0},
      {"-1/4+1", 0.75},
      {"2+3*4^2/8", 8.0},
      {"2*3+4*5", 26.0},
      {"0.5d0 * 4", 2.0},
      {"   7", 7.0},
      {"(((1)))", 1.0},
  };
  for (const auto& c : cases) {
    // Text left from before must be cleared by a successful call, not merely left alone.
    std::string error = "stale";
    const double v = EvalInfix(c.text, error);
    EXPECT_EQ(error, "") << c.text;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
}

TEST(EvalInfix, MalformedExpressionsGiveTheirMessageAndZero) {
  // One hundred numbers just fit on the values stack and fail only for want of operators; the
  // extra 7 is the one that does not fit.
  const std::string hundred_numbers = repeat("7 ", 100), more = hundred_numbers + "7";
  // An unclosed bracket does not have one fixed message: "(2" reports a missing operand, "1+(2"
  // unbalanced brackets.
  struct {
    std::string text, error;
  } cases[] = {
      {"", "Error: missing operand\n"},
      {"    ", "Error: missing operand\n"},
      {"2 3", "Error: malformed expression.\n"},
      {"2+", "Error: missing operand\n"},
      {")", "Error: unbalanced brackets.\n"},
      {"(1+2))", "Error: unbalanced brackets.\n"},
      {"1+(2", "Error: unbalanced brackets.\n"},
      {"(2", "Error: missing operand\n"},
      {"1/0", "Error: division by zero!\n"},
      {"1/(2-2)", "Error: division by zero!\n"},
      {"2*x", "Error: invalid token: x\n"},
      {"~2", "Error: invalid token: ~\n"},
      {"1\t+2", "Error: invalid token: \t\n"},
      {repeat("(", 100) + "1", "Error: operators stack is full, cannot add more elements (\n"},
      {more, "Error: values stack is full: cannot add more elements 7\n"},
      {hundred_numbers, "Error: malformed expression.\n"},
      {"1" + std::string(53, '0'), "Error: number longer than 53 characters\n"},
  };
  for (const auto& c : cases) {
    std::string error;
    const double v = EvalInfix(c.text, error);
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(v, 0.0) << c.text;
  }
  // The limits themselves are accepted.
  std::string error;
  // The bracket limit is one below that for values: 99 open brackets pass, 100 are refused.
  EXPECT_EQ(EvalInfix(repeat("(", 99) + "1" + repeat(")", 99), error), 1.0);
  EXPECT_EQ(error, "");
  // A number of 1 + 52 = 53 characters is the longest taken. The product is zero, just like the
  // result of a failure, so the empty error string is what proves success.
  EXPECT_EQ(EvalInfix("1" + std::string(52, '0') + "*0", error), 0.0);
  EXPECT_EQ(error, "");
  EXPECT_EQ(EvalInfix("1e-999", error), 0.0);  // underflow is a plain zero
  EXPECT_EQ(error, "");
  EXPECT_EQ(EvalInfix("1e999", error), HUGE_VAL);  // overflow is infinity, and no error
  EXPECT_EQ(error, "");
  EXPECT_EQ(EvalInfix("-1e999*2", error), -HUGE_VAL);
  EXPECT_EQ(error, "");
}

TEST(EvalInfix, ExponentLetterThatStartsANumberTakesNoSign) {
  // e-5 is the number e (0), a binary minus and 5.
  std::string error;
  EXPECT_EQ(EvalInfix("e-5", error), -5.0);
  EXPECT_EQ(error, "");
  // Here a digit precedes the letter, so the minus belongs to the exponent.
  EXPECT_EQ(EvalInfix("2e-5", error), 2e-5);
  EXPECT_EQ(error, "");
}

TEST(EvalInfix, FailedEvaluationLeavesNoTrace) {
  std::string error;
  // Stops with brackets and a plus still pending; had they survived, the next expression would
  // fail too.
  EXPECT_EQ(EvalInfix("(((1+", error), 0.0);
  EXPECT_NE(error, "");
  EXPECT_EQ(EvalInfix("4/2", error), 2.0);
  EXPECT_EQ(error, "");
}

TEST(EvalInfix, ReportAndFlagOfTheInputReader) {
  capture_unit6 out;
  // A value that neither outcome produces, so that the 0 below must have been written by the call.
  int ierr = -1;
  EXPECT_EQ(feval_infix(ierr, "2*3   "), 6.0);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(feval_infix(ierr, "2*x  "), 0.0);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(out.text(),
            "[eval_infix] A parsing error occurred\nhelper string:\n2*x\nerror code:   \n"
            "Error: invalid token: x\n\n");

  // 256 characters are evaluated; 257 are refused unread.
  const std::string e256 = " " + std::string("1") + repeat("+1", 127);
  ASSERT_EQ(e256.size(), 256u);
  EXPECT_EQ(eval_infix(ierr, e256), 128.0);
  EXPECT_EQ(ierr, 0);
  const std::string before = out.text();
  // Leading blanks do count: one more in front makes 257.
  EXPECT_EQ(eval_infix(ierr, " " + e256), 0.0);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(out.text().substr(before.size()),
            "[eval_infix] expression longer than 256 characters\n");
  // Trailing blanks do not count towards the limit.
  EXPECT_EQ(feval_infix(ierr, e256 + "    "), 128.0);
  EXPECT_EQ(ierr, 0);
}

TEST(EvalInfix, StackOperationsOfferedBesideTheEvaluator) {
  infix_stacks s;
  EXPECT_TRUE(s.is_empty_op());
  EXPECT_TRUE(s.is_empty_val());
  EXPECT_EQ(s.top_val(), 0.0);
  EXPECT_EQ(s.error, "Error top: values stack is empty\n");

  // A new object is needed because the recorded error would otherwise stay and hide later ones.
  s = infix_stacks{};
  s.push_val(2.5);
  s.push_val(-1.0);
  EXPECT_FALSE(s.is_empty_val());
  EXPECT_EQ(s.top_val(), -1.0);  // reading the top leaves it there
  EXPECT_EQ(s.pop_val(), -1.0);
  EXPECT_EQ(s.top_val(), 2.5);
  EXPECT_EQ(s.pop_val(), 2.5);
  EXPECT_TRUE(s.is_empty_val());
  EXPECT_EQ(s.error, "");

  s.push_op(infix_token{3, "(", 0});
  EXPECT_FALSE(s.is_empty_op());
  EXPECT_EQ(s.top_op().text, "(");
  EXPECT_EQ(s.pop_op().kind, 3);
  EXPECT_TRUE(s.is_empty_op());
  // Popping an empty stack still returns a token, of kind 1 with empty text, and records the
  // error.
  const infix_token none = s.pop_op();
  EXPECT_EQ(none.kind, 1);
  EXPECT_EQ(none.text, "");
  EXPECT_EQ(s.error, "Error: missing operator\n");

  // Only the first error is kept, and a full stack takes nothing more.
  s = infix_stacks{};
  // Pushes 0 to 100. The last push is refused, so 99 stays on top, and the 100 in the message is
  // the rejected value, not a count.
  for (int i = 0; i < 101; ++i) s.push_val(i);
  EXPECT_EQ(s.vals.size(), 100u);
  EXPECT_EQ(s.top_val(), 99.0);
  s.pop_val();
  EXPECT_EQ(s.error, "Error: values stack is full: cannot add more elements 100\n");
}
