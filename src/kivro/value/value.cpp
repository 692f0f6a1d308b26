// Category names, the error table, profile selection and the container tree's copy, move and
// destruction, which walk explicit stacks because a tree is as deep as its document.
#include "kivro/value/value.h"

#include <algorithm>
#include <array>

#include "base/internal_fault.h"
#include "base/message_template.h"

namespace ovra::kivro {
namespace {

// Maps enum values to fixed names and errors, picks a value profile by its id, and manages the
// payload trees under container values. The factories fill one variant each, and object() sets up
// the name order that find_member searches by. Destruction and move assignment take a tree apart
// through release_children, while copying builds one node at a time through copy_shallow. In all
// of them a container held inside a scalar counts as one more child, since its payload continues
// the tree.
constexpr std::array<std::string_view, kValueCategoryCount> kCategoryNames = {
    "finiteNumber",    "positiveInfinity", "negativeInfinity", "nan",
    "string",          "boolean",          "toggle",           "hex",
    "radix",           "encoding",         "separator",        "symbol",
    "kivroAddress",    "referenceForm",    "temporal",         "explicitNull",
    "explicitAbsence", "missing",          "container",        "bindingSet",
};

struct ErrorEntry {
  std::string_view reason;
  std::string_view message;
};

// value_codes.def also generates ValueErrorId, so both lists share one order and value_error can
// use the id as an index.
constexpr std::array kErrors = {
#define VALUE_ERROR(name, reason, message) ErrorEntry{reason, message},
#include "kivro/value/value_codes.def"
#undef VALUE_ERROR
};

bool has_nested_container(const std::unique_ptr<Value>& scalar) {
  return scalar && scalar->category() == ValueCategory::kContainer;
}

}  // namespace

std::string_view value_category_name(ValueCategory category) {
  // The names must stay in the order of ValueCategory, which is also the order of the alternatives
  // in Value::Node.
  return kCategoryNames[static_cast<std::size_t>(category)];
}

ValueError value_error(ValueErrorId id, std::string_view argument) {
  const ErrorEntry& entry = kErrors[static_cast<std::size_t>(id)];
  return ValueError{id, entry.reason, base::fill_message_template(entry.message, {argument})};
}

std::expected<ValueProfile, ValueError> select_value_profile(std::string_view id) {
  if (id == kDefaultValueProfileId) return ValueProfile::kDefault;
  if (id == kCodepointValueProfileId) return ValueProfile::kStringCodepoint;
  if (id == kNaturalAsciiValueProfileId) return ValueProfile::kStringNaturalAscii;
  return std::unexpected(value_error(ValueErrorId::kUnsupportedProfile, id));
}

// --- ContainerPayload -------------------------------------------------------------------------

ContainerPayload ContainerPayload::scalar(Value value) {
  ContainerPayload out;
  out.variant_ = Variant::kScalar;
  out.scalar_ = std::make_unique<Value>(std::move(value));
  return out;
}

ContainerPayload ContainerPayload::sequence(std::vector<ContainerPayload> items) {
  ContainerPayload out;
  out.variant_ = Variant::kSequence;
  out.items_ = std::move(items);
  return out;
}

ContainerPayload ContainerPayload::object(std::vector<Member> members) {
  // The sort must be stable, or an earlier duplicate could end up last in its run and be the one
  // kept. Members a=1, b=2, a=3 sort to a=1, a=3, b=2 and leave a=3, b=2.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.name < b.name; });
  ContainerPayload out;
  out.variant_ = Variant::kObject;
  out.members_.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Equal names sit together in their written order: the last of a run replaces the others.
    if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
    out.members_.push_back(std::move(members[i]));
  }
  return out;
}

// Being noexcept lets a growing vector move its payloads; otherwise it would copy whole subtrees
// on reallocation.
ContainerPayload::ContainerPayload(ContainerPayload&& other) noexcept
    : variant_(other.variant_),
      scalar_(std::move(other.scalar_)),
      items_(std::move(other.items_)),
      members_(std::move(other.members_)) {
  // Moving empties the pointer and the vectors but not the enum, so without this the source would
  // still claim its former variant.
  other.variant_ = Variant::kNone;
}

