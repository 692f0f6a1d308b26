// Compile-level goldens of the checks after parsing: each tests/data/validate/NAME.ovra is
// compiled with the options of NAME.options (when present) and its dump must equal
// NAME.expected byte for byte, on both whole-source engines. With OVRA_REGENERATE_GOLDENS set,
// the dumps are written instead (review every change before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/compile.h"
#include "core/compile_dump.h"

namespace ovra::core {
namespace {

// Binary mode keeps line endings as they are on disk, which a byte-for-byte comparison needs. A
// file that can't be opened gives the same empty string as an empty one, so callers check
// existence first where it matters.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// `stoull` throws on text that doesn't begin with a number, such as an empty value, and so fails
// the test.
std::uint64_t number(const std::string& text) { return std::stoull(text); }

// One "name=value" per line.
CompileOptions read_options(const std::filesystem::path& path) {
  // Options the file doesn't name keep their defaults.
  CompileOptions options;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    // Without "=", `eq` is `npos` and the whole line becomes the name with an empty value; `mode`
    // alone therefore selects `kFromHeader`. With `max_generic_depth=2` the name ends before the
    // "=" and the value is "2".
    const std::string name = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (name == "mode") {
      options.mode = value == "strict"      ? CompileMode::kStrict
                     : value == "custom"    ? CompileMode::kCustom
                     : value == "transport" ? CompileMode::kTransport
                                            : CompileMode::kFromHeader;
    } else if (name == "policy") {
      options.datatype_policy = value == "reserved_only"  ? DatatypePolicy::kReservedOnly
                                : value == "allow_custom" ? DatatypePolicy::kAllowCustom
                                                          : DatatypePolicy::kDefault;
    } else if (name == "profile") {
      options.profile_id = value;
    } else if (name == "keep_events_on_error") {
      options.keep_events_on_error = value == "1";
    } else if (name == "max_attribute_depth") {
      options.max_attribute_depth = number(value);
    } else if (name == "max_clarifier_values") {
      options.max_clarifier_values = number(value);
    } else if (name == "max_generic_depth") {
      options.max_generic_depth = number(value);
    } else {
      // A misspelt name fails the test without stopping it, so a golden can't pass quietly under
      // default options.
      ADD_FAILURE() << "unknown option " << name << " in " << path;
    }
  }
  return options;
}

TEST(ValidateGoldenTest, CorpusMatchesExpectedDumps) {
  const std::filesystem::path dir = std::filesystem::path(OVRA_TEST_DATA) / "validate";
  // Only the variable's presence counts; setting it to an empty value or to "0" regenerates as
  // well.
  const bool regenerate = std::getenv("OVRA_REGENERATE_GOLDENS") != nullptr;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".ovra") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::filesystem::path options_path = entry.path();
    options_path.replace_extension(".options");
    const CompileOptions options =
        std::filesystem::exists(options_path) ? read_options(options_path) : CompileOptions{};
    const std::string source = read_file(entry.path());
    const std::string dump = testing::dump_compile_result(
        compile_with_front_end(source, options, /*progressive=*/false));
    std::filesystem::path expected_path = entry.path();
    expected_path.replace_extension(".expected");
    if (regenerate) {
      // The temporary stream is closed at the end of this statement, so the dump is fully written
      // before the loop goes on.
      std::ofstream(expected_path, std::ios::binary) << dump;
    } else {
      // Checked first because `read_file` would turn an absent golden into an empty text and a
      // confusing diff. The assertion ends the whole test, leaving later sources unchecked.
      ASSERT_TRUE(std::filesystem::exists(expected_path));
      EXPECT_EQ(dump, read_file(expected_path));
    }
    // The second engine is held against the dump just made, not against the file, so the engines
    // are also compared while goldens are being regenerated.
    EXPECT_EQ(testing::dump_compile_result(compile(source, options)), dump);
    ++checked;
  }
  // A wrong data directory without sources would otherwise pass with nothing compared.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace ovra::core
