// TYRN path texts ("$", then ".key" or .["quoted key"], "[index]", ".@.key" steps): reading,
// writing and splitting them, attribute paths, reference targets as paths, following reference
// chains, and expanding a selector (a KIVRO address) into the node paths it matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "tyrn/records.h"

namespace ovra::core {
struct AddressLiteral;
}  // namespace ovra::core

namespace ovra::tyrn {

class NodeTable;

// A character a member key is written with unquoted.
inline bool is_key_char(char c) {
  return base::is_ascii_alnum(c) || c == '_';
}
// One or more ASCII letters, digits and "_", the first a letter or "_".
bool is_plain_key(std::string_view text);

// A key as a path step writes it: plain, or quoted with backslashes doubled and double quotes
// escaped (nothing else is escaped). Answers whether it was written plain.
bool append_member_step(std::string& out, std::string_view key);
void append_attribute_step(std::string& out, std::string_view key);

struct ReadKey {
  std::string key;
  std::size_t end = 0;  // just past the key
};
// One key at `offset`: the longest run of letters, digits and "_", or (at "[") a quoted key
// read as a JSON string and followed at once by "]".
std::optional<ReadKey> parse_member_key(std::string_view path, std::size_t offset);

struct SplitPath {
  std::vector<TyrnPathSegment> segments;
  std::string last;  // a member or attribute key, or the index digits as written
};
std::optional<SplitPath> split_path_segments(std::string_view path);

// (owner path, key) when the last step is an attribute step.
std::optional<std::pair<std::string, std::string>> split_attribute_path(std::string_view path);

// The text before the last step; "$" for texts shorter than two bytes.
std::optional<std::string> parent_path_text(std::string_view path);
// The same text as a view into `path` (or of a static "$").
std::optional<std::string_view> parent_path_view(std::string_view path);

std::string path_text_from_segments(const std::vector<TyrnPathSegment>& segments);
// Appends "$" and the steps.
void append_path_text(std::string& out, const std::vector<TyrnPathSegment>& segments);
// Appends one step as append_path_text writes it.
void append_path_step(std::string& out, const TyrnPathSegment& segment);
std::string format_attribute_path(std::string_view path, std::string_view key);
std::string reference_target_text(const std::vector<TyrnReferenceSegment>& segments);

// Stores a node for every attribute at any depth under its attribute path, replacing what was
// there: no span, no reference.
void add_attribute_nodes(std::string_view path, const TyrnAttributeNodes& attributes,
                         NodeMap& nodes);

// Follows a reference chain to the value it ends at: nothing for a missing target, a cycle or an
// exhausted budget (which also sets `exhausted`). A chain may hold `steps` reference nodes.
std::optional<TyrnNode> resolve_reference(const TyrnNode& node, const NodeMap& nodes,
                                          PathSet& visited, std::uint64_t steps, bool& exhausted);
// The same over any node lookup by path text (null when absent).
using NodeLookup = std::function<const TyrnNode*(std::string_view)>;
std::optional<TyrnNode> resolve_reference(const TyrnNode& node, const NodeLookup& find,
                                          PathSet& visited, std::uint64_t steps, bool& exhausted);

// The namespace of a node map that selectors resolve against. Each selector is resolved in the
// part of the tree it can reach (below its leading member steps, as deep as its steps go), so a
// selector costs the nodes of that part, not the whole tree. The nodes are read where they
// are: the map or table must outlive the index.
class SelectorIndex {
 public:
  explicit SelectorIndex(const NodeMap& nodes);
  explicit SelectorIndex(const NodeTable& table);
  ~SelectorIndex();
  SelectorIndex(SelectorIndex&&) noexcept;
  SelectorIndex& operator=(SelectorIndex&&) noexcept;

  // The matched paths in byte order, or nothing after recording one "invalid_schema_policy"
  // at the selector text (it does not parse, starts at "?", or resolution fails).
  std::optional<PathSet> expand(std::string_view selector,
                                std::vector<TyrnDiagnostic>& errors) const;
  // expand always through the resolver over a namespace of the nodes, which expand passes by
  // for a selector of member names and one "*" (tests compare the two).
  std::optional<PathSet> expand_through_namespace(std::string_view selector,
                                                  std::vector<TyrnDiagnostic>& errors) const;

  // What expand gives, each matched path with the node id that holds it in the table the index
  // was built from, where the walk met that node (kAbsent where the path is to be looked up).
  struct Match {
    std::string_view path;  // a table's path text or one of `texts`
    std::uint32_t id;
  };
  struct Matches {
    std::vector<Match> matches;  // in byte order of the path
    PathSet texts;               // the matched paths no node's text of the walk gives
  };
  std::optional<Matches> expand_matches(std::string_view selector,
                                        std::vector<TyrnDiagnostic>& errors) const;

 private:
  struct Space;
  struct Source;
  std::unique_ptr<Space> build_space(const core::AddressLiteral& literal) const;
  std::optional<PathSet> expand_through_namespace(const core::AddressLiteral& literal,
                                                  std::string_view selector,
                                                  std::vector<TyrnDiagnostic>& errors) const;
  // The children a member-names-and-"*" selector matches; nothing past the resolver's ceiling.
  std::optional<PathSet> children_of(const core::AddressLiteral& literal) const;
  // Gives each child, in the order of the paths walked, with the path it was read from.
  void each_child(const core::AddressLiteral& literal,
                  const std::function<void(const std::string&, const Source&)>& add) const;
  const std::string& kind_of(const Source& source) const;
  const std::optional<std::string>& datatype_of(const Source& source) const;
  std::vector<Source> sources_;  // in byte order of the path
  const NodeTable* table_ = nullptr;  // the nodes, when they come from a table
  // The kind and datatype of each node, when they come from a node map.
  std::vector<std::pair<const std::string*, const std::optional<std::string>*>> map_fields_;
};

// One selector against a node map (a SelectorIndex built for the call).
std::optional<PathSet> build_canonical_paths(std::string_view selector, const NodeMap& nodes,
                                             std::vector<TyrnDiagnostic>& errors);

}  // namespace ovra::tyrn
