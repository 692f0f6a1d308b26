// Inputs built to exhaust memory or the stack: doubling clones, a long clone chain and a deeply
// nested value. Each runs in a forked child under a memory cap (not under AddressSanitizer,
// whose shadow memory needs the address space) and must end within seconds with diagnostics.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/compile.h"
#include "finalize/finalize.h"
#include "finalize_support.h"
#include "oxt/runel.h"

namespace ovra::finalize {
namespace {

// The sanitizers' runtimes reserve far more address space than any cap a test could set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCapMemory = false;
#else
constexpr bool kCapMemory = true;
#endif

constexpr rlim_t kMemoryCap = rlim_t{2} << 30;  // 2 GiB of address space

struct ChildRun {
  int exit_code = -1;
  double seconds = 0;
};

// `body` returns a message that is empty on success; the child prints it and exits 1.
ChildRun run_capped(const std::function<std::string()>& body) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (kCapMemory) {
      const rlimit cap{kMemoryCap, kMemoryCap};
      setrlimit(RLIMIT_AS, &cap);
    }
    const std::string failure = body();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(nullptr);
    _exit(failure.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ChildRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string expect_error(const FinalizeResult& result, const std::string& wanted) {
  for (const core::Diagnostic& error : result.errors) {
    if (testing::brief(error).find(wanted) != std::string::npos) return "";
  }
  return "missing " + wanted + " among " + std::to_string(result.errors.size()) + " errors";
}

// a0 = [1, 1], a1 = [~a0, ~a0], ...: each binding doubles the one before.
TEST(FinalizeBounds, DoublingClonesStopAtTheWeightCeiling) {
  std::string source = "a0 = [1, 1]\n";
  for (int i = 1; i <= 60; ++i) {
    source += "a" + std::to_string(i) + " = [~a" + std::to_string(i - 1) + ", ~a" +
              std::to_string(i - 1) + "]\n";
  }
  const core::CompileResult compiled = core::compile(source, {});
  ASSERT_TRUE(compiled.errors.empty());
  const ChildRun run = run_capped([&] {
    FinalizeOptions options;
    options.max_materialized_weight = std::uint64_t{1}
                                      << 40;  // above the ceiling: the ceiling holds
    const FinalizeResult result = finalize_json(compiled.events, options);
    return expect_error(result, "budget=maxMaterializedWeight, observed=") +
           expect_error(result, "limit=10000000)");
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_LT(run.seconds, 60);
}

// The same doubling as Runel records: $.a0 = [1, 1], $.aN = [~aN-1, ~aN-1].
TEST(FinalizeBounds, DoublingPortableClonesStopAtTheWeightCeiling) {
  std::string text = "runel.oxt=1\n\npath=$.a0\nkind=ListNode\n";
  for (int i = 0; i < 2; ++i) {
    text += "\npath=$.a0[" + std::to_string(i) + "]\nkind=NumberLiteral\nvalue=1\n";
  }
  for (int n = 1; n <= 60; ++n) {
    const std::string list = "$.a" + std::to_string(n);
    text += "\npath=" + list + "\nkind=ListNode\n";
    for (int i = 0; i < 2; ++i) {
      text += "\npath=" + list + "[" + std::to_string(i) + "]\nkind=CloneReference\nvalue=$.a" +
              std::to_string(n - 1) + "\n";
    }
  }
  const auto stream = oxt::read_runel_stream(text, oxt::default_oxt_limits());
  ASSERT_TRUE(stream.has_value());
  const ChildRun run = run_capped([&] {
    const FinalizeResult result =
        materialize_portable_json(stream->records, portable_json_default_options());
    return expect_error(result, "FINALIZE_REFERENCE_BUDGET_EXCEEDED|") +
           expect_error(result, "limit=10000000)");
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_LT(run.seconds, 60);
}

std::string clone_chain(int length) {
  std::string source = "c0 = 1\n";
  for (int i = 1; i <= length; ++i) {
    source += "c" + std::to_string(i) + " = [~c" + std::to_string(i - 1) + "]\n";
  }
  return source;
}

TEST(FinalizeBounds, LongCloneChainStopsAtTheDepthCeiling) {
  const int length = 10'050;
  core::CompileOptions compile_options;
  compile_options.build_event_lookup = false;
  const core::CompileResult compiled = core::compile(clone_chain(length), compile_options);
  ASSERT_TRUE(compiled.errors.empty());
  const ChildRun run = run_capped([&] {
    FinalizeOptions options;
    options.include_filter = true;  // the deepest binding only
    options.include_paths = {"$.c" + std::to_string(length)};
    const FinalizeResult result = finalize_json(compiled.events, options);
    if (result.errors.size() != 1) return "errors: " + std::to_string(result.errors.size());
    return expect_error(result,
                        "FINALIZE_REFERENCE_DEPTH_EXCEEDED|Reference materialization "
                        "depth 10001 exceeds max_reference_depth 10000|$.c10050[0]");
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_LT(run.seconds, 60);
}

// The compiler bounds nesting, but finalization must not rely on it: a value nested far deeper
// than any stack allows, given as one event.
TEST(FinalizeBounds, DeeplyNestedValueFinalizesWithoutRecursion) {
  const ChildRun run = run_capped([] {
    const int depth = 300'000;
    core::ParsedValue value(core::NumberLiteral{"9007199254740992"});
    for (int i = 0; i < depth; ++i) {
      core::ListNode list;
      list.items.push_back(std::move(value));
      value = core::ParsedValue(std::move(list));
    }
    core::NativeEvent::Fields fields;
    fields.path = {core::NativePathSegment::root(), core::NativePathSegment::member("a")};
    fields.key = "a";
    fields.value = core::SharedValue(std::make_shared<const core::ParsedValue>(std::move(value)));
    std::vector<core::NativeEvent> events;
    events.emplace_back(std::move(fields));
    const FinalizeResult result = finalize_json(events, {});
    const std::string json = write_json(result.value.root());
    const std::size_t wanted = 6 + 2 * depth + 18;  // {"a":[...["9007199254740992"]...]}
    if (json.size() != wanted) return "json size " + std::to_string(json.size());
    if (result.errors.size() != 1) return "errors: " + std::to_string(result.errors.size());
    return expect_error(result, "FINALIZE_UNSAFE_NUMBER");
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_LT(run.seconds, 60);
}

}  // namespace
}  // namespace ovra::finalize
