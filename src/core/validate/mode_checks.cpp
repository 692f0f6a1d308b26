// Mode enforcement over the bindings: visitors of the tree walk sharing one path text.
#include "core/validate/mode_checks.h"

#include <utility>

#include "core/flatten/tree_walk.h"
#include "core/parser/datatype_text.h"
#include "core/path_text.h"
#include "core/validate/datatype_rules.h"
#include "core/validate/validate_diagnostics.h"

namespace ovra::core {

namespace {

// Enforces the mode rules in a single pass over the bindings and adds each breach to the
// diagnostics with its path and span. Control goes from resolve_validation_mode to
// check_untyped_values, whose UntypedWalk hands bindings to a ToggleWalk and top-level ones also
// to a NodeHeadWalk. The three walks edit the same path string, so a nested run has to cut it back
// before the outer walk goes on. The two other check functions start one of the nested walks
// alone, for a single value.
void report(ValidateId id, std::initializer_list<MessageArg> args, const std::string& path,
            Span span, DiagnosticList& errors) {
  Diagnostic diagnostic = validate_diagnostic(id, args);
  diagnostic.path = path;
  diagnostic.span = span;
  errors.push_back(std::move(diagnostic));
}

bool is_list_or_tuple(const ParsedValue& value) {
  return value.kind() == ValueKind::kListNode || value.kind() == ValueKind::kTupleLiteral;
}

// The walks below run over `path`, which holds the walked value's path on entry and is left
// holding it again on return. Typed values are leaves to them.
struct PathFrame {
  // Length of this frame's own path within the shared text. Cutting the text to it removes
  // whatever an earlier sibling, or anything below that sibling, appended.
  std::size_t path_length = 0;
};

// Untyped toggles through the items of lists and tuples.
class ToggleWalk {
 public:
  using State = PathFrame;
  static constexpr tree_walk::Policy kPolicy{.typed = tree_walk::Typed::kLeaf};

  ToggleWalk(std::string& path, DiagnosticList& errors) : path_(path), errors_(errors) {}

  void run(const ParsedValue& value, Span span, bool typed, bool strict) {
    if (typed || !strict) return;  // only an untyped toggle in strict mode is reported
    span_ = span;
    const std::size_t base = path_.size();
    // A toggle that is the value itself is reported at the path given on entry; a list or tuple is
    // walked item by item. Other kinds, objects included, end here.
    if (is_list_or_tuple(value)) {
      walk_.start_parts(value, {base}, *this);
      walk_.run(*this);
    } else if (value.kind() == ValueKind::kToggleLiteral) {
      report(ValidateId::kUntypedToggleLiteral, {path_}, path_, span_, errors_);
    }
    path_.resize(base);
  }

  // Only lists and tuples are descended into, so members are not followed here. UntypedWalk calls
  // run separately for the members of each object it enters.
  bool enter_binding(const ParsedBinding&, const ParsedValue&, State&, State&) { return false; }
  bool enter_element(std::size_t position, const ParsedValue&, const ParsedValue& item,
                     State& parent, State& child) {
    path_.resize(parent.path_length);
    push_index_segment(path_, position);
    if (is_list_or_tuple(item)) {
      // Recorded after the index segment is appended, so the items of a nested list extend this
      // item's path.
      child.path_length = path_.size();
      return true;
    }
    if (item.kind() == ValueKind::kToggleLiteral) {
      report(ValidateId::kUntypedToggleLiteral, {path_}, path_, span_, errors_);
    }
    return false;
  }

 private:
  std::string& path_;
  DiagnosticList& errors_;
  // The span given to run. It is used for every finding of that run, so toggles within one list
  // differ by path alone.
  Span span_;
  tree_walk::TreeWalk<ToggleWalk> walk_;
};

// Node heads through lists, tuples, node children and object members.
class NodeHeadWalk {
 public:
  struct State {
    std::size_t path_length = 0;
    // Members bring their own span, while elements inherit this one: a node inside a list is
    // reported at the nearest enclosing member, or else at the span given to run.
    Span span;
  };
  static constexpr tree_walk::Policy kPolicy{.typed = tree_walk::Typed::kLeaf};

  NodeHeadWalk(std::string& path, DiagnosticList& errors) : path_(path), errors_(errors) {}

  void run(const ParsedValue& value, Span span, bool strict) {
    if (!strict) return;  // node heads are only checked in strict mode
    const std::size_t base = path_.size();
    State root;
    // The walk visits only the parts of a value, so the value's own head is checked here first.
    // False means there is nothing below to visit.
    if (open(value, span, root)) {
      walk_.start_parts(value, std::move(root), *this);
      walk_.run(*this);
    }
    path_.resize(base);
  }

  bool enter_binding(const ParsedBinding& member, const ParsedValue& value, State& parent,
                     State& child) {
    path_.resize(parent.path_length);
    push_member_segment(path_, member.key);
    return open(value, member.span, child);
  }
  bool enter_element(std::size_t position, const ParsedValue&, const ParsedValue& value,
                     State& parent, State& child) {
    path_.resize(parent.path_length);
    push_index_segment(path_, position);
    return open(value, parent.span, child);
  }

