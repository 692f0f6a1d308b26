// The parsed model: attribute-map order, copies, and release of trees of any depth.
#include <gtest/gtest.h>

#include "core/flatten/flatten.h"
#include "core/parser/parse_source.h"
#include "core/parser/parsed_model.h"
#include "parser_support.h"

namespace ovra::core {
namespace {

// Parses short sources or builds values by hand, then checks what the parsed model promises:
// attribute maps iterate in byte order beside a separate source-order list, copies are
// independent, compact texts keep their bytes in either storage form, and trees a million levels
// deep can be released. Whole trees are compared through their dumps. The tests share no state.
TEST(ParsedModel, AttributeMapIteratesByteWiseWhateverTheSourceOrder) {
  const auto out = parse_source_recovering(
      "a @{b = 1, B = 2, a = 3, \"\xC3\xA9\" = 4} = {x = 1, x = 2}", {}, kRecursiveDescentEngine);
  ASSERT_TRUE(out.diagnostics.empty());
  const ParsedBinding& b = out.bindings.at(0);
  EXPECT_EQ(b.attribute_order(), (std::vector<std::string>{"b", "B", "a", "\xC3\xA9"}));
  std::vector<std::string> iterated;
  for (const auto& item : b.attributes()) iterated.push_back(item.key);
  // Bytes compare as unsigned: B is 0x42, a is 0x61, b is 0x62 and the accented key starts with
  // 0xC3, so it comes last. Signed bytes would put it first.
  EXPECT_EQ(iterated, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
  ASSERT_NE(b.attributes().find("a"), nullptr);
  EXPECT_EQ(b.attributes().find("zz"), nullptr);
  // Both members named x stay in the object; a repeat there gives no diagnostic, unlike a repeated
  // attribute key.
  EXPECT_EQ(b.value.get_if<ObjectNode>()->members.size(), 2u);

  const auto plain = parse_source_recovering("a = 1", {}, kRecursiveDescentEngine);
  EXPECT_TRUE(plain.bindings.at(0).attributes().empty());
  EXPECT_TRUE(plain.bindings.at(0).attribute_order().empty());

  AttributeMap map;
  EXPECT_TRUE(map.insert("b", AttributeEntry{}));
  EXPECT_TRUE(map.insert("a", AttributeEntry{}));
  EXPECT_FALSE(map.insert("b", AttributeEntry{}));
  EXPECT_EQ(map.begin()->key, "a");
}

TEST(ParsedModel, CopiesAreDeep) {
  auto out = parse_source_recovering("a @{k = {m = [1]}} = [[\"x\"], <t (1)>]", {},
                                     kRecursiveDescentEngine);
  ASSERT_TRUE(out.diagnostics.empty());
  const std::string before = testing::dump_parse_output(out);
  ParseOutput copy = out;
  out.bindings.clear();
  EXPECT_EQ(testing::dump_parse_output(copy), before);
}

// Texts on both sides of the inline limit (14 bytes), empty ones and ones holding zero bytes
// keep their bytes through copies, moves, self-assignment and reassignment between the forms.
TEST(ParsedModel, CompactTextsKeepTheirBytes) {
  // The explicit length 3 keeps the zero byte and the letter after it; a plain literal would end
  // at the first zero.
  const std::vector<std::string> texts = {"",
                                          "1",
                                          std::string("a\0b", 3),
                                          "fourteen bytes",
                                          "fifteen bytes!!",
                                          std::string(1000, 'x'),
                                          "\xC3\xA9t\xC3\xA9"};
  for (const std::string& a : texts) {
    SCOPED_TRACE(a.size());
    ParsedText t(a);
    EXPECT_EQ(t.view(), a);
    EXPECT_EQ(t.size(), a.size());
    EXPECT_EQ(t.c_str()[a.size()], '\0');
    EXPECT_EQ(std::string(t), a);
    ParsedText copy = t;
    ParsedText moved = std::move(copy);
    EXPECT_EQ(moved, a);
    // A moved-from text must be empty, a firmer promise than the standard gives for std::string.
    EXPECT_TRUE(copy.empty());
    const ParsedText& self = moved;
    moved = self;
    EXPECT_EQ(moved, t);
    // The argument points into the text being replaced. For 15 bytes, 15 / 2 = 7 leaves 8, so a
    // block text turns inline while its old block is still the source.
    moved.assign(moved.view().substr(moved.size() / 2));  // from its own bytes
    EXPECT_EQ(moved.view(), std::string_view(a).substr(a.size() / 2));
    for (const std::string& b : texts) {
      ParsedText u(b);
      // Running over all pairs makes inline texts replace blocks and blocks replace inline texts.
      u = t;
      EXPECT_EQ(u, a);
      EXPECT_EQ(u <=> ParsedText(b), a <=> b);
      EXPECT_EQ("<" + u + ">", "<" + a + ">");
    }

    OptionalParsedText o;
    EXPECT_FALSE(o.has_value());
    EXPECT_EQ(std::optional<std::string>(o), std::nullopt);
    EXPECT_EQ(o.value_or("none"), "none");
    // For the empty text this must still count as a value, distinct from holding none.
    o = a;
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(*o, a);
    EXPECT_EQ(std::optional<std::string>(o), a);
    OptionalParsedText o2 = std::move(o);
    EXPECT_FALSE(o.has_value());
    EXPECT_EQ(o2, a);
    o = o2;
    EXPECT_EQ(o, o2);
    o.emplace("other text, long enough for a block");
    EXPECT_NE(o, o2);
    o.reset();
    EXPECT_EQ(o, std::nullopt);
  }
}

// The arena road gives the heap road's tree; its texts live as long as the shared bindings, and
// a copy taken out of the tree owns its bytes once the arena is gone.
TEST(ParsedModel, ArenaTextsLiveWithTheSharedBindings) {
  const std::string source =
      "a @{note = \"an attribute text longer than fourteen bytes\"} = {\n"
      "  name = \"a member text longer than fourteen bytes\"\n"
      "  \"a quoted key longer than fourteen\" = [|a symbol longer than fourteen|, 1]\n"
      "}\n"
      "b = \"short\"\n";
  const std::string heap = testing::dump_parse_output(
      parse_source_recovering(source, {}, kRecursiveDescentEngine));
  for (ParserEngine engine : {kRecursiveDescentEngine, kZeltoEngine}) {
    ParseOutput out = parse_source_recovering_into_arena(source, {}, engine);
    ASSERT_NE(out.texts, nullptr);
    EXPECT_EQ(testing::dump_parse_output(out), heap);
    SharedBindings shared = share_bindings(std::move(out.bindings), std::move(out.texts));
    // With the parse output dropped, the shared bindings alone have to keep the arena alive for
    // the next dump.
    out = ParseOutput{};
    EXPECT_EQ(testing::dump_parse_output(ParseOutput{*shared, {}}), heap);
    const ParsedBinding copy = shared->at(0);
    // The copy was taken before this release, so reading it below works only if copying gave its
    // texts their own bytes.
    shared.reset();
    const auto* name = copy.value.get_if<ObjectNode>()->members.at(0).value.get_if<StringLiteral>();
    EXPECT_EQ(name->text, "a member text longer than fourteen bytes");
    EXPECT_EQ(name->raw, "a member text longer than fourteen bytes");
  }
  // When every text fits inline there is nothing to put in an arena, so none is handed out.
  EXPECT_EQ(parse_source_recovering_into_arena("a = \"short\"", {}, kZeltoEngine).texts, nullptr);
}

TEST(ParsedModel, RecordsStaySmall) {
  EXPECT_LE(sizeof(ParsedValue), 48u);
  EXPECT_LE(sizeof(ParsedBinding), 128u);
}

TEST(ParsedModel, DeepTreesReleaseWithoutRecursion) {
  constexpr int kDepth = 1000000;
  {
    ParsedValue v = NumberLiteral{"1"};
    for (int i = 0; i < kDepth; ++i) {
      // The container kinds alternate, so release has to cross from one kind into another at each
      // level.
      switch (i % 4) {
        case 0: {
          ListNode l;
          l.items.push_back(std::move(v));
          v = ParsedValue(std::move(l));
          break;
        }
        case 1: {
          TypedValue t;
          t.value = Box<ParsedValue>(std::move(v));
          v = ParsedValue(std::move(t));
          break;
        }
        case 2: {
          ObjectNode o;
          o.members.emplace_back();
          o.members.back().value = std::move(v);
          v = ParsedValue(std::move(o));
          break;
        }
        default: {
          NodeLiteral n;
          n.children.push_back(std::move(v));
          v = ParsedValue(std::move(n));
        }
      }
    }
  }
  {
    AttributeMap map;
    for (int i = 0; i < kDepth; ++i) {
      AttributeEntry e;
      // Odd steps nest through attributes and even steps through object members, so release must
      // follow both links.
      if (i % 2) {
        e.attributes = std::move(map);
      } else {
        e.object_members = std::move(map);
      }
      AttributeMap outer;
      outer.insert("k", std::move(e));
      map = std::move(outer);
    }
  }
  // Reaching this line is the check: both chains were destroyed at the end of their blocks, where
  // a stack frame per level would have exhausted the stack.
  SUCCEED();
}

}  // namespace
}  // namespace ovra::core
