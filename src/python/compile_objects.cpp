// Packed tuples and Event objects of a compile, from finished events or from binding views.
#include "python/compile_objects.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/pages.h"
#include "core/flatten/native_event.h"
#include "core/options.h"
#include "core/progressive/one_pass_json.h"
#include "core/parser/parsed_model.h"
#include "python/compile_classes.h"
#include "python/convert.h"
#include "python/entry.h"
#include "python/event_fields.h"
#include "python/phase_label.h"

namespace ovra::python {
namespace {

// Per-call cache of the few texts that repeat on every event (planes, kind names), so each is
// one shared str instead of one per event. The texts are the engine's static names, told apart
// by where they lie: a small open-addressed table keyed by that address, at most half full; a
// name past that is made anew.
class TextCache {
 public:
  TextCache() = default;
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;
  ~TextCache() {
    for (const Entry& entry : entries_) Py_XDECREF(entry.object);
  }

  // A new reference, or nullptr with the error set.
  PyObject* get(std::string_view text) {
    const auto address = reinterpret_cast<std::uintptr_t>(text.data());
    for (std::size_t i = (address * 0x9E3779B97F4A7C15ull) >> 58;; i = (i + 1) % kSlots) {
      Entry& entry = entries_[i];
      if (entry.object == nullptr) {
        PyObject* object = new_text(text).release();
        if (object == nullptr || count_ == kSlots / 2) return object;
        ++count_;
        entry = {text.data(), text.size(), Py_NewRef(object)};
        return object;
      }
      if (entry.data == text.data() && entry.size == text.size()) {
        return Py_NewRef(entry.object);
      }
    }
  }

 private:
  static constexpr std::size_t kSlots = 64;  // the hash's top six bits
  struct Entry {
    const char* data = nullptr;
    std::size_t size = 0;
    PyObject* object = nullptr;  // owned; null in a free slot
  };
  std::array<Entry, kSlots> entries_;
  std::size_t count_ = 0;
};

// Shared strs for the short texts that recur from event to event (member keys, element
// positions, datatypes; the codes and phases of findings): a small table of two-slot buckets, so
// a text met again is one more reference to the str made for it before instead of a new str. A
// text new to its bucket takes the slot used less recently: two recurring texts that share a
// bucket both stay, and a run of texts met once (the keys of top-level bindings) displaces one of
// them only when it lands there. Only the table's occupancy bits start zeroed (a short call fills
// few slots), and only slots used are released.
class RecurringTexts {
 public:
  RecurringTexts() : slots_(std::make_unique_for_overwrite<Slot[]>(kSlots)) {}
  RecurringTexts(const RecurringTexts&) = delete;
  RecurringTexts& operator=(const RecurringTexts&) = delete;
  ~RecurringTexts() {
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (used_[i]) Py_DECREF(slots_[i].object);
    }
  }

  // A new reference, or nullptr with the error set; `ascii` where the text is known to be.
  PyObject* get(std::string_view text, bool ascii = false) {
    if (text.size() > kMaxSize) return make(text, ascii);
    const Words words = words_of(text);
    const std::size_t bucket = words.hash() & (kBuckets - 1);
    for (std::size_t way = 0; way < 2; ++way) {
      const std::size_t index = bucket * 2 + way;
      if (used_[index] && slots_[index].words == words) {
        recent_[bucket] = way == 1;
        return Py_NewRef(slots_[index].object);
      }
    }
    PyObject* object = make(text, ascii);
    if (object == nullptr) return nullptr;
    const std::size_t way = !used_[bucket * 2] ? 0 : !used_[bucket * 2 + 1] ? 1 : !recent_[bucket];
    const std::size_t index = bucket * 2 + way;
    if (used_[index]) Py_DECREF(slots_[index].object);
    used_[index] = true;
    recent_[bucket] = way == 1;
    slots_[index] = {Py_NewRef(object), words};
    return object;
  }

 private:
  static constexpr std::size_t kSlots = 512;
  static constexpr std::size_t kBuckets = kSlots / 2;  // a power of two
  static constexpr std::size_t kMaxSize = 24;

  // A text of at most kMaxSize bytes as three words and its size, which tell it apart from every
  // other such text: up to 16 bytes, the first and last eight (overlapping), or four, or the
  // first, middle and last byte, cover all of its bytes; bytes 8 to 15 cover the rest up to 24.
  struct Words {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::uint64_t middle = 0;
    std::size_t size = 0;

    friend bool operator==(const Words&, const Words&) = default;
    std::size_t hash() const {
      const std::uint64_t mixed =
          ((head * 0x9E3779B97F4A7C15ull) ^ tail ^ (middle * 0xFF51AFD7ED558CCDull) ^ size) *
          0xC2B2AE3D27D4EB4Full;
      return static_cast<std::size_t>(mixed >> 40);
    }
  };

