// Flattening into native events: order, paths, keys, planes, spans, the switches, the reference
// bookkeeping and the validation-only records.
#include "core/flatten/flatten.h"

#include <gtest/gtest.h>

#include "core/compile_dump.h"
#include "core/flatten/binding_flatten.h"
#include "core/flatten/validation_flatten.h"
#include "core/validate/duplicate_keys.h"

namespace ovra::core {
namespace {

using testing::parse_clean;

// Parses a source and flattens it from the root path "$". The tree is a temporary handed over
// through the shared handle, so the events in the output are what keep it alive after this
// returns. With the default switches events and path texts are kept and values stay whole.
FlattenOutput flatten(std::string_view source, FlattenSwitches switches = {}) {
  return flatten_document(share_bindings(parse_clean(source)), root_native_path(), switches);
}

// One line per reference list entry: "def PATH" or "occ SOURCE OWNER TARGET BASE STEPS".
std::vector<std::string> entries(const ReferenceList& list) {
  // The order of the lines is the order of the list, and the tests compare it exactly. The last
  // number counts the attribute steps of the target, so a target of "$.a.@.m" with base "$.a" ends
  // in 1.
  std::vector<std::string> lines;
  for (const ReferenceListEntry& entry : list) {
    if (const auto* def = std::get_if<ReferenceDefinition>(&entry)) {
      lines.push_back("def " + def->path);
    } else {
      const auto& occ = std::get<ReferenceOccurrence>(entry);
      lines.push_back("occ " + occ.source + " " + occ.owner + " " + occ.target + " " +
                      occ.target_base + " " + std::to_string(occ.attribute_steps));
    }
  }
  return lines;
}

TEST(FlattenTest, PreOrderPathsKeysAndPlanes) {
  struct Case {
    const char* source;
    std::vector<std::string> paths;
    std::vector<std::string> keys;
    std::vector<SourcePlane> planes;
  };
  constexpr SourcePlane B = SourcePlane::kBody;
  constexpr SourcePlane H = SourcePlane::kHeader;
  // A container's event comes before those of its contents, and an element's key is its index in
  // digits. A header binding gives no event of its own: "ovra:mode" yields nothing, while
  // "ovra:list" yields just its elements, on the header plane. Inside an object, a header member
  // leaves its siblings on the body plane. Node children are numbered like list elements, and an
  // empty container still has its one event.
  const Case cases[] = {
      {"a = 1", {"$.a"}, {"a"}, {B}},
      {"a = [1, {b = 2}]",
       {"$.a", "$.a[0]", "$.a[1]", "$.a[1].b"},
       {"a", "0", "1", "b"},
       {B, B, B, B}},
      {"ovra:mode = \"strict\"", {}, {}, {}},
      {"ovra:list = [1, 2]", {"$.[\"ovra:list\"][0]", "$.[\"ovra:list\"][1]"}, {"0", "1"}, {H, H}},
      {"o = {ovra:x = [1], y = 2}",
       {"$.o", "$.o.[\"ovra:x\"][0]", "$.o.y"},
       {"o", "0", "y"},
       {B, H, B}},
      {"n = <t (1, <u (2)>)>\nm = 3",
       {"$.n", "$.n[0]", "$.n[1]", "$.n[1][0]", "$.m"},
       {"n", "0", "1", "0", "m"},
       {B, B, B, B, B}},
      {"e = []\nf = {}", {"$.e", "$.f"}, {"e", "f"}, {B, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    FlattenOutput out = flatten(c.source);
    EXPECT_EQ(out.path_texts, c.paths);
    // The loop below indexes the expected rows by event, so a wrong count has to stop the test
    // here instead of reading past their ends.
    ASSERT_EQ(out.events.size(), c.paths.size());
    for (std::size_t i = 0; i < out.events.size(); ++i) {
      // The same path is read three ways, from the kept text, from the event's steps and from the
      // lookup record, and the three must agree.
      EXPECT_EQ(canonical_path_text(out.events[i].path()), c.paths[i]);
      EXPECT_EQ(out.events[i].path().front(), NativePathSegment::root());
      EXPECT_EQ(out.events[i].key(), c.keys[i]);
      EXPECT_EQ(out.events[i].source_plane(), c.planes[i]);
      EXPECT_EQ(event_lookup_record(out.events[i]).path, c.paths[i]);
    }
  }
}

TEST(FlattenTest, EventValuesAreWholeOrShallow) {
  // Pre-order fixes the indices used below: 0 is $.a, 1 is $.a[0], 2 is the inner list $.a[1], and
  // 3 and 4 are its numbers.
  FlattenOutput deep = flatten("a = [1, [2, 3]]\nn @{k = 1} = <t @{x = 2} (1)>");
  const auto& outer = std::get<ListNode>(deep.events[0].value().node);
  ASSERT_EQ(outer.items.size(), 2u);
  EXPECT_EQ(std::get<ListNode>(outer.items[1].node).items.size(), 2u);
  EXPECT_EQ(std::get<ListNode>(deep.events[2].value().node).items.size(), 2u);
  // Shared, not copied: the inner list of the outer event is the inner event's value.
  EXPECT_EQ(&outer.items[1], &deep.events[2].value());

  // Shallow values empty the containers held by the events, but the walk still goes into the real
  // tree: all eleven paths are there, $.a[1][1] among them, although the list in event 0 has no
  // items.
  FlattenOutput shallow = flatten("a = [1, [2, 3]]\nn = <t @{x = 2} (1)>\no = {p = 1}\nt = (1,)",
                                  {.shallow_container_values = true});
  ASSERT_EQ(shallow.path_texts,
            (std::vector<std::string>{"$.a", "$.a[0]", "$.a[1]", "$.a[1][0]", "$.a[1][1]", "$.n",
                                      "$.n[0]", "$.o", "$.o.p", "$.t", "$.t[0]"}));
  EXPECT_TRUE(std::get<ListNode>(shallow.events[0].value().node).items.empty());
  EXPECT_TRUE(std::get<ListNode>(shallow.events[2].value().node).items.empty());
  // A shallow node loses just its children. Its tag and attribute blocks stay, since no other
  // event carries them.
  const auto& node = *shallow.events[5].value().get_if<NodeLiteral>();
  EXPECT_TRUE(node.children.empty());
  EXPECT_EQ(node.tag, "t");
  ASSERT_EQ(node.attribute_blocks.size(), 1u);
  EXPECT_TRUE(node.attribute_blocks[0].contains("x"));
  EXPECT_TRUE(std::get<ObjectNode>(shallow.events[7].value().node).members.empty());
  EXPECT_TRUE(std::get<TupleLiteral>(shallow.events[9].value().node).items.empty());
}

// The switch governs the attributes of the binding alone: with it off, "a" loses k and j but the
// list element still has its x. The element's identity and datatype come from its typed wrapper,
// and its value is the bare number inside that wrapper.
TEST(FlattenTest, TypedElementsAndAttributeSwitch) {
  const char* source = "a @{k = 1, j = 2} : list = [\\id\\ @{x = 1} : int = 5]";
  for (bool carry : {true, false}) {
    SCOPED_TRACE(carry);
    FlattenOutput out = flatten(source, {.carry_attributes = carry});
    ASSERT_EQ(out.events.size(), 2u);
    const NativeEvent& binding = out.events[0];
    EXPECT_EQ(binding.datatype(), "list");
    // The attribute order is that of the source, k before j; sorted names would give j first.
    const std::vector<std::string> order =
        carry ? std::vector<std::string>{"k", "j"} : std::vector<std::string>();
    EXPECT_EQ(binding.attribute_order(), order);
    EXPECT_EQ(binding.attributes().size(), carry ? 2u : 0u);
    const NativeEvent& element = out.events[1];
    EXPECT_EQ(element.identity(), "id");
    EXPECT_EQ(element.datatype(), "int");
    EXPECT_EQ(element.attribute_order(), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(std::holds_alternative<NumberLiteral>(element.value().node));
    EXPECT_EQ(event_lookup_record(element), (EventLookupRecord{"$.a[0]", "int", "binding"}));
  }
}

// Flattening writes its events in place, sharing their texts with the tree; the other producers
// give the owned form. Both read back alike, and a copy keeps what it shares alive.
TEST(FlattenTest, OwnedFormReadsAsTheFlattenedEvent) {
  // Both vectors outlive the block below. When it ends, the flattening output and its own handles
  // are gone, so the later reads work only if each event holds what it points at.
  std::vector<NativeEvent> copies;
  std::vector<NativeEvent> rebuilt;
  {
    FlattenOutput out = flatten(
        "a @{k = 1} : list = [\\id\\ : int = 5, 7]\nlong_key_beyond_sixteen_bytes = 1\n"
        "h @{x = 1} = {m = [1]}");
    ASSERT_EQ(out.events.size(), 7u);
    for (const NativeEvent& event : out.events) {
      copies.push_back(event);
      // The owned form is built from what the event's accessors return. The value is passed on as
      // the shared handle, not copied, while the attribute map and its order are copied into
      // storage of their own.
      NativeEvent::Fields fields;
      fields.path = event.path();
      fields.key = std::string(event.key());
      fields.identity = event.identity();
      fields.datatype = event.datatype();
      fields.value = event.shared_value();
      fields.span = event.span();
      fields.source_plane = event.source_plane();
      // Without attributes both parts stay unset, and the rebuilt event must then read as having
      // an empty map and an empty order, just like the flattened one.
      if (!event.attributes().empty()) {
        fields.attributes =
            SharedPart<AttributeMap>(std::make_shared<const AttributeMap>(event.attributes()));
        fields.attribute_order = SharedPart<std::vector<std::string>>(
            std::make_shared<const std::vector<std::string>>(event.attribute_order()));
      }
      rebuilt.emplace_back(std::move(fields));
    }
  }
  const std::vector<std::string> keys = {"a", "0", "1", "long_key_beyond_sixteen_bytes",
                                         "h", "m", "0"};
  for (std::size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(i);
    const NativeEvent& a = copies[i];
    const NativeEvent& b = rebuilt[i];
    EXPECT_EQ(a.key(), keys[i]);
    EXPECT_EQ(b.key(), keys[i]);
    EXPECT_EQ(canonical_path_text(a.path()), canonical_path_text(b.path()));
    EXPECT_EQ(a.identity(), b.identity());
    EXPECT_EQ(a.datatype(), b.datatype());
    // Addresses are compared, not contents: both forms must refer to the very same value in the
    // tree.
    EXPECT_EQ(&a.value(), &b.value());
    EXPECT_EQ(a.attribute_order(), b.attribute_order());
    EXPECT_EQ(a.attributes().size(), b.attributes().size());
    EXPECT_EQ(a.span(), b.span());
    EXPECT_EQ(a.source_plane(), b.source_plane());
  }
  EXPECT_EQ(copies[0].datatype(), "list");
  EXPECT_EQ(copies[0].identity(), std::nullopt);
  EXPECT_EQ(copies[1].identity(), "id");
  EXPECT_EQ(copies[1].datatype(), "int");
  EXPECT_EQ(copies[2].datatype(), std::nullopt);
  EXPECT_EQ(copies[4].attribute_order(), (std::vector<std::string>{"x"}));
}

// An event holds no key: it reads its path's last step (a member key, an element's digits), and
// an owned event whose key the path does not give keeps that key apart.
TEST(FlattenTest, OwnedEventKeysFollowTheirPath) {
  const NativePathSegment root = NativePathSegment::root();
  struct Case {
    NativePath path;
    const char* key;
  };
  // Each path is paired with a key that either matches its last step or does not. For position 12
  // the key "12" can be read from the path, while "x" for position 2 cannot. A path of just the
  // root, or no path at all, gives an empty key unless one was set.
  const Case cases[] = {
      {{root, NativePathSegment::member("a")}, "a"},
      {{root, NativePathSegment::member("a")}, "b"},
      {{root, NativePathSegment::member("long_key_beyond_sixteen_bytes")}, "other"},
      {{root, NativePathSegment::member("a"), NativePathSegment::position(12)}, "12"},
      {{root, NativePathSegment::position(2)}, "x"},
      // Made one after another, owned events share their leading steps: the element's own key
      // stays its own when the next path goes through its position.
      {{root, NativePathSegment::member("a"), NativePathSegment::position(3)}, "x"},
      {{root, NativePathSegment::member("a"), NativePathSegment::position(3),
        NativePathSegment::member("b")},
       "b"},
      {{root, NativePathSegment::member("a"), NativePathSegment::position(3)}, "3"},
      {{root}, ""},
      {{}, "k"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(canonical_path_text(c.path) + " " + c.key);
    NativeEvent::Fields fields;
    fields.path = c.path;
    fields.key = c.key;
    fields.span = Span{{2, 3, 4}, {5, 6, 7}};
    const NativeEvent event(std::move(fields));
    EXPECT_EQ(event.key(), c.key);
    EXPECT_EQ(event.path(), c.path);  // an index step compares by its position alone
    const NativePathSteps steps = event.path().steps();
    // Writing the bound as i + 1 < size leaves out the last step and also holds for an empty path,
    // where size() - 1 would wrap around to a huge number.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i].key, c.path[i].key);
    EXPECT_EQ(canonical_path_text(event.path()), canonical_path_text(c.path));
    EXPECT_EQ(event.span(), (Span{{2, 3, 4}, {5, 6, 7}}));
    EXPECT_EQ(event.identity(), std::nullopt);
    EXPECT_FALSE(event.shared_value().is_set());
  }
}

// An event's path is one entry of the walk's table, below its parent's: deep documents cost one
// entry per event, not one step per level per event.
TEST(FlattenTest, EventPathsExtendTheirParentsEntries) {
  constexpr std::size_t kDepth = 200;  // within the default nesting limit
  const std::string deep = "a = " + std::string(kDepth, '[') + std::string(kDepth, ']') + "\n";
  for (const std::string& source :
       {std::string("a = {b = [1, [2, {c = 3}]]}\nd = 4\ne @{x = 1} = [{f = 5}]"), deep}) {
    const FlattenOutput out = flatten(source);
    ASSERT_FALSE(out.events.empty());
    // The first event is a top-level binding, so the parent of its entry is the root entry, and
    // that one has no parent. Taking it from here lets the loop check that later bindings hang
    // from the same root entry, by address.
    const NativePathNode* root = out.events[0].path().leaf()->parent;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    // The entries of the open parents, by depth.
    std::vector<const NativePathNode*> open = {root};
    for (const NativeEvent& event : out.events) {
      const NativePathNode* leaf = event.path().leaf();
      // The root has depth 1, so an event's entry is at least at depth 2. This has to hold before
      // the resize, since a smaller depth would leave the vector empty and make back() invalid.
      ASSERT_GE(leaf->depth, 2u);
      // An entry at depth d has its parent at d - 1, so cutting the stack to d - 1 entries leaves
      // the parent on top. After $.a.b[1][1].c at depth 6, the event $.d at depth 2 cuts the stack
      // back to the root alone.
      open.resize(leaf->depth - 1);
      EXPECT_EQ(leaf->parent, open.back());
      open.push_back(leaf);
    }
  }
  // The value of "a" is the outermost of the 200 lists, so 199 lists lie below it. The deepest
  // path is the root, "a" and 199 positions, which makes 201 steps.
  EXPECT_EQ(flatten(deep).events.back().path().size(), kDepth + 1);
}

// Owned events of one tree made one after another share what keeps their spans; a kept event
// must still hold alive its own tree alone, and read its own span and value.
TEST(FlattenTest, OwnedEventsHoldOnlyTheirOwnTree) {
  using Tree = std::vector<ParsedValue>;
  auto a = std::make_shared<const Tree>(Tree(3));
  auto b = std::make_shared<const Tree>(Tree(1));
  // The weak pointers watch the trees without keeping them alive, so expiry tells exactly when the
  // last event has let go.
  const std::weak_ptr<const Tree> a_alive = a;
  const std::weak_ptr<const Tree> b_alive = b;
  auto event_of = [](const std::shared_ptr<const Tree>& tree, std::size_t i, std::uint64_t line) {
    NativeEvent::Fields fields;
    fields.path = {NativePathSegment::root(), NativePathSegment::member("k")};
    fields.key = "k";
    // The handle pairs ownership of the whole tree with a pointer to one of its elements: an event
    // about a single value keeps all of its tree alive.
    fields.value = SharedValue(tree, &(*tree)[i]);
    fields.span = Span{{line, 1, 0}, {line, 2, 1}};
    return NativeEvent(std::move(fields));
  };
  std::vector<NativeEvent> kept;
  kept.push_back(event_of(a, 0, 1));
  kept.push_back(event_of(a, 1, 2));
  // The event of the second tree is made between events of the first, so anything shared by
  // consecutive events has to be given up and started again when the tree changes.
  std::optional<NativeEvent> other = event_of(b, 0, 3);
  kept.push_back(event_of(a, 2, 4));  // after another tree's event
  // These addresses are taken while the local handles still exist. They stay valid after the
  // resets because the kept events own the tree.
  const std::vector<const ParsedValue*> values = {&(*a)[0], &(*a)[1], &(*a)[2]};
  a.reset();
  b.reset();
  EXPECT_FALSE(b_alive.expired());
  EXPECT_EQ(other->span().start.line, 3u);
  // This event is the last owner of the second tree. If the event made after it had taken over its
  // shared part, the tree would outlive this reset.
  other.reset();
  EXPECT_TRUE(b_alive.expired());
  ASSERT_FALSE(a_alive.expired());
  const std::uint64_t lines[] = {1, 2, 4};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].span(), (Span{{lines[i], 1, 0}, {lines[i], 2, 1}}));
    EXPECT_EQ(&kept[i].value(), values[i]);
    EXPECT_EQ(kept[i].key(), "k");
  }
  // With the last events gone the first tree must be freed too, so nothing outside the events,
  // such as state left from making them, may hold on to it.
  kept.clear();
  EXPECT_TRUE(a_alive.expired());
}

TEST(FlattenTest, PathTextSwitchAndPathPositions) {
  FlattenOutput out = flatten("a = [1, 2]");
  EXPECT_EQ(out.path_texts.size(), 3u);
  // The range is half-open and the second half of a pair is the position in the whole output:
  // asking for 1 to 3 gives positions 1 and 2, not 0 and 1. An end past the last event, such as
  // 99, is cut to the number of events.
  auto pairs = event_path_positions(out, 1, 3);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::size_t>{"$.a[0]", 1}));
  pairs = event_path_positions(out, 0, 99);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[2].first, "$.a[1]");

