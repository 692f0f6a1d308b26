// Shared by the projection tests: compiling a source, one-line dumps of projected events, and
// the corpus of sources every projected stream must validate for.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/compile.h"
#include "oxt/event.h"
#include "portable/projection.h"

namespace ovra::portable::test {

inline core::CompileResult compile_ok(const std::string& source) {
  core::CompileResult result = core::compile(source, core::default_compile_options());
  for (const core::Diagnostic& d : result.errors) ADD_FAILURE() << d.code << ": " << d.message;
  return result;
}

// "address kind [dt=datatype<generics>] [id=identity] [v=value] [span=s:e]"; header events
// show their address as "header:" + path.
inline std::string line_of(const PortableEvent& e) {
  std::string line = e.header ? "header:" + *e.header : e.path.value_or("<none>");
  line += " ";
  line += e.kind;
  if (e.datatype) line += " dt=" + *e.datatype + (e.generics.empty() ? "" : "<g" + std::to_string(e.generics.size()) + ">");
  if (e.identity) line += " id=" + *e.identity;
  if (e.value) line += " v=" + *e.value;
  if (e.span) line += " span=" + *e.span;
  return line;
}

inline std::string line_of(const oxt::OxtEvent& e) {
  PortableEvent p;
  (e.address.plane == oxt::OxtPlane::Path ? p.path : p.header) = e.address.text;
  p.kind = oxt::oxt_kind_name(e.kind);
  if (e.datatype) {
    p.datatype = e.datatype->name;
    p.generics = e.datatype->generics;
  }
  p.identity = e.identity;
  p.value = e.value;
  p.span = e.span;
  return line_of(p);
}

template <typename Events>
std::vector<std::string> lines_of(const Events& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(line_of(e));
  return lines;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CorpusSource {
  std::string name;
  std::string text;
};

// Every source of the compiler's test data and fuzz seeds that compiles without errors (a
// validation seed also without its leading option byte), and the projection's own fixtures.
inline std::vector<CorpusSource> valid_corpus() {
  namespace fs = std::filesystem;
  const fs::path data(OVRA_TEST_DATA);
  const fs::path seeds = data.parent_path().parent_path() / "fuzz" / "seeds";
  std::vector<fs::path> files;
  for (const fs::path& dir : {data / "compile", data / "validate", data / "portable",
                              seeds / "validate_fuzz", seeds / "zelto_diff_fuzz",
                              seeds / "lexer_fuzz"}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const fs::path& p = entry.path();
      if (entry.is_regular_file() && (p.extension() == ".ovra" || p.extension().empty())) {
        files.push_back(p);
      }
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<CorpusSource> corpus;
  for (const fs::path& file : files) {
    const std::string text = read_file(file);
    for (const std::string& candidate : {text, text.empty() ? text : text.substr(1)}) {
      core::CompileResult result = core::compile(candidate, core::default_compile_options());
      if (!result.errors.empty()) continue;
      corpus.push_back({file.parent_path().filename().string() + "/" + file.filename().string(),
                        candidate});
      break;
    }
  }
  return corpus;
}

}  // namespace ovra::portable::test
