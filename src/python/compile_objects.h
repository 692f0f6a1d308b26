// The Python objects of a compile: compile_packed's tuples and compile_native's Event objects,
// made alike from a finished result's events and from the binding views of the one-pass road, so
// both roads give the same objects, in the same order, with the same sharing.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"
#include "core/diagnostic.h"
#include "core/progressive/binding_view.h"
#include "core/progressive/one_pass_json.h"
#include "python/py_ref.h"

namespace ovra::python {

// What every result form shows of one event; the texts are viewed, the names are the engine's
// own (static) texts.
struct EventFields {
  std::string_view path = {};  // native path text
  std::string_view key = {};
  std::optional<std::string_view> datatype = {};
  std::optional<std::string_view> identity = {};
  std::string_view plane = {};       // "body" or "header"
  std::string_view value_type = {};  // a value kind name
  core::Span span = {};
  // Every text above is known to be ASCII (a batch checks its texts as it copies them), so its
  // strs are made without looking at the bytes again.
  bool ascii = false;
};

// The fields of a binding view.
EventFields view_fields(const core::ViewEvent& view);

enum class ObjectForm : std::uint8_t {
  kPacked,  // ([event tuples], [warning tuples], [error tuples])
  kNative,  // CompileResult of Event and Diagnostic objects
};

// Makes one compile's objects, its events first, then its warnings, then its errors. Needs the
// interpreter lock throughout; each add is false with the error set.
class CompileObjects {
 public:
  explicit CompileObjects(ObjectForm form);
  ~CompileObjects();
  CompileObjects(const CompileObjects&) = delete;
  CompileObjects& operator=(const CompileObjects&) = delete;

  bool add_event(const EventFields& fields);
  bool add_warnings(const core::DiagnosticList& warnings);
  bool add_errors(const core::DiagnosticList& errors);
  // The result object; nullptr with the error set.
  PyObject* finish();

 private:
  struct Cache;
  bool add_diagnostics(const core::DiagnosticList& diagnostics, PyRef& list);

  ObjectForm form_;
  std::unique_ptr<Cache> cache_;
  PyRef events_;
  PyRef warnings_;
  PyRef errors_;
};

// The packed and native forms of a finished result, straight from its events (the road for
// results the views do not cover); the result's texts may be moved out.
PyObject* packed_result(core::CompileResult& result);
PyObject* native_result(core::CompileResult& result);

// The objects of `source` compiled with `options` on the one-pass road, which reads it without
// the lock (or with it, inside a ShortWorkScope that keeps it). A long source is read on a
// thread of its own while this one makes the objects of what it has read, batch by batch.
// nullptr with the error set on failure, and without an error where the road declines: the
// caller then compiles the source whole, and `declined`, when given, gets the road's outcome
// (whether it met a repeated top-level key). Needs the lock.
PyObject* one_pass_objects(std::string_view source, const core::CompileOptions& options,
                           ObjectForm form, core::OnePassOutcome* declined = nullptr);

// one_pass_objects with the source read on a thread of its own whatever its length (the road
// of long sources, for tests on short ones).
PyObject* pipelined_one_pass_objects(std::string_view source, const core::CompileOptions& options,
                                     ObjectForm form, core::OnePassOutcome* declined = nullptr);

// A compact copy of binding views, taken without the lock, whose objects are made later with
// it: the views themselves live only while the road hands them over.
class ViewBatch {
 public:
  void add(std::span<const core::ViewEvent> events);
  // Holds as many views (or bytes of their texts) as one batch should: time to make them.
  bool full() const;
  // Checks the held texts for bytes past ASCII (which spares the maker looking at them again),
  // on the thread that reads the source: once for the whole batch, row by row only where the
  // batch has such bytes. make_objects seals a batch not sealed before.
  void seal();
  bool empty() const { return rows_.empty(); }
  std::size_t rows() const { return rows_.size(); }
  // Makes the objects of the held views into `objects` (needs the lock) and empties the batch.
  bool make_objects(CompileObjects& objects);

 private:
  // 24 bytes: the rows and texts are written by one thread and read by another, so every byte
  // held costs a line handed between their caches.
  struct Row {
    std::uint32_t path_size;
    std::uint32_t key_size;
    std::uint32_t datatype_size;
    std::uint32_t identity_size;
    std::uint32_t span;  // index into spans_
    std::uint8_t flags;  // kHas... bits
    core::SourcePlane plane;
    // A kind whose name is value_kind_name(kind), or kNamedType: the name is the next of names_.
    std::uint8_t value_type;
  };
  static constexpr std::uint8_t kHasDatatype = 1;
  static constexpr std::uint8_t kHasIdentity = 2;
  static constexpr std::uint8_t kAscii = 4;  // all four texts, where the batch as a whole is not
  static constexpr std::uint8_t kNamedType = 0xFF;

  // Bytes appended without first being cleared.
  class Texts {
   public:
    // Room for `size` more bytes, to be filled.
    char* extend(std::size_t size) {
      if (capacity_ - size_ < size) grow(size);
      char* at = bytes_.get() + size_;
      size_ += size;
      return at;
    }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

   private:
    void grow(std::size_t more);
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  std::vector<Row> rows_;
  std::vector<core::Span> spans_;
  std::vector<std::string_view> names_;  // value type names the kind alone does not give
  Texts texts_;
  bool sealed_ = false;
  bool all_ascii_ = false;  // once sealed
};

// Takes the binding views of a compile into CompileObjects. Called with the interpreter lock
// held, it makes each binding's objects at once; called without it, it copies the views into a
// batch and takes the lock back only to make the objects of a full batch, so other threads run
// while the source is read.
class ViewObjectSink final : public core::BindingViewSink {
 public:
  explicit ViewObjectSink(CompileObjects& objects) : objects_(objects) {}

  bool binding(std::span<const core::ViewEvent> events) override;
  bool finish(const std::optional<core::HeaderFields>& header_fields) override;
  // Only a literal's kind name is made into an object: its text spares the road its value.
  std::uint8_t shapes() const override { return core::kViewLiteralTexts; }

 private:
  bool flush();

  CompileObjects& objects_;
  ViewBatch batch_;
};

}  // namespace ovra::python