  static Words words_of(std::string_view text) {
    Words words;
    const char* const data = text.data();
    const std::size_t size = words.size = text.size();
    if (size >= 8) {
      std::memcpy(&words.head, data, 8);
      std::memcpy(&words.tail, data + size - 8, 8);
      if (size > 16) std::memcpy(&words.middle, data + 8, 8);
    } else if (size >= 4) {
      std::uint32_t head;
      std::uint32_t tail;
      std::memcpy(&head, data, 4);
      std::memcpy(&tail, data + size - 4, 4);
      words.head = head;
      words.tail = tail;
    } else if (size > 0) {
      words.head = static_cast<unsigned char>(data[0]) |
                   static_cast<std::uint64_t>(static_cast<unsigned char>(data[size / 2])) << 8 |
                   static_cast<std::uint64_t>(static_cast<unsigned char>(data[size - 1])) << 16;
    }
    return words;
  }

  static PyObject* make(std::string_view text, bool ascii) {
    return (ascii ? new_ascii_text(text) : new_text(text)).release();
  }

  struct Slot {
    PyObject* object;  // owned where the slot is used
    Words words;
  };
  std::unique_ptr<Slot[]> slots_;
  std::bitset<kSlots> used_;
  std::bitset<kBuckets> recent_;  // per bucket, whether its second slot was used last
};

PyObject* optional_text_object(const std::optional<std::string_view>& text) {
  if (!text) return Py_NewRef(Py_None);
  return new_text(*text).release();
}

// A tuple of strings, ints and None (or of such tuples) can take part in no cycle; dropping it
// from the collector's lists at once spares every later collection from walking it.
PyRef untracked(PyRef tuple) {
  if (tuple) PyObject_GC_UnTrack(tuple.get());  // a no-op on an untracked object
  return tuple;
}

// Fills a new tuple from owned items; empty PyRef when any item is missing (its error is set).
template <std::size_t N>
PyRef tuple_of(PyObject* const (&items)[N]) {
  PyObject* const tuple = PyTuple_New(N);
  if (tuple == nullptr) {
    for (PyObject* item : items) Py_XDECREF(item);
    return PyRef();
  }
  PyRef owner(tuple);  // a tuple left partly filled releases the items it holds
  bool complete = true;
  for (std::size_t i = 0; i < N; ++i) {
    complete &= items[i] != nullptr;
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), items[i]);
  }
  if (!complete) return PyRef();
  return untracked(std::move(owner));
}

// The span as a tuple of six ints. Spans mostly start and end on one line, often the line of
// the span before: an equal line number takes the int already made for it (from `previous`, the
// tuple of `previous_span`, when given) instead of a new one.
PyRef span_tuple(const core::Span& s, PyObject* previous = nullptr,
                 const core::Span& previous_span = core::kOriginSpan) {
  PyObject* start_line;
  if (previous != nullptr && s.start.line == previous_span.start.line) {
    start_line = Py_NewRef(PyTuple_GET_ITEM(previous, 0));
  } else if (previous != nullptr && s.start.line == previous_span.end.line) {
    start_line = Py_NewRef(PyTuple_GET_ITEM(previous, 3));
  } else {
    start_line = PyLong_FromUnsignedLongLong(s.start.line);
  }
  auto number = [](std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); };
  return tuple_of({start_line, number(s.start.column), number(s.start.offset),
                   s.end.line == s.start.line ? Py_XNewRef(start_line) : number(s.end.line),
                   number(s.end.column), number(s.end.offset)});
}

// Adds `object` (owned) to `list`; false with the error set, also when `object` is missing.
bool append_owned(PyRef& list, PyRef object) {
  return object && PyList_Append(list.get(), object.get()) == 0;
}

// A list as a tuple, for the native form.
PyRef tuple_from(const PyRef& list) { return PyRef(PyList_AsTuple(list.get())); }

std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return *text;
}

DiagnosticRecord diagnostic_record(const core::Diagnostic& d) {
  std::optional<std::string_view> phase = phase_for_code(d);
  DiagnosticRecord record{d.code, d.message, d.path, d.span, std::nullopt};
  if (phase) record.phase.emplace(*phase);
  return record;
}

EventRecord event_record(const EventFields& fields) {
  EventRecord record;
  record.path = fields.path;
  record.key = fields.key;
  record.source_plane = fields.plane;
  if (fields.datatype) record.datatype.emplace(*fields.datatype);
  record.value_type = fields.value_type;
  if (fields.identity) record.structural_id.emplace(*fields.identity);
  record.span = fields.span;
  return record;
}

}  // namespace

