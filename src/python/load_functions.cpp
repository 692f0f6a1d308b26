// load_json and load_runel_json: arguments, mode and scope are checked with the interpreter lock
// held; the load road and the writing of its one JSON object run with it released.
#include "python/load_functions.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/pages.h"
#include "core/document_scope.h"
#include "finalize/finalize.h"
#include "python/argument_fields.h"
#include "python/binder.h"
#include "python/convert.h"
#include "python/debug_text.h"
#include "python/entry.h"
#include "python/messages.h"
#include "python/module_add.h"
#include "python/result_json.h"
#include "sdk/load.h"
#include "tyrn/records.h"

namespace ovra::python {
namespace {

constexpr Parameter kLoadParameters[] = {{"source"}, {"mode", false}, {"scope", false},
                                         {"schema", false}};

struct LoadArguments {
  Text source;  // read in place: the caller holds the str for the call, and a str never changes
  finalize::FinalizeMode mode = finalize::FinalizeMode::kStrict;
  core::DocumentScope scope = core::DocumentScope::kPayload;
  std::optional<std::string> schema;
};

// The arguments copied out, mode examined before scope; nullopt with the error set.
std::optional<LoadArguments> load_arguments(std::string_view function, PyObject* const* args,
                                            Py_ssize_t nargs, PyObject* kwnames) {
  LoadArguments out;
  std::string mode = "strict";
  std::string scope = "payload";
  const ArgumentTarget fields[] = {&out.source, &mode, &scope, &out.schema};
  if (!bind_fields(Signature{function, kLoadParameters}, args, nargs, kwnames, fields)) {
    return std::nullopt;
  }
  const std::optional<finalize::FinalizeMode> parsed_mode = finalize::parse_finalize_mode(mode);
  if (!parsed_mode) {
    raise_with_text(PyExc_RuntimeError,
                    core::fill_message(messages::kUnsupportedFinalizeMode, {debug_quoted_text(mode)}));
    return std::nullopt;
  }
  const std::optional<core::DocumentScope> parsed_scope = core::parse_document_scope(scope);
  if (!parsed_scope) {
    raise_with_text(PyExc_RuntimeError, core::fill_message(messages::kUnsupportedFinalizeScope,
                                                           {debug_quoted_text(scope)}));
    return std::nullopt;
  }
  out.mode = *parsed_mode;
  out.scope = *parsed_scope;
  return out;
}

// ---- The record forms -------------------------------------------------------------------------

// The members of a guarantees map, written a batch at a time straight into room the caller
// gives. A document has a guarantee for most of its values and only a few distinct fact lists:
// each list's text is made once and copied after its paths.
class GuaranteesJson {
 public:
  static constexpr std::size_t kBatch = 512;

  explicit GuaranteesJson(const tyrn::TyrnGuarantees& guarantees) : guarantees_(guarantees) {}
  std::size_t size() const { return guarantees_.size(); }
  std::size_t batch_end(std::size_t first) const {
    return size() - first > kBatch ? first + kBatch : size();
  }
  // What the members [first, last) may take at most.
  std::size_t room(std::size_t first, std::size_t last) {
    std::size_t room = 0;
    for (std::size_t i = first; i < last; ++i) {
      const tyrn::TyrnGuarantees::Entry entry = guarantees_.entry(i);
      room += 1 + base::json_string_room(entry.path.size()) + list_text(entry.facts).size();
    }
    return room;
  }
  // What all the members take when no path needs an escape, as they nearly never do.
  std::size_t plain_size() {
    std::size_t size = 0;
    for (std::size_t i = 0; i < guarantees_.size(); ++i) {
      const tyrn::TyrnGuarantees::Entry entry = guarantees_.entry(i);
      size += 3 + entry.path.size() + list_text(entry.facts).size();
    }
    return size;
  }
  // Writes the members [first, last) at `p`, which has room(first, last) bytes, and returns
  // their end; clears `valid` when a path is not UTF-8.
  char* write(char* p, std::size_t first, std::size_t last, bool& valid) {
    for (std::size_t i = first; i < last; ++i) {
      const tyrn::TyrnGuarantees::Entry entry = guarantees_.entry(i);
      if (i > 0) *p++ = ',';
      p = base::write_json_string(p, entry.path, valid);
      const std::string& list = list_text(entry.facts);
      std::memcpy(p, list.data(), list.size());
      p += list.size();
    }
    return p;
  }
  // Whether every fact list's text was UTF-8.
  bool valid() const { return valid_; }

