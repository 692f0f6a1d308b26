// The drive loop of a Zelto session: stepping frames, undoing steps that ran out of tokens,
// error recovery, feeding, finishing, trimming the token window, and the one-shot entries.
#include <algorithm>
#include <utility>

#include "base/internal_fault.h"
#include "core/parser/token_rules.h"
#include "core/parser/zelto/zelto.h"
#include "core/parser/zelto/zelto_frames.h"
#include "core/parser/zelto/zelto_steps.h"

namespace ovra::core {

using zelto::Cursor;
using zelto::Frame;
using zelto::Product;
using zelto::Step;
using zelto::StepContext;
using K = TokenKind;

ZeltoSession::ZeltoSession() : state_(std::make_unique<ZeltoSessionState>()) {}
ZeltoSession::ZeltoSession(ZeltoSession&&) noexcept = default;
ZeltoSession& ZeltoSession::operator=(ZeltoSession&&) noexcept = default;
ZeltoSession::~ZeltoSession() = default;

std::string_view stream_termination_name(StreamTermination termination) {
  switch (termination) {
    case StreamTermination::kFinished:
      return "Finished";
    case StreamTermination::kEofBeforeFinish:
      return "EofBeforeFinish";
    case StreamTermination::kMissingFinalEof:
      return "MissingFinalEof";
  }
  return "Finished";
}

namespace zelto {

void TokenWindow::refresh() {
  if (borrowed_) {
    data_ = lent_.data();
    size_ = lent_.size();
  } else {
    data_ = owned_.data() + front_;
    size_ = owned_.size() - front_;
  }
}

void TokenWindow::lend(std::span<const Token> tokens) {
  lent_ = tokens;
  owned_.clear();
  front_ = 0;
  borrowed_ = true;
  refresh();
}

void TokenWindow::to_owned() {
  if (!borrowed_) return;
  owned_.assign(lent_.begin(), lent_.end());
  lent_ = {};
  front_ = 0;
  borrowed_ = false;
  refresh();
}

void TokenWindow::append(std::vector<Token>&& tokens) {
  if (empty()) {
    owned_ = std::move(tokens);
    lent_ = {};
    front_ = 0;
    borrowed_ = false;
    refresh();
    return;
  }
  to_owned();
  owned_.insert(owned_.end(), tokens.begin(), tokens.end());
  refresh();
}

void TokenWindow::drop_front(std::size_t count) {
  to_owned();
  front_ += count;
  // Compact only when the dropped part dominates, so dropping stays linear overall.
  if (front_ > 1024 && front_ * 2 > owned_.size()) {
    owned_.erase(owned_.begin(), owned_.begin() + static_cast<std::ptrdiff_t>(front_));
    front_ = 0;
  }
  refresh();
}

}  // namespace zelto

namespace {

// Frames that decide from the tokens before changing anything, or states that read no token
// that could be missing: neither needs a copy to be undone.
enum class Undo : std::uint8_t { kUnchanged, kNeverStarves, kCopy };

Undo undo_kind(const Frame& frame) {
  using namespace zelto;
  switch (frame.index()) {
    case 0: {
      auto s = std::get<AttributeEntryFrame>(frame).state;
      return s == EntryState::kValue || s == EntryState::kObjectMembers ? Undo::kNeverStarves
                                                                        : Undo::kCopy;
    }
    case 2:
      return std::get<AnonymousValueFrame>(frame).state == HeadState::kValue ? Undo::kNeverStarves
                                                                             : Undo::kCopy;
    case 3:  // small, and a nested argument over the count limit fails (recovery may wait)
      return Undo::kCopy;
    case 5:
      return std::get<BindingFrame>(frame).state == BindingState::kValue ? Undo::kNeverStarves
                                                                         : Undo::kCopy;
    case 6:
      return std::get<NodeFrame>(frame).state == NodeState::kChildren ? Undo::kUnchanged
                                                                      : Undo::kCopy;
    case 10:
      return Undo::kCopy;
    default:  // document, attribute members, node children, sequence, object
      return Undo::kUnchanged;
  }
}

ZeltoOutcome pending() {
  ZeltoOutcome out;
  out.kind = ZeltoOutcome::Kind::kPending;
  return out;
}

ZeltoOutcome fatal(ZeltoSessionState& s, Diagnostic d) {
  s.frames.clear();
  s.open_values.clear();
  s.open_members.clear();
  s.product = std::monostate{};
  ZeltoOutcome out;
  out.kind = ZeltoOutcome::Kind::kFatal;
  out.fatal = std::move(d);
  return out;
}

struct Saved {
  std::uint64_t cursor = 0;
  std::uint64_t value_depth = 0;
  std::uint64_t datatype_components = 0;
  std::uint64_t nesting = 0;
};

void restore_state(ZeltoSessionState& s, const Saved& saved) {
  s.state.cursor = saved.cursor;
  s.state.value_depth = saved.value_depth;
  s.state.datatype_components = saved.datatype_components;
  s.state.nesting = saved.nesting;
  for (const absl::string_view identity : s.identity_log) s.state.identities.erase(identity);
  s.identity_log.clear();
}

ZeltoOutcome zelto_drive(ZeltoSessionState& s, bool final) {
  Cursor c(s, final);
  s.logging_identities = !final;
  // Built once: a step fills the diagnostic only when it fails, and the loop empties it again,
  // so no per-step record is zeroed or destroyed.
  s.step_failure.reset();
  StepContext x{c, s.product, s.step_failure, s.frames, false, s.open_values, s.open_members};
  // Snapshots for undoing a step that ran out of tokens; only fed (not final) sessions need
  // them, and only for the frames that change before they know they have enough tokens.
  std::optional<Frame>& frame_copy = s.undo_frame;
  std::optional<Product>& product_copy = s.undo_product;
  Saved saved;
  for (;;) {
    if (s.frames.empty())
      base::internal_fault("Zelto frame stack exhausted without a document product");
    // The top frame is stepped in place; it leaves the stack only when it completes or fails.
    Frame& frame = s.frames.back();
    const std::size_t depth = s.frames.size();

    const Undo undo = final ? Undo::kNeverStarves : undo_kind(frame);
    if (!final) {
      saved =
          Saved{s.state.cursor, s.state.value_depth, s.state.datatype_components, s.state.nesting};
      s.identity_log.clear();
      if (undo == Undo::kCopy) {
        frame_copy = frame;
        if (!std::holds_alternative<std::monostate>(s.product)) {
          product_copy = s.product;
        } else {
          product_copy.reset();
        }
      }
    }

    // Puts the frame back as it was before the step and reports that more tokens are needed.
    auto undo_step = [&](bool popped) -> ZeltoOutcome {
      if (undo == Undo::kNeverStarves) {
        base::internal_fault("streaming transition must snapshot state");
      }
      restore_state(s, saved);
      if (undo == Undo::kCopy) {
        s.product = product_copy ? std::move(*product_copy) : Product{};
        if (popped) {
          s.frames.push_back(std::move(*frame_copy));
        } else {
          s.frames.back() = std::move(*frame_copy);
        }
      }
      return pending();
    };

    c.clear_starved();
    const Step step = zelto_step(frame, x);
    if (c.starved()) {
      if (s.frames.size() > depth) s.frames.pop_back();  // the child of a push
      x.diagnostic.reset();
      x.document_failure = false;
      return undo_step(false);
    }

    switch (step) {
      case Step::kContinue:
        continue;
      case Step::kPush:
        continue;
      case Step::kComplete: {
        s.frames.pop_back();
        if (!s.frames.empty()) continue;
        auto* doc = std::get_if<zelto::DocumentProduct>(&s.product);
        if (doc == nullptr) base::internal_fault("Zelto root frame returned the wrong product");
        ZeltoOutcome out;
        out.kind = s.state.recovery ? ZeltoOutcome::Kind::kRecoveryDocument
                                    : ZeltoOutcome::Kind::kStrictDocument;
        out.bindings = std::move(doc->bindings);
        if (s.state.recovery) out.diagnostics = std::move(doc->diagnostics);
        s.product = std::monostate{};
        return out;
      }
      case Step::kFail:
        break;
    }

    // A failure: the construct in progress is dropped and parsing resumes at the next binding
    // head. A strict session stops, except for a stray token where a top-level binding starts.
    Diagnostic d = std::move(*x.diagnostic);
    x.diagnostic.reset();
    const bool document_failure = x.document_failure;
    x.document_failure = false;
    const std::optional<ParserDiagnosticId> failure_id = x.failure_id;
    x.failure_id.reset();
    const bool recovering = s.state.recovery;
    Frame failed = std::move(s.frames.back());
    s.frames.pop_back();
    if (!recovering) {
      const auto* binding = std::get_if<zelto::BindingFrame>(&failed);
      const bool stray_start =
          !document_failure && binding != nullptr && binding->state == zelto::BindingState::kKey &&
          s.frames.size() == 1 && failure_id == ParserDiagnosticId::kExpectedKey;
      if (!stray_start) return fatal(s, std::move(d));
    }
    // A failure that consumed nothing of its binding moves on by one token first, so that a
    // binding head which fails as written is not retried forever.
    std::uint64_t from = s.state.cursor;
    if (!document_failure && !s.frames.empty()) {
      const auto& bottom = std::get<zelto::DocumentFrame>(s.frames.front());
      if (from == bottom.binding_start && c.at(from).kind != K::kEof) ++from;
    }
    const std::uint64_t stop = zelto::recovery_stop(c, from);
    // A recovering session records the failure now and skips to the next binding head as
    // tokens arrive; undoing instead would rescan (and retain) everything since the failure at
    // every feed. A strict session must know whether the input ends first, so it waits.
    const bool skip_later = c.starved() && recovering;
    if (c.starved() && !recovering) {
      if (undo != Undo::kCopy) s.frames.push_back(std::move(failed));  // left unchanged
      return undo_step(true);
    }
    c.clear_starved();
    if (!recovering && c.at(stop).kind == K::kEof) return fatal(s, std::move(d));

    zelto::DocumentFrame doc;
    if (document_failure) {
      doc = std::move(std::get<zelto::DocumentFrame>(failed));
      if (auto* b = std::get_if<zelto::BindingProduct>(&s.product)) {
        doc.bindings.push_back(std::move(b->binding));
      }
    } else {
      if (s.frames.empty()) base::internal_fault("Zelto failure unwound past the document frame");
      doc = std::move(std::get<zelto::DocumentFrame>(s.frames.front()));
      s.frames.clear();
      s.open_values.clear();  // the elements of the lists that were open
      s.open_members.clear();
    }
    s.product = std::monostate{};
    s.state.value_depth = 0;
    s.state.nesting = 0;
    if (recovering) doc.diagnostics.push_back(std::move(d));
    s.state.cursor = stop;
    doc.awaiting = false;
    doc.skipping = skip_later;
    s.frames.push_back(std::move(doc));
  }
}

void trim(ZeltoSessionState& s) {
  std::uint64_t keep = s.state.cursor == 0 ? 0 : s.state.cursor - 1;
  if (keep < s.base_index) keep = s.base_index;
  for (const Frame& frame : s.frames) {
    if (const auto* node = std::get_if<zelto::NodeFrame>(&frame)) {
      keep = std::min(keep, node->open_index);
    } else if (const auto* dt = std::get_if<zelto::DatatypeFrame>(&frame)) {
      if (dt->state != zelto::DatatypeState::kName) keep = std::min(keep, dt->start_index);
    }
  }
  if (keep > s.base_index) {
    s.window.drop_front(keep - s.base_index);
    s.base_index = keep;
  }
}

ZeltoOutcome finish_with(ZeltoSessionState& s, std::span<const Token> tokens,
                         std::vector<Token>* owned) {
  ZeltoOutcome refused = pending();
  if (s.terminated) {
    refused.termination = StreamTermination::kFinished;
    return refused;
  }
  if (tokens.empty() || tokens.back().kind != K::kEof) {
    refused.termination = StreamTermination::kMissingFinalEof;
    return refused;
  }
  // One pass checks the tokens and counts what sizes the lists of a whole-document parse.
  std::size_t lines = 1;
  std::size_t identities = 0;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const K kind = tokens[i].kind;
    lines += kind == K::kNewline;
    identities += kind == K::kStructuralIdentity;
    if (kind == K::kEof) {
      refused.termination = StreamTermination::kEofBeforeFinish;
      return refused;
    }
  }
  if (s.state.cursor == 0 && s.window.empty() && s.frames.size() == 1) {
    // Nothing parsed yet: the final tokens are the whole document. Reserving from these counts
    // spares the repeated growth (and the moves of every binding) of the top-level list.
    if (auto* doc = std::get_if<zelto::DocumentFrame>(&s.frames.front())) {
      doc->bindings.reserve(std::min(lines, tokens.size() / 3 + 1));
      s.state.identities.reserve(identities);
    }
  }
  if (owned != nullptr) {
    s.window.append(std::move(*owned));
  } else if (s.window.empty()) {
    s.window.lend(tokens);
  } else {
    s.window.append(std::vector<Token>(tokens.begin(), tokens.end()));
  }
  s.terminated = true;
  ZeltoOutcome out = zelto_drive(s, true);
  if (out.kind == ZeltoOutcome::Kind::kPending) {
    base::internal_fault("final EOF must drive the Zelto parser to a terminal outcome");
  }
  return out;
}

ZeltoOutcome one_shot(std::span<const Token> tokens, const ParserLimits& limits, bool recovery) {
  ZeltoSession session = zelto_new_session(limits, recovery);
  ZeltoOutcome out = finish_with(session.state(), tokens, nullptr);
  if (out.kind == ZeltoOutcome::Kind::kPending) {
    base::internal_fault("one-shot Zelto tokens contain exactly one final EOF");
  }
  return out;
}

}  // namespace

