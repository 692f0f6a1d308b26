// Query parsing throughput over 100,000 generated queries (items/s = queries/s), and parse time
// of one query as its where clause doubles (it should grow linearly).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kivro/query/query.h"

namespace {

// Queries of every clause kind with a mix of literals, paths, calls and projections.
std::vector<std::string> generate_queries(std::size_t count) {
  // The picks below use the literal moduli 6, 12 and 7, the lengths of these three tables; change
  // a table and its modulus together.
  static const char* kPaths[] = {".name",   ".items[3]",    "$.a.b",
                                 ".@.lang", ".[\"key x\"]", "?.c:list<text>"};
  static const char* kValues[] = {"1",      "-2.5",       "\"text\\n\"", "true",
                                  "#FF_00", "2024-05-01", "12:00:00",    "|sym|",
                                  "!null",  "&YWJj==",    "%1_0.5",      "^;"};
  static const char* kOps[] = {"==", "!=", "<", "<=", ">", ">=", "in"};
  // Raw engine output with a fixed seed, and no library distribution, gives the same queries on
  // every run and standard library.
  std::mt19937 rng(7);
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string q = i % 3 ? "from $.items" : "from path(\"$.items\")";
    const int terms = 1 + static_cast<int>(rng() % 4);
    q += " where ";
    for (int t = 0; t < terms; ++t) {
      // The first term takes no connective; each later one is joined by either form at random.
      if (t) q += rng() % 2 ? " and " : " or not ";
      q += kPaths[rng() % 6];
      q += ' ';
      q += kOps[rng() % 7];
      q += ' ';
      q += kValues[rng() % 12];
    }
    // The optional clauses follow the index, not the random numbers. Query 21 gets them all: the
    // path() source, ordering, offset and limit, the projection and the comment. An index with i %
    // 4 == 1 is odd, so an offset always comes after an order by.
    if (i % 2) q += " order by .name desc, count(.items)";
    if (i % 4 == 1) q += " offset 10 limit 20";
    q += i % 5 ? " select { name = .name size = count(.items) }" : " select .";
    if (i % 7 == 0) q += " // trailing comment";
    out.push_back(std::move(q));
  }
  return out;
}

void BM_ParseGeneratedQueries(benchmark::State& state) {
  const std::vector<std::string> queries = generate_queries(100000);
  std::size_t bytes = 0;
  for (const auto& q : queries) bytes += q.size();
  for (auto _ : state) {
    for (const std::string& q : queries) {
      auto parsed = ovra::kivro::parse_query(q);
      // A rejected query would time the error path instead of a full parse.
      if (!parsed) state.SkipWithError("generated query failed to parse");
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseGeneratedQueries)->Unit(benchmark::kMillisecond);

void BM_ParseLongWhereClause(benchmark::State& state) {
  std::string q = "from $ where .a == 1";
  // Adds range(0) terms to the first one, alternating connectives: for 2, the clause reads .a == 1
  // and .c < 2 or .b != "x".
  for (long i = 0; i < state.range(0); ++i) q += i % 2 ? " or .b != \"x\"" : " and .c < 2";
  q += " select .";
  for (auto _ : state) {
    auto parsed = ovra::kivro::parse_query(q);
    benchmark::DoNotOptimize(parsed);
  }
  // With sizes 16, 64, 256, 1024 and 4096, linear parsing shows as a roughly level byte rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
}
BENCHMARK(BM_ParseLongWhereClause)
    ->RangeMultiplier(4)
    ->Range(16, 4096);  // 4 tokens a term: 16384 terms pass the token limit

}  // namespace

BENCHMARK_MAIN();