namespace {

// A literal handed as its text names its kind from the text (as the value would), a container
// from its kind alone.
std::string_view view_value_type(const core::ViewEvent& view) {
  return view.value != nullptr ? core::value_kind_name(*view.value)
                               : core::value_kind_name(view.kind, view.literal);
}

}  // namespace

EventFields view_fields(const core::ViewEvent& view) {
  return {.path = view.path,
          .key = view.key,
          .datatype = view.datatype,
          .identity = view.identity,
          .plane = core::source_plane_name(view.plane),
          .value_type = view_value_type(view),
          .span = view.span};
}

// What consecutive packed events share: every event of one binding carries that binding's span,
// so its span tuple is made once and shared; the numbers of a span often repeat those of the
// one before (the same line), so an equal number reuses that int. Keys, datatypes and the codes
// and phases of findings share one table of recurring texts.
struct CompileObjects::Cache {
  TextCache names;
  RecurringTexts texts;
  core::Span last_span;
  PyRef last_span_tuple;

  PyObject* span_for(const core::Span& span) {
    if (!last_span_tuple || !(span == last_span)) {
      PyRef made = span_tuple(span, last_span_tuple.get(), last_span);
      if (!made) return nullptr;
      last_span_tuple = std::move(made);
      last_span = span;
    }
    return Py_NewRef(last_span_tuple.get());
  }
};

CompileObjects::CompileObjects(ObjectForm form)
    : form_(form),
      cache_(form == ObjectForm::kPacked ? std::make_unique<Cache>() : nullptr),
      events_(PyList_New(0)),
      warnings_(PyList_New(0)),
      errors_(PyList_New(0)) {
  if (!events_ || !warnings_ || !errors_) throw std::bad_alloc();
}

CompileObjects::~CompileObjects() = default;

bool CompileObjects::add_event(const EventFields& f) {
  if (form_ == ObjectForm::kNative) return append_owned(events_, new_event_object(event_record(f)));
  Cache& c = *cache_;
  auto text = [&](std::string_view t) {
    return (f.ascii ? new_ascii_text(t) : new_text(t)).release();
  };
  return append_owned(
      events_, tuple_of({text(f.path), c.texts.get(f.key, f.ascii), c.names.get(f.plane),
                         f.datatype ? c.texts.get(*f.datatype, f.ascii) : Py_NewRef(Py_None),
                         c.names.get(f.value_type),
                         f.identity ? text(*f.identity) : Py_NewRef(Py_None), c.span_for(f.span)}));
}

bool CompileObjects::add_diagnostics(const core::DiagnosticList& diagnostics, PyRef& list) {
  for (const core::Diagnostic& d : diagnostics) {
    PyRef object;
    if (form_ == ObjectForm::kNative) {
      object = new_diagnostic_object(diagnostic_record(d));
    } else {
      // Codes and phase names repeat from finding to finding: each is one shared str.
      std::optional<std::string_view> phase = phase_for_code(d);
      RecurringTexts& names = cache_->texts;
      object = tuple_of({names.get(d.code), new_text(d.message).release(),
                         optional_text_object(optional_view(d.path)),
                         d.span ? span_tuple(*d.span).release() : Py_NewRef(Py_None),
                         phase ? names.get(*phase) : Py_NewRef(Py_None)});
    }
    if (!append_owned(list, std::move(object))) return false;
  }
  return true;
}

bool CompileObjects::add_warnings(const core::DiagnosticList& warnings) {
  return add_diagnostics(warnings, warnings_);
}

bool CompileObjects::add_errors(const core::DiagnosticList& errors) {
  return add_diagnostics(errors, errors_);
}

PyObject* CompileObjects::finish() {
  if (form_ == ObjectForm::kPacked) {
    return PyTuple_Pack(3, events_.get(), warnings_.get(), errors_.get());
  }
  PyRef events = tuple_from(events_);
  PyRef warnings = events ? tuple_from(warnings_) : PyRef();
  PyRef errors = warnings ? tuple_from(errors_) : PyRef();
  if (!errors) return nullptr;
  return new_compile_result_object(std::move(events), std::move(warnings), std::move(errors))
      .release();
}

namespace {

// A tuple made from `items` by `make`; empty PyRef on failure.
template <typename Items, typename Make>
PyRef tuple_of_items(Items& items, Make&& make) {
  PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return tuple;
  Py_ssize_t i = 0;
  for (auto&& item : items) {
    PyRef object = make(item);
    if (!object) return PyRef();
    PyTuple_SET_ITEM(tuple.get(), i++, object.release());
  }
  return tuple;
}

}  // namespace

