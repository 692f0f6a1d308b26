// The OVRA road of schema loading: compiled events are finalized (strict, payload, no budgets)
// and the finalized value is converted into the contract reader's JSON value.
#include <cmath>
#include <utility>

#include "finalize/finalize.h"
#include "tyrn/schema_contract.h"

namespace ovra::tyrn {
namespace {

// The contract reader's depth bound also bounds the conversion, so that every later copy of
// the value stays shallow.
constexpr std::size_t kMaxConvertedDepth = kJsonMaxDepth;

JsonValue scalar_of(const finalize::JsonValue& value) {
  using Kind = finalize::JsonValue::Kind;
  switch (value.kind()) {
    case Kind::kBool:
      return JsonValue(value.as_bool());
    case Kind::kUint:
      return JsonValue(value.as_uint());
    case Kind::kInt:
      return JsonValue(value.as_int());
    case Kind::kDouble:
      // Plain JSON has no non-finite numbers.
      return std::isfinite(value.as_double()) ? JsonValue(value.as_double()) : JsonValue();
    case Kind::kString:
      return JsonValue(value.as_string());
    default:
      return JsonValue();
  }
}

// Kind for kind, member order kept, walked with an explicit stack of open containers.
std::expected<JsonValue, std::string> convert(const finalize::JsonValue& root) {
  using Kind = finalize::JsonValue::Kind;
  auto is_container = [](const finalize::JsonValue& value) {
    return value.kind() == Kind::kArray || value.kind() == Kind::kObject;
  };
  if (!is_container(root)) return scalar_of(root);
  struct Frame {
    const finalize::JsonValue* source;
    std::string_view key;  // the member name under which the parent object takes it
    std::size_t next = 0;
    JsonValue built;
  };
  auto open = [](const finalize::JsonValue& value, std::string_view key) {
    Frame frame{&value, key, 0, {}};
    if (value.kind() == Kind::kArray) {
      JsonArray array;
      array.reserve(value.items().size());
      frame.built = std::move(array);
    } else {
      JsonObject object;
      object.reserve(value.members().size());
      frame.built = std::move(object);
    }
    return frame;
  };
  auto add = [](Frame& parent, std::string_view key, JsonValue value) {
    if (JsonObject* object = parent.built.if_object()) {
      object->push_back(std::string(key), std::move(value));
    } else {
      parent.built.as_array().push_back(std::move(value));
    }
  };
  std::vector<Frame> stack;
  stack.push_back(open(root, {}));
  while (true) {
    Frame& top = stack.back();
    const bool array = top.source->kind() == Kind::kArray;
    const std::size_t size = array ? top.source->items().size() : top.source->members().size();
    if (top.next == size) {
      Frame done = std::move(top);
      stack.pop_back();
      if (stack.empty()) return std::move(done.built);
      add(stack.back(), done.key, std::move(done.built));
      continue;
    }
    const std::size_t i = top.next++;
    const finalize::JsonValue& child =
        array ? top.source->items()[i] : top.source->members()[i].value;
    const std::string_view key = array ? std::string_view() : top.source->members()[i].key;
    if (!is_container(child)) {
      add(top, key, scalar_of(child));
    } else if (stack.size() >= kMaxConvertedDepth) {
      return std::unexpected(std::string("nesting deeper than 127 levels"));
    } else {
      stack.push_back(open(child, key));
    }
  }
}

}  // namespace

std::expected<JsonValue, LoadPipelineError> finalized_document_to_json(
    const std::vector<core::NativeEvent>& events) {
  finalize::FinalizeOptions options;
  options.mode = finalize::FinalizeMode::kStrict;
  options.scope = core::DocumentScope::kPayload;
  finalize::FinalizeResult result = finalize::finalize_json(events, std::move(options));
  if (!result.errors.empty()) {
    return std::unexpected(LoadPipelineError::finalize(std::move(result.errors)));
  }
  auto value = convert(result.value.root());
  if (!value) return std::unexpected(LoadPipelineError::deserialize(std::move(value.error())));
  return std::move(*value);
}

}  // namespace ovra::tyrn
