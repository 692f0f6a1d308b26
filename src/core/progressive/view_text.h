// A text of binding views that shows every field, for comparing the views of two roads (tests
// and fuzz targets): equal texts mean equal views, literal values included.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/header.h"
#include "core/progressive/binding_view.h"

namespace ovra::core {

// Appends one line per view: path, key, datatype, identity, kind, parent, element, span, plane
// and the literal's value with every text and span it holds.
void append_view_text(std::string& out, std::span<const ViewEvent> views);

// Appends the header fields: names, then each field's value, span and datatype.
void append_header_fields_text(std::string& out, const std::optional<HeaderFields>& fields);

// A sink that keeps the text of everything it is handed.
class ViewTextSink final : public BindingViewSink {
 public:
  // Takes the shapes of `shapes` (kView... bits).
  explicit ViewTextSink(std::uint8_t shapes = kViewPlainShapes) : shapes_(shapes) {}

  bool binding(std::span<const ViewEvent> events) override {
    text += "binding\n";
    append_view_text(text, events);
    return true;
  }
  bool finish(const std::optional<HeaderFields>& header_fields) override {
    text += "finish\n";
    append_header_fields_text(text, header_fields);
    return true;
  }
  std::uint8_t shapes() const override { return shapes_; }
  std::string text;

 private:
  std::uint8_t shapes_;
};

}  // namespace ovra::core