 private:
  // Checks `value` at the current path; true, with the frame of its parts, for a container.
  bool open(const ParsedValue& value, Span at, State& state) {
    if (const auto* node = value.get_if<NodeLiteral>()) {
      // A node without a datatype passes. A wrong one is reported but does not end the descent:
      // control still reaches the frame setup below, so the node's children are checked too.
      if (node->datatype && base_datatype_name(*node->datatype) != "node") {
        report(ValidateId::kInvalidNodeHeadDatatype, {path_, *node->datatype}, path_, at, errors_);
      }
    } else if (!is_list_or_tuple(value) && value.kind() != ValueKind::kObjectNode) {
      return false;
    }
    state.path_length = path_.size();
    state.span = at;
    return true;
  }

  std::string& path_;
  DiagnosticList& errors_;
  tree_walk::TreeWalk<NodeHeadWalk> walk_;
};

// Untyped bindings through object members (a typed object is not entered), each binding's
// toggles, and the node heads of the top-level bindings.
class UntypedWalk {
 public:
  struct State {
    std::size_t path_length = 0;
    bool top = false;  // the frame of the top-level bindings
  };
  static constexpr tree_walk::Policy kPolicy{.typed = tree_walk::Typed::kLeaf};

  UntypedWalk(std::string& path, bool strict, DiagnosticList& errors)
      : path_(path),
        strict_(strict),
        errors_(errors),
        toggles_(path, errors),
        heads_(path, errors) {}

  bool enter_binding(const ParsedBinding& binding, const ParsedValue& value, State& parent,
                     State& child) {
    path_.resize(parent.path_length);
    // A top-level header is skipped with everything below it. A header inside an object only
    // escapes the datatype finding; its toggles and members are still checked.
    if (parent.top && binding.is_header) return false;
    push_member_segment(path_, binding.key);
    const bool typed = binding.datatype().has_value();
    const bool toggle = value.kind() == ValueKind::kToggleLiteral;
    // An untyped toggle in strict mode is left to toggles_, so it gives one finding instead of
    // two. Outside strict mode toggles_ reports nothing, and the toggle is reported here. In
    // strict mode an untyped list of two untyped toggles gives three findings: one here and two
    // from toggles_.
    if (!typed && !binding.is_header && !(toggle && strict_)) {
      report(ValidateId::kUntypedValueInStrictMode, {path_}, path_, binding.span, errors_);
    }
    toggles_.run(value, binding.span, typed, strict_);
    // NodeHeadWalk follows object members itself, so running it again on nested bindings would
    // repeat its findings. ToggleWalk stops at objects and therefore runs at each level.
    if (parent.top) heads_.run(value, binding.span, strict_);
    if (value.kind() != ValueKind::kObjectNode) return false;
    // This length is right only because both nested runs restored the path to what it was before
    // them.
    child.path_length = path_.size();
    return true;
  }
  bool enter_element(std::size_t, const ParsedValue&, const ParsedValue&, State&, State&) {
    return false;
  }

 private:
  std::string& path_;
  bool strict_;
  DiagnosticList& errors_;
  ToggleWalk toggles_;
  NodeHeadWalk heads_;
};

}  // namespace

void check_untyped_values(const std::vector<ParsedBinding>& bindings, std::string owner_path_text,
                          CompileMode mode_in_effect, DiagnosticList& errors) {
  // Must be read before the text is moved from. With any other owner, headers are not skipped and
  // node heads are not checked.
  const bool owner_is_root = owner_path_text.size() == 1 && owner_path_text[0] == '$';
  std::string path = std::move(owner_path_text);
  UntypedWalk walk(path, mode_in_effect == CompileMode::kStrict, errors);
  tree_walk::walk_bindings(bindings, {path.size(), owner_is_root}, walk);
}

void check_untyped_toggles(const ParsedValue& value, std::string path_text, Span span, bool typed,
                           CompileMode mode_in_effect, DiagnosticList& errors) {
  // The by-value path_text serves as the walk's working text, so the caller's string is not
  // edited.
  ToggleWalk(path_text, errors).run(value, span, typed, mode_in_effect == CompileMode::kStrict);
}

void check_node_head_datatype(const ParsedValue& value, std::string path_text, Span span,
                              CompileMode mode_in_effect, DiagnosticList& errors) {
  NodeHeadWalk(path_text, errors).run(value, span, mode_in_effect == CompileMode::kStrict);
}

void resolve_validation_mode(const std::vector<ParsedBinding>& bindings, CompileMode mode,
                             DiagnosticList& errors) {
  const CompileMode effective = mode_in_effect(mode, bindings);
  // Custom mode goes on as well, but with the strict flag false, so only missing datatypes are
  // reported.
  if (effective != CompileMode::kStrict && effective != CompileMode::kCustom) return;
  check_untyped_values(bindings, "$", effective, errors);
}

}  // namespace ovra::core