  // Without texts kept the events are the same; without events the texts are kept anyway.
  FlattenOutput bare = flatten("a = [1, 2]", {.keep_path_texts = false});
  EXPECT_TRUE(bare.path_texts.empty());
  // The pairs are made from the kept texts, so without them the result is empty even though the
  // events exist.
  EXPECT_TRUE(event_path_positions(bare, 0, 99).empty());
  ASSERT_EQ(bare.events.size(), 3u);
  EXPECT_EQ(canonical_path_text(bare.events[2].path()), "$.a[1]");
  FlattenOutput keys = flatten("a = [1, 2]", {.keep_path_texts = false, .keep_events = false});
  EXPECT_EQ(keys.path_texts, out.path_texts);
}

// A flattening that keeps no events gives, per event, the plane, span and path text of the
// one that keeps them, the same bookkeeping and path breach, and the duplicate-key check over it
// reports what the check over the events does.
TEST(FlattenTest, KeysOnlyFlatteningAgreesWithTheEvents) {
  const char* sources[] = {
      "a = 1\na = 2\nb = 3\na = 4",
      "o = {a = 1, a = [1, {b = 2, b = 3}]}\no = 5",
      "ovra:header = {mode = \"transport\"}\na = 1\na = 2",
      "x = [1, [2, 3]]\ny = ~x\nx = <t (1, <u (2)>)>\nn = <t @{k = ~y} (~x)>",
      "k @{u = 1} : int = 1\nk = 2\nname = {deep = {deeper = 1}}\nname = 1",
      "a = 1\nb = 2",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const SharedBindings bindings = share_bindings(parse_clean(source));
    const FlattenSwitches switches{.path_limits = PathLimits{3, 12}};
    // The second set of switches starts as a copy, path limits included, so the two runs differ in
    // whether events are kept and in nothing else.
    FlattenSwitches keys_only = switches;
    keys_only.keep_events = false;
    FlattenOutput events = flatten_document(bindings, root_native_path(), switches);
    FlattenOutput keys = flatten_document(bindings, root_native_path(), keys_only);
    EXPECT_TRUE(keys.events.empty());
    // These sizes are asserted because the loop indexes three sequences by the same position:
    // record i, text i and event i must describe one and the same event.
    ASSERT_EQ(keys.event_keys.size(), events.events.size());
    ASSERT_EQ(keys.path_texts.size(), events.events.size());
    for (std::size_t i = 0; i < keys.event_keys.size(); ++i) {
      EXPECT_EQ(keys.event_keys[i].plane, events.events[i].source_plane());
      EXPECT_EQ(keys.event_keys[i].span, events.events[i].span());
      EXPECT_EQ(keys.path_texts[i], canonical_path_text(events.events[i].path()));
    }
    EXPECT_EQ(entries(keys.reference_list), entries(events.reference_list));
    EXPECT_EQ(keys.path_set, events.path_set);
    EXPECT_EQ(keys.path_breach, events.path_breach);

    // The duplicate checks come last. They may change the output they are given, as the final
    // comparison of the path texts allows for, so the event-by-event comparisons have to be done
    // by then.
    DiagnosticList from_events;
    DiagnosticList from_keys;
    check_duplicate_binding_keys(events, /*keep_events_on_error=*/false, from_events);
    // The keys-only check returns true when it has found a duplicate, which must match the other
    // check having added at least one finding.
    EXPECT_EQ(check_duplicate_event_keys(keys, from_keys), !from_events.empty());
    EXPECT_EQ(from_keys, from_events);
    EXPECT_EQ(keys.path_texts.empty(), events.path_texts.empty());
  }
}

