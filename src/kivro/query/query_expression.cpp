// Expression tree ownership without recursion, and the canonical printer of expressions and
// queries, which walks the tree with an explicit stack.
#include "kivro/query/query_expression.h"

#include <array>

#include "base/text.h"
#include "kivro/query/query.h"

namespace ovra::kivro {
namespace {

// Moves the children of `node` onto `out`, leaving `node` childless.
void detach_children(QueryExpression& expression, std::vector<ExpressionPtr>& out) {
  // Null children are skipped because destroy_iteratively dereferences every entry it pops. Moving
  // a pointer out also nulls it in the node, so the node's own destructor later finds nothing left
  // to descend into.
  std::visit(
      [&out](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, GroupExpression>) {
          if (node.inner) out.push_back(std::move(node.inner));
        } else if constexpr (std::is_same_v<T, NotExpression> ||
                             std::is_same_v<T, ExistenceExpression> ||
                             std::is_same_v<T, CardinalityExpression>) {
          if (node.operand) out.push_back(std::move(node.operand));
        } else if constexpr (std::is_same_v<T, BinaryExpression>) {
          if (node.left) out.push_back(std::move(node.left));
          if (node.right) out.push_back(std::move(node.right));
        } else if constexpr (std::is_same_v<T, CallExpression>) {
          for (auto& argument : node.arguments) {
            if (argument) out.push_back(std::move(argument));
          }
          // The moved-from pointers are dropped too, so the node really ends up childless.
          node.arguments.clear();
        } else if constexpr (std::is_same_v<T, ObjectExpression>) {
          for (auto& field : node.fields) {
            if (field.expression) out.push_back(std::move(field.expression));
          }
          node.fields.clear();
        }
      },
      expression.node);
}

// Leaf nodes take the cheap way out here, so destroying a literal, current or path node builds no
// vector. The test relies on the order of QueryExpression::Node: an alternative that owns children
// must stay at index 3 or later, or its subtree would be destroyed recursively.
bool has_children(const QueryExpression& expression) {
  const std::size_t index = expression.node.index();
  return index >= 3;  // Group and everything after it own sub-expressions
}

// Destroys the subtrees in `pending` one node at a time.
void destroy_iteratively(std::vector<ExpressionPtr>& pending) {
  // Each round takes one node, hands its children to the list and lets the emptied node die at the
  // end of the round. Its destructor then finds no children, so native stack use stays constant
  // while the list grows with the pending nodes instead.
  while (!pending.empty()) {
    ExpressionPtr node = std::move(pending.back());
    pending.pop_back();
    detach_children(*node, pending);
  }
}

}  // namespace

// The old children are parked in `pending` before the node is overwritten and destroyed only
// afterwards. This keeps `other` alive when it sits inside this very tree, as when a group is
// replaced by its own inner expression.
QueryExpression& QueryExpression::operator=(QueryExpression&& other) noexcept {
  if (this != &other) {
    std::vector<ExpressionPtr> pending;
    if (has_children(*this)) detach_children(*this, pending);
    node = std::move(other.node);
    destroy_iteratively(pending);
  }
  return *this;
}

// The default destructor would recurse through the unique_ptr chain and could exhaust the native
// stack on a long `or` chain, so the subtrees are taken off first.
QueryExpression::~QueryExpression() {
  if (!has_children(*this)) return;
  std::vector<ExpressionPtr> pending;
  detach_children(*this, pending);
  destroy_iteratively(pending);
}

std::string_view binary_operator_text(BinaryOperator op) {
  // Indexed by the enumerator's value, so the texts must stay in the order of BinaryOperator:
  // kEqual is 2 and gives "==".
  static constexpr std::array<std::string_view, 9> kTexts = {"or", "and", "==", "!=", "<",
                                                             "<=", ">",   ">=", "in"};
  return kTexts[static_cast<std::size_t>(op)];
}

