// The finalized JSON of binding views. Views come in compile pre-order with their parents, so
// the text is written as they come: containers opened on one stack and closed as the next view's
// parent is met, members keyed, items bare. A binding with attributes (its own, its members' or
// its typed items') or nodes is finalized from its value whole by the whole road's own rules, so
// its annotations are those rules' too; no reference is taken, so no value is read from another
// binding.
#include "finalize/finalize_views.h"

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/json_writer.h"
#include "core/progressive/one_pass_json.h"
#include "finalize/finalize_support.h"

namespace ovra::finalize {
namespace {

using core::ValueKind;
using core::ViewEvent;

// A path's verdict under the include filter.
constexpr std::uint8_t kExcluded = 0;
constexpr std::uint8_t kIncluded = 1;
constexpr std::uint8_t kInside = 2;  // equal to or inside an include path: all below it is in

// Notes that a scalar had a finding.
class FindingSeen final : public detail::ScalarFindings {
 public:
  void report(detail::FinalizeCode, std::initializer_list<core::MessageArg>,
              const core::Span*) override {
    seen = true;
  }
  bool seen = false;
};

// Writes at most `room` bytes at the end of `out` through `put`, which returns the end it wrote.
template <typename Put>
void append_within(std::string& out, std::size_t room, Put put) {
  const std::size_t old_size = out.size();
  out.resize_and_overwrite(old_size + room, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(put(data + old_size) - data);
  });
}

// A scalar's own short text (a number, true, false, null), byte by byte: a call to copy it would
// cost more.
char* copy_short(char* out, std::string_view text) {
  for (const char c : text) *out++ = c;
  return out;
}

}  // namespace

// The top-level keys by hash: two keys of one hash decline, which is safe (the whole road then
// answers) and, for distinct keys, rare.
struct FinalizedViewWriter::Keys {
  absl::flat_hash_set<std::size_t> hashes;
};

FinalizedViewWriter::FinalizedViewWriter(FinalizeOptions options)
    : options_(std::move(options)),
      filter_{std::move(options_.include_paths), options_.include_filter},
      payload_(1, '{'),
      keys_(std::make_unique<Keys>()) {}

FinalizedViewWriter::~FinalizedViewWriter() = default;

std::uint8_t FinalizedViewWriter::verdict(const ViewEvent& view, std::uint8_t parent) const {
  if (!filter_.enabled || parent == kInside) return kInside;
  if (parent == kExcluded || !path_included(filter_, view.path)) return kExcluded;
  return detail::path_inside_include(filter_, view.path) ? kInside : kIncluded;
}

bool FinalizedViewWriter::binding(std::span<const ViewEvent> events) {
  if (declined_) return false;
  // The header scope reads no body value; header-plane events never reach the payload.
  if (options_.scope == core::DocumentScope::kHeader || events.empty() ||
      events.front().plane != core::SourcePlane::kBody) {
    return true;
  }
  const ViewEvent& top = events.front();
  if (!keys_->hashes.insert(absl::Hash<std::string_view>()(top.key)).second) return decline();
  for (const ViewEvent& view : events) {
    if (view.attributes != nullptr || view.kind == ValueKind::kNodeLiteral) {
      return binding_tree(top);
    }
    if (view.kind == ValueKind::kCloneReference || view.kind == ValueKind::kPointerReference) {
      return decline();
    }
  }
  // First each scalar's text and the most room the binding's text takes, with every check that
  // may decline; then the text, in one step.
  // Without the include filter every view is written.
  const bool filtered = filter_.enabled;
  if (filtered) verdicts_.assign(events.size(), kExcluded);
  scalars_.resize(events.size());
  made_.clear();
  FindingSeen finding;
  detail::ScalarTexts texts;
  std::size_t room = 0;
  for (std::size_t k = 0; k < events.size(); ++k) {
    const ViewEvent& view = events[k];
    const bool root = view.parent == ViewEvent::kNoParent;
    if (filtered) {
      verdicts_[k] = this->verdict(view, root ? kIncluded : verdicts_[view.parent]);
      if (verdicts_[k] == kExcluded) continue;
    }
    // A comma before it, and its opener and closer or its value after its key.
    room += 3;
    if (root || events[view.parent].kind == ValueKind::kObjectNode) {
      if (may_be_reserved_json_key(view.key) && is_reserved_json_key(view.key)) return decline();
      room += base::json_string_room(view.key.size()) + 1;
    }
    if (core::is_view_container_kind(view.kind)) continue;
    // A plain scalar's text is read straight from the literal; any other scalar is made a value
    // first.
    const std::optional<detail::DirectScalar> direct =
        view.value != nullptr ? detail::direct_scalar_json(*view.value)
                              : detail::direct_scalar_json(view.kind, view.literal);
    Scalar& scalar = scalars_[k];
    if (direct) {
      scalar = {direct->text, direct->string ? Scalar::kString : Scalar::kCopied};
      room += direct->string ? base::json_string_room(direct->text.size()) : direct->text.size();
      continue;
    }
    // A literal handed as its text is made a value for the rules of the rarer scalars.
    std::optional<core::ParsedValue> made;
    if (view.value == nullptr) made = core::literal_text_value(view.kind, view.literal);
    const JsonValue value = detail::scalar_json(made ? *made : *view.value, view.datatype,
                                                &view.span, texts, finding);
    if (finding.seen) return decline();
    const std::size_t begin = made_.size();
    append_json(made_, value);
    scalar = {{}, Scalar::kMade, begin, made_.size() - begin};
    room += scalar.made_size;
  }
  // Texts that are not valid UTF-8 are written with replacement characters, as the whole road
  // writes them.
  bool valid = true;
  open_.clear();
  append_within(payload_, room, [&](char* p) {
    for (std::size_t k = 0; k < events.size(); ++k) {
      if (filtered && verdicts_[k] == kExcluded) continue;
      const ViewEvent& view = events[k];
      const bool root = view.parent == ViewEvent::kNoParent;
      while (!open_.empty() && (root || open_.back().view != view.parent)) {
        *p++ = open_.back().array ? ']' : '}';
        open_.pop_back();
      }
      bool keyed = true;
      if (root) {
        if (!first_) *p++ = ',';
        first_ = false;
      } else {
        Open& parent = open_.back();
        if (parent.any) *p++ = ',';
        parent.any = true;
        keyed = !parent.array;
      }
      if (keyed) {
        p = base::write_json_string(p, view.key, valid);
        *p++ = ':';
      }
      if (core::is_view_container_kind(view.kind)) {
        const bool array = view.kind != ValueKind::kObjectNode;
        *p++ = array ? '[' : '{';
        open_.push_back({static_cast<std::uint32_t>(k), array});
        continue;
      }
      const Scalar& scalar = scalars_[k];
      switch (scalar.form) {
        case Scalar::kString:
          p = base::write_json_string(p, scalar.text, valid);
          break;
        case Scalar::kCopied:
          p = copy_short(p, scalar.text);
          break;
        case Scalar::kMade:
          p = std::copy_n(made_.data() + scalar.made_begin, scalar.made_size, p);
          break;
      }
    }
    while (!open_.empty()) {
      *p++ = open_.back().array ? ']' : '}';
      open_.pop_back();
    }
    return p;
  });
  payload_pages_.follow(payload_.data(), payload_.capacity(), payload_.size());
  return true;
}

