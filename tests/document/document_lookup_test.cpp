// Lookups over a built graph in each scope: by address, by identity, handles, scope-relative
// paths, attribute spaces, members, positions and children; and one graph read by many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/internal_fault.h"
#include "document/document_lookup.h"
#include "document/document_test_support.h"

namespace ovra::document {
namespace {

using testing::body;
using testing::build_ok;
using testing::header;
using testing::with_identity;

constexpr auto kPayload = DocumentScope::kPayload;
constexpr auto kHeader = DocumentScope::kHeader;
constexpr auto kFull = DocumentScope::kFull;

// Node numbers: 3 $.header.["ovra:mode"], 4 $.header.h, 5 $.body.a, 6 $.body.a.@,
// 7 $.body.a.@.x, 8 $.body.a.b, 9 $.body.["a b"], 10 $.body.l, 11 $.body.l[0], 12 $.body.l[1].
SharedDocumentGraph lookup_graph() {
  // Nine events give ten nodes: `$.a.@.x` also creates its attribute space, node 6, just before
  // itself. Numbers 0 to 2 belong to the document root and the two plane roots, so events start at
  // 3. Adding or reordering events here shifts the literal indexes in the tests that use this
  // graph. The identity `dup` sits on one header node and one body node on purpose, so a lookup by
  // identity has to cross planes.
  return build_ok({header("$.[\"ovra:mode\"]"), with_identity(header("$.h"), "dup"),
                   with_identity(body("$.a", "ObjectNode"), "dup"), body("$.a.@.x"),
                   body("$.a.b"), body("$.[\"a b\"]"), body("$.l", "ListNode"), body("$.l[0]"),
                   body("$.l[1]")});
}

struct AddressCase {
  DocumentScope scope;
  std::string address;
  // An empty optional means the address must miss, which differs from finding node 0, the document
  // root.
  std::optional<NodeIndex> found;
};

// The same text means different nodes by scope: `$` is node 2, 1 or 0, and `$.a` in the payload is
// the node whose full path is `$.body.a`. So the full spelling `$.body.a` misses in the payload
// scope, and the short one misses in the full scope. `$x` guards the joining of scope and address,
// since it must not be taken for the root followed by leftover text.
TEST(DocumentLookupTest, FindNodeByAddressInEachScope) {
  const SharedDocumentGraph graph = lookup_graph();
  const AddressCase cases[] = {
      {kPayload, "$", 2},
      {kHeader, "$", 1},
      {kFull, "$", 0},
      {kPayload, "", std::nullopt},
      {kHeader, "", std::nullopt},
      {kFull, "", std::nullopt},
      {kPayload, "a", std::nullopt},
      {kFull, "a", std::nullopt},
      {kPayload, "$.a", 5},
      {kHeader, "$.a", std::nullopt},
      {kFull, "$.a", std::nullopt},
      {kFull, "$.body.a", 5},
      {kHeader, "$.h", 4},
      {kPayload, "$.h", std::nullopt},
      {kFull, "$.header.h", 4},
      {kFull, "$.header", 1},
      {kFull, "$.body", 2},
      {kFull, "$.bodyx", std::nullopt},
      {kPayload, "$x", std::nullopt},
      {kPayload, "$.body.a", std::nullopt},
      // Contextual addresses have no root here.
      {kPayload, "?", std::nullopt},
      {kPayload, "?.a", std::nullopt},
      {kFull, "?.a", std::nullopt},
      // Quoted members are found by their canonical spelling, the text of the node path.
      {kPayload, "$.[\"a b\"]", 9},
      {kFull, "$.body.[\"a b\"]", 9},
      {kHeader, "$.[\"ovra:mode\"]", 3},
      {kPayload, "$.[\"a\"]", std::nullopt},
      {kPayload, "$.a.@", 6},
      {kPayload, "$.a.@.x", 7},
      {kFull, "$.body.a.@.x", 7},
      {kPayload, "$.a.x", std::nullopt},
      {kPayload, "$.l[1]", 12},
      {kPayload, "$.l[2]", std::nullopt},
      // Any other scope value reads as full.
      {static_cast<DocumentScope>(7), "$", 0},
      {static_cast<DocumentScope>(7), "$.body.a", 5},
  };
  for (const AddressCase& c : cases) {
    // All rows share one assertion, so the trace is what tells which scope and address failed.
    SCOPED_TRACE(std::string(core::document_scope_name(c.scope)) + " " + c.address);
    EXPECT_EQ(find_node_by_address(*graph, c.scope, c.address), c.found);
  }
}

TEST(DocumentLookupTest, FindNodeByIdentityIgnoresScopes) {
  const SharedDocumentGraph graph = lookup_graph();
  const NodeIndexList dup = find_node_by_identity(*graph, "dup");
  // The comparison is ordered: matches come back in ascending node order, header node 4 before
  // body node 5.
  EXPECT_EQ(std::vector<std::uint32_t>(dup.begin(), dup.end()),
            (std::vector<std::uint32_t>{4, 5}));
  EXPECT_TRUE(find_node_by_identity(*graph, "unknown").empty());
}

struct HandleCase {
  DocumentScope scope;
  NodeIndex index;
  // One field drives two checks: a node has a handle in a scope exactly when it has a path
  // relative to that scope.
  std::optional<std::string> relative;  // none: no handle either
};

TEST(DocumentLookupTest, HandlesAndScopeRelativePaths) {
  const SharedDocumentGraph graph = lookup_graph();
  // The graph holds nodes 0 to 12, so this is 13, the first invalid index. The last row goes
  // further with 1 << 32, which would become 0 if cut to 32 bits and then wrongly give the full
  // scope's root `$`.
  const NodeIndex past_end = graph->node_count();
  const HandleCase cases[] = {
      {kPayload, 0, std::nullopt},
      {kHeader, 0, std::nullopt},
      {kFull, 0, "$"},
      {kPayload, 2, "$"},
      {kHeader, 2, std::nullopt},
      {kFull, 2, "$.body"},
      {kHeader, 1, "$"},
      {kPayload, 3, std::nullopt},
      {kHeader, 3, "$.[\"ovra:mode\"]"},
      {kFull, 3, "$.header.[\"ovra:mode\"]"},
      {kPayload, 7, "$.a.@.x"},
      {kFull, 7, "$.body.a.@.x"},
      {kHeader, 7, std::nullopt},
      {kPayload, 6, "$.a.@"},
      {kPayload, past_end, std::nullopt},
      {kFull, past_end, std::nullopt},
      {kFull, NodeIndex{1} << 32, std::nullopt},
  };
  for (const HandleCase& c : cases) {
    SCOPED_TRACE(std::string(core::document_scope_name(c.scope)) + " " + std::to_string(c.index));
    EXPECT_EQ(node_scope_relative_path(*graph, c.scope, c.index), c.relative);
    const std::optional<NodeHandle> handle = document_node_handle(*graph, c.scope, c.index);
    if (c.relative) {
      // The handle keeps the scope it was asked for along with graph and index, so node 2 seen as
      // payload and node 2 seen as full are unequal handles.
      EXPECT_EQ(handle, (NodeHandle{graph.get(), c.index, c.scope}));
    } else {
      EXPECT_EQ(handle, std::nullopt);
    }
  }
}

// This function works on text alone, without a graph. It matches `$.` plus the word at the start
// and puts `$` before whatever is left, so `$.body.a.b` becomes `$.a.b` and `$.body` becomes `$`.
// The rest is kept as it stands, which is why `$.bodyx` yields `$x`.
TEST(DocumentLookupTest, ScopeRelativePathOfAText) {
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"$.body.a.b", "body", "$.a.b"},
      {"$.body", "body", "$"},
      {"$.body.@", "body", "$.@"},
      {"$.bodyx", "body", "$x"},
      {"$.header[0]", "header", "$[0]"},
      {"$.header.a", "body", std::nullopt},
      {"$.bod", "body", std::nullopt},
      {"$", "body", std::nullopt},
      {"", "body", std::nullopt},
  };
  for (const auto& [path, word, relative] : cases) {
    EXPECT_EQ(scope_relative_path(path, word), relative) << path << " " << word;
  }
}

