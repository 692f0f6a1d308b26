// The rules both projections share: which OXT events one native event yields, in which order,
// with which paths, kinds, values, identities, datatypes and spans. The typed projection and the
// document projection differ only in what they make of each produced event (the sink).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"
#include "oxt/datatype.h"
#include "oxt/event.h"
#include "oxt/path_builder.h"
#include "portable/native_view.h"

namespace ovra::portable::detail {

// An event as the rules produce it, before a projection gives it its final form.
struct PendingEvent {
  std::optional<core::Span> span;
  oxt::PathBuilder address;
  std::optional<std::string> identity;
  std::optional<std::string> datatype;  // the annotation text as written
  std::optional<std::string> value;
  oxt::OxtKind kind = oxt::OxtKind::ObjectNode;
};

// Where node literals sit in one list of native events: the native paths of the events whose
// value is a node (for the node-head level of event paths), and the native path texts of every
// node reachable from the list (for reference targets).
class NodeLiteralIndex {
 public:
  NodeLiteralIndex();
  NodeLiteralIndex(NodeLiteralIndex&&) noexcept;
  NodeLiteralIndex& operator=(NodeLiteralIndex&&) noexcept;
  ~NodeLiteralIndex();

  enum class Plane : std::uint8_t { kAll, kBody, kHeader };

  // The index of the events of `plane`. The events must outlive the index: it keeps views of
  // their paths.
  static NodeLiteralIndex build(std::span<const core::NativeEvent> events, Plane plane);
  // Adds one event, for callers that read the events in a pass of their own; the event must
  // outlive the index.
  void add(const core::NativeEvent& event);
  // Files `steps` as the path of a node literal that has no event of its own (a header field,
  // whose value comes with the header record); the steps must outlive the index.
  void add_node_path(NativeSteps steps);

  bool has_node_events() const;
  // Whether the native path `steps` is the path of a node-literal event.
  bool is_node_event_path(NativeSteps steps) const;
  // The same, given the running hash of `steps` (extend_path_hash over them from
  // kPathHashBasis), for walks that test every prefix of one path.
  bool is_node_event_path(std::uint64_t hash, NativeSteps steps) const;
  static constexpr std::uint64_t kPathHashBasis = 0xcbf29ce484222325ULL;
  static std::uint64_t extend_path_hash(std::uint64_t hash, const core::NativePathSegment& step);
  // Whether `native_text` (native path text, no node-head level) names a node literal.
  bool is_node_path_text(std::string_view native_text) const;

 private:
  struct Sets;
  std::unique_ptr<Sets> sets_;
};

// The canonical path of a native path, with "[0]" inserted after every node-literal event.
oxt::PathBuilder path_builder_from_native(NativeSteps steps, const NodeLiteralIndex& index);
// Pushes step `i` of `steps` onto a builder holding the path of the steps before it.
void push_native_segment(oxt::PathBuilder& builder, NativeSteps steps, std::size_t i,
                         const NodeLiteralIndex& index);

// path_builder_from_native for events in document order: the builders of the previous path's
// prefixes are kept, so an event below or beside the one before pushes only the steps that
// differ instead of rebuilding its whole path. The viewed paths must outlive this.
class NativePathBuilders {
 public:
  explicit NativePathBuilders(const NodeLiteralIndex& index) : index_(index) {}
  // `may_have_children`: whether later paths may extend this one (a container's); only such a
  // path is kept whole.
  oxt::PathBuilder builder_for(NativeSteps steps, bool may_have_children = true);

 private:
  const NodeLiteralIndex& index_;
  NativeSteps kept_;                        // the steps the builders below stand for
  std::vector<oxt::PathBuilder> builders_;  // builders_[k]: the path of kept_[0..k]
};

// The canonical path texts alone, for events in document order: each text grows from the
// previous path's common prefix by the steps that differ, with the counts the path limits read.
// No builder state (chain, fingerprint) is made.
class NativePathTexts {
 public:
  struct Stats {
    std::uint64_t segments = 0;
    std::uint64_t max_key_codepoints = 0;
    bool last_is_index = false;
  };

  explicit NativePathTexts(const NodeLiteralIndex& index) : index_(index) {}
  // The text of `steps`, valid until the next call; the viewed paths must outlive this.
  std::string_view text_for(NativeSteps steps);
  // The counts of the last text.
  const Stats& stats() const { return stats_; }

 private:
  struct Level {
    std::size_t end;
    Stats stats;
    std::uint64_t hash;  // of the steps up to this one, for the node-head test
  };
  const NodeLiteralIndex& index_;
  std::string text_ = "$";
  Stats stats_;
  NativeSteps kept_;
  std::vector<Level> levels_;  // levels_[k]: the path of kept_[0..k]
};

std::string portable_native_path_text(NativeSteps steps, const NodeLiteralIndex& index);

struct KindAndValue {
  oxt::OxtKind kind;
  std::optional<std::string> value;
};
KindAndValue portable_kind_and_value(const core::ParsedValue& value, const NodeLiteralIndex& index);

// The same without a copy: the value views the parsed value's text, or `scratch` where the
// projection rewrites it (numbers, hex, reference targets). Valid while both are.
struct KindAndText {
  oxt::OxtKind kind;
  std::optional<std::string_view> value;
};
KindAndText portable_kind_and_text(const core::ParsedValue& value, const NodeLiteralIndex& index,
                                   std::string& scratch);

// The same of a literal whose value holds its text alone (core::is_literal_text_kind), given
// that text: what portable_kind_and_text gives of the value the text makes.
KindAndText portable_literal_kind_and_text(core::ValueKind kind, std::string_view text,
                                           std::string& scratch);

// A reference target as native path text, through the node-head level; keys holding control
// characters are written in canonical quoting so the text reads as a canonical path.
std::string translate_reference_target(std::span<const core::ReferenceSegment> target,
                                       const NodeLiteralIndex& index);

// The keys of `map`: first those of `order` (each once), then the rest in byte order.
std::vector<const core::AttributeMapItem*> ordered_attribute_keys(
    const core::AttributeMap& map, const std::vector<std::string>& order);

using PendingSink = std::function<void(PendingEvent&&)>;

// The events of one native event in order: the event itself, its attributes flattened, and for
// a node its NodeHead with the node's attribute blocks. `identity` and `datatype` are the event's
// texts (moved in by callers that gave the event up).
void walk_native_event(const core::NativeEvent& event, oxt::PathBuilder address,
                       std::optional<std::string> identity, std::optional<std::string> datatype,
                       const NodeLiteralIndex& index, const PendingSink& sink);

// The events of a value that has no native events of its own (a header field): the value's event
// at `address`, then its children.
void walk_detached_value(const core::ParsedValue& value, oxt::PathBuilder address,
                         std::optional<core::Span> span, std::optional<std::string> datatype,
                         const NodeLiteralIndex& index, const PendingSink& sink);

// Whether [start, end) is a nonempty range of whole characters of `source`: the byte ranges a
// span field may give.
bool source_range_fits(std::uint64_t start, std::uint64_t end, std::string_view source);

// A datatype annotation split into name, generic arguments and clarifiers under the default OXT
// limits; a text that does not parse is the name, whole. Remembers the last text it expanded,
// since neighbouring events mostly share their annotation.
class DatatypeExpander {
 public:
  oxt::OxtDatatype expand(std::string_view text);
  // The expansion itself, valid until the next call.
  const oxt::OxtDatatype& expanded(std::string_view text);

 private:
  std::optional<std::string> last_text_;
  oxt::OxtDatatype last_;
};

}  // namespace ovra::portable::detail
