// The load roads. The schema is loaded only once a document is known to be worth checking (a
// compile without errors); on the Runel road it is loaded first, so a bad schema is reported
// before the stream is read.
#include "sdk/load.h"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core/progressive/repeat_scout.h"
#include "finalize/finalize_views.h"
#include "oxt/runel.h"
#include "oxt/validate.h"
#include "tyrn/schema_contract.h"
#include "tyrn/validate.h"
#include "tyrn/view_validation.h"

namespace ovra::sdk {

std::string_view runel_load_failure_name(RunelLoadFailure failure) {
  switch (failure) {
    case RunelLoadFailure::kSchema: return "schema";
    case RunelLoadFailure::kRunelSyntax: return "runel_syntax";
    case RunelLoadFailure::kRunelValidation: return "runel_validation";
  }
  return "schema";
}

DocumentLoad load_document(std::string source, finalize::FinalizeMode mode,
                           core::DocumentScope scope, const std::optional<std::string>& schema) {
  DocumentLoad load;
  load.compile = core::compile(std::move(source), core::default_compile_options());
  if (!load.compile.errors.empty()) return load;

  if (schema) {
    tyrn::ContractResult contract = tyrn::load_schema_contract_text(*schema);
    if (contract) {
      load.validation = tyrn::validate_compiled_events(load.compile.events, *contract);
    } else {
      load.schema_error = tyrn::load_error_text(contract.error());
    }
  }

  finalize::FinalizeOptions options;
  options.header_fields = load.compile.header_fields;
  options.mode = mode;
  options.scope = scope;
  load.finalization = finalize::finalize_json(load.compile.events, std::move(options));
  return load;
}

namespace {

// The events' walk on the calling thread and the views' walk on a thread of its own, over the
// same source. Each walk declines exactly the shapes and findings one walk for both would (the
// events' walk is given the shapes both take), so only their statuses are to be put together:
// the events' walk's when it did not go through, else the views' walk's. A sink that declines
// cannot stop the events' walk, which runs on to its end before the caller takes the whole road
// as it would have anyway. The events' walk may hand views of its own to `event_views` (those
// one walk for all would hand it), and one that went through is followed by `after_events` on
// the calling thread. Nothing when no thread could be had.
template <typename AfterEvents>
std::optional<core::OnePassOutcome> walk_on_two_threads(std::string_view source,
                                                        core::BindingViewSink& views,
                                                        core::BindingViewSink* event_views,
                                                        AfterEvents after_events,
                                                        core::JsonBuffer& events,
                                                        std::size_t used) {
  const core::CompileOptions options = core::default_compile_options();
  core::OnePassStatus views_status = core::OnePassStatus::kWholeRoad;
  std::exception_ptr views_fault;
  // One look ahead for a repeated top-level key serves both walks of the source.
  const core::RepeatScout scout(source);
  const core::OnePassWalks walks{.shared_scout = &scout};
  std::thread thread;
  try {
    thread = std::thread([&] {
      try {
        views_status = core::compile_one_pass(source, options, {.views = &views}, walks).status;
      } catch (...) {
        views_fault = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const auto shapes = static_cast<std::uint8_t>(core::kEventsJsonShapes & views.shapes());
  core::OnePassOutcome outcome;
  try {
    outcome = core::compile_one_pass(
        source, options,
        {.json = &events, .used = used, .views = event_views, .json_shapes = shapes}, walks);
    if (outcome.status == core::OnePassStatus::kWritten) after_events();
  } catch (...) {
    thread.join();
    throw;
  }
  thread.join();
  if (views_fault) std::rethrow_exception(views_fault);
  if (outcome.status == core::OnePassStatus::kWritten) outcome.status = views_status;
  return outcome;
}

// Lets a validation's records go on a thread of their own: a large one's many pages take a while
// to hand back, which the load need not wait for. Here when no thread could be had.
void release_apart(std::unique_ptr<tyrn::ValidationViewSink> validation) {
  try {
    std::thread([held = std::move(validation)]() mutable { held.reset(); }).detach();
  } catch (const std::system_error&) {
    // The records went with the thread's closure.
  }
}

// Takes every view the sink it is made like takes, and does nothing with them: a validation
// riding on the events' walk hands its views on to it, while the finalized writer has a walk of
// its own.
class ViewsTakenLike final : public core::BindingViewSink {
 public:
  explicit ViewsTakenLike(const core::BindingViewSink& like) : shapes_(like.shapes()) {}
  bool binding(std::span<const core::ViewEvent>) override { return true; }
  bool finish(const std::optional<core::HeaderFields>&) override { return true; }
  std::uint8_t shapes() const override { return shapes_; }

 private:
  std::uint8_t shapes_;
};

}  // namespace

OnePassDocumentLoad load_document_one_pass(std::string_view source, finalize::FinalizeMode mode,
                                           core::DocumentScope scope,
                                           const std::optional<std::string>& schema,
                                           core::JsonBuffer& events, std::size_t used,
                                           LoadThreads threads) {
  OnePassDocumentLoad load;
  std::optional<tyrn::SchemaContract> contract;
  if (schema) {
    tyrn::ContractResult loaded = tyrn::load_schema_contract_text(*schema);
    if (loaded) {
      contract = std::move(*loaded);
    } else {
      load.schema_error = tyrn::load_error_text(loaded.error());
    }
  }
  finalize::FinalizeOptions options;
  options.mode = mode;
  options.scope = scope;
  finalize::FinalizedViewWriter writer(std::move(options));
  // A finalized payload is about as long as its source.
  writer.reserve(source.size() + source.size() / 8);
  const bool two = threads == LoadThreads::kTwo ||
                   (threads == LoadThreads::kBySize && source.size() >= kLoadThreadBytes);
  // With a contract the validation sees every view before handing it on to the writer, which on
  // two threads walks the source apart and is handed nothing.
  ViewsTakenLike writer_apart(writer);
  std::unique_ptr<tyrn::ValidationViewSink> validation;
  core::BindingViewSink* views = &writer;
  const auto make_validation = [&](core::BindingViewSink& next) {
    validation =
        std::make_unique<tyrn::ValidationViewSink>(next, tyrn::validation_event_limit(contract));
    // A document has about one event in every ten bytes of its source.
    validation->reserve(source.size() / 10);
    views = validation.get();
  };
  if (contract) make_validation(two ? static_cast<core::BindingViewSink&>(writer_apart) : writer);
  // The pass over what the validation gathered, once the views went through.
  const auto validate = [&] {
    if (validation) load.validation = validation->validate_taking_paths(contract);
  };
  // With a validation the records and the pass make the views' walk the longer by far: the
  // validation rides on the events' walk instead, beside the writer's.
  std::optional<core::OnePassOutcome> apart;
  if (two) {
    apart = walk_on_two_threads(source, writer, validation.get(), validate, events, used);
  }
  if (apart) {
    load.compile = *apart;
  } else {
    // Without a thread the validation hands its views on to the writer after all.
    if (validation && two) make_validation(writer);
    load.compile = core::compile_one_pass(
        source, core::default_compile_options(),
        {.json = &events, .used = used, .views = views, .json_shapes = core::kEventsJsonShapes});
    if (load.compile.status == core::OnePassStatus::kWritten) validate();
  }
  if (load.compile.status != core::OnePassStatus::kWritten) {
    load.validation.reset();
    return load;
  }
  load.finalization = writer.take();
  if (validation && two) release_apart(std::move(validation));
  return load;
}

namespace {

RunelLoad early_exit(RunelLoadFailure failure, std::string error) {
  RunelLoad load;
  load.failure = failure;
  load.error = std::move(error);
  return load;
}

}  // namespace

RunelLoad load_runel_document(std::string_view text, finalize::FinalizeMode mode,
                              core::DocumentScope scope, const std::optional<std::string>& schema) {
  std::optional<tyrn::SchemaContract> contract;
  if (schema) {
    tyrn::ContractResult loaded = tyrn::load_schema_contract_text(*schema);
    if (!loaded) return early_exit(RunelLoadFailure::kSchema, tyrn::load_error_text(loaded.error()));
    contract = std::move(*loaded);
  }

  finalize::PortableJsonOptions options = finalize::portable_json_default_options();
  auto stream = oxt::read_runel_stream(text, options.limits);
  if (!stream) {
    return early_exit(RunelLoadFailure::kRunelSyntax, oxt::runel_error_display(stream.error()));
  }
  const std::optional<std::string_view> projection =
      stream->projection ? std::optional<std::string_view>(*stream->projection) : std::nullopt;
  const oxt::OxtValidationResult checked =
      oxt::validate_oxt_records(stream->records, stream->profile, projection, {}, options.limits);
  if (!checked.ok) {
    std::string lines;
    for (const oxt::OxtDiagnostic& d : checked.diagnostics) {
      if (!lines.empty()) lines.push_back('\n');
      lines.append(d.code).append(": ").append(d.message);
    }
    return early_exit(RunelLoadFailure::kRunelValidation, std::move(lines));
  }

  RunelLoad load;
  if (contract) {
    load.validation = tyrn::validate_event_stream(stream->records, std::move(contract), {});
  }
  options.profile = stream->profile;
  options.projection = stream->projection;
  options.mode = mode;
  options.scope = scope;
  load.finalization = finalize::materialize_portable_json(stream->records, std::move(options));
  load.ok = load.finalization->errors.empty() && (!load.validation || load.validation->ok);
  return load;
}

}  // namespace ovra::sdk