TEST(DocumentLookupTest, MembersPositionsAttributesAndChildren) {
  const SharedDocumentGraph graph = lookup_graph();
  auto handle = [&](DocumentScope scope, NodeIndex index) {
    // `value()` throws on an empty optional, so a wrong index in the setup stops the test instead
    // of passing an unusable handle on.
    return document_node_handle(*graph, scope, index).value();
  };
  // Reduces a handle to its index for short checks; graph and scope are compared only where a
  // whole `NodeHandle` is expected.
  auto index_of = [](const std::optional<NodeHandle>& h) -> std::optional<NodeIndex> {
    if (!h) return std::nullopt;
    return h->index;
  };
  const NodeHandle a = handle(kPayload, 5);
  // Attributes are members of the attribute space, never of their owner.
  EXPECT_EQ(index_of(node_member(a, "x")), std::nullopt);
  const std::optional<NodeHandle> space = node_attribute_space(a);
  EXPECT_EQ(space, (NodeHandle{graph.get(), 6, kPayload}));
  EXPECT_EQ(index_of(node_member(*space, "x")), 7u);
  EXPECT_EQ(index_of(node_member(a, "b")), 8u);
  EXPECT_EQ(index_of(node_member(a, "")), std::nullopt);
  // A node without attributes has no space at all, rather than an empty one.
  EXPECT_EQ(node_attribute_space(handle(kPayload, 8)), std::nullopt);
  // Members are asked for by the plain key, while an address needs the quoted spelling `["a b"]`.
  EXPECT_EQ(index_of(node_member(handle(kPayload, 2), "a b")), 9u);
  EXPECT_EQ(index_of(node_member(handle(kHeader, 1), "ovra:mode")), 3u);
  // The plane roots are members of the document root, seen in the full scope only.
  EXPECT_EQ(node_member(handle(kFull, 0), "body"), (NodeHandle{graph.get(), 2, kFull}));

  const NodeHandle list = handle(kPayload, 10);
  EXPECT_EQ(node_at_position(list, 1), (NodeHandle{graph.get(), 12, kPayload}));
  // Positions count from zero, so 2 is the first one past this two-item list. The next two checks
  // keep the kinds apart: a list does not answer to the key `0`, and an object with a child does
  // not answer to position 0.
  EXPECT_EQ(node_at_position(list, 2), std::nullopt);
  EXPECT_EQ(node_member(list, "0"), std::nullopt);
  EXPECT_EQ(node_at_position(a, 0), std::nullopt);

  const NodeChildren children = node_children(list);
  // The result carries graph and scope beside the bare indexes, which is what a caller needs to
  // turn a child into a handle again.
  EXPECT_EQ(children.graph, graph.get());
  EXPECT_EQ(children.scope, kPayload);
  EXPECT_EQ(std::vector<std::uint32_t>(children.indexes.begin(), children.indexes.end()),
            (std::vector<std::uint32_t>{11, 12}));
  EXPECT_TRUE(node_children(handle(kPayload, 7)).indexes.empty());

  // A handle that no lookup could have made is a broken invariant, not a miss.
  const NodeHandle invalid{graph.get(), graph->node_count(), kPayload};
  // The handle is put together by hand because `document_node_handle` gives none for this index.
  // Each of the four calls must check it on its own.
  EXPECT_THROW(node_member(invalid, "a"), base::InternalFault);
  EXPECT_THROW(node_at_position(invalid, 0), base::InternalFault);
  EXPECT_THROW(node_attribute_space(invalid), base::InternalFault);
  EXPECT_THROW(node_children(invalid), base::InternalFault);
}

