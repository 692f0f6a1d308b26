// Address resolution on small hand-built namespaces: roots, each segment kind, refusals of
// capabilities the namespace does not expose, the helpers' rules and the working-set ceiling.
#include "core/address/address_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ovra::core {
namespace {

// Leaves the parent link alone: the node is returned by value and may be moved into a vector, so
// its final address isn't known yet.
NamespaceNode named(std::string name, std::vector<NamespaceNode> children = {}) {
  NamespaceNode node;
  node.name = std::move(name);
  node.children = std::move(children);
  return node;
}

// Sets an explicit position, which index and range segments use ahead of the child's ordinal
// place.
NamespaceNode at(std::uint64_t position, std::string name) {
  NamespaceNode node = named(std::move(name));
  node.position = position;
  return node;
}

// Parent links are set once the tree has its final shape, so they stay valid.
void link_parents(NamespaceNode& node) {
  // Iterates by reference because the address of the stored child becomes the parent link of its
  // own children. A copy would leave those links dangling.
  for (NamespaceNode& child : node.children) {
    child.parent = &node;
    link_parents(child);
  }
}

// The member names of the bindings, "-" for a node without one.
std::vector<std::string> names(const ResolveOutcome& outcome) {
  // A non-fatal check, since the fatal form can't be used in a function that returns a value. It
  // also makes an expected empty list mean a successful resolve with no bindings, not a failed
  // one.
  EXPECT_TRUE(outcome.ok) << (outcome.errors.empty() ? "" : outcome.errors[0].message);
  std::vector<std::string> out;
  for (const NamespaceNode* node : outcome.bindings) {
    const std::string* name = namespace_node_name(*node);
    out.push_back(name != nullptr ? *name : "-");
  }
  return out;
}

using Names = std::vector<std::string>;

// Built in place: the parent links point into `space`, which must not move afterwards.
void build_sample(AddressNamespace& space) {
  // The root's children end up as a, b, a, an unnamed node and f, at ordinals 0 to 4, none with an
  // explicit position. Two share the name a, so lookups by name can return more than one node.
  space.root = named("root", {named("a", {named("a1")}), named("b"), named("a")});
  // The explicit positions 5 and 7 differ from the ordinals 0 and 1, which lets the index cases
  // tell the two apart.
  space.root.children[1].children = {at(5, "p5"), at(7, "p7")};
  NamespaceNode unnamed;
  space.root.children.push_back(unnamed);
  NamespaceNode fallback;
  fallback.name_fallback = "f";
  space.root.children.push_back(fallback);
  // Must come last. The push_back calls above can reallocate the children and would invalidate
  // links set earlier.
  link_parents(space.root);
}

TEST(AddressResolution, SegmentsReplaceTheWorkingSetInOrder) {
  AddressNamespace space;
  build_sample(space);
  struct Case {
    std::string_view text;
    Names expected;
  };
  // For $.b[1] no child has position 1, so ordinal 1 gives p7; $.b[7] finds p7 by its explicit
  // position. Ranges compare one effective position per child: $.b[6..7] sees 5 and 7 and keeps
  // p7. The root's children have no positions, so $[1..2] takes ordinals 1 and 2. A reversed range
  // such as $[5..2] is empty, not an error.
  const Case cases[] = {
      {"$", {"root"}},
      {"$.a", {"a", "a"}},  // both children of the same name, in child order
      {"$.f", {"f"}},       // the fallback name
      {"$.*", {"a", "b", "a", "-", "f"}},
      {"$.*.a1", {"a1"}},
      {"$.*.*", {"a1", "p5", "p7"}},
      {"$.**", {"a", "a1", "b", "p5", "p7", "a", "-", "f"}},
      {"$.b[1]", {"p7"}},  // ordinal fallback
      {"$.b[7]", {"p7"}},  // explicit position first
      {"$.b[5]", {"p5"}},
      {"$.b[0]", {"p5"}},
      {"$.b[9]", {}},
      {"$[1..]", {"b", "a", "-", "f"}},
      {"$[..0]", {"a"}},
      {"$[5..2]", {}},
      {"$[1..2]", {"b", "a"}},
      {"$.b[6..7]", {"p7"}},  // explicit positions are the effective ones
      {"$.b[..5]", {"p5"}},
      {"$.(\"*\")", {"a", "b", "a", "f"}},  // a node without a name never matches
      {"$.(\"?\")", {"a", "b", "a", "f"}},
      {"$.(\"a*\")", {"a", "a"}},
      {"$.(\"\")", {}},
      {"$.*.(\"?5\")", {"p5"}},  // one pattern over every node of the set
      {"$.(\"a\").(\"a?\")", {"a1"}},
      {"$.nothing.^", {}},  // an empty set stops before the unsupported step
      {"$.nothing.@", {}},
      {"$.nothing.<\"ns\">", {}},
      {"$:T", {"root"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(resolve_address_text(c.text, space)), c.expected) << c.text;
  }
}

TEST(AddressResolution, ContextualRoots) {
  AddressNamespace space;
  build_sample(space);
  // Has one x where the namespace's own contextual root has two, so the number of results shows
  // which root was used.
  const NamespaceNode call_root = named("call", {named("x")});
  space.contextual_root = named("own", {named("x"), named("x")});
  // A root passed with the call takes precedence over the one stored in the namespace. The stored
  // one serves when the call passes none, and $ ignores both.
  EXPECT_EQ(names(resolve_address_text("?", space, &call_root)), Names{"call"});
  EXPECT_EQ(names(resolve_address_text("?.x", space, &call_root)), Names{"x"});
  EXPECT_EQ(names(resolve_address_text("?.x", space)), (Names{"x", "x"}));
  EXPECT_EQ(names(resolve_address_text("$", space, &call_root)), Names{"root"});
  // With neither contextual root available, ? is an error and not an empty result.
  space.contextual_root.reset();
  const ResolveOutcome none = resolve_address_text("?", space);
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.bindings.empty());
  EXPECT_TRUE(none.warnings.empty());
  ASSERT_EQ(none.errors.size(), 1u);
  // The first two fields are the text offset and the segment index. Both are empty here because
  // the failure lies in the root, before any segment.
  EXPECT_EQ(
      none.errors[0],
      (ResolveDiagnostic{std::nullopt, std::nullopt, "KIVRO_RESOLVE_UNSUPPORTED_CONTEXTUAL_ROOT",
                         "Contextual root requires a contextualRoot binding"}));
}

TEST(AddressResolution, ParseErrorsKeepTheirOffset) {
  AddressNamespace space;
  build_sample(space);
  // Offset 4 is the first zero, just after the bracket. A parse error fills the offset and leaves
  // the segment index empty.
  const ResolveOutcome outcome = resolve_address_text("$.a[00]", space);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.bindings.empty());
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_EQ(outcome.errors[0],
            (ResolveDiagnostic{4, std::nullopt, "KIVRO_LEADING_ZERO_INDEX",
                               "Positional indexes must not contain leading zeroes"}));
}

