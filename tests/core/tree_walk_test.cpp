// The tree walk's orders under each policy, its post-visits and stop, and stepping one place at a
// time against running through.
#include "core/flatten/tree_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compile_dump.h"

namespace ovra::core {
namespace {

using testing::parse_clean;

// Writes one line per visit: "b", "e", "a" or "v" (binding, element, entry, value place) with the
// place's path and its value's kind, and "/" with the path of a place that is left.
template <tree_walk::Policy P>
struct Recorder {
  // The path a place hands to the places below it. A walk is started with `{}`, so the start
  // itself has the path "$", which is why full traces end in "/$".
  struct State {
    std::string at = "$";
  };
  static constexpr tree_walk::Policy kPolicy = P;

  // The hooks build the child's path from the parent's state alone and store it in `child`, so a
  // wrong parent passed by the walk shows up as a wrong path in the trace.
  bool enter_binding(const ParsedBinding& binding, const ParsedValue& value, State& parent,
                     State& child) {
    return note("b", parent.at + "." + binding.key, &value, child);
  }
  bool enter_element(std::size_t position, const ParsedValue&, const ParsedValue& value,
                     State& parent, State& child) {
    return note("e", parent.at + "[" + std::to_string(position) + "]", &value, child);
  }
  bool enter_entry(const std::string& key, const AttributeEntry& entry, State& parent,
                   State& child) {
    // An entry need not hold a value: `j = {m = 2}` has only members, so its pointer is null and
    // the line ends in "-".
    return note("a", parent.at + "@" + key, entry.value ? entry.value.get() : nullptr, child);
  }
  // The "=" sets a value place apart from its owner. Parts of the value then hang below it: the
  // first element of `a` is "$.a=[0]" under `kDocumentOrder` but "$.a[0]" under `kPlain`, which
  // has no value places.
  bool enter_value(const ParsedValue& value, State& parent, State& child) {
    return note("v", parent.at + "=", &value, child);
  }
  void leave(State& state) { trace.push_back("/" + state.at); }
  // The largest `size_t` as default means that the trace is never long enough to stop a walk
  // unless a test lowers `stop_after`.
  bool stopped() const { return trace.size() >= stop_after; }

  bool note(const char* what, std::string at, const ParsedValue* value, State& child) {
    // `at` is copied into the trace line before it is moved into the child's state; the other way
    // round the line would read a moved-from string.
    trace.push_back(std::string(what) + " " + at + " " +
                    (value ? std::string(value_kind_name(value->kind())) : "-"));
    child.at = std::move(at);
    return true;
  }