TEST(DocumentLookupTest, MemberLookupFindsTheFirstAttachedChildInNarrowAndWideObjects) {
  // A quoted spelling of a key is its own node; both it and the bare spelling carry the key, so
  // the first one attached is the member. Wide objects answer from their member index.
  for (const int width : {3, 40}) {
    SCOPED_TRACE(width);
    // `$.w` is node 3 and the quoted `k1` node 4, so bare `k0` is 5 and bare `k<i>` is 5 + i. With
    // width 3, bare `k1` is node 6, yet the lookup must return 4; `k2` is 7 and `k 2` is 8. With
    // width 40 the last two are 44 and 45.
    std::vector<portable::PortableEvent> events = {body("$.w", "ObjectNode"),
                                                   body("$.w.[\"k1\"]", "StringLiteral", "quoted")};
    for (int i = 0; i < width; ++i) events.push_back(body("$.w.k" + std::to_string(i)));
    events.push_back(body("$.w.[\"k 2\"]"));
    const SharedDocumentGraph graph = build_ok(std::move(events));
    const NodeHandle w = document_node_handle(*graph, kPayload, 3).value();
    EXPECT_EQ(node_member(w, "k1")->index, 4u);
    EXPECT_EQ(node_member(w, "k0")->index, 5u);
    const std::string last = "k" + std::to_string(width - 1);
    EXPECT_EQ(node_member(w, last)->index, 5u + width - 1);
    EXPECT_EQ(node_member(w, "k 2")->index, 5u + width);
    EXPECT_EQ(node_member(w, "missing"), std::nullopt);
    // Every bare key starts with `k`, so this fails if a prefix counts as a match.
    EXPECT_EQ(node_member(w, "k"), std::nullopt);
  }
}

