// Kind names, record field helpers and diagnostic builders.
#include "oxt/event.h"

#include <cstring>
#include <memory>

#include "base/internal_fault.h"
#include "base/text.h"
#include "base/utf8.h"
#include "oxt/messages.h"
#include "oxt/path_builder.h"

namespace ovra::oxt {
namespace {

// Maps OXT kinds to their names and back, builds and queries records, and builds and prints
// diagnostics. Records made here go through own_fields, which copies the caller's texts into one
// shared block, so the views in the result depend on that block and not on the caller. Diagnostics
// start in oxt_diagnostic_new, gain details through the by-value helpers, and end as one-line text
// through the append helpers. Each position in the table below equals the numeric value of its
// OxtKind, so a kind added or moved in the enum needs the same change here.
constexpr std::array<std::string_view, kOxtKindCount> kKindNames = {
    "StringLiteral",       "NumberLiteral",   "InfinityLiteral",  "NaNLiteral",
    "NullLiteral",         "BooleanLiteral",  "ToggleLiteral",    "HexLiteral",
    "RadixLiteral",        "EncodingLiteral", "SeparatorLiteral", "SymbolicLiteral",
    "KivroAddressLiteral", "DateLiteral",     "TimeLiteral",      "DateTimeLiteral",
    "WTCDateTimeLiteral",  "ObjectNode",      "ListNode",         "TupleLiteral",
    "NodeLiteral",         "NodeHead",        "CloneReference",   "PointerReference"};

// Appends `text` in double quotes on one line. Printable ASCII takes the short path at the top of
// the loop; DEL and the C0 controls skip decoding, and bytes from 0x80 up are decoded so that the
// C1 controls can be told from ordinary scalars.
void append_debug_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t size = 1;
    if (b < 0x80) {
      cp = b;
    } else {
      const base::Utf8Step step = base::decode_utf8(text, i);
      cp = step.scalar;
      size = step.size;
    }
    // Controls (C0, DEL, C1) are escaped; every other scalar is shown as itself.
    switch (cp) {
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case 0:
        out.append("\\0");
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out.append("\\u{");
          bool started = false;
          for (int shift = 20; shift >= 0; shift -= 4) {
            const unsigned d = (cp >> shift) & 0xF;
            if (d != 0 || started || shift == 0) {
              out.push_back(kHex[d]);
              started = true;
            }
          }
          out.push_back('}');
        } else {
          out.append(text.substr(i, size));
        }
    }
    i += size;
  }
  out.push_back('"');
}

// Keeps an absent text apart from an empty one: the first prints None, the second Some("").
void append_opt_text(std::string& out, const std::optional<std::string>& v) {
  if (!v) {
    out.append("None");
    return;
  }
  out.append("Some(");
  append_debug_text(out, *v);
  out.push_back(')');
}

void append_opt_number(std::string& out, const std::optional<std::uint64_t>& v) {
  if (!v) {
    out.append("None");
    return;
  }
  out.append("Some(");
  base::append_decimal(out, *v);
  out.push_back(')');
}

}  // namespace

// The range check comes before the table access because a cast can put a number in OxtKind that
// names no enumerator. The returned view points to static text and stays valid.
std::string_view oxt_kind_name(OxtKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kOxtKindCount) base::internal_fault("OXT kind value out of range");
  return kKindNames[index];
}

// Compares exactly, case included, so "listnode" finds nothing while "ListNode" gives the kind at
// index 18.
std::optional<OxtKind> oxt_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kOxtKindCount; ++i) {
    if (kKindNames[i] == name) return static_cast<OxtKind>(i);
  }
  return std::nullopt;
}

bool oxt_kind_carries_value(OxtKind kind) {
  return kind != OxtKind::ObjectNode && kind != OxtKind::ListNode &&
         kind != OxtKind::TupleLiteral && kind != OxtKind::NodeLiteral;
}

// Takes over the builder's text and chain, so the builder must not be read for them afterwards.
// The count and fingerprint are carried over without being recomputed from the text.
OxtAddress oxt_address_from_builder(OxtPlane plane, PathBuilder&& builder) {
  return OxtAddress{plane, std::move(builder.text), std::move(builder.chain), builder.segment_count,
                    builder.fingerprint};
}

