// Helpers for the query tests: a structural dump of small expression trees and parse shorthands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivro/query/query.h"
#include "kivro/query/query_expression.h"

namespace ovra::kivro::testing {

// Prefix form that shows the tree's shape: or(a, and(b, c)), not(x), group(x), call f(a)...
// Recursive: only for the small trees tests build by hand.
inline std::string dump(const QueryExpression& e) {
  if (auto* l = e.get_if<LiteralExpression>()) return l->source;
  if (e.get_if<CurrentExpression>()) return ".";
  if (auto* p = e.get_if<PathExpression>()) return p->text;
  if (auto* g = e.get_if<GroupExpression>()) return "group(" + dump(*g->inner) + ")";
  if (auto* n = e.get_if<NotExpression>()) return "not(" + dump(*n->operand) + ")";
  if (auto* b = e.get_if<BinaryExpression>()) {
    return std::string(binary_operator_text(b->op)) + "(" + dump(*b->left) + ", " +
           dump(*b->right) + ")";
  }
  if (auto* c = e.get_if<CallExpression>()) {
    std::string out = "call " + c->name + "(";
    for (std::size_t i = 0; i < c->arguments.size(); ++i) {
      if (i > 0) out += ", ";
      out += dump(*c->arguments[i]);
    }
    return out + ")";
  }
  if (auto* x = e.get_if<ExistenceExpression>()) {
    return std::string(x->op == ExistenceOperator::kExists ? "exists" : "absent") + "[" +
           dump(*x->operand) + "]";
  }
  if (auto* k = e.get_if<CardinalityExpression>()) {
    static constexpr std::string_view kNames[] = {"any", "all", "none"};
    return std::string(kNames[static_cast<int>(k->op)]) + "[" + dump(*k->operand) + "]";
  }
  auto& o = std::get<ObjectExpression>(e.node);
  std::string out = "object{";
  for (std::size_t i = 0; i < o.fields.size(); ++i) {
    if (i > 0) out += "; ";
    out += o.fields[i].name + ": " + dump(*o.fields[i].expression);
  }
  return out + "}";
}

inline auto parse_expr(std::string_view text, const QueryLimits& limits = {},
                       std::uint64_t max_position_index = kDefaultMaxPositionIndex) {
  return parse_standalone_expression(text, limits, max_position_index);
}

// An expression text that must fail, with the error it must fail with.
struct ErrorCase {
  std::string text;
  std::string code;
  std::string message;
  std::uint64_t index;
};

inline void expect_errors(const std::vector<ErrorCase>& cases, const QueryLimits& limits = {}) {
  for (const ErrorCase& c : cases) {
    auto parsed = parse_expr(c.text, limits);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().code, c.code) << c.text;
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
    EXPECT_EQ(parsed.error().index, c.index) << c.text;
  }
}

}  // namespace ovra::kivro::testing