PyObject* packed_result(core::CompileResult& result) {
  CompileObjects objects(ObjectForm::kPacked);
  PathTextBuilder paths;  // each text shares the leading text of the one before
  for (std::size_t i = 0; i < result.events.size(); ++i) {
    const core::NativeEvent& e = result.events[i];
    const EventFields fields{.path = paths.text_of(e.path()),
                             .key = e.key(),
                             .datatype = optional_view(e.datatype()),
                             .identity = optional_view(e.identity()),
                             .plane = core::source_plane_name(e.source_plane()),
                             .value_type = event_value_type(e.value()),
                             .span = e.span()};
    if (!objects.add_event(fields)) return nullptr;
  }
  if (!objects.add_warnings(result.warnings) || !objects.add_errors(result.errors)) return nullptr;
  return objects.finish();
}

// The native form moves the result's diagnostic texts into the records rather than copying them.
PyObject* native_result(core::CompileResult& result) {
  PathTextBuilder paths;
  PyRef events = tuple_of_items(result.events, [&](core::NativeEvent& e) {
    EventRecord record;
    record.path = std::string(paths.text_of(e.path()));
    record.key = std::string(e.key());
    record.source_plane = core::source_plane_name(e.source_plane());
    record.datatype = e.datatype();
    record.value_type = event_value_type(e.value());
    record.structural_id = e.identity();
    record.span = e.span();
    return new_event_object(std::move(record));
  });
  if (!events) return nullptr;
  auto diagnostic = [](core::Diagnostic& d) {
    std::optional<std::string_view> phase = phase_for_code(d);
    DiagnosticRecord record{std::move(d.code), std::move(d.message), std::move(d.path), d.span,
                            std::nullopt};
    if (phase) record.phase.emplace(*phase);
    return new_diagnostic_object(std::move(record));
  };
  PyRef warnings = tuple_of_items(result.warnings, diagnostic);
  if (!warnings) return nullptr;
  PyRef errors = tuple_of_items(result.errors, diagnostic);
  if (!errors) return nullptr;
  return new_compile_result_object(std::move(events), std::move(warnings), std::move(errors))
      .release();
}

// ---- Views ------------------------------------------------------------------------------------

namespace {

// A batch's views are made into objects when this many are held (or their texts reach the
// bytes below): small enough that the reader of a long source hands over its first batch soon
// and a few batches stay warm in the cache, large enough that the hand-overs cost little.
constexpr std::size_t kBatchRows = 4096;
constexpr std::size_t kBatchTextBytes = std::size_t{1} << 20;

// From this length on, a source is read on a thread of its own: a few batches' worth, so that
// reading and making overlap for long enough to repay starting the thread (tens of
// microseconds).
constexpr std::size_t kPipelinedSourceBytes = std::size_t{256} << 10;

std::uint32_t text_size(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  return static_cast<std::uint32_t>(text.size());
}

}  // namespace