TEST(FlattenTest, ReferenceBookkeepingOrder) {
  struct Case {
    const char* source;
    std::vector<std::string> entries;
    std::vector<std::string> in_set;
  };
  // A binding is defined before the references in its value, while an element or an attribute is
  // defined after its own. In the second case "$.b.@.x" refers to "$.a" first and is then defined.
  // An element's occurrence names the element as its source but the container around it as its
  // owner: "$.l[0]" is owned by "$.l".
  const Case cases[] = {
      {"a = 1\nb = ~a", {"def $.a", "def $.b", "occ $.b $.b $.a $.a 0"}, {"$.a", "$.b"}},
      {"a = 1\nb @{x = ~a} = 1",
       {"def $.a", "def $.b", "occ $.b.@.x $.b.@.x $.a $.a 0", "def $.b.@.x"},
       {"$.a", "$.b", "$.b.@.x"}},
      {"a = 1\nl = [~>a.@.m]",
       {"def $.a", "def $.l", "occ $.l[0] $.l $.a.@.m $.a 1", "def $.l[0]"},
       {"$.a", "$.l", "$.l[0]"}},
      // Attribute objects: members walked before nested attributes, definitions after.
      {"b @{x = {m = ~b, n = [1]}} = 2",
       {"def $.b", "occ $.b.@.x.m $.b.@.x.m $.b $.b 0", "def $.b.@.x.m", "def $.b.@.x.n[0]",
        "def $.b.@.x.n", "def $.b.@.x"},
       {"$.b", "$.b.@.x", "$.b.@.x.m", "$.b.@.x.n", "$.b.@.x.n[0]"}},
      // Attribute values that are containers: elements and members get their own definitions.
      {"b @{x = [~b, {o = 1}]} = 2",
       {"def $.b", "occ $.b.@.x[0] $.b.@.x $.b $.b 0", "def $.b.@.x[0]", "def $.b.@.x[1].o",
        "def $.b.@.x[1]", "def $.b.@.x"},
       {"$.b", "$.b.@.x", "$.b.@.x[0]", "$.b.@.x[1]", "$.b.@.x[1].o"}},
      // A node value: its attribute blocks and children are searched from the binding too.
      {"n = <t @{k = ~n} (~n)>",
       {"def $.n", "occ $.n $.n $.n $.n 0", "occ $.n $.n $.n $.n 0", "occ $.n[0] $.n $.n $.n 0",
        "def $.n[0]"},
       {"$.n", "$.n[0]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    FlattenOutput out = flatten(c.source);
    EXPECT_EQ(entries(out.reference_list), c.entries);
    // The expected paths of a case are distinct, so an equal count together with each of them
    // being found means that the two sets are equal.
    EXPECT_EQ(out.path_set.size(), c.in_set.size());
    for (const std::string& path : c.in_set) EXPECT_TRUE(path_set_contains(out.path_set, path));
  }
}

// Definitions are recorded just for documents that hold at least one reference. This source has
// attributes and nested members, yet neither the list nor the set gets an entry.
TEST(FlattenTest, NoReferencesMeansNoBookkeeping) {
  FlattenOutput out = flatten("a @{x = 1} = [1, {b = 2}]");
  EXPECT_TRUE(out.reference_list.empty());
  EXPECT_TRUE(out.path_set.empty());
  EXPECT_FALSE(bindings_have_references(parse_clean("a @{x = 1} = [1, {b = 2}]")));
  // Each source hides its one reference in another place: a value, a nested list, an attribute
  // object, a typed element's attribute, a node's attribute block and a nested object. A search
  // that missed one of them would report a document free of references.
  for (const char* source : {"a = ~b", "a = [[1, ~b]]", "a @{x = {y = ~b}} = 1",
                             "a = [@{x = ~b} = 1]", "a = <t @{x = ~b}>", "a = {b = {c = ~>d}}"}) {
    EXPECT_TRUE(bindings_have_references(parse_clean(source))) << source;
  }
}

TEST(FlattenTest, ShallowSkipsContainerOccurrences) {
  // The reference sits in the node's attribute block. It still makes the document one with
  // references, so definitions are recorded, but a shallow walk does not search the container's
  // value and lists no occurrence.
  FlattenOutput out = flatten("n = <t @{k = ~n} (1)>", {.shallow_container_values = true});
  EXPECT_EQ(entries(out.reference_list), (std::vector<std::string>{"def $.n", "def $.n[0]"}));
}

std::vector<std::string> validation_paths(const ValidationFlattenOutput& out) {
  std::vector<std::string> paths;
  for (const ValidationEvent& e : out.validation_events) paths.push_back(e.path);
  return paths;
}

TEST(ValidationFlattenTest, RecordsSkipNestedContainersInSequences) {
  struct Case {
    const char* source;
    std::vector<std::string> paths;
  };
  // A list, tuple or object directly inside a list gets no record, but its contents do, under
  // their full paths: "[[1], 2]" skips $.a[0] and still gives $.a[0][0]. Children of a node are
  // recorded even when they are containers, as $.n[0] and $.n[1] show. A header text gives no
  // record, as in full flattening.
  const Case cases[] = {
      {"a = [[1], 2]", {"$.a", "$.a[0][0]", "$.a[1]"}},
      {"a = [{b = 1}, (2,)]", {"$.a", "$.a[0].b", "$.a[1][0]"}},
      {"n = <t ([1], <u>)>", {"$.n", "$.n[0]", "$.n[0][0]", "$.n[1]"}},
      {"ovra:mode = \"x\"\nb = {c = 1}", {"$.b", "$.b.c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(validation_paths(flatten_for_validation(share_bindings(parse_clean(c.source)),
                                                      root_native_path(), true)),
              c.paths);
  }
}

TEST(ValidationFlattenTest, RecordsCarryLightValues) {
  auto out = flatten_for_validation(
      share_bindings(parse_clean("a @{k = 1} = \"text\"\nl = [\\i\\ @{x = 1} : int = 2]\n"
                                 "s = >`trim`\nd = 2024-01-15T10:30&UTC\nr = %ff\nh = #ff\n"
                                 "y = |sym|\nn = 12")),
      root_native_path(), true);
  // The records are, in order, a, l, l[0], s, d, r, h, y and n, so index 2 is the typed element
  // and every later binding is one further along than its place in the source.
  const auto& events = out.validation_events;
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[0].attributes->size(), 1u);
  const auto& text = std::get<StringLiteral>(events[0].value->node);
  // Text contents are dropped, so a check over these records can tell that the value is a string
  // but not what it says. For the trimtick string at index 3 the presence of its source is kept.
  EXPECT_TRUE(text.text.empty());
  EXPECT_TRUE(text.raw.empty());
  EXPECT_FALSE(text.trimtick_source().has_value());
  EXPECT_EQ(events[2].datatype, "int");
  // An element's attributes are left out of its record although its datatype is kept; the binding
  // at index 0 does keep its own attribute.
  EXPECT_TRUE(events[2].attributes->empty());
  EXPECT_TRUE(std::get<StringLiteral>(events[3].value->node).trimtick_source().has_value());
  // The literal "2024-01-15T10:30&UTC" shrinks to its "&", and below "|sym|" becomes "|x|": the
  // delimiters survive and the contents do not.
  EXPECT_EQ(std::get<DateTimeLiteral>(events[4].value->node).text, "&");
  // Payloads that the datatype checks read are kept whole.
  EXPECT_EQ(std::get<RadixLiteral>(events[5].value->node).text, "%ff");
  EXPECT_EQ(std::get<HexLiteral>(events[6].value->node).text, "#ff");
  EXPECT_EQ(std::get<SymbolicLiteral>(events[7].value->node).raw, "|x|");
  EXPECT_EQ(std::get<NumberLiteral>(events[8].value->node).text, "12");

  auto nodes = flatten_for_validation(share_bindings(parse_clean("n = <t @{a = 1} (1)>")),
                                      root_native_path(), true);
  ASSERT_EQ(nodes.validation_events.size(), 2u);
  const NodeLiteral* node = nodes.validation_events[0].value->get_if<NodeLiteral>();
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->tag.empty());
  EXPECT_TRUE(node->attribute_blocks.empty());
  // The tag and the attribute blocks are emptied but the head's span is not. It reads line, column
  // and offset, from the tag at offset 5 to offset 15, just past the closing brace of the
  // attributes.
  EXPECT_EQ(testing::span_text(node->head_span), "1:6:5-1:16:15");
}

