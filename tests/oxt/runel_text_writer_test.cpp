// The record-at-a-time Runel writer against encode_runel_events: the same text for the same
// events, and the same errors for the header values and the line, payload and size limits.
#include "oxt/runel_text_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "oxt/runel.h"
#include "oxt_test_support.h"

namespace ovra::oxt {
namespace {

using test::event;

// How the writer is given the records: field by field, each record whole, or the usual
// records (a path, a kind and the value it carries) a few at a time as plain records, which
// where refused are given whole.
enum class Way { kFields, kRecords, kPlainRecords };

// The plain records of `events` from `first`: as many as `most` of the usual shape, each value
// marked checked where it holds no byte below 0x20 and no backslash.
std::vector<RunelPlainRecord> plain_batch(const std::vector<OxtEvent>& events, std::size_t first,
                                          std::size_t most) {
  std::vector<RunelPlainRecord> batch;
  for (std::size_t i = first; i < events.size() && batch.size() < most; ++i) {
    const OxtEvent& e = events[i];
    if (e.datatype || e.identity || e.origin || e.span ||
        e.value.has_value() != oxt_kind_carries_value(e.kind)) {
      break;
    }
    RunelPlainRecord r{e.address.text, e.value ? std::string_view(*e.value) : std::string_view(),
                       e.kind};
    r.value_checked = std::none_of(r.value.begin(), r.value.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == '\\';
    });
    batch.push_back(r);
  }
  return batch;
}

// The events through the writer, each field in canonical order as write_event gives them, in
// the given way: held, or written into a buffer of `buffer` bytes when one is given. `plain`
// counts the records written as plain records.
std::expected<std::string, RunelError> written_by(Way way, const std::vector<OxtEvent>& events,
                                                  std::optional<std::string_view> profile,
                                                  std::optional<std::string_view> projection,
                                                  const OxtLimits& limits,
                                                  std::optional<std::size_t> buffer,
                                                  std::size_t* plain = nullptr) {
  const std::size_t room = buffer.value_or(0);
  const auto out = std::make_unique_for_overwrite<char[]>(room);
  RunelTextWriter writer =
      buffer ? RunelTextWriter(limits, std::span<char>(out.get(), room)) : RunelTextWriter(limits);
  writer.reserve(16);  // grows past its room like any string
  if (auto begun = writer.begin(profile, projection); !begun) {
    return std::unexpected(begun.error());
  }
  std::vector<RunelFieldLine> lines;
  std::size_t batch_end = 0;  // the events before it were written as plain records
  for (std::size_t i = 0; i < events.size(); ++i) {
    const OxtEvent& e = events[i];
    if (way == Way::kPlainRecords && i >= batch_end) {
      // Batches of one to three records, so records meet the limits within a batch too.
      const std::vector<RunelPlainRecord> batch = plain_batch(events, i, 1 + i % 3);
      if (!batch.empty() && writer.plain_records(batch)) {
        batch_end = i + batch.size();
        if (plain != nullptr) *plain += batch.size();
      }
    }
    if (i < batch_end) continue;
    lines.clear();
    visit_event_fields(e, [&](std::string_view name, std::string_view value) {
      lines.push_back({name, value});
    });
    if (way != Way::kFields) {
      if (auto w = writer.record(lines); !w) return std::unexpected(w.error());
      continue;
    }
    writer.open_record();
    bool first = true;
    for (const RunelFieldLine& line : lines) {
      if (auto w = writer.field(line.name, line.value, first); !w) {
        return std::unexpected(w.error());
      }
      first = false;
    }
  }
  auto length = writer.finish();
  if (!length) return std::unexpected(length.error());
  if (!buffer) return writer.take_text();
  return std::string(out.get(), *length);
}

// The same every way, which must agree.
std::expected<std::string, RunelError> written(const std::vector<OxtEvent>& events,
                                               std::optional<std::string_view> profile,
                                               std::optional<std::string_view> projection,
                                               const OxtLimits& limits,
                                               std::optional<std::size_t> buffer = std::nullopt) {
  auto by_fields = written_by(Way::kFields, events, profile, projection, limits, buffer);
  EXPECT_EQ(written_by(Way::kRecords, events, profile, projection, limits, buffer), by_fields)
      << "records written whole differ";
  EXPECT_EQ(written_by(Way::kPlainRecords, events, profile, projection, limits, buffer),
            by_fields)
      << "plain records differ";
  return by_fields;
}

TEST(RunelTextWriter, WritesWhatTheEventWriterWrites) {
  OxtEvent full = event("$.a.b", OxtKind::StringLiteral, "tab\there\\ \x01 \n end");
  full.identity = "id";
  full.origin = "sha256:" + std::string(64, 'a');
  full.span = "0:1";
  const std::vector<OxtEvent> events = {event("$.a", OxtKind::ObjectNode), full,
                                        event("$.[\"k\\ty\"]", OxtKind::NumberLiteral, "1")};
  const std::optional<std::string_view> none;
  for (const auto& [profile, projection] :
       {std::pair{none, none},
        std::pair{std::optional<std::string_view>("p"), std::optional<std::string_view>("j")}}) {
    for (const std::vector<OxtEvent>& list : {std::vector<OxtEvent>{}, events}) {
      const auto expected = encode_runel_events(list, profile, projection, {});
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(written(list, profile, projection, {}), expected);
      EXPECT_EQ(written(list, profile, projection, {}, OxtLimits{}.max_input_bytes), expected);
    }
  }
}

TEST(RunelTextWriter, EscapesAtEveryOffsetOfShortAndLongValues) {
  // Plain values are copied thirty-two and sixteen bytes at a time, their tail as an overlapping
  // block, and a short value as two words that may overlap: an escaped byte is found wherever
  // it stands.
  std::vector<OxtEvent> events;
  for (std::size_t size : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 47, 64, 79}) {
    events.push_back(event("$.p", OxtKind::StringLiteral, std::string(size, 'v')));
    for (std::size_t at = 0; at < size; ++at) {
      for (char escaped : {'\\', '\0', '\x1F', '\x7F'}) {
        std::string value(size, 'v');
        value[at] = escaped;
        events.push_back(event("$.e", OxtKind::StringLiteral, value));
      }
    }
  }
  const auto expected = encode_runel_events(events, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(written(events, std::nullopt, std::nullopt, {}), expected);
  EXPECT_EQ(written(events, std::nullopt, std::nullopt, {}, OxtLimits{}.max_input_bytes),
            expected);
}

TEST(RunelTextWriter, LooksForADelInAValueWhoseOtherEscapesWereRuledOut) {
  // A producer that found no control byte and no backslash says so: a long such value is only
  // searched for a DEL, which is still escaped wherever it stands.
  std::vector<OxtEvent> events;
  for (std::size_t size : {31, 32, 33, 64, 300}) {
    events.push_back(event("$.p", OxtKind::StringLiteral, std::string(size, 'v')));
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      std::string value(size, 'v');
      value[at] = '\x7F';
      events.push_back(event("$.e", OxtKind::StringLiteral, value));
    }
  }
  const auto expected = encode_runel_events(events, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(expected.has_value());
  for (const bool into_buffer : {false, true}) {
    const std::size_t room = into_buffer ? OxtLimits{}.max_input_bytes : 0;
    const auto out = std::make_unique_for_overwrite<char[]>(room);
    const OxtLimits limits;
    RunelTextWriter writer = into_buffer ? RunelTextWriter(limits, {out.get(), room})
                                         : RunelTextWriter(limits);
    ASSERT_TRUE(writer.begin(std::nullopt, std::nullopt).has_value());
    for (const OxtEvent& e : events) {
      const RunelFieldLine lines[] = {{"path", e.address.text},
                                      {"kind", oxt_kind_name(e.kind)},
                                      {"value", *e.value, true}};
      ASSERT_TRUE(writer.record(lines).has_value());
    }
    const auto length = writer.finish();
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(into_buffer ? std::string(out.get(), *length) : writer.take_text(), *expected);
  }
}

TEST(RunelTextWriter, PlainRecordsAreTheRecordsRecordWrites) {
  // Every kind, with and without its value, short and long paths and values, escapes and DELs
  // in values marked checked and not: the plain records give record's text, and are taken for
  // all but the records that need an escape.
  std::vector<OxtEvent> events;
  for (std::size_t k = 0; k < kOxtKindCount; ++k) {
    const auto kind = static_cast<OxtKind>(k);
    const std::string path = "$.k" + std::string(k * 3, 'p');
    events.push_back(oxt_kind_carries_value(kind) ? event(path, kind, std::to_string(k))
                                                  : event(path, kind));
  }
  for (std::size_t size : {0, 1, 7, 8, 16, 31, 32, 33, 63, 64, 65, 100, 300}) {
    events.push_back(event("$.v[" + std::to_string(size) + "]", OxtKind::StringLiteral,
                           std::string(size, 'v')));
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      if (size == 0) break;
      for (char escaped : {'\x7F', '\t', '\\'}) {
        std::string value(size, 'v');
        value[at] = escaped;
        events.push_back(event("$.e", OxtKind::StringLiteral, value));
        events.push_back(event("$.after", OxtKind::NumberLiteral, "1"));
      }
    }
  }
  events.push_back(event("$.[\"tab\\tkey\"]", OxtKind::NumberLiteral, "2"));
  events.push_back(event("$." + std::string(1000, 'k'), OxtKind::ObjectNode));
  const auto expected = encode_runel_events(events, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(expected.has_value()) << expected.error().message;
  for (const std::optional<std::size_t> buffer :
       {std::optional<std::size_t>(), std::optional<std::size_t>(OxtLimits{}.max_input_bytes)}) {
    EXPECT_EQ(written(events, std::nullopt, std::nullopt, {}, buffer), expected);
    std::size_t plain = 0;
    written_by(Way::kPlainRecords, events, std::nullopt, std::nullopt, {}, buffer, &plain);
    // A batch holding a record that needs an escape is refused whole: most hold one here.
    EXPECT_GT(plain, events.size() / 4) << "the plain records were seldom taken";
  }
}

TEST(RunelTextWriter, PlainRecordsMeetTheLimitsAsRecordDoes) {
  // Lines and payloads at their limits and one past, within a batch of records and across
  // batches, and a buffer that ends inside a batch.
  const std::vector<OxtEvent> events = {
      event("$.a", OxtKind::StringLiteral, std::string(24, 'x')),
      event("$.bb", OxtKind::ListNode),
      event("$.bb[0]", OxtKind::NumberLiteral, "12"),
      event("$.c", OxtKind::BooleanLiteral, "true"),
      event("$.d", OxtKind::StringLiteral, std::string(60, 'y')),
  };
  const auto whole = encode_runel_events(events, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(whole.has_value());
  std::size_t payload = 0;
  for (const OxtEvent& e : events) {
    payload += e.address.text.size() + oxt_kind_name(e.kind).size() + e.value.value_or("").size();
  }
  std::vector<OxtLimits> table;
  for (std::uint64_t line : {29, 30, 31, 65, 66, 67}) {
    table.emplace_back().max_line_bytes = line;
  }
  for (std::uint64_t bytes : {payload - 1, payload, payload - 70}) {
    table.emplace_back().max_decoded_payload_bytes = bytes;
  }
  for (std::uint64_t bytes : {whole->size() - 1, whole->size(), whole->size() - 80}) {
    table.emplace_back().max_input_bytes = bytes;
  }
  for (const OxtLimits& limits : table) {
    SCOPED_TRACE(std::to_string(limits.max_line_bytes) + " " +
                 std::to_string(limits.max_decoded_payload_bytes) + " " +
                 std::to_string(limits.max_input_bytes));
    const auto expected = encode_runel_events(events, std::nullopt, std::nullopt, limits);
    EXPECT_EQ(written(events, std::nullopt, std::nullopt, limits), expected);
    EXPECT_EQ(written(events, std::nullopt, std::nullopt, limits, limits.max_input_bytes),
              expected);
  }
}

TEST(RunelTextWriter, RefusesAsTheEventWriterDoes) {
  const std::vector<OxtEvent> events = {event("$.a", OxtKind::StringLiteral, std::string(40, 'x')),
                                        event("$.b", OxtKind::NumberLiteral, "1")};
  struct Case {
    const char* name;
    std::optional<std::string_view> profile, projection;
    OxtLimits limits;
  };
  auto limits = [](auto set) {
    OxtLimits l;
    set(l);
    return l;
  };
  const Case cases[] = {
      {"empty profile", "", std::nullopt, {}},
      {"empty projection", std::nullopt, "", {}},
      {"preamble line", std::nullopt, std::nullopt,
       limits([](OxtLimits& l) { l.max_line_bytes = 4; })},
      {"profile line", "a-long-profile", std::nullopt,
       limits([](OxtLimits& l) { l.max_line_bytes = 12; })},
      {"value line", std::nullopt, std::nullopt,
       limits([](OxtLimits& l) { l.max_line_bytes = 30; })},
      {"decoded payload in the header", "profile", std::nullopt,
       limits([](OxtLimits& l) { l.max_decoded_payload_bytes = 3; })},
      {"decoded payload", std::nullopt, std::nullopt,
       limits([](OxtLimits& l) { l.max_decoded_payload_bytes = 50; })},
      {"input bytes", std::nullopt, std::nullopt,
       limits([](OxtLimits& l) { l.max_input_bytes = 70; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = encode_runel_events(events, c.profile, c.projection, c.limits);
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(written(events, c.profile, c.projection, c.limits), expected);
    EXPECT_EQ(written(events, c.profile, c.projection, c.limits, c.limits.max_input_bytes),
              expected);
  }
}

TEST(RunelTextWriter, IntoABufferTheSizeLimitHoldsAsTheTextGoes) {
  // A text that leaves its buffer is measured to its end: the error gives its whole length, as
  // for a held text.
  std::vector<OxtEvent> events;
  for (int i = 0; i < 400; ++i) {
    events.push_back(
        event("$.s" + std::to_string(i), OxtKind::StringLiteral, std::string(300, 'x')));
  }
  const auto expected = encode_runel_events(events, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(expected.has_value());
  ASSERT_GT(expected->size(), 100000u);
  OxtLimits limits;
  limits.max_input_bytes = expected->size();
  EXPECT_EQ(written(events, std::nullopt, std::nullopt, limits, expected->size()), expected);
  for (std::size_t room : {std::size_t{70000}, expected->size() - 1}) {
    limits.max_input_bytes = room;
    const auto refused = written(events, std::nullopt, std::nullopt, limits, room);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "RUNEL_LIMIT_EXCEEDED");
    EXPECT_EQ(refused.error().counter, "max_input_bytes");
    EXPECT_EQ(refused.error().observed, expected->size());
    EXPECT_EQ(refused.error().limit, room);
  }
}

}  // namespace
}  // namespace ovra::oxt