TEST(AddressResolution, UnexposedCapabilitiesAreRefusedWithTheSegmentIndex) {
  AddressNamespace space;
  // The sample leaves the three capability flags at their defaults, so these steps are refused.
  build_sample(space);
  struct Case {
    std::string_view text;
    ResolveDiagnostic error;
  };
  // Segment indexes start at 0 and leave out the root, so the local space in $.*.a1.<"ns"> is 2.
  // The steps before it must leave a node in the set, since an empty set stops without an error.
  const Case cases[] = {
      {"$.a.^",
       {std::nullopt, 1, "KIVRO_RESOLVE_UNSUPPORTED_PARENT",
        "The namespace does not expose parent traversal"}},
      {"$.@",
       {std::nullopt, 0, "KIVRO_RESOLVE_UNSUPPORTED_ATTRIBUTE_SPACE",
        "The namespace does not expose attribute address-space traversal"}},
      {"$.*.a1.<\"ns\">",
       {std::nullopt, 2, "KIVRO_RESOLVE_UNSUPPORTED_LOCAL_SPACE",
        "The namespace does not expose local address space 'ns'"}},
  };
  for (const Case& c : cases) {
    const ResolveOutcome outcome = resolve_address_text(c.text, space);
    EXPECT_FALSE(outcome.ok) << c.text;
    // A refusal returns no bindings, even though earlier segments had already matched nodes.
    EXPECT_TRUE(outcome.bindings.empty()) << c.text;
    ASSERT_EQ(outcome.errors.size(), 1u) << c.text;
    EXPECT_EQ(outcome.errors[0], c.error) << c.text;
  }
}

