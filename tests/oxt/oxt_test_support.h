// Small builders shared by the OXT tests: typed events from path texts, records from fields.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "oxt/event.h"
#include "oxt/path_builder.h"

namespace ovra::oxt::test {

// Builds test events from path text. Both event helpers go through address_of, which on bad text
// records a test failure without stopping and falls back to the root path, so the caller still
// gets an address.
inline OxtAddress address_of(std::string text, OxtPlane plane = OxtPlane::Path) {
  auto built = path_builder_from_text(std::move(text));
  if (!built) ADD_FAILURE() << built.error();
  return oxt_address_from_builder(plane, built ? std::move(*built) : path_builder_root());
}

inline OxtEvent event(std::string path, OxtKind kind,
                      std::optional<std::string> value = std::nullopt) {
  OxtEvent e;
  e.address = address_of(std::move(path));
  e.kind = kind;
  e.value = std::move(value);
  return e;
}

inline OxtEvent header_event(std::string path, OxtKind kind,
                             std::optional<std::string> value = std::nullopt) {
  // The root path is a placeholder; the next line replaces the whole address with one on the
  // header plane.
  OxtEvent e = event("$", kind, std::move(value));
  e.address = address_of(std::move(path), OxtPlane::Header);
  return e;
}

}  // namespace ovra::oxt::test