 private:
  const std::string& list_text(const tyrn::TyrnGuarantees::Facts& facts) {
    for (const auto& [held, text] : lists_) {
      if (held == &facts) return text;
    }
    std::string text = ":[";
    for (std::size_t i = 0; i < facts.size(); ++i) {
      if (i > 0) text.push_back(',');
      valid_ = base::append_json_string(text, facts[i]) && valid_;
    }
    text.push_back(']');
    return lists_.emplace_back(&facts, std::move(text)).second;
  }

  const tyrn::TyrnGuarantees& guarantees_;
  std::vector<std::pair<const tyrn::TyrnGuarantees::Facts*, std::string>> lists_;
  bool valid_ = true;
};


class LoadWriter {
 public:
  std::string& out() { return out_; }
  bool valid() const { return valid_; }

  void text(std::string_view value) { valid_ = base::append_json_string(out_, value) && valid_; }
  void key(std::string_view name) {
    text(name);
    out_.push_back(':');
  }
  void null() { out_.append("null"); }

  void diagnostics(DiagnosticRows list) {
    valid_ = append_diagnostic_list_json(out_, list) && valid_;
  }

  // {"errors":[...],"warnings":[...]}, or null.
  void finalization(const std::optional<finalize::FinalizeResult>& result) {
    if (!result) return null();
    out_.append("{\"errors\":");
    diagnostics(result->errors);
    out_.append(",\"warnings\":");
    diagnostics(result->warnings);
    out_.push_back('}');
  }

  void document(const std::optional<finalize::FinalizeResult>& result) {
    if (!result) return null();
    finalize::append_json(out_, result->value.root());
  }

  void schema_findings(const std::vector<tyrn::TyrnDiagnostic>& findings) {
    out_.push_back('[');
    for (std::size_t i = 0; i < findings.size(); ++i) {
      const tyrn::TyrnDiagnostic& d = findings[i];
      if (i > 0) out_.push_back(',');
      out_.append("{\"path\":");
      d.path ? text(*d.path) : null();
      out_.append(",\"code\":");
      text(d.code);
      out_.append(",\"phase\":");
      text(d.phase);
      out_.append(",\"span\":");
      if (d.span) {
        out_.push_back('[');
        base::append_json_uint(out_, d.span->start);
        out_.push_back(',');
        base::append_json_uint(out_, d.span->end);
        out_.push_back(']');
      } else {
        null();
      }
      out_.push_back('}');
    }
    out_.push_back(']');
  }

  // {"ok":..,"errors":[..],"warnings":[..],"guarantees":{path:[facts]}}, or null; the
  // guarantees map is sorted by its keys' bytes.
  void validation(const std::optional<tyrn::TyrnValidationResult>& result) {
    if (!validation_head(result)) return;
    GuaranteesJson members(result->guarantees);
    for (std::size_t first = 0; first < members.size(); first += GuaranteesJson::kBatch) {
      const std::size_t last = members.batch_end(first);
      const std::size_t at = out_.size();
      bool valid = true;
      out_.resize_and_overwrite(at + members.room(first, last), [&](char* data, std::size_t) {
        return static_cast<std::size_t>(members.write(data + at, first, last, valid) - data);
      });
      valid_ = valid && valid_;
    }
    valid_ = members.valid() && valid_;
    out_.append("}}");
  }
  // The validation up to its guarantees' members, which the caller writes next and closes with
  // "}}"; false when there is none (null is written then).
  bool validation_head(const std::optional<tyrn::TyrnValidationResult>& result) {
    if (!result) {
      null();
      return false;
    }
    out_.append(result->ok ? "{\"ok\":true" : "{\"ok\":false");
    out_.append(",\"errors\":");
    schema_findings(result->errors);
    out_.append(",\"warnings\":");
    schema_findings(result->warnings);
    out_.append(",\"guarantees\":{");
    return true;
  }

  void optional_text(const std::optional<std::string>& value) { value ? text(*value) : null(); }

  // ,"document":..,"finalization":..,"validation":.. — the members both load results share.
  void outcome(const std::optional<finalize::FinalizeResult>& finalized,
               const std::optional<tyrn::TyrnValidationResult>& validated) {
    out_.append(",\"document\":");
    document(finalized);
    out_.append(",\"finalization\":");
    finalization(finalized);
    out_.append(",\"validation\":");
    validation(validated);
  }

