// The compiler's main product: one native event per addressed value of a document, with the
// lookup record the validation phases read beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic.h"
#include "core/parser/parsed_model.h"
#include "core/path_text.h"

namespace ovra::core {

// A read-only part of a parsed tree that an event (or a header record) holds without copying
// it: the handle keeps the whole tree it points into alive. Sharing rather than copying keeps
// memory linear in the input, since a value nested n levels deep is held by n + 1 events.
// An empty handle reads as a default-constructed T (an empty map, an empty order list).
template <typename T>
class SharedPart {
 public:
  SharedPart() = default;
  explicit SharedPart(std::shared_ptr<const T> part) : part_(std::move(part)) {}
  // Shares `owner`'s tree and points at `part`, which must live inside it.
  template <typename Owner>
  SharedPart(const std::shared_ptr<Owner>& owner, const T* part) : part_(owner, part) {}

  const T& operator*() const { return part_ ? *part_ : empty_value(); }
  const T* operator->() const { return &**this; }
  const T& get() const { return **this; }
  bool is_set() const { return part_ != nullptr; }
  // Whether both handles keep the same tree alive (two empty handles do).
  bool shares_owner_with(const SharedPart& other) const {
    return !part_.owner_before(other.part_) && !other.part_.owner_before(part_);
  }

 private:
  static const T& empty_value() {
    static const T kEmpty{};
    return kEmpty;
  }
  std::shared_ptr<const T> part_;
};

using SharedValue = SharedPart<ParsedValue>;

enum class SourcePlane : std::uint8_t { kBody = 0, kHeader = 1 };

// "body" or "header".
std::string_view source_plane_name(SourcePlane plane);

// One addressed value of a document, read through its accessors. Flattening writes its parts in
// place; the few producers beside it give a `NativeEvent::Fields`.
class NativeEvent {
 public:
  // The owned form of every field.
  struct Fields {
    NativePath path;
    std::string key;
    SharedPart<std::vector<std::string>> attribute_order;
    std::optional<std::string> identity;
    std::optional<std::string> datatype;
    SharedValue value;
    SharedPart<AttributeMap> attributes;
    Span span;
    SourcePlane source_plane = SourcePlane::kBody;
  };
  // What most events lack, held apart: the identity, the datatype and the attribute block with
  // its written order (null: none), which live in the tree the event keeps.
  struct Extras {
    std::optional<std::string> identity;
    std::optional<std::string> datatype;
    const AttributeMap* attributes = nullptr;
    const std::vector<std::string>* attribute_order = nullptr;
    // An owned event's key when it is not what its path gives (null: the path's).
    const PathKey* key = nullptr;
  };
  // How an event is held. The value's handle is the event's one share: it keeps alive whatever
  // `extras` and `span` point into (the walk's store of extras and the tree whose bindings hold
  // the spans; for an owned event its own block, or a chunk of spans of events of one tree), so
  // that those are plain pointers rather than handles of their own and a span is not copied
  // into every event below its binding.
  // The path is its entry in a path table that the same handle keeps (the walk's store, or the
  // owned event's block). The key is not held: it is the path's last step's (a member key, or
  // an element's digits).
  struct Parts {
    const NativePathNode* path = nullptr;  // null: the empty path
    const Extras* extras = nullptr;        // null: none of them
    SharedValue value;
    const Span* span = nullptr;  // null: the default span
    SourcePlane source_plane = SourcePlane::kBody;
  };

  NativeEvent() = default;
  explicit NativeEvent(Fields fields);
  NativeEvent(const NativeEvent&) = default;
  NativeEvent& operator=(const NativeEvent&) = default;
  // A moved-from event reads as an empty one: its pointers went with the handle that kept them.
  NativeEvent(NativeEvent&& other) noexcept : p_(std::move(other.p_)) { other.forget_pointers(); }
  NativeEvent& operator=(NativeEvent&& other) noexcept {
    if (this != &other) {
      p_ = std::move(other.p_);
      other.forget_pointers();
    }
    return *this;
  }
  ~NativeEvent() = default;
  // Made in place (in a list's slot): `fill` writes the parts once.
  template <typename Fill>
  NativeEvent(std::in_place_t, Fill&& fill) {
    std::forward<Fill>(fill)(p_);
  }

