// Mode enforcement over the bindings. Every walk keeps its own stack and one shared path text.
#include "core/validate/mode_checks.h"

#include <utility>

#include "core/parser/datatype_text.h"
#include "core/path_text.h"
#include "core/validate/datatype_rules.h"
#include "core/validate/validate_diagnostics.h"

namespace ovra::core {

namespace {

void report(ValidateId id, std::initializer_list<MessageArg> args, const std::string& path,
            Span span, std::vector<Diagnostic>& errors) {
  Diagnostic diagnostic = validate_diagnostic(id, args);
  diagnostic.path = path;
  diagnostic.span = span;
  errors.push_back(std::move(diagnostic));
}

const std::vector<ParsedValue>* items_of(const ParsedValue& value) {
  if (const auto* list = value.get_if<ListNode>()) return &list->items;
  if (const auto* tuple = value.get_if<TupleLiteral>()) return &tuple->items;
  return nullptr;
}

// Both value walks below run over `path`, which holds the walked value's path on entry and is
// left holding it again on return.

void toggle_walk(const ParsedValue& value, std::string& path, Span span, bool typed, bool strict,
                 std::vector<Diagnostic>& errors) {
  if (typed || !strict) return;  // only an untyped toggle in strict mode is reported
  struct Frame {
    const std::vector<ParsedValue>* items;
    std::size_t next;
    std::size_t path_length;
  };
  auto visit = [&](const ParsedValue& v, std::vector<Frame>& stack) {
    if (const std::vector<ParsedValue>* items = items_of(v)) {
      stack.push_back({items, 0, path.size()});
    } else if (v.kind() == ValueKind::kToggleLiteral) {
      report(ValidateId::kUntypedToggleLiteral, {path}, path, span, errors);
    }
  };
  const std::size_t base = path.size();
  std::vector<Frame> stack;
  visit(value, stack);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    path.resize(frame.path_length);
    if (frame.next == frame.items->size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t position = frame.next++;
    const ParsedValue& item = (*frame.items)[position];
    push_index_segment(path, position);
    visit(item, stack);
  }
  path.resize(base);
}

void node_head_walk(const ParsedValue& value, std::string& path, Span span, bool strict,
                    std::vector<Diagnostic>& errors) {
  if (!strict) return;  // node heads are only checked in strict mode
  struct Frame {
    const std::vector<ParsedValue>* elements;
    const std::vector<ParsedBinding>* members;
    std::size_t next;
    std::size_t path_length;
    Span span;
  };
  auto visit = [&](const ParsedValue& v, Span at, std::vector<Frame>& stack) {
    if (const std::vector<ParsedValue>* items = items_of(v)) {
      stack.push_back({items, nullptr, 0, path.size(), at});
    } else if (const auto* node = v.get_if<NodeLiteral>()) {
      if (node->datatype && base_datatype_name(*node->datatype) != "node") {
        report(ValidateId::kInvalidNodeHeadDatatype, {path, *node->datatype}, path, at, errors);
      }
      stack.push_back({&node->children, nullptr, 0, path.size(), at});
    } else if (const auto* object = v.get_if<ObjectNode>()) {
      stack.push_back({nullptr, &object->members, 0, path.size(), at});
    }
  };
  const std::size_t base = path.size();
  std::vector<Frame> stack;
  visit(value, span, stack);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    path.resize(frame.path_length);
    const std::size_t count =
        frame.elements != nullptr ? frame.elements->size() : frame.members->size();
    if (frame.next == count) {
      stack.pop_back();
      continue;
    }
    const std::size_t position = frame.next++;
    if (frame.elements != nullptr) {
      push_index_segment(path, position);
      visit((*frame.elements)[position], frame.span, stack);
    } else {
      const ParsedBinding& member = (*frame.members)[position];
      push_member_segment(path, member.key);
      visit(member.value, member.span, stack);
    }
  }
  path.resize(base);
}

}  // namespace

void check_untyped_values(const std::vector<ParsedBinding>& bindings, std::string owner_path_text,
                          CompileMode mode_in_effect, std::vector<Diagnostic>& errors) {
  const bool strict = mode_in_effect == CompileMode::kStrict;
  struct Frame {
    const std::vector<ParsedBinding>* bindings;
    std::size_t next;
    std::size_t path_length;
  };
  const bool owner_is_root = owner_path_text.size() == 1 && owner_path_text[0] == '$';
  std::string path = std::move(owner_path_text);
  const std::size_t root_length = path.size();
  std::vector<Frame> stack;
  if (!bindings.empty()) stack.push_back({&bindings, 0, path.size()});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    path.resize(frame.path_length);
    if (frame.next == frame.bindings->size()) {
      stack.pop_back();
      continue;
    }
    const ParsedBinding& binding = (*frame.bindings)[frame.next++];
    const bool top = owner_is_root && frame.path_length == root_length && stack.size() == 1;
    if (top && binding.is_header) continue;
    push_member_segment(path, binding.key);
    const bool typed = binding.datatype.has_value();
    const bool toggle = binding.value.kind() == ValueKind::kToggleLiteral;
    if (!typed && !binding.is_header && !(toggle && strict)) {
      report(ValidateId::kUntypedValueInStrictMode, {path}, path, binding.span, errors);
    }
    toggle_walk(binding.value, path, binding.span, typed, strict, errors);
    if (top) node_head_walk(binding.value, path, binding.span, strict, errors);
    if (const auto* object = binding.value.get_if<ObjectNode>()) {
      if (!object->members.empty()) stack.push_back({&object->members, 0, path.size()});
    }
  }
}

void check_untyped_toggles(const ParsedValue& value, std::string path_text, Span span, bool typed,
                           CompileMode mode_in_effect, std::vector<Diagnostic>& errors) {
  toggle_walk(value, path_text, span, typed, mode_in_effect == CompileMode::kStrict, errors);
}

void check_node_head_datatype(const ParsedValue& value, std::string path_text, Span span,
                              CompileMode mode_in_effect, std::vector<Diagnostic>& errors) {
  node_head_walk(value, path_text, span, mode_in_effect == CompileMode::kStrict, errors);
}

void resolve_validation_mode(const std::vector<ParsedBinding>& bindings, CompileMode mode,
                             std::vector<Diagnostic>& errors) {
  const CompileMode effective = mode_in_effect(mode, bindings);
  if (effective != CompileMode::kStrict && effective != CompileMode::kCustom) return;
  check_untyped_values(bindings, "$", effective, errors);
}

}  // namespace ovra::core