TEST(DocumentLookupTest, EightThreadsReadOneGraphWhileTheOwnerLetsGo) {
  std::vector<portable::PortableEvent> events = {body("$.items", "ListNode")};
  constexpr int kItems = 300;
  for (int i = 0; i < kItems; ++i) {
    const std::string item = "$.items[" + std::to_string(i) + "]";
    // Seven identities over 300 items make long match lists: `id0` to `id5` have 43 nodes each and
    // `id6` has 42.
    events.push_back(with_identity(body(item, "ObjectNode"), "id" + std::to_string(i % 7)));
    events.push_back(body(item + ".name", "StringLiteral", "n" + std::to_string(i)));
  }
  SharedDocumentGraph owner = build_ok(std::move(events));

  // Each thread asks everything and must get the answers the owner saw before it let go.
  auto answers = [](const DocumentGraph& graph) {
    std::vector<std::string> out;
    for (int i = 0; i < kItems; ++i) {
      const std::string item = "$.items[" + std::to_string(i) + "]";
      const std::optional<NodeIndex> found = find_node_by_address(graph, kPayload, item);
      // A missed address falls back to index 0, which has no payload handle, so the name becomes
      // `-` and the line differs from a good one without an exception inside a thread.
      const auto handle = document_node_handle(graph, kPayload, found.value_or(0));
      const auto name = handle ? node_member(*handle, "name") : std::nullopt;
      out.push_back(item + " " + std::to_string(found.value_or(0)) + " " +
                    std::string(name ? graph.node(name->index).value().value_or("") : "-") + " " +
                    std::to_string(find_node_by_identity(graph, "id" + std::to_string(i % 7)).size()) +
                    " " + node_scope_relative_path(graph, kFull, found.value_or(0)).value_or(""));
    }
    return out;
  };
  // Computed before any thread starts and only read afterwards, so the threads can share it by
  // reference without a lock.
  const std::vector<std::string> expected = answers(*owner);

  std::atomic<int> started{0};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Copying `owner` in the capture happens on this thread, so each worker holds its own
    // reference before `owner` is reset. `mutable` lets the worker reset that copy itself.
    threads.emplace_back([graph = owner, &answers, &expected, &started, &mismatches]() mutable {
      started.fetch_add(1);
      for (int round = 0; round < 20; ++round) {
        // Threads only count differences here; the one assertion runs on the main thread after the
        // joins.
        if (answers(*graph) != expected) mismatches.fetch_add(1);
      }
      graph.reset();
    });
  }
  while (started.load() < 8) std::this_thread::yield();
  // All eight threads have reported in by now, so from here the graph lives on their references
  // alone, and the last holder to let go destroys it.
  owner.reset();
  // The joins must come before the end of the test, because the workers refer to its local
  // variables, and before the final count is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace ovra::document
