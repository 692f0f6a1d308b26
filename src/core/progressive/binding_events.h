// A compile handed out one top-level binding at a time: the roads that consume a compile while it
// is read (finalization, Runel text, Python objects) take each binding's native events from
// reused scratch instead of a whole event list.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/pipeline.h"
#include "core/flatten/native_event.h"
#include "core/header.h"

namespace ovra::core {

// Takes the events of a compile, binding by binding, in compile order.
class BindingEventsSink {
 public:
  virtual ~BindingEventsSink() = default;

  // The events of one top-level binding: a body binding's event and its descendants, or the
  // header-plane events of a header binding's parts. They, and every text and value they view,
  // live only during the call. False stops the road: the sink failed on its own account.
  virtual bool binding(std::span<const NativeEvent> events) = 0;

  // After the last binding, once: the header fields the whole road's result would carry
  // (options.build_header_fields), alive during the call.
  virtual bool finish(const std::optional<HeaderFields>& header_fields) = 0;
};

// Hands the events of a finished compile to `sink` as the one-pass road would: grouped by their
// top-level binding, then finish with the result's header fields. False when the sink stopped.
// The reference the one-pass road's sinks are compared with, and the road for a result already
// compiled whole.
bool feed_binding_events(const CompileResult& result, BindingEventsSink& sink);

// The end of the group of events starting at `begin`: the next event of another top-level binding.
std::size_t binding_events_end(std::span<const NativeEvent> events, std::size_t begin);

}  // namespace ovra::core