void ViewBatch::add(std::span<const core::ViewEvent> events) {
  sealed_ = false;
  for (const core::ViewEvent& view : events) {
    if (spans_.empty() || !(spans_.back() == view.span)) spans_.push_back(view.span);
    const std::string_view datatype = view.datatype.value_or(std::string_view());
    const std::string_view identity = view.identity.value_or(std::string_view());
    char* at = texts_.extend(view.path.size() + view.key.size() + datatype.size() +
                             identity.size());
    for (const std::string_view text : {view.path, view.key, datatype, identity}) {
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
    // Most views name their type by their kind alone; the rest keep the name itself.
    std::uint8_t value_type = static_cast<std::uint8_t>(view.kind);
    if (view.value != nullptr || view.kind == core::ValueKind::kDateTimeLiteral) {
      value_type = kNamedType;
      names_.push_back(view_value_type(view));
    }
    rows_.push_back({.path_size = text_size(view.path),
                     .key_size = text_size(view.key),
                     .datatype_size = text_size(datatype),
                     .identity_size = text_size(identity),
                     .span = static_cast<std::uint32_t>(spans_.size() - 1),
                     .flags = static_cast<std::uint8_t>(
                         (view.datatype ? kHasDatatype : 0) | (view.identity ? kHasIdentity : 0)),
                     .plane = view.plane,
                     .value_type = value_type});
  }
}

void ViewBatch::seal() {
  if (sealed_) return;
  sealed_ = true;
  all_ascii_ = is_ascii({texts_.data(), texts_.size()});
  if (all_ascii_) return;
  std::size_t at = 0;
  for (Row& row : rows_) {
    const std::size_t size = std::size_t{row.path_size} + row.key_size + row.datatype_size +
                             row.identity_size;
    if (is_ascii({texts_.data() + at, size})) row.flags |= kAscii;
    at += size;
  }
}

bool ViewBatch::full() const {
  return rows_.size() >= kBatchRows || texts_.size() >= kBatchTextBytes;
}

void ViewBatch::Texts::grow(std::size_t more) {
  const std::size_t capacity = std::max({capacity_ * 2, size_ + more, std::size_t{4096}});
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

bool ViewBatch::make_objects(CompileObjects& objects) {
  seal();
  std::size_t at = 0;
  auto take = [&](std::uint32_t size) {
    const std::string_view text(texts_.data() + at, size);
    at += size;
    return text;
  };
  std::size_t named = 0;
  bool made = true;
  for (const Row& row : rows_) {
    EventFields fields{.path = take(row.path_size),
                       .key = take(row.key_size),
                       .plane = core::source_plane_name(row.plane),
                       .value_type = row.value_type == kNamedType
                                         ? names_[named++]
                                         : core::value_kind_name(
                                               static_cast<core::ValueKind>(row.value_type)),
                       .span = spans_[row.span],
                       .ascii = all_ascii_ || (row.flags & kAscii) != 0};
    if ((row.flags & kHasDatatype) != 0) fields.datatype = take(row.datatype_size);
    if ((row.flags & kHasIdentity) != 0) fields.identity = take(row.identity_size);
    if (!objects.add_event(fields)) {
      made = false;
      break;
    }
  }
  rows_.clear();
  spans_.clear();
  names_.clear();
  texts_.clear();
  sealed_ = false;
  return made;
}

bool ViewObjectSink::binding(std::span<const core::ViewEvent> events) {
  if (lock_held_here()) {
    for (const core::ViewEvent& view : events) {
      if (!objects_.add_event(view_fields(view))) return false;
    }
    return true;
  }
  batch_.add(events);
  return !batch_.full() || flush();
}

bool ViewObjectSink::finish(const std::optional<core::HeaderFields>&) { return flush(); }

bool ViewObjectSink::flush() {
  if (batch_.empty()) return true;
  batch_.seal();
  return with_lock([&] { return batch_.make_objects(objects_); });
}

namespace {

// The batches between the thread that reads a source and the one that makes its objects: the
// reader fills a free batch and hands it over, the maker takes the filled ones in order and gives
// them back emptied. With a few batches each side works while the other does.
class ViewPipe {
 public:
  ViewPipe() {
    for (ViewBatch& batch : batches_) free_.push_back(&batch);
  }

  // Reader: an empty batch to fill, once one is free; nullptr once the maker has stopped.
  ViewBatch* free_batch() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty() || stopped_; });
    if (stopped_) return nullptr;
    ViewBatch* batch = free_.back();
    free_.pop_back();
    return batch;
  }

  // Reader: hands a filled batch over.
  void hand_over(ViewBatch* batch) {
    update([&] { filled_.push_back(batch); }, filled_changed_);
  }

  // Reader: no more batches come.
  void close() {
    update([&] { closed_ = true; }, filled_changed_);
  }

  // Maker: the next filled batch, once there is one; nullptr once the reader has closed and
  // every batch is taken.
  ViewBatch* filled_batch() {
    std::unique_lock lock(mutex_);
    filled_changed_.wait(lock, [&] { return taken_ < filled_.size() || closed_; });
    return take_filled();
  }

  // Maker: the next filled batch if there is one now, else nullptr.
  ViewBatch* ready_batch() {
    std::lock_guard lock(mutex_);
    return take_filled();
  }

  // Maker: gives an emptied batch back.
  void give_back(ViewBatch* batch) {
    update([&] { free_.push_back(batch); }, freed_);
  }

  // Maker: wants no more batches; the reader stops at its next binding.
  void stop() {
    stopping_.store(true, std::memory_order_relaxed);
    update([&] { stopped_ = true; }, freed_);
  }

  // Reader: whether the maker has stopped (read at every binding, without the mutex).
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

 private:
  ViewBatch* take_filled() { return taken_ < filled_.size() ? filled_[taken_++] : nullptr; }

  // Changes the state under the mutex, then wakes the side that waits on `changed`.
  template <typename Change>
  void update(Change&& change, std::condition_variable& changed) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed.notify_one();
  }

  static constexpr std::size_t kBatches = 4;
  std::array<ViewBatch, kBatches> batches_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::condition_variable filled_changed_;
  std::vector<ViewBatch*> free_;
  // Every batch handed over, in order; the maker has taken the first `taken_`.
  std::vector<ViewBatch*> filled_;
  std::size_t taken_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};
};