TEST(ValidationFlattenTest, ReferenceBookkeepingEqualsTheFullRoad) {
  const char* source = "a = 1\nb @{x = [~a, {m = ~b}]} = [~a, <t @{k = ~a} (~a)>]\nc = {d = ~a}";
  auto bindings = share_bindings(parse_clean(source));
  // The full road is run with shallow values, because whole node values add occurrences for their
  // attributes and children that the validation walk does not produce.
  FlattenOutput full =
      flatten_document(bindings, root_native_path(), {.shallow_container_values = true});
  ValidationFlattenOutput light = flatten_for_validation(bindings, root_native_path(), true);
  EXPECT_EQ(entries(light.reference_list), entries(full.reference_list));
  EXPECT_EQ(light.path_set, full.path_set);
}

std::vector<ProgressiveFlattenItem> items_of(const ParsedBinding& binding, bool shallow = false) {
  // The walk gets a binding of its own behind a shared handle, separate from the caller's. It is
  // pulled one item at a time until it returns empty, and the collected items outlive the cursor,
  // which goes away when this function returns.
  auto cursor = new_binding_flatten_state(std::make_shared<const ParsedBinding>(binding), shallow,
                                          /*carry_attributes=*/true);
  std::vector<ProgressiveFlattenItem> items;
  while (auto item = flatten_binding(cursor)) items.push_back(std::move(*item));
  return items;
}