  std::vector<std::string> trace;
  std::size_t stop_after = static_cast<std::size_t>(-1);
};

template <tree_walk::Policy P>
std::vector<std::string> walk(const std::vector<ParsedBinding>& bindings) {
  Recorder<P> recorder;
  tree_walk::walk_bindings(bindings, {}, recorder);
  return recorder.trace;
}

constexpr tree_walk::Policy kPlain{};
constexpr tree_walk::Policy kDocumentOrder{.typed = tree_walk::Typed::kParts, .attributes = true};
constexpr tree_walk::Policy kBlocksFirst{.typed = tree_walk::Typed::kLeaf,
                                         .attributes = true,
                                         .source_order = true,
                                         .entry_value_last = true};

using Lines = std::vector<std::string>;

TEST(TreeWalkTest, PlainWalkUnwrapsTypedValuesAndSkipsBlocks) {
  // The second element is a typed value with a block. In this trace it appears as the ObjectNode
  // it wraps, at "$.a[1]", and neither `k` nor either `x` leaves a line.
  const auto bindings =
      parse_clean("a @{k = 1} = [1, @{x = 2} : obj = {b = 2}]\nc = <t @{x = 2} (3)>");
  EXPECT_EQ(walk<kPlain>(bindings),
            (Lines{"b $.a ListNode", "e $.a[0] NumberLiteral", "/$.a[0]", "e $.a[1] ObjectNode",
                   "b $.a[1].b NumberLiteral", "/$.a[1].b", "/$.a[1]", "/$.a", "b $.c NodeLiteral",
                   "e $.c[0] NumberLiteral", "/$.c[0]", "/$.c", "/$"}));
}

TEST(TreeWalkTest, DocumentOrderVisitsEveryValueAndBlock) {
  // A binding's block before its value, a typed value's block before what it wraps, a node's
  // block before its children, an entry's value before its members; blocks in key order.
  const auto bindings =
      parse_clean("a @{k = 1, j = {m = 2}} = [@{x = 3} : int = 4]\nn = <t @{y = 5} (6)>");
  // `j` comes before `k` although the source has `k` first. The typed element is entered as
  // TypedValue, then its `x`, and only then the wrapped 4 at "$.a=[0]=". The plain element 6 gets
  // no value place of its own.
  EXPECT_EQ(walk<kDocumentOrder>(bindings), (Lines{"b $.a ListNode",
                                                   "a $.a@j -",
                                                   "a $.a@j@m NumberLiteral",
                                                   "v $.a@j@m= NumberLiteral",
                                                   "/$.a@j@m=",
                                                   "/$.a@j@m",
                                                   "/$.a@j",
                                                   "a $.a@k NumberLiteral",
                                                   "v $.a@k= NumberLiteral",
                                                   "/$.a@k=",
                                                   "/$.a@k",
                                                   "v $.a= ListNode",
                                                   "e $.a=[0] TypedValue",
                                                   "a $.a=[0]@x NumberLiteral",
                                                   "v $.a=[0]@x= NumberLiteral",
                                                   "/$.a=[0]@x=",
                                                   "/$.a=[0]@x",
                                                   "v $.a=[0]= NumberLiteral",
                                                   "/$.a=[0]=",
                                                   "/$.a=[0]",
                                                   "/$.a=",
                                                   "/$.a",
                                                   "b $.n NodeLiteral",
                                                   "v $.n= NodeLiteral",
                                                   "a $.n=@y NumberLiteral",
                                                   "v $.n=@y= NumberLiteral",
                                                   "/$.n=@y=",
                                                   "/$.n=@y",
                                                   "e $.n=[0] NumberLiteral",
                                                   "/$.n=[0]",
                                                   "/$.n=",
                                                   "/$.n",
                                                   "/$"}));
}

TEST(TreeWalkTest, BlocksFirstInSourceOrderWithTypedLeaves) {
  // Source order for a binding's block, key order for a node's; an entry's members before the
  // parts of its value; a typed value has no parts.
  const auto bindings =
      parse_clean("a @{k = [1], j = {m = 2}} = <t @{y = 3, x = 4} (@{z = 5} : int = 6)>");
  // `k` precedes `j` as written, while the node's `x` precedes `y` although written after it.
  // Nothing follows "e $.a[0] TypedValue" but its leave, so neither `z` nor the wrapped 6 is
  // visited.
  EXPECT_EQ(walk<kBlocksFirst>(bindings),
            (Lines{"b $.a NodeLiteral", "a $.a@k ListNode", "e $.a@k[0] NumberLiteral", "/$.a@k[0]",
                   "/$.a@k", "a $.a@j -", "a $.a@j@m NumberLiteral", "/$.a@j@m", "/$.a@j",
                   "a $.a@x NumberLiteral", "/$.a@x", "a $.a@y NumberLiteral", "/$.a@y",
                   "e $.a[0] TypedValue", "/$.a[0]", "/$.a", "/$"}));
}

TEST(TreeWalkTest, StopEndsTheWalkAndStepsMatchARun) {
  const auto bindings = parse_clean("a = [1, [2, {b = 3}]]\nc @{k = 1} = (4, 5)");
  Recorder<kDocumentOrder> stopping;
  // The fifth line is "e $.a=[1] ListNode", reached while the binding, its value and that element
  // are still open. The exact match below shows that places open at a stop are not left.
  stopping.stop_after = 5;
  tree_walk::walk_bindings(bindings, {}, stopping);
  const Lines all = walk<kDocumentOrder>(bindings);
  EXPECT_EQ(stopping.trace, Lines(all.begin(), all.begin() + 5));

  Recorder<kDocumentOrder> stepping;
  // The walk object keeps its position between calls, whereas the visitor is handed in again at
  // each step. `start_bindings` has to come before the first `step`.
  tree_walk::TreeWalk<Recorder<kDocumentOrder>> steps;
  steps.start_bindings(bindings, {}, stepping);
  std::size_t count = 0;
  while (steps.step(stepping)) ++count;
  EXPECT_TRUE(steps.done());
  EXPECT_EQ(stepping.trace, all);
  // The source holds three bindings (a, b, c) and six elements, nine places before value places,
  // entries and the start are counted. The bound is loose on purpose of granularity: a step may do
  // less than one place.
  EXPECT_GE(count, 9u);  // one call per place at least
}

// The smallest visitor for the default policy: it has no hooks for entries or value places and no
// `stopped`, so the walk must compile without them.
struct ElementCounter {
  struct State {};
  static constexpr tree_walk::Policy kPolicy{};
  bool enter_binding(const ParsedBinding&, const ParsedValue&, State&, State&) { return true; }
  bool enter_element(std::size_t, const ParsedValue&, const ParsedValue&, State&, State&) {
    ++entered;
    return true;
  }
  void leave(State&) { ++left; }
  std::size_t entered = 0;
  std::size_t left = 0;
};

TEST(TreeWalkTest, PartsOfAValueAndDeepNestingWithoutRecursion) {
  constexpr std::size_t kDeep = 1'000'000;
  ParsedValue value{NumberLiteral{"1"}};
  // Moving the value into its new parent keeps each turn cheap; a copy would go through all levels
  // built so far. After the loop the number sits below a million lists.
  for (std::size_t i = 0; i < kDeep; ++i) {
    ListNode list;
    list.items.push_back(std::move(value));
    value = ParsedValue{std::move(list)};
  }
  ElementCounter counter;
  tree_walk::TreeWalk<ElementCounter> walk;
  // `start_parts` takes the outermost list as the start and not as an element. Of the million
  // lists and one number, only the million values below it are therefore entered, while the start
  // is still left.
  walk.start_parts(value, {}, counter);
  walk.run(counter);
  EXPECT_EQ(counter.entered, kDeep);
  EXPECT_EQ(counter.left, kDeep + 1);  // every element, and the start
}

}  // namespace
}  // namespace ovra::core
