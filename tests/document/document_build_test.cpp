// The graph build from hand-made portable events: node fields of every shape, attribute spaces,
// lineage, indexes, capabilities and every build error with its message.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "document/document_build.h"
#include "document/document_test_support.h"
#include "document/graph_storage.h"

namespace ovra::document {
namespace {

using testing::body;
using testing::build_ok;
using testing::header;
using testing::with_identity;

// Copies the index list into a vector so that it can be compared with a literal list in one
// expectation, order included.
std::vector<std::uint32_t> children_of(const DocumentGraph& graph, NodeIndex index) {
  const NodeIndexList children = graph.node(index).children();
  return {children.begin(), children.end()};
}

// One document holding every shape of node: header field, quoted key, list, object in a list,
// attributes of a member and of the body root, a node literal, datatype arguments.
std::vector<portable::PortableEvent> mixed_events() {
  // `$.a` is the one event that carries identity, datatype, origin and span together, so the field
  // checks can set it against `$.l`, which has none of them.
  auto a = with_identity(body("$.a", "StringLiteral", "x"), "id1");
  a.datatype = "string";
  a.origin = "sha256:00";
  a.span = "4:9";
  // Built here but listed last, so it becomes node 18, after both attribute spaces.
  auto d = body("$.d", "NumberLiteral", "1.5");
  d.datatype = "decimal";
  d.generics.push_back(oxt::OxtGenericArgument{std::string("10")});
  d.clarifiers.push_back(oxt::OxtClarifier{"2", true});
  // List order fixes both the ordinals and the node indexes. The attributes of `$.a` come well
  // after `$.a` itself, which makes its space appear at index 10, between unrelated nodes, instead
  // of next to its owner.
  return {header("$.[\"ovra:mode\"]", "StringLiteral", "strict"),
          a,
          body("$.[\"a b\"]", "NumberLiteral", "1"),
          body("$.l", "ListNode"),
          body("$.l[0]", "BooleanLiteral", "true"),
          body("$.l[1]", "ObjectNode"),
          body("$.l[1].k", "NullLiteral", "none"),
          body("$.a.@.x", "StringLiteral", "ax"),
          body("$.a.@.y", "StringLiteral", "ay"),
          body("$.@.z", "StringLiteral", "rz"),
          body("$.n", "NodeLiteral"),
          body("$.n[0]", "NodeHead", "tag"),
          body("$.n[0][0]", "StringLiteral", "child"),
          d};
}

// Expected fields of one node. An unset `ordinal` marks a node that no event produced, a root or
// an attribute space, and switches the test to checking that the event fields are absent.
struct NodeRow {
  NodeIndex index;
  std::string path;
  std::optional<NodeIndex> parent;
  std::optional<std::string> key;
  std::optional<std::uint64_t> position;
  std::string kind;
  SourcePlane plane;
  std::optional<std::uint64_t> ordinal;  // with a lineage whose address is the plane path
};

TEST(DocumentBuildTest, NodeFieldsOfEveryShape) {
  const SharedDocumentGraph graph = build_ok(mixed_events());
  constexpr auto kBody = SourcePlane::kBody;
  // An event node's index is 3 for the roots, plus its ordinal, plus the attribute spaces created
  // up to then. `$.a.@.x` has ordinal 7 and its space came just before it, giving 3 + 7 + 1 = 11;
  // `$.n` has ordinal 10 after two spaces, giving 15.
  const NodeRow rows[] = {
      {0, "$", std::nullopt, std::nullopt, std::nullopt, "ObjectNode", SourcePlane::kNone, {}},
      {1, "$.header", 0, "header", std::nullopt, "ObjectNode", SourcePlane::kHeader, {}},
      {2, "$.body", 0, "body", std::nullopt, "ObjectNode", kBody, {}},
      {3, "$.header.[\"ovra:mode\"]", 1, "ovra:mode", {}, "StringLiteral", SourcePlane::kHeader,
       0},
      {4, "$.body.a", 2, "a", std::nullopt, "StringLiteral", kBody, 1},
      {5, "$.body.[\"a b\"]", 2, "a b", std::nullopt, "NumberLiteral", kBody, 2},
      {6, "$.body.l", 2, "l", std::nullopt, "ListNode", kBody, 3},
      {7, "$.body.l[0]", 6, std::nullopt, 0, "BooleanLiteral", kBody, 4},
      {8, "$.body.l[1]", 6, std::nullopt, 1, "ObjectNode", kBody, 5},
      {9, "$.body.l[1].k", 8, "k", std::nullopt, "NullLiteral", kBody, 6},
      {10, "$.body.a.@", 4, std::nullopt, std::nullopt, "attributeSpace", kBody, {}},
      {11, "$.body.a.@.x", 10, "x", std::nullopt, "StringLiteral", kBody, 7},
      {12, "$.body.a.@.y", 10, "y", std::nullopt, "StringLiteral", kBody, 8},
      {13, "$.body.@", 2, std::nullopt, std::nullopt, "attributeSpace", kBody, {}},
      {14, "$.body.@.z", 13, "z", std::nullopt, "StringLiteral", kBody, 9},
      {15, "$.body.n", 2, "n", std::nullopt, "NodeLiteral", kBody, 10},
      {16, "$.body.n[0]", 15, std::nullopt, 0, "NodeHead", kBody, 11},
      {17, "$.body.n[0][0]", 16, std::nullopt, 0, "StringLiteral", kBody, 12},
      {18, "$.body.d", 2, "d", std::nullopt, "NumberLiteral", kBody, 13},
  };
  // 3 roots, 14 events and 2 attribute spaces make 19 nodes. Comparing the count first also
  // catches extra nodes, which the loop over the rows would not visit.
  ASSERT_EQ(graph->node_count(), std::size(rows));
  for (const NodeRow& row : rows) {
    SCOPED_TRACE(row.path);
    const DocumentNode node = graph->node(row.index);
    EXPECT_EQ(node.index(), row.index);
    EXPECT_EQ(node.path(), row.path);
    EXPECT_EQ(node.parent(), row.parent);
    EXPECT_EQ(node.key(), row.key);
    EXPECT_EQ(node.position(), row.position);
    EXPECT_EQ(node.kind(), row.kind);
    EXPECT_EQ(node.source_plane(), row.plane);
    EXPECT_EQ(graph->find_path(row.path), row.index);
    // The ordinal is the event's place in the input list, not the node index. Roots and spaces
    // come from the build itself, so they have no address, lineage or value to report.
    if (row.ordinal) {
      EXPECT_EQ(node.event_address(), node.plane_path());
      EXPECT_EQ(node.lineage(), (NodeLineage{node.plane_path(), *row.ordinal}));
    } else {
      EXPECT_EQ(node.event_address(), std::nullopt);
      EXPECT_EQ(node.lineage(), std::nullopt);
      EXPECT_EQ(node.value(), std::nullopt);
    }
  }
  EXPECT_EQ(graph->node(4).event_address(), "$.a");
  EXPECT_EQ(graph->node(3).event_address(), "$.[\"ovra:mode\"]");

  // Children in attach order; attribute spaces are never among them.
  EXPECT_EQ(children_of(*graph, 0), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(children_of(*graph, 1), (std::vector<std::uint32_t>{3}));
  // Node 13, the space of the body root, is missing here although its parent is node 2. Code that
  // walks only the children lists will not see attributes.
  EXPECT_EQ(children_of(*graph, 2), (std::vector<std::uint32_t>{4, 5, 6, 15, 18}));
  EXPECT_EQ(children_of(*graph, 4), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(children_of(*graph, 6), (std::vector<std::uint32_t>{7, 8}));
  // A space lists its attributes as ordinary member children, so the same walk works once the
  // space itself has been reached.
  EXPECT_EQ(children_of(*graph, 10), (std::vector<std::uint32_t>{11, 12}));
  EXPECT_EQ(children_of(*graph, 16), (std::vector<std::uint32_t>{17}));
  EXPECT_EQ(children_of(*graph, 18), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(graph->node(4).attribute_space(), 10u);
  // The body root can own a space like any member: `$.@.z` needed one, and it became node 13.
  EXPECT_EQ(graph->node(2).attribute_space(), 13u);
  EXPECT_EQ(graph->node(0).attribute_space(), std::nullopt);
  EXPECT_EQ(graph->node(6).attribute_space(), std::nullopt);

  // The event texts, present exactly where the event had them.
  const DocumentNode a = graph->node(4);
  EXPECT_EQ(a.value(), "x");
  EXPECT_EQ(a.identity(), "id1");
  EXPECT_EQ(a.datatype(), "string");
  EXPECT_EQ(a.origin(), "sha256:00");
  EXPECT_EQ(a.span(), "4:9");
  const DocumentNode list = graph->node(6);
  // A text the event lacked reads as no value, not as an empty string, so callers can tell the two
  // apart.
  EXPECT_EQ(list.value(), std::nullopt);
  EXPECT_EQ(list.identity(), std::nullopt);
  EXPECT_EQ(list.datatype(), std::nullopt);
  EXPECT_EQ(list.origin(), std::nullopt);
  EXPECT_EQ(list.span(), std::nullopt);
  EXPECT_TRUE(list.generics().empty());
  const DocumentNode d = graph->node(18);
  EXPECT_EQ(d.datatype(), "decimal");
  ASSERT_EQ(d.generics().size(), 1u);
  // The generic argument was given as a string, and it comes back through its numeric form with
  // the same text; no number conversion changes the digits.
  EXPECT_EQ(d.generics()[0].numeric(), "10");
  ASSERT_EQ(d.clarifiers().size(), 1u);
  EXPECT_EQ(d.clarifiers()[0], (oxt::OxtClarifier{"2", true}));
  EXPECT_EQ(d.value(), "1.5");
  EXPECT_EQ(graph->node(16).value(), "tag");
  EXPECT_EQ(graph->node(3).value(), "strict");
}

TEST(DocumentBuildTest, EmptyEventListGivesTheRootsAndFixedCapabilities) {
  // The source text and the events are separate inputs. The text here holds a binding, yet no node
  // comes from it, because the build reads only the events and keeps the text as given.
  const SharedDocumentGraph graph = build_ok({}, "a = 1\n");
  ASSERT_EQ(graph->node_count(), 3u);
  EXPECT_EQ(graph->source(), "a = 1\n");
  EXPECT_EQ(children_of(*graph, 0), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(graph->node(1).children().empty());
  EXPECT_TRUE(graph->node(2).children().empty());
  const DocumentCapabilities& caps = graph->capabilities();
  // Apart from origin and span, these levels do not depend on the events: even an empty list
  // reports complete event order and lineage.
  EXPECT_EQ(caps.source_bytes, CapabilityLevel::kComplete);
  EXPECT_EQ(caps.authored_lexemes, CapabilityLevel::kNotCollected);
  EXPECT_EQ(caps.origin, CapabilityLevel::kNotSupplied);
  EXPECT_EQ(caps.span, CapabilityLevel::kNotSupplied);
  EXPECT_EQ(caps.portable_extensions, CapabilityLevel::kNotCollected);
  // Not applicable and not collected are distinct levels with distinct names, so neither may be
  // folded into the other.
  EXPECT_EQ(caps.unknown_runel_fields, CapabilityLevel::kNotApplicable);
  EXPECT_EQ(caps.event_order, CapabilityLevel::kComplete);
  EXPECT_EQ(caps.lineage, CapabilityLevel::kComplete);
  EXPECT_EQ(capability_level_name(caps.unknown_runel_fields), "not_applicable");
  EXPECT_EQ(capability_level_name(caps.authored_lexemes), "not_collected");
}

TEST(DocumentBuildTest, OriginAndSpanLevelsCountTheEventNodes) {
  // Makes an event with either field switched on, so each call shows at a glance which nodes count
  // towards which level.
  auto with = [](std::string path, bool origin, bool span) {
    auto event = body(std::move(path));
    if (origin) event.origin = "sha256:ab";
    if (span) event.span = "0:1";
    return event;
  };
  // Attribute spaces and roots never count: every event node here has both.
  auto all = build_ok({with("$.a", true, true), with("$.a.@.x", true, true)});
  // The graph also holds the space `$.a.@`, which has no origin or span. If it were counted, both
  // levels would drop to partial.
  EXPECT_EQ(all->capabilities().origin, CapabilityLevel::kComplete);
  EXPECT_EQ(all->capabilities().span, CapabilityLevel::kComplete);
  auto some = build_ok({with("$.a", true, false), with("$.b", false, false)});
  // One of two event nodes has an origin, which gives partial; none of the two has a span, which
  // gives not supplied. The two fields are counted apart from each other.
  EXPECT_EQ(some->capabilities().origin, CapabilityLevel::kPartial);
  EXPECT_EQ(some->capabilities().span, CapabilityLevel::kNotSupplied);
  // Distinct origins stay distinct.
  auto two = build_ok({with("$.a", true, true), body("$.b")});
  // `$.b` is node 4. Its missing origin must stay missing and not take over the value of its
  // neighbour `$.a`.
  EXPECT_EQ(two->node(4).origin(), std::nullopt);
}

TEST(DocumentBuildTest, IdentityIndexListsEveryCarrierInCreationOrder) {
  const SharedDocumentGraph graph = build_ok(
      {with_identity(body("$.a"), "k"), body("$.b", "ListNode"),
       with_identity(body("$.b[0]"), "other"), with_identity(header("$.h"), "k")});
  // Header events may come after body ones in a hand-made list; the index keeps list order.
  const NodeIndexList k = graph->find_identity("k");
  // Nodes are created in list order: `$.a` is 3, `$.b` 4, `$.b[0]` 5 and the header's `$.h` 6. The
  // identity `k` therefore yields 3 and 6, one from each plane, and repeating an identity is no
  // build error.
  EXPECT_EQ(std::vector<std::uint32_t>(k.begin(), k.end()), (std::vector<std::uint32_t>{3, 6}));
  EXPECT_EQ(graph->find_identity("other").size(), 1u);
  EXPECT_TRUE(graph->find_identity("missing").empty());
  EXPECT_TRUE(graph->find_identity("").empty());
}

// One failing build. An empty `message` means that the formatted text is not compared for that
// case, while the error value still is.
struct ErrorCase {
  std::string name;
  std::vector<portable::PortableEvent> events;
  DocumentError error;
  std::string message;
};

TEST(DocumentBuildTest, EveryBuildErrorAndItsMessage) {
  // An event must name exactly one plane. These two break that rule from either side, one with
  // both addresses set and one with neither; the error quotes the path if there is one and an
  // empty address otherwise.
  portable::PortableEvent both = body("$.a");
  both.header = "$.b";
  portable::PortableEvent neither = body("$.a");
  neither.path.reset();
  // The expected positions follow from the children already attached: `$.l[1]` under an empty list
  // expects 0, and `$.t[2]` after `$.t[0]` expects 1. Parse errors quote the event's own address,
  // while parent, attachment and duplicate errors quote graph paths with the plane in them. An
  // attribute space belongs to the build, so an event that names one fails as a duplicate even the
  // first time.
  const ErrorCase cases[] = {
      {"both planes",
       {both},
       InvalidEventAddress{"$.a", "exactly one of path or header must be supplied"},
       "invalid event address '$.a': exactly one of path or header must be supplied"},
      {"no plane",
       {neither},
       InvalidEventAddress{"", "exactly one of path or header must be supplied"},
       "invalid event address '': exactly one of path or header must be supplied"},
      {"unparsable",
       {body("$.a b")},
       InvalidEventAddress{"$.a b", "Whitespace is not allowed inside a KIVRO address"},
       "invalid event address '$.a b': Whitespace is not allowed inside a KIVRO address"},
      {"position beyond the address grammar's cap",
       {body("$.l", "ListNode"), body("$.l[1000000]")},
       InvalidEventAddress{"$.l[1000000]", "Position indexes must be less than or equal to 999999"},
       "invalid event address '$.l[1000000]': Position indexes must be less than or equal to "
       "999999"},
      {"range",
       {body("$.a[0..2]")},
       InexactEventAddress{"$.a[0..2]"},
       "event address '$.a[0..2]' is not an exact graph address"},
      {"qualifier", {body("$.a:string")}, InexactEventAddress{"$.a:string"}, ""},
      {"children selector", {body("$.a.*")}, InexactEventAddress{"$.a.*"}, ""},
      {"local space", {body("$.a.<\"local\">")}, InexactEventAddress{"$.a.<\"local\">"}, ""},
      {"missing parent",
       {body("$.a.b")},
       MissingParent{"$.body.a.b", "$.body.a"},
       "event '$.body.a.b' is missing parent '$.body.a'"},
      {"missing parent in the header plane",
       {header("$.h[0]")},
       MissingParent{"$.header.h[0]", "$.header.h"},
       ""},
      {"attribute of a missing owner",
       {body("$.a.@.x")},
       MissingParent{"$.body.a.@.x", "$.body.a"},
       ""},
      {"positions out of order",
       {body("$.l", "ListNode"), body("$.l[1]")},
       CannotAttach{"$.body.l[1]", "$.body.l",
                    "positional children must be contiguous; expected index 0, found 1"},
       "event '$.body.l[1]' cannot be attached to parent '$.body.l': positional children must "
       "be contiguous; expected index 0, found 1"},
      {"tuple positions skip",
       {body("$.t", "TupleLiteral"), body("$.t[0]"), body("$.t[2]")},
       CannotAttach{"$.body.t[2]", "$.body.t",
                    "positional children must be contiguous; expected index 1, found 2"},
       ""},
      {"second child of a node literal",
       {body("$.n", "NodeLiteral"), body("$.n[0]", "NodeHead"), body("$.n[1]")},
       CannotAttach{"$.body.n[1]", "$.body.n",
                    "a node literal must contain exactly one NodeHead at position 0"},
       ""},
      {"node literal child that is no head",
       {body("$.n", "NodeLiteral"), body("$.n[0]", "StringLiteral")},
       CannotAttach{"$.body.n[0]", "$.body.n",
                    "a node literal must contain exactly one NodeHead at position 0"},
       ""},
      {"member under a list",
       {body("$.l", "ListNode"), body("$.l.x")},
       CannotAttach{"$.body.l.x", "$.body.l", "ListNode cannot own member children"},
       ""},
      {"position under an object",
       {body("$.o", "ObjectNode"), body("$.o[0]")},
       CannotAttach{"$.body.o[0]", "$.body.o", "ObjectNode cannot own positional children"},
       ""},
      {"position under a scalar",
       {body("$.s"), body("$.s[0]")},
       CannotAttach{"$.body.s[0]", "$.body.s", "StringLiteral cannot own positional children"},
       ""},
      {"position under an attribute space",
       {body("$.a"), body("$.a.@[0]")},
       CannotAttach{"$.body.a.@[0]", "$.body.a.@", "attributeSpace cannot own positional children"},
       ""},
      {"member under a node head",
       {body("$.n", "NodeLiteral"), body("$.n[0]", "NodeHead"), body("$.n[0].x")},
       CannotAttach{"$.body.n[0].x", "$.body.n[0]", "NodeHead cannot own member children"},
       ""},
      {"same path twice",
       {body("$.a"), body("$.a")},
       DuplicateAddress{"$.body.a"},
       "duplicate document address '$.body.a'"},
      {"the body root itself", {body("$")}, DuplicateAddress{"$.body"}, ""},
      {"the header root itself", {header("$")}, DuplicateAddress{"$.header"}, ""},
      {"an attribute space itself",
       {body("$.a"), body("$.a.@")},
       DuplicateAddress{"$.body.a.@"},
       "duplicate document address '$.body.a.@'"},
      {"a header member after the same body member is no duplicate, a repeated one is",
       {body("$.a"), header("$.a"), header("$.a")},
       DuplicateAddress{"$.header.a"},
       ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is left empty since these faults come from the events alone.
    auto built = build_document("", c.events);
    ASSERT_FALSE(built.has_value());
    // The comparison covers the kind of error together with its fields, so a right message under
    // the wrong kind would still fail.
    EXPECT_EQ(built.error(), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(format_document_error(built.error()), c.message);
    }
  }
}

// Members m0 ... m(count - 1) of the body root, each with a child list, then `tail`.
std::vector<portable::PortableEvent> wide_events(int count,
                                                 std::vector<portable::PortableEvent> tail) {
  // Two events per member put the member at node 3 + 2i and its list at 4 + 2i. A count of 12000
  // yields 24000 events before the tail, so a repeat in the tail lies far from the node it
  // repeats.
  std::vector<portable::PortableEvent> events;
  for (int i = 0; i < count; ++i) {
    events.push_back(body("$.m" + std::to_string(i), "ObjectNode"));
    events.push_back(body("$.m" + std::to_string(i) + ".l", "ListNode"));
  }
  // The tail goes last, so its events refer back to nodes that already exist.
  std::move(tail.begin(), tail.end(), std::back_inserter(events));
  return events;
}

TEST(DocumentBuildTest, TheFirstFaultInEventOrderStopsTheBuild) {
  // A build that looks for repeats later or in bulk must still report what a strict event-by-event
  // pass would meet first. Within one event the repeat also wins: a second `$.l[0]` would be out
  // of order as well, since position 1 is due, but the duplicate is what gets reported. In the
  // long case `m7000` is expected because its repeat comes first in the tail, although the
  // original of `m3.l` is older. The messages are left empty, as this test compares only the
  // errors.
  const ErrorCase cases[] = {
      {"a repeat before a missing parent", {body("$.a"), body("$.a"), body("$.x.y")},
       DuplicateAddress{"$.body.a"}, ""},
      {"a missing parent before a repeat", {body("$.a"), body("$.x.y"), body("$.a")},
       MissingParent{"$.body.x.y", "$.body.x"}, ""},
      {"a repeat before an attachment fault",
       {body("$.a"), body("$.a"), body("$.l", "ListNode"), body("$.l[1]")},
       DuplicateAddress{"$.body.a"}, ""},
      {"an event's own repeat before its attachment fault",
       {body("$.l", "ListNode"), body("$.l[0]"), body("$.l[0]")},
       DuplicateAddress{"$.body.l[0]"}, ""},
      {"an event's own repeat before its parent fault",
       {body("$.s"), body("$.s.@"), body("$.s.@")},
       DuplicateAddress{"$.body.s.@"}, ""},
      {"a repeat before a parent that is no recent node",
       {body("$.a", "ObjectNode"), body("$.b"), body("$.b"), body("$.a.x")},
       DuplicateAddress{"$.body.b"}, ""},
      {"a repeat before an unparsable address",
       {body("$.a"), body("$.a"), body("$.a b")},
       DuplicateAddress{"$.body.a"}, ""},
      {"the earliest of several repeats among many nodes",
       wide_events(12000, {body("$.m7000"), body("$.m3.l"), body("$.m11000"), body("$.m1"),
                           body("$.m7000")}),
       DuplicateAddress{"$.body.m7000"}, ""},
      {"a repeat among many nodes before a later fault",
       wide_events(12000, {body("$.m3.l"), body("$.nowhere.x")}),
       DuplicateAddress{"$.body.m3.l"}, ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_document("", c.events);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), c.error);
  }
  // Without a repeat, every node of a large build is found by its path, and every member by its
  // key, the first attached where a quoted spelling repeats one.
  const SharedDocumentGraph graph =
      build_ok(wide_events(17000, {body("$.m0.l[0]"), body("$.[\"m5\"]")}));
  // 17000 members with a list each are 34000 events, and the two in the tail make 34002, on top of
  // the three roots.
  ASSERT_EQ(graph->node_count(), 3u + 34002u);
  for (NodeIndex i = 0; i < graph->node_count(); ++i) {
    // ASSERT ends the test at the first mismatch; a broken index would otherwise print a failure
    // for thousands of nodes.
    ASSERT_EQ(graph->find_path(graph->node(i).path()), i);
    const std::optional<std::string_view> key = graph->node(i).key();
    // The roots are skipped, and so is the key `m5`, which two nodes share: a lookup by key can
    // return only one of them, so the round trip cannot hold for both.
    if (i > kBodyRootNode && key && *key != "m5") {
      ASSERT_EQ(graph->find_member(*graph->node(i).parent(), *key), i);
    }
  }
  // The bare `$.m5` was attached long before the quoted spelling in the tail, so it keeps the key.
  // The quoted node can still be reached by its own path.
  EXPECT_EQ(graph->find_member(kBodyRootNode, "m5"), graph->find_path("$.body.m5"));
  // The last member is `m16999`, so this key is one past the end and must give no result rather
  // than a neighbour.
  EXPECT_EQ(graph->find_member(kBodyRootNode, "m17000"), std::nullopt);
}

// Texts fill many blocks of growing size, some records larger than a block or than several
// pages: every node is still found by its path with its own texts.
TEST(DocumentBuildTest, TextsOfEverySizeAcrossManyBlocks) {
  std::vector<portable::PortableEvent> events;
  std::vector<std::string> values;
  for (int i = 0; i < 30000; ++i) {
    // Ordinary sizes run from 0 to 480 bytes in steps of 5. Each 97th value is empty, which has to
    // come back as present and empty, not as absent.
    std::size_t size = static_cast<std::size_t>(i % 97) * 5;
    // Holds for i = 5, 7924, 15843 and 23762, so four records of 3145745 bytes are spread among
    // small ones. The neighbours on both sides show whether an oversized record disturbs the
    // blocks around it.
    if (i % 7919 == 5) size = (std::size_t{1} << 20) * 3 + 17;  // several pages
    // Also four records, each 262145 bytes, one byte above 2 to the power of 18. Moving the limit
    // in the storage code means moving this size with it, or the edge is no longer exercised.
    if (i % 7919 == 11) size = (std::size_t{1} << 18) + 1;      // just past the shared limit
    // The fill letter changes from one entry to the next, so a value read from a neighbour's place
    // shows up even where the sizes match.
    values.push_back(std::string(size, static_cast<char>('a' + i % 26)));
    events.push_back(body("$.m" + std::to_string(i), "StringLiteral", values.back()));
  }
  const SharedDocumentGraph graph = build_ok(events);
  ASSERT_EQ(graph->node_count(), 3u + values.size());
  std::size_t texts = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string address = "$.m" + std::to_string(i);
    const std::optional<NodeIndex> found = graph->find_plane_path(SourcePlane::kBody, address);
    // No event here needs an attribute space, so indexes simply follow the three roots.
    ASSERT_EQ(found, 3 + i);
    ASSERT_EQ(graph->node(*found).value(), values[i]);
    // The same node must be found through the full path as well as through the plane path used
    // above.
    ASSERT_EQ(graph->find_path("$.body.m" + std::to_string(i)), found);
    texts += values[i].size();
  }
  // The values alone set a lower bound that the reported total has to exceed.
  EXPECT_GT(graph->text_bytes(), texts);
}

TEST(DocumentBuildTest, CompileAndProjectionMessages) {
  core::Diagnostic diagnostic;
  diagnostic.code = "SYNTAX_ERROR";
  // The text gives only the number of diagnostics; their codes and messages stay in the error
  // value for the caller to read.
  EXPECT_EQ(format_document_error(Compilation{{diagnostic, diagnostic}}),
            "OVRA compilation failed with 2 diagnostic(s)");
  // The braces in the message must come out unchanged: the message is inserted as data and must
  // not be taken for a format string.
  EXPECT_EQ(format_document_error(Projection{"bad {} span", "OXT_X"}),
            "portable projection failed [OXT_X]: bad {} span");
}

TEST(DocumentBuildTest, NonCanonicalSpellingsKeepTheirOwnPaths) {
  // The parent prefix is re-rendered from the parsed steps, the node path is the address as
  // given: a quoted spelling of an identifier still finds its parent, and names a node of its
  // own beside the bare spelling.
  const SharedDocumentGraph graph =
      build_ok({body("$.o", "ObjectNode"), body("$.[\"o\"].x"), body("$.o.[\"x\"]"),
                body("$.[\"\\u0061\"]")});
  // Node 3 is `$.o`. Node 4 keeps the quoted spelling in its path, yet its parent is node 3,
  // because the parent is looked up under the canonical spelling.
  EXPECT_EQ(graph->node(4).path(), "$.body.[\"o\"].x");
  EXPECT_EQ(graph->node(4).parent(), 3u);
  EXPECT_EQ(graph->node(4).key(), "x");
  EXPECT_EQ(graph->node(5).path(), "$.body.o.[\"x\"]");
  // Nodes 4 and 5 both have the key `x` under the same parent and neither is refused, since a
  // duplicate is judged by the path text and their paths differ.
  EXPECT_EQ(graph->node(5).key(), "x");
  EXPECT_EQ(graph->node(6).key(), "a");
  // Path lookup compares the spelling as stored. No event used the bare form, so it finds nothing,
  // although two nodes answer to that member.
  EXPECT_EQ(graph->find_path("$.body.o.x"), std::nullopt);
}

TEST(DocumentBuildTest, PlainStepsReadAsTheAddressParserReadsThem) {
  // Texts the quick reader takes must give the parser's steps; every other text is left to the
  // parser, with the steps read so far untouched.
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},          {".a", true},         {"._x9.B_[0]", true}, {"[999999]", true},
      {".a.@.b", true},    {".@", true},         {"[0][10].@[3]", true},
      {"[1000000]", false}, {"[01]", false},     {"[]", false},        {"[1", false},
      {"[0..2]", false},   {".9a", false},       {".", false},         {".a.", false},
      {".@x", false},      {".[\"a\"]", false}, {".a b", false},      {".a:string", false},
      {".*", false},       {".^", false},        {"#t", false},        {".a\xC3\xA9", false},
      {"[-1]", false},     {"[+1]", false},      {"a", false},         {".<\"l\">", false},
  };
  for (const auto& [steps, plain] : cases) {
    SCOPED_TRACE(std::string(steps));
    // The vector starts with one segment so that both outcomes can be checked: accepted steps must
    // be appended after it, and refused text must leave it as it was.
    std::vector<address::AddressSegment> read = {address::AddressSegment::member("kept")};
    ASSERT_EQ(storage::append_plain_steps(steps, read), plain);
    if (!plain) {
      // Refusal may come late. In `.a.` the first step is fine and only the trailing dot fails, so
      // the step already read has to be taken back before the parser starts on the whole text.
      EXPECT_EQ(read, std::vector{address::AddressSegment::member("kept")});
      continue;
    }
    // The quick reader gets only the steps, whereas the parser wants a whole address, so the
    // leading `$` is put back. The full parser is the reference: if its grammar changes, the quick
    // reader has to follow or refuse the text.
    auto parsed = address::parse_address_text("$" + std::string(steps));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->exact);
    // The seed segment is put in front of the parser's result so that both lists can be compared
    // whole.
    parsed->segments.insert(parsed->segments.begin(), address::AddressSegment::member("kept"));
    EXPECT_EQ(read, parsed->segments);
  }
}

// Names that read as identifiers get the bare dot form; the rest are quoted, including the empty
// name and `9a`, which starts with a digit. Inside quotes the quote, backslash and control
// characters are escaped, while non-ASCII bytes stay as they are. Parent lookup depends on this
// exact spelling, so a change here also changes which children find their parent.
TEST(DocumentBuildTest, RenderMemberSelector) {
  const std::pair<std::string, std::string> cases[] = {
      {"a", ".a"},
      {"_x9", "._x9"},
      {"a b", ".[\"a b\"]"},
      {"9a", ".[\"9a\"]"},
      {"", ".[\"\"]"},
      {"ovra:mode", ".[\"ovra:mode\"]"},
      {"q\"b\\s", ".[\"q\\\"b\\\\s\"]"},
      {"l\nc\rt\t", ".[\"l\\nc\\rt\\t\"]"},
      {std::string("\x01", 1), ".[\"\\u0001\"]"},
      {"\xC3\xA9", ".[\"\xC3\xA9\"]"},
  };
  for (const auto& [name, selector] : cases) EXPECT_EQ(render_member_selector(name), selector);
}

}  // namespace
}  // namespace ovra::document