// Unlike the whole road, the walk records an occurrence for each value it visits, reference or
// not, with the value itself attached. The line therefore ends in the kind of the value, where a
// reference list would name a target.
std::vector<std::string> entry_lines(const std::vector<ProgressiveEntry>& entries) {
  std::vector<std::string> lines;
  for (const ProgressiveEntry& entry : entries) {
    if (const auto* def = std::get_if<ReferenceDefinition>(&entry)) {
      lines.push_back("def " + def->path);
    } else {
      const auto& occ = std::get<ValueOccurrence>(entry);
      lines.push_back("value " + occ.source + " " + occ.owner + " " +
                      std::string(value_kind_name(*occ.value)));
    }
  }
  return lines;
}

TEST(BindingFlattenTest, ItemsMatchTheWholeDocumentEvents) {
  const char* source = "a @{k = 1} = [1, {b = 2}, <t (3)>]\no = {ovra:h = [4], c = (5,)}";
  std::vector<ParsedBinding> bindings = parse_clean(source);
  FlattenOutput whole = flatten_document(share_bindings(bindings), root_native_path(), {});
  std::vector<std::string> item_paths;
  // This position runs on across the bindings, since the whole output numbers its events through
  // the document while each walk starts afresh. The check after the loops catches walks that give
  // too few items.
  std::size_t at = 0;
  for (const ParsedBinding& binding : bindings) {
    for (const ProgressiveFlattenItem& item : items_of(binding)) {
      ASSERT_LT(at, whole.events.size());
      const NativeEvent& expected = whole.events[at++];
      EXPECT_EQ(item.event.path(), expected.path());
      EXPECT_EQ(item.event.key(), expected.key());
      EXPECT_EQ(item.event.source_plane(), expected.source_plane());
      EXPECT_EQ(item.event.span(), expected.span());
      EXPECT_EQ(item.event.attribute_order(), expected.attribute_order());
      // The walks run over copies of the bindings, so the values have other addresses than those
      // of the whole output; their kinds are compared.
      EXPECT_EQ(value_kind_name(item.event.value()), value_kind_name(expected.value()));
      item_paths.push_back(canonical_path_text(item.event.path()));
    }
  }
  EXPECT_EQ(at, whole.events.size());
  EXPECT_EQ(item_paths[1], "$.a[0]");
  EXPECT_EQ(item_paths[3], "$.a[1].b");
}

