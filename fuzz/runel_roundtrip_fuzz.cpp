// Fuzzes the Runel round trip: any bytes that read must canonicalize (or fail with a writer error
// that has no line), the canonical text must read back to the same records (fields in canonical
// order) with the canonical verdict and canonicalize to itself; the validator's limits-only pass
// must agree with the first limit finding of the full pass, and its path index filed region by
// region, also under colliding fingerprints, must give the full pass's findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "oxt/runel.h"
#include "oxt/validate.h"
#include "oxt/validate_internal.h"

namespace {

using namespace ovra::oxt;

void check_limit_pass(const RunelStream& stream, const OxtLimits& limits) {
  const auto full =
      validate_oxt_records(stream.records, stream.profile, stream.projection, {}, limits);
  if (full.ok != full.diagnostics.empty()) std::abort();
  for (std::uint64_t mask : {UINT64_MAX, std::uint64_t{3}}) {
    const testing::IndexHooks hooks{.fingerprint_mask = mask, .region_slots = 1};
    if (!(testing::validate_oxt_records_hooked(stream.records, stream.profile, stream.projection,
                                               {}, limits, hooks)
              .diagnostics == full.diagnostics)) {
      std::abort();
    }
  }
  const OxtDiagnostic* first = nullptr;
  for (const OxtDiagnostic& d : full.diagnostics) {
    if (d.code == "OXT_LIMIT_EXCEEDED") {
      if (!d.counter || !d.observed || !d.limit) std::abort();
      if (first == nullptr) first = &d;
    }
  }
  const auto quick =
      first_oxt_limit_finding(stream.records, stream.profile, stream.projection, limits);
  if ((first == nullptr) != !quick.has_value()) std::abort();
  if (first != nullptr && !(*first == *quick)) std::abort();
}

// The records of a rewrite are those read, each with its fields in canonical order.
bool same_records(const std::vector<OxtRecord>& read, const std::vector<OxtRecord>& rewritten) {
  if (read.size() != rewritten.size()) return false;
  std::vector<OxtField> fields;
  for (std::size_t i = 0; i < read.size(); ++i) {
    fields.assign(read[i].fields.begin(), read[i].fields.end());
    sort_runel_fields(fields);
    if (!(OxtFieldList(fields) == rewritten[i].fields) ||
        !(read[i].datatype == rewritten[i].datatype)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  OxtLimits limits = default_oxt_limits();
  // Small limits so the fuzzer reaches the limit checks of the reader, writer and validator.
  if (size > 0 && (data[0] & 1) != 0) {
    limits.max_line_bytes = 64;
    limits.max_events = 8;
    limits.max_path_depth = 3;
    limits.max_path_characters = 24;
    limits.max_string_codepoints = 8;
    limits.max_key_segment_codepoints = 4;
    limits.max_value_nesting_depth = 2;
    limits.max_list_items = 2;
    limits.max_tuple_items = 1;
    limits.max_generic_depth = 2;
    limits.max_clarifier_values = 2;
  }
  auto stream = read_runel_stream(text, limits);
  if (!stream) return 0;
  check_limit_pass(*stream, limits);
  auto canonical = canonicalize_runel(text, limits);
  if (!canonical) {
    if (canonical.error().line.has_value()) std::abort();
    return 0;
  }
  auto reread = read_runel_stream(*canonical, limits);
  if (!reread || !reread->canonical) std::abort();
  if (!same_records(stream->records, reread->records) || reread->profile != stream->profile ||
      reread->projection != stream->projection) {
    std::abort();
  }
  auto again = canonicalize_runel(*canonical, limits);
  if (!again || *again != *canonical) std::abort();
  return 0;
}
