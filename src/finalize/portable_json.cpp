// Portable JSON: a validated OXT record stream becomes one JSON value.
#include "finalize/finalize.h"

namespace ovra::finalize {

PortableJsonOptions portable_json_default_options() { return PortableJsonOptions{}; }

FinalizeResult materialize_portable_json(std::span<const oxt::OxtRecord>, PortableJsonOptions) {
  return {};
}

}  // namespace ovra::finalize