// An event points at its span and extras, kept alive by the handle it shares with the walk that
// made it: copies read the same once the output, the tree and the walk are gone, on both roads
// and with shallow values (whose node heads are copies of the walk's own).
TEST(BindingFlattenTest, CopiesReadTheSameOnceTheirWalkIsGone) {
  const char* source =
      "a @{k = 1} : list = [\\id\\ @{x = 1} : int = 5, <t @{y = 2} (1)>]\n"
      "b = {c = [1, (2,)]}\nd = 3";
  for (bool shallow : {false, true}) {
    SCOPED_TRACE(shallow);
    // The results and the expected text are declared outside the block, and the text is taken
    // while the tree still exists. The dumps after the block then read through events whose makers
    // have been destroyed.
    CompileResult whole;
    CompileResult walked;
    std::string expected;
    {
      std::vector<ParsedBinding> bindings = parse_clean(source);
      FlattenOutput out = flatten_document(share_bindings(bindings), root_native_path(),
                                           {.shallow_container_values = shallow});
      whole.events = out.events;
      expected = testing::dump_compile_result(whole);
      for (const ParsedBinding& binding : bindings) {
        for (ProgressiveFlattenItem& item : items_of(binding, shallow)) {
          walked.events.push_back(std::move(item.event));
        }
      }
    }
    EXPECT_EQ(testing::dump_compile_result(whole), expected);
    EXPECT_EQ(testing::dump_compile_result(walked), expected);
    // The events are a, its two elements, the node's child, then b, c, c's two elements, the
    // number in the tuple, and d. Index 2 is thus the node and index 4 the binding "b".
    ASSERT_EQ(whole.events.size(), 10u);
    EXPECT_EQ(whole.events[2].span(), whole.events[0].span());  // an element: its binding's
    EXPECT_NE(whole.events[4].span(), whole.events[0].span());
    for (const CompileResult* result : {&whole, &walked}) {
      const NodeLiteral* node = result->events[2].value().get_if<NodeLiteral>();
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->tag, "t");
      EXPECT_EQ(node->children.size(), shallow ? 0u : 1u);
    }
    // Moved from, the events read as empty ones, not through what their handles took along.
    for (NativeEvent& event : whole.events) {
      // The event that took the contents is destroyed at the end of each turn, so in the next loop
      // a moved-from event that still pointed at its old span or attributes would read freed
      // memory.
      NativeEvent taken = std::move(event);
    }
    for (const NativeEvent& event : whole.events) {
      EXPECT_EQ(event.span(), Span{});
      EXPECT_EQ(event.datatype(), std::nullopt);
      EXPECT_TRUE(event.attributes().empty());
      EXPECT_EQ(event.key(), "");
    }
  }
  // An event made by no walk reads no extras and the default span.
  const NativeEvent none{};
  EXPECT_EQ(none.span(), Span{});
  EXPECT_EQ(none.datatype(), std::nullopt);
  EXPECT_TRUE(none.attributes().empty());
  EXPECT_FALSE(none.shared_value().is_set());
}