// With duplicate names the first field wins. The view points into the record's storage, so it must
// not outlive the last record sharing that storage. A field with an empty value yields an empty
// view, not nullopt.
std::optional<std::string_view> record_get_field(const OxtRecord& record, std::string_view name) {
  for (const OxtField& f : record.fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

bool record_has_field(const OxtRecord& record, std::string_view name) {
  return record_get_field(record, name).has_value();
}

namespace {

// The block a hand-built record owns: its field array, one buffer with every text, and its
// datatype.
struct OwnedRecordTexts {
  // Holds views into `text`, so the two must live and die together; the shared block ensures that.
  std::vector<OxtField> fields;
  std::unique_ptr<char[]> text;
  std::optional<OxtDatatype> datatype;
};

// Copies `fields` into a fresh block; the field at `replace_index` (when below the size) takes
// `replacement` as its value, and `appended`, when given, is added as a last field.
OxtRecord own_fields(OxtFieldList fields, std::size_t replace_index, std::string_view replacement,
                     const OxtField* appended, std::optional<OxtDatatype> datatype) {
  // This first pass must count exactly the texts that the second pass copies, since the copy step
  // does no bounds check of its own. Replacing "old" by "int8" counts 4 bytes for that value, not
  // 3.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    bytes += fields[i].name.size() + (i == replace_index ? replacement : fields[i].value).size();
  }
  if (appended != nullptr) bytes += appended->name.size() + appended->value.size();
  auto block = std::make_shared<OwnedRecordTexts>();
  block->text = std::make_unique_for_overwrite<char[]>(bytes == 0 ? 1 : bytes);
  block->fields.reserve(fields.size() + (appended != nullptr ? 1 : 0));
  char* out = block->text.get();
  const auto copy = [&out](std::string_view t) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!t.empty()) std::memcpy(out, t.data(), t.size());
    const std::string_view view(out, t.size());
    out += t.size();
    return view;
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view name = copy(fields[i].name);
    block->fields.push_back({name, copy(i == replace_index ? replacement : fields[i].value)});
  }
  if (appended != nullptr) {
    const std::string_view name = copy(appended->name);
    block->fields.push_back({name, copy(appended->value)});
  }
  // The datatype has to reach its final place in the block before its address is taken for the
  // record below.
  block->datatype = std::move(datatype);
  OxtRecord r;
  r.fields = OxtFieldList(block->fields.data(), block->fields.size());
  if (block->datatype) r.datatype = OxtRecordDatatype(&*block->datatype);
  // Moving the shared pointer leaves the block at the same address, so the field and datatype
  // pointers set above stay valid. It comes last because those lines still read through `block`.
  r.storage = std::move(block);
  return r;
}

}  // namespace

// Takes the first "datatype" value whole as the datatype's name, without parsing it, and leaves
// generics and clarifiers empty. Passing fields.size() as the index means that no value is
// replaced.
OxtRecord record_from_fields(OxtFieldList fields) {
  std::optional<OxtDatatype> datatype;
  for (const OxtField& f : fields) {
    if (f.name == "datatype") {
      datatype = OxtDatatype{std::string(f.value), {}, {}};
      break;
    }
  }
  return own_fields(fields, fields.size(), {}, nullptr, std::move(datatype));
}

OxtRecord record_from_fields_and_datatype(OxtFieldList fields, OxtDatatype datatype) {
  std::size_t index = 0;
  while (index < fields.size() && fields[index].name != "datatype") ++index;
  // The name is copied: the datatype moves into the call.
  const std::string name = datatype.name;
  // Used only when the search ran off the end; otherwise the existing field keeps its position and
  // just its value becomes the name. Either way the field text and the structured datatype agree
  // on the name.
  const OxtField appended{"datatype", name};
  return own_fields(fields, index, name, index == fields.size() ? &appended : nullptr,
                    std::move(datatype));
}

// Gives a value only when exactly one of the two names occurs; neither and both give nullopt
// alike. Repeats of one name count once, with the first value. The view refers to the caller's
// text.
std::optional<std::string_view> record_address_field(OxtFieldList fields) {
  const OxtField* path = nullptr;
  const OxtField* header = nullptr;
  for (const OxtField& f : fields) {
    if (f.name == "path" && path == nullptr) path = &f;
    if (f.name == "header" && header == nullptr) header = &f;
  }
  if ((path == nullptr) == (header == nullptr)) return std::nullopt;
  return path != nullptr ? path->value : header->value;
}

OxtDiagnostic oxt_diagnostic_new(std::string_view code, std::string_view message) {
  OxtDiagnostic d;
  d.code.assign(code);
  d.message.assign(message);
  return d;
}

// Sets both details together: passing nullopt for the path clears one set earlier.
OxtDiagnostic oxt_diagnostic_with_record(OxtDiagnostic diagnostic, std::uint64_t index,
                                         std::optional<std::string_view> path) {
  diagnostic.record = index;
  diagnostic.path = path ? std::optional<std::string>(std::string(*path)) : std::nullopt;
  return diagnostic;
}

OxtDiagnostic oxt_diagnostic_with_field(OxtDiagnostic diagnostic, std::string_view name) {
  diagnostic.field = std::string(name);
  return diagnostic;
}

// Stores the numbers as fields besides putting them in the message, so a reader need not parse the
// text.
OxtDiagnostic oxt_limit_diagnostic(std::string_view counter, std::uint64_t observed,
                                   std::uint64_t limit) {
  OxtDiagnostic d =
      oxt_diagnostic_new(msg::kCodeLimitExceeded, msg::limit_message(counter, observed, limit));
  d.counter = std::string(counter);
  d.observed = observed;
  d.limit = limit;
  return d;
}

// Writes absent details as None instead of leaving them out, so the output has the same ten labels
// in the same order for any diagnostic.
std::string oxt_diagnostic_debug(const OxtDiagnostic& d) {
  std::string out = "Diagnostic { code: ";
  append_debug_text(out, d.code);
  out.append(", message: ");
  append_debug_text(out, d.message);
  out.append(", record: ");
  append_opt_number(out, d.record);
  out.append(", path: ");
  append_opt_text(out, d.path);
  out.append(", field: ");
  append_opt_text(out, d.field);
  out.append(", first_record: ");
  append_opt_number(out, d.first_record);
  out.append(", required_path: ");
  append_opt_text(out, d.required_path);
  out.append(", counter: ");
  append_opt_text(out, d.counter);
  out.append(", observed: ");
  append_opt_number(out, d.observed);
  out.append(", limit: ");
  append_opt_number(out, d.limit);
  out.append(" }");
  return out;
}

std::string oxt_diagnostics_debug(const std::vector<OxtDiagnostic>& diagnostics) {
  std::string out = "[";
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(oxt_diagnostic_debug(diagnostics[i]));
  }
  out.push_back(']');
  return out;
}

}  // namespace ovra::oxt