bool FinalizedViewWriter::binding_tree(const ViewEvent& top) {
  if (top.tree == nullptr) return decline();
  if (!trees_) {
    FinalizeOptions tree_options;
    tree_options.include_paths = filter_.paths;
    tree_options.include_filter = filter_.enabled;
    tree_options.mode = options_.mode;
    trees_ = std::make_unique<detail::BindingFinalizer>(tree_options);
  }
  static const core::AttributeMap kNoAttributes;
  const detail::TopLevelParts parts{top.key, top.tree, top.datatype,
                                    top.attributes != nullptr ? top.attributes : &kNoAttributes,
                                    &top.span};
  if (!trees_->write(parts, payload_, first_, annotations_)) return decline();
  payload_pages_.follow(payload_.data(), payload_.capacity(), payload_.size());
  return true;
}

bool FinalizedViewWriter::finish(const std::optional<core::HeaderFields>& header_fields) {
  if (declined_) return false;
  detail::close_payload_text(payload_, first_, annotations_);
  const core::DocumentScope scope = options_.scope;
  if (scope == core::DocumentScope::kPayload) {
    result_.json = std::move(payload_);
    return true;
  }
  // The header is finalized by the whole road's rules: its fields are few, and plain literals
  // only, so nothing in it reads the body.
  if (header_fields) {
    for (const auto& [name, value] : header_fields->field_values) {
      if (!detail::is_scalar(value->kind())) return decline();
    }
  }
  FinalizeOptions header_options;
  header_options.include_paths = filter_.paths;
  header_options.include_filter = filter_.enabled;
  header_options.header_fields = header_fields;
  header_options.mode = options_.mode;
  header_options.scope = scope;
  result_ = detail::finalize_header_text(std::move(header_options),
                                         scope == core::DocumentScope::kFull);
  if (scope == core::DocumentScope::kFull) {
    std::string whole;
    whole.reserve(payload_.size() + result_.json.size() + 24);
    whole.push_back('{');
    append_json_key(whole, "header");
    whole.append(result_.json);
    whole.push_back(',');
    append_json_key(whole, "payload");
    whole.append(payload_);
    whole.push_back('}');
    result_.json = std::move(whole);
  }
  return true;
}

SourceFinalization finalize_source_json_text(std::string source,
                                             const core::CompileOptions& compile_options,
                                             FinalizeOptions options) {
  SourceFinalization out;
  {
    FinalizedViewWriter writer(options);
    // A finalized payload is about as long as its source.
    writer.reserve(source.size() + source.size() / 8);
    const core::OnePassOutcome outcome =
        core::compile_one_pass(source, compile_options, {.views = &writer});
    if (outcome.status == core::OnePassStatus::kWritten) {
      out.compile_warnings = core::portable_floor_warnings(compile_options);
      out.finalization = writer.take();
      out.one_pass = true;
      return out;
    }
  }
  core::CompileResult compiled = core::compile(std::move(source), compile_options);
  out.compile_errors = std::move(compiled.errors);
  out.compile_warnings = std::move(compiled.warnings);
  if (!out.compile_errors.empty()) return out;
  options.header_fields = std::move(compiled.header_fields);
  out.finalization = finalize_json_text(compiled.events, std::move(options));
  return out;
}

}  // namespace ovra::finalize