TEST(BindingFlattenTest, ItemEntriesAndPathSets) {
  std::vector<ParsedBinding> bindings = parse_clean("a @{x = 1} = [2, [3]]\nn @{y = <t (1)>} = 1");
  std::vector<ProgressiveFlattenItem> items = items_of(bindings[0]);
  ASSERT_EQ(items.size(), 4u);
  // The item of a binding holds its definition, its value, and then its attributes, each defined
  // after its value. An element's item has the value first and the definition second. The path set
  // of an item holds just the paths defined by that item, so the sets have to be joined to cover a
  // binding.
  EXPECT_EQ(entry_lines(items[0].entries),
            (std::vector<std::string>{"def $.a", "value $.a $.a ListNode",
                                      "value $.a.@.x $.a.@.x NumberLiteral", "def $.a.@.x"}));
  EXPECT_EQ(items[0].path_set, (PathSet{"$.a", "$.a.@.x"}));
  EXPECT_EQ(entry_lines(items[1].entries),
            (std::vector<std::string>{"value $.a[0] $.a NumberLiteral", "def $.a[0]"}));
  EXPECT_EQ(items[1].path_set, (PathSet{"$.a[0]"}));
  EXPECT_EQ(entry_lines(items[3].entries),
            (std::vector<std::string>{"value $.a[1][0] $.a[1] NumberLiteral", "def $.a[1][0]"}));
  // With shallow values the container's shape copy is emptied, but still recorded.
  std::vector<ProgressiveFlattenItem> shallow = items_of(bindings[0], true);
  // Entry 0 is the definition, so the container's value is entry 1.
  EXPECT_TRUE(std::get<ListNode>(std::get<ValueOccurrence>(shallow[0].entries[1]).value->node)
                  .items.empty());
  // A node in an attribute value: its head, then its children.
  EXPECT_EQ(entry_lines(items_of(bindings[1])[0].entries),
            (std::vector<std::string>{
                "def $.n", "value $.n $.n NumberLiteral", "value $.n.@.y $.n.@.y NodeLiteral",
                "value $.n.@.y[0] $.n.@.y NumberLiteral", "def $.n.@.y[0]", "def $.n.@.y"}));
}

// The entries of every binding, searched in order, give the whole road's reference list.
TEST(BindingFlattenTest, CollectedTargetsEqualTheFullRoadReferenceList) {
  const char* source =
      "a @{x = ~$.b} = [~$.b, {c = ~>$.a}]\nb = <t @{y = ~$.a} (~$.a)>\nd = {e @{z = ~$.d} = 1}";
  std::vector<ParsedBinding> bindings = parse_clean(source);
  FlattenOutput whole = flatten_document(share_bindings(bindings), root_native_path(), {});
  // The entries are joined in source order because the collector keeps the order it is given.
  // Values that hold no reference drop out there, and what is left must match the whole road entry
  // for entry.
  std::vector<ProgressiveEntry> all;
  for (const ParsedBinding& binding : bindings) {
    for (ProgressiveFlattenItem& item : items_of(binding)) {
      for (ProgressiveEntry& entry : item.entries) all.push_back(std::move(entry));
    }
  }
  const ReferenceList collected = collect_reference_targets(all);
  ASSERT_FALSE(whole.reference_list.empty());
  EXPECT_EQ(entries(collected), entries(whole.reference_list));
  EXPECT_TRUE(collect_reference_targets({}).empty());
}

TEST(BindingFlattenTest, LookupRecordsEqualTheFullRoadsTexts) {
  const char* source = "a : int = [\\i\\ : t = 1, {b : u = 2}]";
  auto bindings = share_bindings(parse_clean(source));
  FlattenOutput whole = flatten_document(bindings, root_native_path(), {});
  // The datatypes follow the events $.a, $.a[0], $.a[1] and $.a[1].b. The untyped object in the
  // list must give an absent datatype, not an empty text.
  const std::vector<std::optional<std::string>> datatypes{"int", "t", std::nullopt, "u"};
  ASSERT_EQ(whole.events.size(), datatypes.size());
  for (std::size_t i = 0; i < whole.events.size(); ++i) {
    EXPECT_EQ(event_lookup_record(whole.events[i]),
              (EventLookupRecord{whole.path_texts[i], datatypes[i], "binding"}));
  }
}

}  // namespace
}  // namespace ovra::core

namespace ovra::core {
namespace {

// A list nested `depth` levels deep around one number.
ParsedValue deep_list(std::size_t depth) {
  // The list is built from the inside out in a loop, so making it needs no call stack in
  // proportion to its depth. Each level is moved into the next; copying would repeat the whole
  // inner tree at every level.
  ParsedValue value{NumberLiteral{"1"}};
  for (std::size_t i = 0; i < depth; ++i) {
    ListNode list;
    list.items.push_back(std::move(value));
    value = ParsedValue{std::move(list)};
  }
  return value;
}

// An attribute entry whose attribute object nests `depth` levels deep; the innermost member
// holds `leaf`.
AttributeEntry deep_attribute_object(std::size_t depth, ParsedValue leaf) {
  AttributeEntry entry;
  entry.value = Box<ParsedValue>(std::move(leaf));
  for (std::size_t i = 0; i < depth; ++i) {
    AttributeEntry outer;
    outer.object_members.insert("m", std::move(entry));
    // The members and their order are kept side by side, so a name has to go into both for a walk
    // that follows the order to reach the member.
    outer.object_member_order.push_back("m");
    entry = std::move(outer);
  }
  return entry;
}

ParsedBinding binding_with(std::string key, ParsedValue value) {
  ParsedBinding binding;
  binding.key = std::move(key);
  binding.value = std::move(value);
  return binding;
}

TEST(DeepInputTest, WalksKeepTheirOwnStacks) {
  // At a million levels, a walk that used one call frame per level would overflow the stack. That
  // goes for the search, for flattening and also for destroying the trees when the test ends.
  constexpr std::size_t kDeep = 1'000'000;
  std::vector<ParsedBinding> bindings;
  bindings.push_back(binding_with("v", deep_list(kDeep)));
  ParsedBinding attributed = binding_with("a", ParsedValue{NumberLiteral{"2"}});
  attributed.extras().attributes.insert(
      "x", deep_attribute_object(kDeep, ParsedValue{NumberLiteral{"3"}}));
  attributed.extras().attribute_order.push_back("x");
  bindings.push_back(std::move(attributed));
  // With no reference to stop at early, the search has to go down to the innermost value of both
  // trees before it can answer false.
  EXPECT_FALSE(bindings_have_references(bindings));

  // The deep list is left out of flattening: its events would hold paths a million steps long.
  std::vector<ParsedBinding> flat_input;
  flat_input.push_back(std::move(bindings[1]));
  FlattenOutput out =
      flatten_document(share_bindings(std::move(flat_input)), root_native_path(), {});
  // Attributes give no events, however deep they nest: the million levels hang from the single
  // event of the binding.
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0].attributes().size(), 1u);
}