// The reader's end of a ViewPipe.
class PipeSink final : public core::BindingViewSink {
 public:
  explicit PipeSink(ViewPipe& pipe) : pipe_(pipe) {}

  bool binding(std::span<const core::ViewEvent> events) override {
    if (pipe_.stopping()) return false;
    if (batch_ == nullptr && (batch_ = pipe_.free_batch()) == nullptr) return false;
    batch_->add(events);
    if (batch_->full() || batch_->rows() >= first_rows_) {
      batch_->seal();
      pipe_.hand_over(std::exchange(batch_, nullptr));
      // The maker waits for the first batch with nothing else to do: the first few are small,
      // each twice the one before, up to the full size.
      first_rows_ = std::min(first_rows_ * 2, kBatchRows);
    }
    return true;
  }

  // Only a literal's kind name is made into an object: its text spares the road its value.
  std::uint8_t shapes() const override { return core::kViewLiteralTexts; }

  bool finish(const std::optional<core::HeaderFields>&) override {
    if (batch_ != nullptr && !batch_->empty()) {
      batch_->seal();
      pipe_.hand_over(std::exchange(batch_, nullptr));
    }
    return true;
  }

 private:
  ViewPipe& pipe_;
  ViewBatch* batch_ = nullptr;
  std::size_t first_rows_ = 256;
};

// While a long source's objects are made, the interpreter's new object arenas come ready-made
// from a thread of its own: the first touches of fresh memory, and giving it back to the kernel,
// each cost a tenth or more of the time of the thread that makes the objects (and later drops
// them), where they would otherwise fall. That thread maps a few arenas
// ahead of the maker and has the kernel populate them (MADV_POPULATE_WRITE), so that the maker
// takes them with their pages present and never waits on the kernel's map lock; and when the
// interpreter releases one of them, the thread unmaps it. The interpreter's arena allocator is
// wrapped once, by the first long compile of the process, and stays wrapped: arenas made here
// outlive the compile, and only the wrapper knows them when they come back. Between long
// compiles it forwards every new arena to the allocator that was in place, and the thread ends
// once it has had nothing to do for a while.
class ArenaSupply {
 public:
  static ArenaSupply& instance() {
    static ArenaSupply* const supply = new ArenaSupply();  // never destroyed: see above
    return *supply;
  }

  // Both with the interpreter lock held.
  void enter() {
    std::lock_guard lock(mutex_);
    if (active_++ > 0) return;
    if (!installed_) {
      PyObject_GetArenaAllocator(&wrapped_);
      PyObjectArenaAllocator wrapper{this, &ArenaSupply::allocate, &ArenaSupply::release};
      PyObject_SetArenaAllocator(&wrapper);
      pthread_atfork(&ArenaSupply::before_fork, &ArenaSupply::after_fork_in_parent,
                     &ArenaSupply::after_fork_in_child);
      installed_ = true;
    }
    supplying_ = start_thread();
    wake_->notify_one();
  }

  void leave() {
    std::lock_guard lock(mutex_);
    if (--active_ > 0) return;
    supplying_ = false;
    stop_supplying();
    wake_->notify_one();
  }

 private:
  struct Range {
    void* address;
    std::size_t size;
  };

  // Arenas are mapped and populated this many bytes at a time, and kept this many ready ahead
  // of the maker: a few milliseconds of its work.
  static constexpr std::size_t kStretchBytes = std::size_t{4} << 20;
  static constexpr std::size_t kReadyArenas = 8;
  // How long the thread waits for more work before it ends.
  static constexpr auto kLinger = std::chrono::milliseconds(500);

  ArenaSupply() = default;

  // Called by whichever thread holds an interpreter lock (interpreters with locks of their own
  // share the arena allocator).
  static void* allocate(void* context, std::size_t size) {
    auto& self = *static_cast<ArenaSupply*>(context);
    if (void* arena = self.take(size)) return arena;
    return self.wrapped_.alloc(self.wrapped_.ctx, size);
  }

  static void release(void* context, void* arena, std::size_t size) {
    auto& self = *static_cast<ArenaSupply*>(context);
    {
      std::lock_guard lock(self.mutex_);
      if (self.handed_out_.erase(arena) > 0) {
        if (!self.thread_running_ || !self.queue_release({arena, size})) munmap(arena, size);
        return;
      }
    }
    self.wrapped_.free(self.wrapped_.ctx, arena, size);
  }