  // The steps from the document root to the value.
  NativePathView path() const { return NativePathView(p_.path); }
  // The binding or member key, or the decimal position of an element.
  std::string_view key() const {
    if (p_.extras != nullptr && p_.extras->key != nullptr) return p_.extras->key->view();
    return p_.path == nullptr ? std::string_view() : p_.path->key.view();
  }
  const std::optional<std::string>& identity() const { return extras().identity; }
  const std::optional<std::string>& datatype() const { return extras().datatype; }
  // Never a TypedValue; with shallow container values an emptied container of the same kind.
  const ParsedValue& value() const { return *p_.value; }
  // The value's handle, for a reader that keeps the value beyond the event.
  const SharedValue& shared_value() const { return p_.value; }
  const AttributeMap& attributes() const {
    static const AttributeMap kNone;
    return extras().attributes != nullptr ? *extras().attributes : kNone;
  }
  const std::vector<std::string>& attribute_order() const {
    static const std::vector<std::string> kNone;
    return extras().attribute_order != nullptr ? *extras().attribute_order : kNone;
  }
  // The span of the nearest enclosing binding.
  const Span& span() const {
    static constexpr Span kNone{};
    return p_.span != nullptr ? *p_.span : kNone;
  }
  SourcePlane source_plane() const { return p_.source_plane; }

 private:
  void forget_pointers() noexcept {
    p_.path = nullptr;
    p_.extras = nullptr;
    p_.span = nullptr;
  }
  const Extras& extras() const {
    static const Extras kNone;
    return p_.extras != nullptr ? *p_.extras : kNone;
  }

  Parts p_;
};

// Events come by the million: their size is much of a compile's memory and of its time (each
// one is fresh memory, written once).
static_assert(sizeof(NativeEvent) <= 48, "an event is a path entry, two handles and a plane");

inline constexpr std::string_view kBindingOrigin = "binding";

struct EventLookupRecord {
  std::string path;  // native path text of the event
  std::optional<std::string> datatype;
  std::string_view origin = kBindingOrigin;

  friend bool operator==(const EventLookupRecord&, const EventLookupRecord&) = default;
};

// The lookup record of an event, made from the event itself: every event is a binding's.
EventLookupRecord event_lookup_record(const NativeEvent& event);

// The lookup records of a list of events, one per event, made when asked for rather than held:
// held, they cost a record and a path text per event (about a third of a compile's memory),
// while most callers read none of them. Bound to the list it reads (or to none: no records).
class EventLookups {
 public:
  class Iterator {
   public:
    using value_type = EventLookupRecord;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const NativeEvent* at) : at_(at) {}  // NOLINT: as a pointer into the list
    EventLookupRecord operator*() const { return event_lookup_record(*at_); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(Iterator, Iterator) = default;

   private:
    const NativeEvent* at_ = nullptr;
  };

  EventLookups() = default;
  explicit EventLookups(const std::vector<NativeEvent>* events) : events_(events) {}

  std::size_t size() const { return events_ != nullptr ? events_->size() : 0; }
  bool empty() const { return size() == 0; }
  EventLookupRecord operator[](std::size_t i) const { return event_lookup_record((*events_)[i]); }
  EventLookupRecord at(std::size_t i) const;  // throws std::out_of_range past the end
  Iterator begin() const { return events_ != nullptr ? events_->data() : nullptr; }
  Iterator end() const { return events_ != nullptr ? events_->data() + events_->size() : nullptr; }
  // Whether records are given at all, and from which list.
  bool is_bound() const { return events_ != nullptr; }
  const std::vector<NativeEvent>* events() const { return events_; }
  // No records from here on.
  void clear() { events_ = nullptr; }

  friend bool operator==(const EventLookups& a, const EventLookups& b);

 private:
  const std::vector<NativeEvent>* events_ = nullptr;
};

}  // namespace ovra::core