namespace {

// A pending piece of output: an expression still to expand, or text to append.
struct PrintItem {
  // A null pointer marks a text piece. The text is a view into the tree or into static strings, so
  // the tree must not change while it is printed.
  const QueryExpression* expression;
  std::string_view text;
};

// Groups are the only source of grouping parentheses. None are added for precedence, so a tree
// built without Group nodes prints flat, and its text may parse to a different shape.
void append_expression(std::string& out, const QueryExpression& root) {
  std::vector<PrintItem> stack;
  stack.push_back({&root, {}});
  while (!stack.empty()) {
    // Copied, not referenced, because the pop and the pushes below would invalidate a reference
    // into the vector.
    const PrintItem item = stack.back();
    stack.pop_back();
    if (item.expression == nullptr) {
      out.append(item.text);
      continue;
    }
    auto text = [&stack](std::string_view t) { stack.push_back({nullptr, t}); };
    // A null child becomes an item with neither expression nor text, which prints as nothing.
    auto sub = [&stack](const ExpressionPtr& e) { stack.push_back({e.get(), {}}); };
    // Pieces are pushed closing text first so that they come off the stack in reading order.
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, LiteralExpression>) {
            // Text that comes first in a node may go straight to the output, since everything
            // pushed for this node is popped later.
            out.append(node.source);
          } else if constexpr (std::is_same_v<T, CurrentExpression>) {
            out.push_back('.');
          } else if constexpr (std::is_same_v<T, PathExpression>) {
            out.append(node.text);
          } else if constexpr (std::is_same_v<T, GroupExpression>) {
            text(")");
            sub(node.inner);
            out.push_back('(');
          } else if constexpr (std::is_same_v<T, NotExpression>) {
            sub(node.operand);
            out.append("not ");
          } else if constexpr (std::is_same_v<T, BinaryExpression>) {
            // For `a == b` the stack receives b, " ", "==", " ", a, and pops them as a, " ", "==",
            // " ", b.
            sub(node.right);
            text(" ");
            text(binary_operator_text(node.op));
            text(" ");
            sub(node.left);
          } else if constexpr (std::is_same_v<T, CallExpression>) {
            text(")");
            // Counts down from the last argument, with each separator pushed after the argument it
            // precedes. Two arguments push ")", b, ", ", a and print as `f(a, b)`; an empty list
            // prints `f()`.
            for (std::size_t i = node.arguments.size(); i-- > 0;) {
              sub(node.arguments[i]);
              if (i > 0) text(", ");
            }
            out.append(node.name);
            out.push_back('(');
          } else if constexpr (std::is_same_v<T, ExistenceExpression>) {
            text(")");
            sub(node.operand);
            out.append(node.op == ExistenceOperator::kExists ? "exists(" : "absent(");
          } else if constexpr (std::is_same_v<T, CardinalityExpression>) {
            text(")");
            sub(node.operand);
            out.append(node.op == CardinalityOperator::kAny   ? "any("
                       : node.op == CardinalityOperator::kAll ? "all("
                                                              : "none(");
          } else if constexpr (std::is_same_v<T, ObjectExpression>) {
            text(" }");
            for (std::size_t i = node.fields.size(); i-- > 0;) {
              sub(node.fields[i].expression);
              text(" = ");
              text(node.fields[i].name);
              if (i > 0) text(" ");
            }
            out.append("{ ");
          }
        },
        item.expression->node);
  }
}

}  // namespace

std::string format_expression(const QueryExpression& expression) {
  std::string out;
  append_expression(out, expression);
  return out;
}

// The clauses come out in one fixed order, each after the first on its own line, and absent
// optional clauses leave no trace.
std::string format_query(const KivroQuery& query) {
  std::string out;
  out.append("from ");
  if (const auto* address = std::get_if<KivroAddress>(&query.from)) {
    out.append(format_address(*address));
  } else {
    append_expression(out, std::get<QueryExpression>(query.from));
  }
  if (query.where) {
    out.append("\nwhere ");
    append_expression(out, query.where->expression);
  }
  if (query.order_by) {
    out.append("\norder by ");
    bool first = true;
    for (const OrderKey& key : *query.order_by) {
      if (!first) out.append(", ");
      first = false;
      append_expression(out, key.expression);
      // The direction is written even when it is ascending.
      out.append(key.direction == OrderDirection::kDesc ? " desc" : " asc");
    }
  }
  // Tests whether the clause is present, not its value, so an offset of 0 is still printed.
  if (query.offset) {
    out.append("\noffset ");
    base::append_decimal(out, *query.offset);
  }
  if (query.limit) {
    out.append("\nlimit ");
    base::append_decimal(out, *query.limit);
  }
  out.append("\nselect ");
  append_expression(out, query.select.expression);
  return out;
}

}  // namespace ovra::kivro