  // A ready arena of `size` bytes, or nullptr where none is (the caller then maps one itself).
  void* take(std::size_t size) {
    std::lock_guard lock(mutex_);
    if (!supplying_ || size == 0 || kStretchBytes % size != 0) return nullptr;
    if (arena_bytes_ != size) {
      stop_supplying();  // arenas of another size, if ever, go back
      arena_bytes_ = size;
    }
    if (ready_.size() < kReadyArenas) wake_->notify_one();
    if (ready_.empty()) return nullptr;
    void* const arena = ready_.front();
    try {
      handed_out_.insert(arena);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    ready_.pop_front();
    return arena;
  }

  // With mutex_ held: the ready arenas go back to the kernel.
  void stop_supplying() {
    while (!ready_.empty()) {
      if (!thread_running_ || !queue_release({ready_.back(), arena_bytes_})) {
        munmap(ready_.back(), arena_bytes_);
      }
      ready_.pop_back();
    }
  }

  // With mutex_ held; false where the queue cannot grow.
  bool queue_release(Range range) {
    try {
      releases_.push_back(range);
    } catch (const std::bad_alloc&) {
      return false;
    }
    wake_->notify_one();
    return true;
  }

  // With mutex_ held: the thread runs (started if need be); false where none can be had.
  bool start_thread() {
    if (thread_running_) return true;
    try {
      if (spare_wake_ == nullptr) spare_wake_ = new std::condition_variable();
      std::thread([this] { run(); }).detach();
    } catch (const std::exception&) {  // no memory or no thread to be had
      return false;
    }
    thread_running_ = true;
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!releases_.empty()) {
        std::vector<Range> released;
        released.swap(releases_);
        lock.unlock();
        for (const Range& range : released) munmap(range.address, range.size);
        lock.lock();
        continue;
      }
      if (supplying_ && arena_bytes_ != 0 && ready_.size() < kReadyArenas) {
        const std::size_t arena_bytes = arena_bytes_;
        lock.unlock();
        void* const stretch = mmap(nullptr, kStretchBytes, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stretch != MAP_FAILED) {
          base::populate_pages(static_cast<char*>(stretch), 0, kStretchBytes);
        }
        lock.lock();
        if (stretch == MAP_FAILED) {
          supplying_ = false;  // no memory now: the interpreter maps its own
          continue;
        }
        for (std::size_t at = 0; at < kStretchBytes; at += arena_bytes) {
          void* const arena = static_cast<char*>(stretch) + at;
          bool kept = false;
          if (supplying_ && arena_bytes == arena_bytes_) {
            try {
              ready_.push_back(arena);
              kept = true;
            } catch (const std::bad_alloc&) {
            }
          }
          if (!kept) munmap(arena, arena_bytes);
        }
        continue;
      }
      if (wake_->wait_for(lock, kLinger) == std::cv_status::timeout && !supplying_ &&
          releases_.empty()) {
        thread_running_ = false;
        return;
      }
    }
  }

  // A child of fork() has no thread but the one that forked, and no compile in progress.
  static void before_fork() { instance().mutex_.lock(); }
  static void after_fork_in_parent() { instance().mutex_.unlock(); }
  static void after_fork_in_child() {
    ArenaSupply& self = instance();
    if (self.spare_wake_ != nullptr) self.wake_ = std::exchange(self.spare_wake_, nullptr);
    self.thread_running_ = false;
    self.active_ = 0;
    self.supplying_ = false;
    self.stop_supplying();
    for (const Range& range : self.releases_) munmap(range.address, range.size);
    self.releases_.clear();
    self.mutex_.unlock();
  }

  std::mutex mutex_;  // every member below
  // Never destroyed: a child of fork() leaves its copy, which may count the parent's thread as a
  // waiter, for the spare, made before any thread could wait.
  std::condition_variable* wake_ = new std::condition_variable();
  std::condition_variable* spare_wake_ = nullptr;
  int active_ = 0;  // long compiles in progress
  bool installed_ = false;
  bool supplying_ = false;
  bool thread_running_ = false;
  PyObjectArenaAllocator wrapped_{};
  std::size_t arena_bytes_ = 0;  // the interpreter's arena size, once it has asked for one
  std::deque<void*> ready_;
  std::unordered_set<void*> handed_out_;  // the arenas made here that the interpreter holds
  std::vector<Range> releases_;           // for the thread to unmap
};

// The supply above for the lifetime of a scope; needs the interpreter lock at both ends.
struct ArenaSupplyScope {
  ArenaSupplyScope() { ArenaSupply::instance().enter(); }
  ~ArenaSupplyScope() { ArenaSupply::instance().leave(); }
  ArenaSupplyScope(const ArenaSupplyScope&) = delete;
  ArenaSupplyScope& operator=(const ArenaSupplyScope&) = delete;
};