TEST(DeepInputTest, ReferenceBookkeepingThroughDeepAttributeObjects) {
  // Each level gets a definition with its full path, two characters longer than the one above, so
  // the texts grow with the square of the depth: about 4 million characters here, but about a
  // million million at a depth of a million.
  constexpr std::size_t kDeep = 2000;
  ReferenceSegment target;
  target.key = "a";
  std::vector<ParsedBinding> bindings;
  ParsedBinding b = binding_with("b", ParsedValue{NumberLiteral{"1"}});
  b.extras().attributes.insert(
      "x", deep_attribute_object(kDeep, ParsedValue{CloneReference{{target}, {}}}));
  b.extras().attribute_order.push_back("x");
  bindings.push_back(std::move(b));
  ASSERT_TRUE(bindings_have_references(bindings));
  FlattenOutput out = flatten_document(share_bindings(std::move(bindings)), root_native_path(), {});
  // def $.b, the occurrence, then one definition per level and the attribute's own.
  ASSERT_EQ(out.reference_list.size(), kDeep + 3);
  const auto& occurrence = std::get<ReferenceOccurrence>(out.reference_list[1]);
  std::string expected = "$.b.@.x";
  for (std::size_t i = 0; i < kDeep; ++i) expected += ".m";
  EXPECT_EQ(occurrence.source, expected);
  // Members are defined from the innermost outwards, which puts the attribute itself at the very
  // end of the list.
  EXPECT_EQ(std::get<ReferenceDefinition>(out.reference_list.back()).path, "$.b.@.x");
  // The set holds defined paths: the binding, the attribute and one per level. The occurrence
  // takes a place in the list but adds no path, hence one less than the list's size.
  EXPECT_EQ(out.path_set.size(), kDeep + 2);
}

}  // namespace
}  // namespace ovra::core

namespace ovra::core {
namespace {

TEST(DeepInputTest, ShallowNodeHeadsAndClonesCopyWithoutRecursion) {
  // A shallow node head still carries its attribute blocks, so making the head has to cope with a
  // million nested objects even though the children are left out.
  constexpr std::size_t kDeep = 1'000'000;
  NodeLiteral node;
  node.tag = "t";
  AttributeMap block;
  block.insert("x", deep_attribute_object(kDeep, ParsedValue{NumberLiteral{"1"}}));
  node.attribute_blocks.push_back(std::move(block));
  node.attribute_order.push_back("x");
  node.children.push_back(ParsedValue{NumberLiteral{"2"}});
  std::vector<ParsedBinding> bindings;
  bindings.push_back(binding_with("n", ParsedValue{std::move(node)}));
  FlattenOutput out = flatten_document(share_bindings(std::move(bindings)), root_native_path(),
                                       {.shallow_container_values = true});
  ASSERT_EQ(out.events.size(), 2u);
  const auto& head = *out.events[0].value().get_if<NodeLiteral>();
  EXPECT_TRUE(head.children.empty());
  const AttributeEntry* entry = head.attribute_blocks.at(0).find("x");
  ASSERT_NE(entry, nullptr);
  // A few steps down are enough to show that the nested objects came along with the head.
  for (int level = 0; level < 3; ++level) entry = entry->object_members.find("m");
  ASSERT_NE(entry, nullptr);

  // The source of the clone is a temporary that is destroyed at the end of this statement, so the
  // count below reads the clone's own storage.
  ParsedValue copy = clone_parsed_value(deep_list(kDeep));
  const ParsedValue* inner = &copy;
  std::size_t depth = 0;
  // The clone is measured with a loop, for the same reason the walks avoid recursion. It stops at
  // the first value that is not a list, which must be the number after exactly kDeep levels.
  while (const auto* list = std::get_if<ListNode>(&inner->node)) {
    inner = &list->items.at(0);
    ++depth;
  }
  EXPECT_EQ(depth, kDeep);
  EXPECT_EQ(std::get<NumberLiteral>(inner->node).text, "1");
}

TEST(FlattenTest, CloneIsDeepAndEqual) {
  std::vector<ParsedBinding> bindings =
      parse_clean("a = [\\i\\ @{k = {m = [1, <t @{z = 2} (3)>]}} : int = 4, {b = (5, \"s\")}]");
  ParsedValue copy = clone_parsed_value(bindings[0].value);
  // The key, span and extras come from copying the binding and just the value is replaced, so any
  // difference between the two dumps is due to the clone.
  ParsedBinding copied = bindings[0];
  copied.value = std::move(copy);
  // Values are compared through the dump of their flattened events, which brings nested elements
  // and members into the comparison.
  auto dump = [](const ParsedBinding& binding) {
    CompileResult result;
    FlattenOutput out = flatten_document(share_bindings({binding}), root_native_path(), {});
    result.events = std::move(out.events);
    return testing::dump_compile_result(result);
  };
  EXPECT_EQ(dump(copied), dump(bindings[0]));
  const auto& original = std::get<ListNode>(bindings[0].value.node);
  const auto& cloned = std::get<ListNode>(copied.value.node);
  // Equal dumps could also come from two handles to one tree; different addresses show that the
  // items were really copied.
  EXPECT_NE(&original.items[0], &cloned.items[0]);
  const auto& typed = *cloned.items[0].get_if<TypedValue>();
  // The clone must also reach into the typed element's attributes: the object k, its member order,
  // and the list held by m with both items.
  const AttributeEntry* k = typed.attributes.find("k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->object_member_order, std::vector<std::string>{"m"});
  EXPECT_EQ(std::get<ListNode>(k->object_members.find("m")->value->node).items.size(), 2u);
}

}  // namespace
}  // namespace ovra::core