ZeltoSession zelto_new_session(const ParserLimits& limits, bool recovery) {
  ZeltoSession session;
  ZeltoSessionState& s = session.state();
  s.state.limits = limits;
  s.state.recovery = recovery;
  s.frames.reserve(16);
  s.frames.push_back(zelto::DocumentFrame{});
  return session;
}

ZeltoOutcome zelto_feed(ZeltoSession& session, std::vector<Token> tokens) {
  ZeltoSessionState& s = session.state();
  ZeltoOutcome out;
  out.kind = ZeltoOutcome::Kind::kChunkRejected;
  if (s.terminated) return out;
  for (const Token& t : tokens) {
    if (t.kind == K::kEof) {
      out.contains_end = true;
      return out;
    }
  }
  s.window.append(std::move(tokens));
  out = zelto_drive(s, false);
  if (out.kind != ZeltoOutcome::Kind::kPending) {
    s.terminated = true;
    return out;
  }
  trim(s);
  return out;
}

void zelto_elide_openers(ZeltoSession& session, std::uint64_t position, std::uint64_t count) {
  ZeltoSessionState& s = session.state();
  s.state.elided_at = s.base_index + s.window.size() + position;
  s.state.elided_openers = count;
}

ZeltoOutcome zelto_finish(ZeltoSession& session, std::vector<Token> final_tokens) {
  std::span<const Token> view(final_tokens);
  return finish_with(session.state(), view, &final_tokens);
}