TEST(AddressResolution, ExposedCapabilitiesFollowTheirLinks) {
  AddressNamespace space;
  space.parent_traversal = true;
  space.attribute_spaces = true;
  space.local_spaces = true;
  space.root = named("root", {named("a"), named("b"), named("attrs", {named("lang")}),
                              named("fallback_attrs", {named("other")})});
  // The tree has its final shape here. The pointers taken below refer to elements of
  // root.children, so that vector must not grow afterwards.
  link_parents(space.root);
  NamespaceNode& a = space.root.children[0];
  NamespaceNode& b = space.root.children[1];
  // Node a has both links and b has just the fallback. Resolving $.a.@.lang therefore shows that
  // the primary link wins, and $.b.@.* that the fallback is used without one.
  a.attribute_space = &space.root.children[2];
  a.attribute_space_fallback = &space.root.children[3];
  b.attribute_space_fallback = &space.root.children[3];
  // Two entries share the key ns, and the lookup below returns the first, not both.
  a.local_space_entries = {{"ns", named("first")}, {"ns", named("second")}, {"x", named("x")}};
  EXPECT_EQ(names(resolve_address_text("$.a.^", space)), Names{"root"});
  // With the capability exposed, a missing link is no error: the root has no parent, so the result
  // is empty. The same holds for $.@ on the root and for an unknown local space name.
  EXPECT_EQ(names(resolve_address_text("$.^", space)), Names{});
  EXPECT_EQ(names(resolve_address_text("$.a.@.lang", space)), Names{"lang"});
  EXPECT_EQ(names(resolve_address_text("$.b.@.*", space)), Names{"other"});
  EXPECT_EQ(names(resolve_address_text("$.@", space)), Names{});
  EXPECT_EQ(names(resolve_address_text("$.a.<\"ns\">", space)), Names{"first"});
  EXPECT_EQ(names(resolve_address_text("$.a.<\"none\">", space)), Names{});
  // A node reached along two routes is listed once per route.
  EXPECT_EQ(names(resolve_address_text("$.*.^", space)), (Names{"root", "root", "root", "root"}));
}

TEST(AddressResolution, DescendantsComeInPreOrder) {
  const NamespaceNode root = named("root", {named("A", {named("A1")}), named("B")});
  std::vector<std::string> order;
  // The starting node is left out. The pointers lead into root, so it has to outlive the loop.
  for (const NamespaceNode* node : collect_descendants(root)) order.push_back(*node->name);
  EXPECT_EQ(order, (Names{"A", "A1", "B"}));
  EXPECT_TRUE(collect_descendants(named("leaf")).empty());
}

TEST(AddressResolution, NamePatterns) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool match;
  };
  // Patterns cover the whole name: *b*c matches abxc but not abxcd. A question mark takes one
  // character, not one byte, so it matches a two-byte UTF-8 letter. A backslash escapes *, ? and
  // itself; before another letter or at the end it stands for itself.
  const Case cases[] = {
      {"a*", "a", true},
      {"a*", "abc", true},
      {"a*", "ba", false},
      {"?", "x", true},
      {"?", "\xC3\xA9", true},
      {"?", "", false},
      {"?", "ab", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?", "?", true},
      {"\\?", "x", false},
      {"\\\\", "\\", true},
      {"\\a", "\\a", true},
      {"\\a", "a", false},
      {"a\\", "a\\", true},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"**", "abc", true},
      {"*b*c", "abxc", true},
      {"*b*c", "abxcd", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"A", "a", false},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
      {"*\\*", "x*", true},
  };
  for (const Case& c : cases) {
    // The call takes the name first and the pattern second, the reverse of the field order in
    // Case. Both are string views, so the compiler would not notice a swap.
    EXPECT_EQ(match_name_pattern(c.name, c.pattern), c.match) << c.pattern << " / " << c.name;
  }
}

