// The golden corpus: every source canonicalizes to its expected text, that text is a fixed
// point, and where the compiler accepts the source, the canonical text compiles to the same
// events (sorted, since the canonical form orders bindings by key).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "canonical/canonical.h"
#include "core/compile.h"
#include "core/path_text.h"

namespace ovra::canonical {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using EventFacts =
    std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;

// Path, key, plane, value kind, datatype and identity of every event, in path order.
std::vector<EventFacts> event_facts(const core::CompileResult& result) {
  std::vector<EventFacts> facts;
  for (const core::NativeEvent& e : result.events) {
    facts.emplace_back(core::canonical_path_text(e.path()), e.key(),
                       std::string(core::source_plane_name(e.source_plane())),
                       std::string(core::value_kind_name(e.value())), e.datatype().value_or("-"),
                       e.identity().value_or("-"));
  }
  std::stable_sort(facts.begin(), facts.end());
  return facts;
}

bool has_header_binding(const core::CompileResult& result) {
  return std::any_of(result.events.begin(), result.events.end(), [](const core::NativeEvent& e) {
    return e.source_plane() == core::SourcePlane::kHeader;
  });
}

std::vector<fs::path> corpus() {
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(fs::path(OVRA_TEST_DATA) / "canonical"))
    if (entry.path().extension() == ".ovra") sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  return sources;
}

TEST(CanonicalGolden, CorpusIsCanonicalIdempotentAndCompilesAlike) {
  const std::vector<fs::path> sources = corpus();
  ASSERT_GE(sources.size(), 10u);
  std::size_t compared = 0;
  for (const fs::path& path : sources) {
    SCOPED_TRACE(path.filename().string());
    const std::string source = read_file(path);
    fs::path expected_path = path;
    expected_path.replace_extension(".expected");
    const std::string expected = read_file(expected_path);

    const CanonicalizeResult first = canonicalize_source(source);
    ASSERT_TRUE(first.diagnostics.empty()) << first.diagnostics[0].message;
    EXPECT_EQ(first.text, expected);

    const CanonicalizeResult second = canonicalize_source(first.text);
    ASSERT_TRUE(second.diagnostics.empty()) << second.diagnostics[0].message;
    EXPECT_EQ(second.text, first.text);

    const core::CompileOptions options = core::default_compile_options();
    const core::CompileResult original = core::compile(source, options);
    if (!original.errors.empty()) continue;
    const core::CompileResult rewritten = core::compile(first.text, options);
    ASSERT_TRUE(rewritten.errors.empty())
        << rewritten.errors[0].code << " " << rewritten.errors[0].message;
    std::vector<EventFacts> before = event_facts(original);
    std::vector<EventFacts> after = event_facts(rewritten);
    if (!has_header_binding(original)) {
      // The default header is the canonical form's own addition.
      std::erase_if(after, [](const EventFacts& f) { return std::get<2>(f) == "header"; });
    }
    EXPECT_EQ(after, before);
    compared += before.empty() ? 0 : 1;
  }
  // The compile-friendly part of the corpus (mixed values, nodes, trimtick strings).
  EXPECT_GE(compared, 3u);
}

}  // namespace
}  // namespace ovra::canonical