// The result of a one-pass road that went through, or of one that did not.
PyObject* finish_one_pass(CompileObjects& objects, const core::OnePassOutcome& outcome,
                          const core::CompileOptions& options, core::OnePassOutcome* declined) {
  switch (outcome.status) {
    case core::OnePassStatus::kWritten:
      if (!objects.add_warnings(core::portable_floor_warnings(options))) return nullptr;
      return objects.finish();
    case core::OnePassStatus::kNoMemory:
      PyErr_NoMemory();
      return nullptr;
    case core::OnePassStatus::kWholeRoad:
      if (declined != nullptr) *declined = outcome;
      break;
  }
  return nullptr;
}

// The one-pass road on this thread: the views made into objects as they come (the lock kept)
// or batch by batch (the lock released while the source is read).
PyObject* one_pass_objects_here(std::string_view source, const core::CompileOptions& options,
                                ObjectForm form, core::OnePassOutcome* declined) {
  CompileObjects objects(form);
  ViewObjectSink sink(objects);
  const core::OnePassOutcome outcome =
      without_lock([&] { return core::compile_one_pass(source, options, {.views = &sink}); });
  // A sink that failed (its error set) ends the road as a decline would.
  if (PyErr_Occurred()) return nullptr;
  return finish_one_pass(objects, outcome, options, declined);
}

// The interpreter's switch interval (sys.getswitchinterval()); the default where it cannot be
// read.
std::chrono::steady_clock::duration switch_interval() {
  double seconds = 0.005;
  if (PyObject* read = PySys_GetObject("getswitchinterval")) {
    if (PyRef value{PyObject_CallNoArgs(read)}) seconds = PyFloat_AsDouble(value.get());
  }
  if (PyErr_Occurred() || !(seconds > 0.0)) {
    PyErr_Clear();
    seconds = 0.005;
  }
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, 1.0)));
}

// On a frame left early (an exception), stops the reader and waits for it: it views the source
// and the pipe. The lock is left as it is (the frame may be left from a failed attempt to retake
// it); the reader stops at its next binding.
struct ReaderJoin {
  ViewPipe& pipe;
  std::thread& reader;
  ~ReaderJoin() {
    if (!reader.joinable()) return;
    pipe.stop();
    reader.join();
  }
};

}  // namespace

PyObject* pipelined_one_pass_objects(std::string_view source, const core::CompileOptions& options,
                                     ObjectForm form, core::OnePassOutcome* declined) {
  const ArenaSupplyScope arenas;
  CompileObjects objects(form);
  ViewPipe pipe;
  core::OnePassOutcome outcome;
  std::exception_ptr failure;
  std::thread reader;
  try {
    reader = std::thread([&] {
      try {
        PipeSink sink(pipe);
        outcome = core::compile_one_pass(source, options, {.views = &sink});
      } catch (...) {
        failure = std::current_exception();
      }
      pipe.close();
    });
  } catch (const std::system_error&) {
    return one_pass_objects_here(source, options, form, declined);  // no thread to be had
  }
  const ReaderJoin join{pipe, reader};
  // The objects are made with the lock held for turns of the interpreter's switch interval: a
  // thread that waited for the lock through a whole turn has asked for it by then, and takes it
  // when the turn ends. Handing the lock over and back more often would starve it: the lock is
  // then retaken before the waiting thread wakes, and its wait starts again.
  const auto turn = switch_interval();
  auto turn_end = std::chrono::steady_clock::now() + turn;
  bool made = true;
  for (;;) {
    if (std::chrono::steady_clock::now() >= turn_end) {
      without_lock([] {});
      turn_end = std::chrono::steady_clock::now() + turn;
    }
    ViewBatch* batch = pipe.ready_batch();
    if (batch == nullptr) {
      batch = without_lock([&] { return pipe.filled_batch(); });
      turn_end = std::chrono::steady_clock::now() + turn;
    }
    if (batch == nullptr) break;
    made = batch->make_objects(objects);
    pipe.give_back(batch);
    if (!made) break;
  }
  pipe.stop();
  without_lock([&] { reader.join(); });
  if (failure) std::rethrow_exception(failure);
  // A maker that failed (its error set) ends the road as a decline would.
  if (!made || PyErr_Occurred()) return nullptr;
  return finish_one_pass(objects, outcome, options, declined);
}

PyObject* one_pass_objects(std::string_view source, const core::CompileOptions& options,
                           ObjectForm form, core::OnePassOutcome* declined) {
  if (!short_work_here() && source.size() >= kPipelinedSourceBytes) {
    return pipelined_one_pass_objects(source, options, form, declined);
  }
  return one_pass_objects_here(source, options, form, declined);
}

}  // namespace ovra::python
