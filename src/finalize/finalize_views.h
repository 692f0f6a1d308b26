// Finalization of a compile read one top-level binding at a time: the finalized JSON text is
// written straight from each binding's views (core/progressive/binding_view.h), byte for byte
// what finalize_json_text writes of the same compile's events, and a source goes to that text
// through the one-pass compile road where it can.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/pages.h"
#include "core/compile.h"
#include "core/options.h"
#include "core/progressive/binding_view.h"
#include "finalize/finalize.h"

namespace ovra::finalize {

namespace detail {
class BindingFinalizer;
}

// A views sink that writes the finalized JSON of the options' mode, scope and include filter
// (their header fields are those finish is handed). It takes attributes, typed items and nodes
// besides the plain shapes, not references (their targets lie across bindings), and literals as
// their texts. It follows only documents it finalizes exactly without a finding of its own: a
// payload finding (any mode), a repeated top-level key or a header field that is not a plain
// literal make it decline (the sink returns false), and the caller finalizes on the whole road.
class FinalizedViewWriter final : public core::BindingViewSink {
 public:
  explicit FinalizedViewWriter(FinalizeOptions options);
  ~FinalizedViewWriter() override;

  bool binding(std::span<const core::ViewEvent> events) override;
  bool finish(const std::optional<core::HeaderFields>& header_fields) override;
  std::uint8_t shapes() const override {
    return core::kViewAttributes | core::kViewTypedItems | core::kViewNodes |
           core::kViewLiteralTexts;
  }

  // Room for a payload text of about `bytes`, asked for at once rather than grown step by step.
  void reserve(std::size_t bytes) { payload_.reserve(bytes); }

  // Once finish went through: the result finalize_json_text gives.
  FinalizeTextResult take() { return std::move(result_); }

 private:
  struct Open {
    std::uint32_t view;
    bool array;
    bool any = false;  // a member or item is written
  };

  bool decline() {
    declined_ = true;
    return false;
  }
  // Whether the view's path is included, and inside an include path, by its parent's verdict.
  std::uint8_t verdict(const core::ViewEvent& view, std::uint8_t parent) const;
  // A binding with annotations or nodes, finalized from its value whole.
  bool binding_tree(const core::ViewEvent& top);

  FinalizeOptions options_;
  IncludeFilter filter_;
  std::string payload_;  // the payload object as written so far, its opening brace included
  std::string annotations_;  // the members of the payload's "@" so far
  // The payload's storage is fresh memory as large as the source: its pages are asked for a
  // stretch at a time rather than faulted in one by one.
  base::PagesAhead payload_pages_;
  std::unique_ptr<detail::BindingFinalizer> trees_;  // made for the first binding_tree
  bool first_ = true;
  bool declined_ = false;
  FinalizeTextResult result_;
  struct Keys;
  std::unique_ptr<Keys> keys_;  // the top-level keys met
  // A scalar's finalized text: read from the literal (a string's to be escaped), or made.
  struct Scalar {
    enum Form : std::uint8_t { kString, kCopied, kMade };
    std::string_view text;
    Form form = kCopied;
    std::size_t made_begin = 0;  // kMade: where it lies in made_
    std::size_t made_size = 0;
  };

  // Scratch of one binding.
  std::vector<Open> open_;
  std::vector<std::uint8_t> verdicts_;
  std::vector<Scalar> scalars_;  // by view
  std::string made_;             // the made scalars' texts
};

// A source compiled with `compile_options`, then its events finalized with `options` (their
// header fields are the compile's), as compile then finalize_json_text would do: on the
// one-pass road where it follows the source, else compiled whole.
struct SourceFinalization {
  core::DiagnosticList compile_errors;
  core::DiagnosticList compile_warnings;
  std::optional<FinalizeTextResult> finalization;  // absent when the compile has errors
  bool one_pass = false;                           // the one-pass road answered
};
SourceFinalization finalize_source_json_text(std::string source,
                                             const core::CompileOptions& compile_options,
                                             FinalizeOptions options);

}  // namespace ovra::finalize
