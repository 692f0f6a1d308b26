// compile_document end to end: source text through the compiler and the projection into a graph.
#include <gtest/gtest.h>

#include <string>

#include "document/document_build.h"
#include "document/document_lookup.h"
#include "document/document_test_support.h"

namespace ovra::document {
namespace {

// Failure is turned into an exception that carries the formatted error, so a test that expects a
// graph stops with that text instead of dereferencing an empty result. The options sit in a named
// local because compile_document writes into the object it is given.
SharedDocumentGraph compile_ok(std::string_view source) {
  core::CompileOptions options = core::default_compile_options();
  auto built = compile_document(source, options);
  if (!built) throw std::runtime_error(format_document_error(built.error()));
  return *built;
}

// With no events there are just the three fixed nodes: document root 0, header root 1 and body
// root 2. Origin and span then read as not supplied rather than complete, since no event node
// exists to carry either.
TEST(CompileDocumentTest, EmptySourceGivesTheRootsOnly) {
  const SharedDocumentGraph graph = compile_ok("");
  ASSERT_EQ(graph->node_count(), 3u);
  EXPECT_EQ(graph->capabilities().origin, CapabilityLevel::kNotSupplied);
  EXPECT_EQ(graph->capabilities().span, CapabilityLevel::kNotSupplied);
}

TEST(CompileDocumentTest, BodyAndHeaderNodesCarryTheirProvenance) {
  const std::string source = "ovra:mode = \"transport\"\na = \"x\"\n\"a b\" = [1, 2]\n";
  const SharedDocumentGraph graph = compile_ok(source);
  EXPECT_EQ(graph->source(), source);

  // Header events are built before body events.
  const DocumentNode mode = graph->node(3);
  // The graph path names the plane (`$.header`), while the event address is relative to its plane
  // and leaves that step out. The colon makes the key a non-identifier, hence the quoted spelling
  // in both.
  EXPECT_EQ(mode.path(), "$.header.[\"ovra:mode\"]");
  EXPECT_EQ(mode.event_address(), "$.[\"ovra:mode\"]");
  EXPECT_EQ(mode.key(), "ovra:mode");
  EXPECT_EQ(mode.parent(), kHeaderRootNode);
  EXPECT_EQ(mode.source_plane(), SourcePlane::kHeader);

  // A payload-scope lookup takes the address as the body plane spells it, `$.a`, and yields the
  // node whose full path is `$.body.a`.
  const std::optional<NodeIndex> a = find_node_by_address(*graph, DocumentScope::kPayload, "$.a");
  ASSERT_TRUE(a.has_value());
  const DocumentNode node = graph->node(*a);
  EXPECT_EQ(node.path(), "$.body.a");
  EXPECT_EQ(node.key(), "a");
  EXPECT_EQ(node.parent(), kBodyRootNode);
  EXPECT_EQ(node.kind(), "StringLiteral");
  EXPECT_EQ(node.value(), "x");
  EXPECT_EQ(node.event_address(), "$.a");
  ASSERT_TRUE(node.lineage().has_value());
  EXPECT_EQ(node.lineage()->event_address, "$.a");
  ASSERT_TRUE(node.origin().has_value());
  EXPECT_TRUE(node.origin()->starts_with("sha256:"));
  // The prefix `sha256:` is 7 characters and a SHA-256 digest in hexadecimal is 64, so only the
  // form of the origin is pinned here, not its digits.
  EXPECT_EQ(node.origin()->size(), 7u + 64u);
  // The span is the binding's byte range in the source.
  const std::size_t start = source.find("a = ");
  // The header line is 24 bytes with its newline and `a = "x"` is 7, so the expected span is
  // "24:31": the end is exclusive and the line's own newline stays outside.
  EXPECT_EQ(node.span(), std::to_string(start) + ":" + std::to_string(start + 7));

  const std::optional<NodeIndex> list =
      find_node_by_address(*graph, DocumentScope::kPayload, "$.[\"a b\"]");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(graph->node(*list).key(), "a b");
  EXPECT_EQ(graph->node(*list).kind(), "ListNode");
  const NodeHandle handle = document_node_handle(*graph, DocumentScope::kPayload, *list).value();
  const std::optional<NodeHandle> second = node_at_position(handle, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(graph->node(second->index).value(), "2");
  // List items have an origin but no span of their own.
  EXPECT_TRUE(graph->node(second->index).origin().has_value());
  EXPECT_EQ(graph->node(second->index).span(), std::nullopt);
  // The levels follow from the nodes checked above: the list items have an origin too, so origin
  // is complete, but they lack a span, which lowers span to partial.
  EXPECT_EQ(graph->capabilities().origin, CapabilityLevel::kComplete);
  EXPECT_EQ(graph->capabilities().span, CapabilityLevel::kPartial);
}

TEST(CompileDocumentTest, AttributesBecomeAttributeSpaces) {
  const SharedDocumentGraph graph = compile_ok("a @{x = 1, y = \"t\"} = 2\n");
  const std::optional<NodeIndex> a = graph->find_path("$.body.a");
  ASSERT_TRUE(a.has_value());
  const std::optional<NodeIndex> space = graph->node(*a).attribute_space();
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(graph->node(*space).path(), "$.body.a.@");
  EXPECT_EQ(graph->node(*space).kind(), "attributeSpace");
  // The space node is created just before the first attribute that needs it, so `x` takes the very
  // next index.
  EXPECT_EQ(graph->find_path("$.body.a.@.x").value(), *space + 1);
  EXPECT_TRUE(graph->find_path("$.body.a.@.y").has_value());
}

TEST(CompileDocumentTest, CompileErrorsStopTheBuildAndTheFlagsAreForced) {
  core::CompileOptions options = core::default_compile_options();
  options.build_header_fields = false;
  options.carry_attributes = false;
  // The two flags were cleared on purpose: compile_document sets them in the caller's own object,
  // and the checks after the error show that this happens even when compilation fails.
  auto built = compile_document("a = \nb = [\n", options);
  ASSERT_FALSE(built.has_value());
  ASSERT_TRUE(std::holds_alternative<Compilation>(built.error()));
  const auto& diagnostics = std::get<Compilation>(built.error()).diagnostics;
  ASSERT_FALSE(diagnostics.empty());
  EXPECT_EQ(format_document_error(built.error()),
            "OVRA compilation failed with " + std::to_string(diagnostics.size()) +
                " diagnostic(s)");
  EXPECT_TRUE(options.build_header_fields);
  EXPECT_TRUE(options.carry_attributes);

  // With the flags forced, attributes reach the graph whatever the caller asked.
  core::CompileOptions off = core::default_compile_options();
  off.carry_attributes = false;
  auto attributed = compile_document("a @{x = 1} = 2\n", off);
  ASSERT_TRUE(attributed.has_value());
  EXPECT_TRUE((*attributed)->find_path("$.body.a.@.x").has_value());
}

TEST(CompileDocumentTest, EveryNodeIsFoundAgainByPathAddressMemberAndPosition) {
  // A wide object (members indexed), a narrow one, lists, tuples, node literals, attributes.
  std::string source = "ovra:mode = \"transport\"\nwide = {";
  // Forty members with a one-item list each give 80 nodes by themselves, enough to make this
  // object the wide case that the member lookup has to handle.
  for (int i = 0; i < 40; ++i) source += "m" + std::to_string(i) + " = [" + std::to_string(i) + "], ";
  source += "\"q u\" = 1}\nnarrow @{x = 1, y = 2} = {a = (1, \"t\"), b = <n \\id\\ (1)>}\n";
  // Keys with escaped control characters: their children attach only when the walk renders the
  // parent's member step exactly as the canonical address spells it.
  source += "\"c\\u0001\\u0008\\t\\u001f\" @{\"k\\u007f\" = 1} = {x = [1]}\n";
  const SharedDocumentGraph graph = compile_ok(source);
  ASSERT_GT(graph->node_count(), 90u);
  for (NodeIndex i = 0; i < graph->node_count(); ++i) {
    const DocumentNode node = graph->node(i);
    SCOPED_TRACE(node.path());
    EXPECT_EQ(graph->find_path(node.path()), i);
    // The payload scope covers the body plane alone, so the document root and the header nodes are
    // left out. The body root is included: its plane path must lead back to node 2.
    if (node.source_plane() == SourcePlane::kBody) {
      EXPECT_EQ(find_node_by_address(*graph, DocumentScope::kPayload, node.plane_path()), i);
    }
    // The document root has no parent, so there is no step to retrace. For the others the parent
    // handle is taken in full scope, because header nodes and the two plane roots lie outside the
    // payload.
    if (!node.parent()) continue;
    const NodeHandle parent =
        document_node_handle(*graph, DocumentScope::kFull, *node.parent()).value();
    if (node.key()) {
      EXPECT_EQ(node_member(parent, *node.key())->index, i);
    }
    if (node.position()) {
      EXPECT_EQ(node_at_position(parent, *node.position())->index, i);
    }
    // An attribute space has neither key nor position, so the two lookups above pass it by and its
    // owner's attribute-space link is the one way to step down to it.
    if (node.kind() == "attributeSpace") {
      EXPECT_EQ(node_attribute_space(parent)->index, i);
    }
  }
  const NodeHandle payload = document_node_handle(*graph, DocumentScope::kPayload, 2).value();
  // Lookup takes the decoded key. The source spells it with escapes, while the argument holds the
  // raw control characters, so a match shows that decoding happened before the key was stored.
  const std::optional<NodeHandle> control = node_member(payload, "c\x01\x08\t\x1f");
  ASSERT_TRUE(control.has_value());
  EXPECT_TRUE(node_member(*control, "x").has_value());
  const std::optional<NodeHandle> space = node_attribute_space(*control);
  ASSERT_TRUE(space.has_value());
  EXPECT_TRUE(node_member(*space, "k\x7f").has_value());
}

// The byte 0xFF cannot occur in valid UTF-8. The expected error is the Projection alternative with
// its own message and code, not a Compilation holding diagnostics, so callers that switch on the
// error kind see the same one as from the projection.
TEST(CompileDocumentTest, TextThatIsNotUtf8FailsAsTheProjectionWould) {
  core::CompileOptions options = core::default_compile_options();
  auto built = compile_document("a = \"\xFF\"\n", options);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), (DocumentError{Projection{
                               "Portable source provenance requires a valid UTF-8 artifact.",
                               "OXT_SOURCE_INVALID_UTF8"}}));
}

}  // namespace
}  // namespace ovra::document