 private:
  std::string out_;
  bool valid_ = true;
};

std::string document_load_json(const sdk::DocumentLoad& load, bool& valid) {
  LoadWriter w;
  w.out().reserve(128);
  w.out().append("{\"compile\":");
  valid = append_compile_result_json(w.out(), load.compile);
  w.outcome(load.finalization, load.validation);
  w.out().append(",\"schemaError\":");
  w.optional_text(load.schema_error);
  w.out().push_back('}');
  valid = valid && w.valid();
  return std::move(w.out());
}

std::string runel_load_json(const sdk::RunelLoad& load, bool& valid) {
  LoadWriter w;
  w.out().reserve(128);
  w.out().append(load.ok ? "{\"ok\":true" : "{\"ok\":false");
  w.outcome(load.finalization, load.validation);
  w.out().append(",\"errorKind\":");
  if (load.failure) {
    w.text(sdk::runel_load_failure_name(*load.failure));
  } else {
    w.null();
  }
  w.out().append(",\"error\":");
  w.optional_text(load.error);
  w.out().push_back('}');
  valid = w.valid();
  return std::move(w.out());
}

// The written bytes, or RuntimeError with `failure_template` when a text was not UTF-8.
PyObject* json_bytes(const std::string& json, bool valid, std::string_view failure_template) {
  if (!valid) {
    raise_with_text(PyExc_RuntimeError,
                    core::fill_message(failure_template, {base::json_write_error_text(
                                                             base::JsonWriteError::kInvalidUtf8)}));
    return nullptr;
  }
  return PyBytes_FromStringAndSize(json.data(), static_cast<Py_ssize_t>(json.size()));
}

constexpr std::string_view kOnePassOpening = "{\"compile\":{\"events\":[";

// What follows the events of a one-pass load, as document_load_json writes it for the same load:
// the pieces before and after the document, which is copied between them, and with a validation
// its guarantees' members, written between `after` and `closing`; false when a text was not
// UTF-8 (the whole road then reports it).
struct OnePassLoadTail {
  std::string before;
  std::string after;
  const tyrn::TyrnGuarantees* guarantees = nullptr;
  std::string closing;
};
bool one_pass_load_tail(const sdk::OnePassDocumentLoad& load, OnePassLoadTail& tail) {
  LoadWriter w;
  w.out() = "],\"warnings\":";
  w.diagnostics(core::portable_floor_warnings(core::default_compile_options()));
  w.out().append(",\"errors\":[]},\"document\":");
  tail.before = std::move(w.out());
  w.out() = ",\"finalization\":{\"errors\":";
  w.diagnostics(load.finalization->errors);
  w.out().append(",\"warnings\":");
  w.diagnostics(load.finalization->warnings);
  w.out().append("},\"validation\":");
  if (w.validation_head(load.validation)) {
    tail.guarantees = &load.validation->guarantees;
    tail.after = std::move(w.out());
    w.out() = "}}";
  }
  w.out().append(",\"schemaError\":");
  w.optional_text(load.schema_error);
  w.out().push_back('}');
  (tail.guarantees != nullptr ? tail.closing : tail.after) = std::move(w.out());
  return w.valid();
}

// Room for a one-pass load's result: without a schema its events (about 14 bytes per source
// byte are usual) and its document (about one) with a little to spare, rather than the compile's
// generous multiple. A large buffer's pages are asked for ahead of the writing up to the end of
// its room, and those past the result cost their supply and their release when it is cut to size;
// a result that outgrows the room has it grown, as any. A validation adds a guarantee for most
// values (about three bytes more per source byte): the compile's room serves it. Where that
// cannot be had at once, a modest start.
bool open_for_load(BytesBuffer& out, std::size_t source_size, bool schema) {
  if (schema) return out.open_for_source(source_size);
  constexpr std::size_t kBytesPerSourceByte = 16;
  constexpr std::size_t kBaseRoom = 4096;
  if (out.open(kBaseRoom + source_size * kBytesPerSourceByte)) return true;
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
  PyErr_Clear();
  return out.open(kBaseRoom + source_size);
}

// load_json on the one-pass road, its result written straight into the bytes object. The bytes,
// or nullptr: with the error set on failure, without it when the whole road must answer.
PyObject* one_pass_load_json(const LoadArguments& a) {
  BytesBuffer out;
  if (!open_for_load(out, a.source.view().size(), a.schema.has_value())) return nullptr;
  core::OnePassStatus status = core::OnePassStatus::kWholeRoad;
  std::size_t used = 0;
  without_lock([&] {
    std::memcpy(out.data, kOnePassOpening.data(), kOnePassOpening.size());
    const sdk::OnePassDocumentLoad load = sdk::load_document_one_pass(
        a.source, a.mode, a.scope, a.schema, out, kOnePassOpening.size());
    status = load.compile.status;
    if (status != core::OnePassStatus::kWritten) return;
    OnePassLoadTail tail;
    if (!one_pass_load_tail(load, tail)) {
      status = core::OnePassStatus::kWholeRoad;  // the whole road reports the text
      return;
    }
    used = load.compile.end;
    const std::string_view document = load.finalization->json;
    // The guarantees are written straight into the result's room, not gathered apart first.
    std::optional<GuaranteesJson> members;
    if (tail.guarantees != nullptr) members.emplace(*tail.guarantees);
    const std::size_t more = tail.before.size() + document.size() + tail.after.size() +
                             (members ? members->plain_size() : 0) + tail.closing.size();
    if (out.capacity - used < more && !out.grow(used, more)) {
      status = core::OnePassStatus::kNoMemory;
      return;
    }
    // The rest is written into fresh memory at once: its pages asked for in one call cost much
    // less than a fault on each.
    constexpr std::size_t kSmallestPopulated = std::size_t{1} << 20;
    if (more >= kSmallestPopulated) base::populate_pages(out.data, used, used + more);
    auto copy = [&](std::string_view piece) {
      std::memcpy(out.data + used, piece.data(), piece.size());
      used += piece.size();
    };
    for (const std::string_view piece : {std::string_view(tail.before), document,
                                         std::string_view(tail.after)}) {
      copy(piece);
    }
    if (members) {
      bool valid = members->valid();
      for (std::size_t first = 0; first < members->size(); first += GuaranteesJson::kBatch) {
        const std::size_t last = members->batch_end(first);
        const std::size_t room = members->room(first, last) + tail.closing.size();
        if (out.capacity - used < room && !out.grow(used, room)) {
          status = core::OnePassStatus::kNoMemory;
          return;
        }
        used = static_cast<std::size_t>(members->write(out.data + used, first, last, valid) -
                                        out.data);
      }
      if (!valid) {
        status = core::OnePassStatus::kWholeRoad;  // the whole road reports the text
        return;
      }
    }
    copy(tail.closing);
  });
  return out.settle(status, used);
}

PyObject* load_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<LoadArguments> a = load_arguments("load_json", args, nargs, kwnames);
  if (!a) return nullptr;
  if (PyObject* bytes = one_pass_load_json(*a)) return bytes;
  if (PyErr_Occurred()) return nullptr;
  bool valid = true;
  const std::string json = without_lock([&] {
    const sdk::DocumentLoad load =
        sdk::load_document(std::move(a->source).take(), a->mode, a->scope, a->schema);
    return document_load_json(load, valid);
  });
  return json_bytes(json, valid, messages::kSerializeLoadResult);
}

PyObject* load_runel_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<LoadArguments> a = load_arguments("load_runel_json", args, nargs, kwnames);
  if (!a) return nullptr;
  bool valid = true;
  const std::string json = without_lock([&] {
    const sdk::RunelLoad load = sdk::load_runel_document(a->source, a->mode, a->scope, a->schema);
    return runel_load_json(load, valid);
  });
  return json_bytes(json, valid, messages::kSerializeRunelLoadResult);
}

constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kLoadJson = {
    "load_json", fastcall_function<load_json>(), kFastcall,
    "load_json(source, mode=\"strict\", scope=\"payload\", schema=None)\n--\n\n"};
PyMethodDef kLoadRunelJson = {
    "load_runel_json", fastcall_function<load_runel_json>(), kFastcall,
    "load_runel_json(source, mode=\"strict\", scope=\"payload\", schema=None)\n--\n\n"};

}  // namespace

bool add_load_json(PyObject* module) { return add_function(module, &kLoadJson); }
bool add_load_runel_json(PyObject* module) { return add_function(module, &kLoadRunelJson); }

}  // namespace ovra::python