TEST(AddressResolution, SemanticTypeAndRepresentationKindFilters) {
  auto typed = [](std::string datatype, bool fallback = false) {
    NamespaceNode node;
    (fallback ? node.datatype_fallback : node.datatype) = std::move(datatype);
    return node;
  };
  struct TypeCase {
    NamespaceNode node;
    std::string_view filter;
    bool match;
  };
  // A bare filter is compared with the datatype cut at its first < or [ and trimmed, so " list
  // <int>" gives list. Non-ASCII spaces are trimmed too, but a space inside the name stays, so "li
  // st" fails. A filter may also spell out the full list<int>.
  const TypeCase types[] = {
      {typed("list"), "list", true},
      {typed("list<int>"), "list", true},
      {typed("list[3]"), "list", true},
      {typed(" list <int>"), "list", true},
      {typed("\xC2\xA0list\xE2\x80\x83[x]<y>"), "list", true},
      {typed("list<int>"), "list<int>", true},
      {typed("listx"), "list", false},
      {typed("li st"), "list", false},
      {typed("list", true), "list", true},
      {NamespaceNode{}, "list", false},
  };
  for (const TypeCase& c : types) {
    EXPECT_EQ(matches_semantic_type(c.node, c.filter), c.match) << c.filter;
  }
  // The fallback is not consulted once the main datatype is set, even when the fallback alone
  // would match.
  NamespaceNode both = typed("int");
  both.datatype_fallback = "list";
  EXPECT_FALSE(matches_semantic_type(both, "list"));

  // The slot picks which of the three kind fields is filled, so each fallback can be tested alone.
  auto kinded = [](std::string kind, int slot = 0) {
    NamespaceNode node;
    (slot == 0   ? node.kind
     : slot == 1 ? node.kind_fallback
                 : node.kind_last_fallback) = std::move(kind);
    return node;
  };
  struct KindCase {
    NamespaceNode node;
    std::string_view filter;
    bool match;
  };
  // The filter may equal the node's kind as written or with its first letter in uppercase. So
  // objectNode matches ObjectNode, but a node written ObjectNode does not match objectNode.
  const KindCase kinds[] = {
      {kinded("objectNode"), "objectNode", true},
      {kinded("objectNode"), "ObjectNode", true},
      {kinded("ObjectNode"), "objectNode", false},  // the rule applies to the node's text only
      {kinded("list", 1), "List", true},
      {kinded("list", 2), "list", true},
      {kinded("\xC3\x9F"
              "tuff"),
       "SStuff", true},  // full uppercase may be longer
      {kinded(""), "a", false},
      {NamespaceNode{}, "a", false},
  };
  for (const KindCase& c : kinds) {
    EXPECT_EQ(matches_representation_kind(c.node, c.filter), c.match) << c.filter;
  }

  AddressNamespace space;
  space.root.children = {typed("list<int>"), typed("map"), kinded("objectNode")};
  const ResolveOutcome list = resolve_address_text("$.*#list", space);
  ASSERT_EQ(list.bindings.size(), 1u);
  // Compares addresses because these nodes have no names. It also shows that bindings point into
  // the namespace and are not copies, so the namespace must outlive the outcome.
  EXPECT_EQ(list.bindings[0], &space.root.children[0]);
  const ResolveOutcome object = resolve_address_text("$.*%ObjectNode", space);
  ASSERT_EQ(object.bindings.size(), 1u);
  EXPECT_EQ(object.bindings[0], &space.root.children[2]);
}

TEST(AddressResolution, WorkingSetCeiling) {
  AddressNamespace space;
  space.parent_traversal = true;
  // The children are leaves, so both * and ** from the root give 1000 nodes.
  space.root.children.resize(1000);
  link_parents(space.root);
  // 1000 routes back to the root, each expanding to 1000 children: exactly at the ceiling.
  const ResolveOutcome full = resolve_address_text("$.*.^.**", space);
  ASSERT_TRUE(full.ok);
  // The ceiling is inclusive: 1000 times 1000 is 1000000, and that still succeeds.
  EXPECT_EQ(full.bindings.size(), kMaxResolvedBindings);
  // One more multiplication would hold a billion entries; it fails with one error instead.
  for (std::string_view text : {"$.*.^.**.^.*", "$.*.^.*.^.**"}) {
    const ResolveOutcome over = resolve_address_text(text, space);
    EXPECT_FALSE(over.ok) << text;
    // Nothing partial is returned, not even the million entries that fitted before the last step.
    EXPECT_TRUE(over.bindings.empty()) << text;
    ASSERT_EQ(over.errors.size(), 1u) << text;
    EXPECT_EQ(over.errors[0],
              (ResolveDiagnostic{std::nullopt, std::nullopt, "KIVRO_RESOLVE_BINDING_LIMIT_EXCEEDED",
                                 "Address resolution exceeded the safety limit of 1000000 "
                                 "bindings"}))
        << text;
  }
}

}  // namespace
}  // namespace ovra::core