ZeltoOutcome zelto_parse_strict(std::span<const Token> tokens, const ParserLimits& limits) {
  return one_shot(tokens, limits, false);
}

ZeltoOutcome zelto_parse_recovering(std::span<const Token> tokens, const ParserLimits& limits) {
  return one_shot(tokens, limits, true);
}

const std::vector<ParsedBinding>& zelto_completed_bindings(const ZeltoSession& session) {
  static const std::vector<ParsedBinding> kNone;
  const ZeltoSessionState& s = session.state();
  if (s.frames.empty()) return kNone;
  const auto* doc = std::get_if<zelto::DocumentFrame>(&s.frames.front());
  return doc == nullptr ? kNone : doc->bindings;
}

std::vector<ParsedBinding> zelto_take_completed_bindings(ZeltoSession& session) {
  ZeltoSessionState& s = session.state();
  if (s.frames.empty()) return {};
  auto* doc = std::get_if<zelto::DocumentFrame>(&s.frames.front());
  if (doc == nullptr) return {};
  std::vector<ParsedBinding> taken = std::exchange(doc->bindings, {});
  // The next take is likely as long: room for it now spares the list's growth by doubling,
  // which moved every binding again.
  doc->bindings.reserve(taken.size());
  return taken;
}

std::uint64_t zelto_base_index(const ZeltoSession& session) { return session.state().base_index; }
bool zelto_has_diagnostics(const ZeltoSession& session) {
  const ZeltoSessionState& s = session.state();
  if (s.frames.empty()) return false;
  const auto* doc = std::get_if<zelto::DocumentFrame>(&s.frames.front());
  return doc != nullptr && !doc->diagnostics.empty();
}

std::uint64_t zelto_retained_count(const ZeltoSession& session) {
  return session.state().window.size();
}

}  // namespace ovra::core