ContainerPayload& ContainerPayload::operator=(ContainerPayload&& other) noexcept {
  if (this != &other) {
    // `old` keeps the previous tree alive until the block ends, so `other` may itself be a node
    // inside this tree and is still readable below.
    ContainerPayload old(std::move(*this));  // destroyed without recursion
    variant_ = other.variant_;
    scalar_ = std::move(other.scalar_);
    items_ = std::move(other.items_);
    members_ = std::move(other.members_);
    other.variant_ = Variant::kNone;
  }
  return *this;
}

void ContainerPayload::release_children(std::vector<ContainerPayload>& out) {
  for (ContainerPayload& item : items_) out.push_back(std::move(item));
  items_.clear();
  for (Member& member : members_) out.push_back(std::move(member.payload));
  members_.clear();
  // The scalar Value stays behind with an emptied payload; moving that payload out keeps its
  // subtree from being destroyed through nested Value destructors.
  if (has_nested_container(scalar_)) {
    out.push_back(std::move(std::get<Value::Container>(scalar_->node_).payload));
  }
}

ContainerPayload::~ContainerPayload() {
  // Leaves and emptied sequences or objects stop here, so destroying the husks left by the loop
  // below costs almost nothing.
  if (items_.empty() && members_.empty() && !has_nested_container(scalar_)) return;
  std::vector<ContainerPayload> pending;
  release_children(pending);
  while (!pending.empty()) {
    // The node is moved off the stack first because release_children appends to `pending`, which
    // may reallocate and invalidate a reference to its last element. When `top` dies at the end of
    // the pass, its subtrees are already on the stack.
    ContainerPayload top = std::move(pending.back());
    pending.pop_back();
    top.release_children(pending);
  }
}

// Expects a freshly constructed target, since an old scalar would not be cleared when the source
// has none.
void ContainerPayload::copy_shallow(const ContainerPayload& source) {
  variant_ = source.variant_;
  if (source.scalar_) {
    if (const auto* nested = source.scalar_->get_if<Value::Container>()) {
      // Only the kind is copied and the payload is left empty. Copying the whole Value would call
      // the payload's copy constructor and recurse once per nested container.
      scalar_ = std::make_unique<Value>(Value::Container{nested->kind, {}});
    } else {
      scalar_ = std::make_unique<Value>(*source.scalar_);
    }
  }
  items_.resize(source.items_.size());
  members_.resize(source.members_.size());
  // Names are copied here because the caller's stack carries only payload pointers.
  for (std::size_t i = 0; i < members_.size(); ++i) members_[i].name = source.members_[i].name;
}

ContainerPayload::ContainerPayload(const ContainerPayload& other) {
  std::vector<std::pair<const ContainerPayload*, ContainerPayload*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    target->copy_shallow(*source);
    // The target's child vectors are sized above and never resized again, so the pointers
    // pushed here stay valid until they are filled.
    for (std::size_t i = 0; i < source->items_.size(); ++i) {
      pending.emplace_back(&source->items_[i], &target->items_[i]);
    }
    for (std::size_t i = 0; i < source->members_.size(); ++i) {
      pending.emplace_back(&source->members_[i].payload, &target->members_[i].payload);
    }
    if (has_nested_container(source->scalar_)) {
      // copy_shallow has just given the target a container scalar too, so both gets succeed, and
      // the payload's address is stable because the Value lives on the heap.
      pending.emplace_back(&std::get<Value::Container>(source->scalar_->node_).payload,
                           &std::get<Value::Container>(target->scalar_->node_).payload);
    }
  }
}

ContainerPayload& ContainerPayload::operator=(const ContainerPayload& other) {
  // The full copy is made before anything is replaced, so a failed allocation leaves this node
  // unchanged and `other` may lie inside this tree.
  if (this != &other) *this = ContainerPayload(other);
  return *this;
}

const Value& ContainerPayload::scalar_value() const {
  // A moved-from payload has variant kNone and so ends here as well.
  if (variant_ != Variant::kScalar || !scalar_) {
    base::internal_fault("container payload read as a scalar is not one");
  }
  return *scalar_;
}

const ContainerPayload* ContainerPayload::find_member(std::string_view name) const {
  // The binary search relies on the sorted, unique names from object(); other variants have no
  // members and give null. A member with an empty payload still gives a non-null pointer, which is
  // valid only while this node keeps its members.
  auto it = std::lower_bound(members_.begin(), members_.end(), name,
                             [](const Member& m, std::string_view n) { return m.name < n; });
  return it != members_.end() && it->name == name ? &it->payload : nullptr;
}

}  // namespace ovra::kivro
