// The frame-stack engine against the recursive-descent parser: a corpus of notation cases and a
// seeded generator of valid and mutated sources, every road of the frame-stack engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/parser/parse_source.h"
#include "zelto_support.h"

namespace ovra::core::testing {
namespace {

// Entries are whole sources with no expected result beside them: each test compares two parses of
// the same text, so malformed entries count as much as valid ones. Position matters in one place:
// the window test below takes kCorpus[20], the unclosed list `a = [1,`, and an entry added above
// it would silently change that sample.
const char* const kCorpus[] = {
    "",
    "\n\n",
    "a = 1",
    "a = 1, b = 2",
    "a = 1 b = 2",
    "a = 1\nb = 2\n",
    ": x = 1\nb = 2",
    "7\na = 1",
    "a = {1 = 2}\nb = 3",
    "a = [1, 2,]\nb = (1, 2,)",
    "a = (1,, 2)\nc = 3",
    "a = [1,, 2]\nc = 3",
    "a = (1\n, 2)\nc = 3",
    "a = [1\n, 2]",
    "a = {a = 1, a = 2}",
    "a = { a = 1, }",
    "a = {a = 1 b = 2}\nc = 1",
    "a = {a = 1",
    "a = {a = 1\n",
    "a = [1",
    "a = [1,",
    "a = <x>",
    "a = <x (1, 2)>",
    "a = <x \\n1\\ @{k = 1}: node<y> (1\n2)>",
    "a = <x: node<y>[\"q\"]>",
    "a = <x:\ny>",
    "a = <`t`>",
    "a = <\"\">",
    "a = <x (1) y>",
    "a = <x ( 1 )\n >",
    "a = <x ]",
    "ovra:mode = \"strict\"",
    "ovra = 1",
    "ovra : on = 1\nb = 2",
    "ovra\n:\nmode = 1",
    "\"\" = 1\nb = 2",
    "a = {\"\" = 1}\nb = 2\nc @{\"\\q\" = 1} = 2\nd = {'' : x = 1, e = 2}",
    "a = ~\"\\q\" = 1\nb = ~[\"\" = 1\nc = <\"\\q\" @{}>\nd = ~x.'' : 1\ne = 2",
    "`k` = 1\nb = 2",
    "\"q k\" = 1",
    "a \\i1\\ = 1\nb \\i1\\ = 2",
    "a \\i1\\ = [\\i1\\ = 2]\nc = 3",
    "a @{b = 1, a = 2} = 3",
    "a @{b = 1, b = 2} = 3",
    "a @{b @{c = 1} = 2} = 3",
    "a @{b = {c @{d = 1} = 2}} = 3",
    "a @{__proto__ = 1} = 2",
    "a @{x = 1} @{y = 2} = 3",
    "a @{b {= 1} = 2",
    "a @ {b = 1\n c = 2\n} = 3",
    "a @{b = {c 1}} = 2",
    "a @{b 1} = 2",
    "a @{b = 1 c = 2} = 3",
    "a @x = 1",
    "a: sep[\"/\", \".\"] = 1",
    "a: radix[10] = 1",
    "a: a<b<c>> = 1",
    "a: a<b<c<d>>> = 1",
    "a: x<> = 1",
    "a: x<a b> = 1",
    "a: x<a,> = 1",
    "a: x[] = 1",
    "a: x[1,] = 1",
    "a: x[1][2] = 1",
    "a: x[01] = 1",
    "a: radix<10> = 1",
    "a: radix2<x> = 1",
    "a: list<5> = 1",
    "a: MyType<int32, 3> = 1",
    "a: x<y, z> = 1\nb = 2",
    "a: x<y<z>, w<v>> = 1\nb = 2",
    "a: \"q\" = 1",
    "a: 5 = 1",
    "a: list <\n int32\n > = 1",
    "a: sep[ \"/\", 1_000 ] = 1",
    "a: node<string> = 1",
    "a: node<node, Custom> = 1",
    "a: node = 1",
    "a:\ntext = 1",
    "a :: x = 1",
    "a: text\n= 1",
    "a = [:int32 = 1, \\t\\ = 2, @{k = 1} = 3]",
    "a = [: node<string> = 1]",
    "a = [\\t\\ 1]",
    "a = [@{k = 1} @{j = 2} = 3]",
    "a = [[[1]]]",
    "a = [\n[\n[1]]]",
    "a = {b = [(<t>)]}",
    "a = ~b.c[0].@.d",
    "a = ~>$.[\"q\"][+1]",
    "a = ~b[-1]",
    "a = ~b[1_0]",
    "a = ~`q`",
    "a = ~\"\"",
    "a = ~b.[\"\"]",
    "a = ~b.@x",
    "a = ~b[x]",
    "a = ~b[\"k\"\n]",
    "a = ~$x",
    "a = ~[1]",
    "a = ~b[99999999999999999999]",
    "a = -Infinity\nb = -NaN\nc = Infinity\nd = NaN",
    "a = -\nInfinity",
    "a = - 1",
    "a = !none\nb = !\"why\"\nc = !\"notSet\"\nd = !\"   \"\ne = !\"\"\nf = !foo\ng = !1",
    "a = >`\n    x\n    `",
    "a = > \"x\"",
    "a = >",
    "a = |s\\|t|",
    "a = \"x\\/\"",
    "a = 01",
    "a = 2024-01-15\nb = 12:30\nc = 2024-01-15T10:30:00&Europe/Paris",
    "a = #FF\nb = %1.5\nc = &SGVsbG8\nd = ^;",
    "a = [^;,^;]",
    "a = [^;, ^;]",
    "a = {b = ^;,c = 1}",
    "a @{b = ^;,c = 1} = 2",
    "a = <t (^;,1)>",
    "a = (^;,1)",
    "a = $.a",
    "a = $",
    "a = yes\nb = off\nc = true",
    "a = @{x = 1}",
    "a = x",
    "a = }",
    "a =",
    "a = 1\n}\n]\nb = 2",
    "a = [1 2]\nb = 2\n3\nc = 3",
    "a\n=\n1",
    "a = {\n}\nb = [\n]\nc = (\n)",
    "a = {\n b = 1\n\n c = 2\n}",
    "true = 1\nyes = 2",
    "a = [1,\n,2]",
    "x = (1,\n)",
    "a = [1] , b = 2",
    "a = 1,\n\nb = 2,",
    "a = 1,,b = 2",
    "a = {b = {c = {d = 1}}}",
    "a: int32 = [1, {b: list<x> = (1, <n: node<x> (2)>)}]",
    "a = 1 @ b = 2",
    "ovra:mode = \"x\na @:b = {c\" = 1}}",
    "a = !foo = 1\nb = !\"\" = 2\nc = ! d = 3",
    "a = > b = 1\nc = >`\\q` = 2",
    "a = |\\q| = 2\nb = 01 = 3\nc = $.[ = 4",
    "a = [\\x\\ @{k = 1}: t = 1]\nb \\x\\ = 2",
    "a = <t :\nx>\nb = 1",
    "a: x[1]\n[2] = 1\nb = 2",
    "a: x<t, u\n> = 1\nb: x<t, u<v>\n> = 2",
    "ovra:on = 1\nb = 2",
    "a: node<x[\"],int32,\"]> = <t>\nb: node<x[\",\"], int32> = <t>",
    "a = {b = ^-,c = 1}\nd = 2",
    "a = - Infinity\nb = !\n\"x\"\nc = 3",
    // Literal elements read by their list, and the elements that still need their own frames.
    "a = [> `x`, -Infinity, !none, !\"r\", -, 2]\nb = 1",
    "a = (1, > `t`, -NaN, !\"why\", \\t1\\ = 2, @{k = 1} = 3, : int32 = 4)\nb = 2",
    "a = <n (1, \"s\", > `t`, !none, [2], <m>)>\nb = <n (1 2)>\nc = 3",
    // Failures inside nested lists and objects, then more lists: nothing open is left over.
    "a = [1, [2, {b = 3 c = 4}], 5]\nd = [6, (7, 8)]\ne = {f = [9]}",
    "a = [[1, [2, 3], 4], [5]]\nb = {c = [1, {d = [2 3]}]}\ne = [[6], 7]",
    // Object members and attribute entries that finish at once, need more frames, or fail.
    "a = {b @{u = 1}: list<int32> = [1], c: text = \"x\", d \\i\\ = 2, e = {f = {g = 1}}}\nh = 1",
    "a = {\\x\\ = 1}\nb = {c \\i2\\ = 1, d \\i2\\ = 2}\ne = 3",
    "a @{k = 1, j = [2], i = {x = 1}, h = ~a} = 1\nb @{k = 1 k2 = 2} = 2\nc @{k = 1, k = 2} = 3",
    "a @{k @{n = 1} = 2, j: int32 = 3, i = > `t`} = 1\nb @{k = -} = 2\nc = 3",
};

// Five sets, and the count is relied upon: the generated-source test indexes this vector with `i /
// 10 % 5`. A sixth set would never be reached there, and a removed one would put the index out of
// range.
std::vector<ParserLimits> limit_sets() {
  ParserLimits one_argument;  // lets a generic argument list fail on its count alone
  // With a maximum of 1, `list<int32>` still fits while `x<y, z>` exceeds it. The other limits
  // keep their defaults, so nesting depth plays no part in that failure.
  one_argument.max_generic_arguments = 1;
  return {ParserLimits{}, uniform_limits(0), uniform_limits(1), uniform_limits(2), one_argument};
}

TEST(ZeltoDifferential, CorpusAgreesOnEveryRoad) {
  for (const char* source : kCorpus) {
    for (const ParserLimits& limits : limit_sets()) {
      const std::string diff = engine_difference(source, limits, true);
      // An empty string means agreement. The default set and the one_argument set share the same
      // nesting depth, so the number in the message does not tell those two apart; the text of the
      // difference has to.
      EXPECT_EQ(diff, "") << "limits " << limits.max_value_nesting_depth;
    }
  }
}

// Every OVRA fixture of the repository (test data and the examples).
TEST(ZeltoDifferential, FixtureFilesAgree) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  const fs::path data(OVRA_TEST_DATA);
  // The examples are looked for two directories above the test data.
  for (const fs::path& root : {data, data / ".." / ".." / "examples"}) {
    // The directory iterator throws on a path that does not exist, so an absent root is skipped
    // here. The check after the loop catches the case where nothing at all was found.
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() == ".ovra") files.push_back(entry);
    }
  }
  // Without this, a wrong OVRA_TEST_DATA would leave the list empty and the test would pass having
  // compared nothing.
  EXPECT_FALSE(files.empty());
  for (const fs::path& file : files) {
    // Binary mode keeps the line endings as they are on disk, so the engines see the same bytes on
    // each platform.
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator stop the compiler from reading this line as
    // a function declaration.
    const std::string source((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    for (const ParserLimits& limits : limit_sets()) {
      EXPECT_EQ(engine_difference(source, limits, false), "") << file;
    }
  }
}

// The whole-source entries, lexer failures included, give the same result with either engine.
TEST(ZeltoDifferential, EntriesAgreeWithEitherEngine) {
  std::vector<std::string> sources(std::begin(kCorpus), std::end(kCorpus));
  // These three are added here and not to kCorpus, so the corpus loop above does not run them. The
  // first opens a quote that is never closed.
  sources.insert(sources.end(), {"a = \"x\nb = 1", "a = 1e+ 2\nb = \"\\q\"", "7 8"});
  for (const std::string& source : sources) {
    // Both results are rendered to text before the comparison, so a mismatch prints the two
    // outputs in full. The recovering and the strict entry are checked separately, since agreement
    // in one does not imply it in the other.
    EXPECT_EQ(dump_parse_output(parse_source_recovering(source, {}, kZeltoEngine)),
              dump_parse_output(parse_source_recovering(source, {}, kRecursiveDescentEngine)))
        << source;
    EXPECT_EQ(render_strict(parse_source_strict(source, {}, kZeltoEngine)),
              render_strict(parse_source_strict(source, {}, kRecursiveDescentEngine)))
        << source;
  }
}

TEST(ParseWindows, CorpusAndDeepSourcesAgreeWithOneTokenList) {
  std::vector<std::string> sources(std::begin(kCorpus), std::end(kCorpus));
  sources.insert(sources.end(),
                 {"a = \"x\nb = 1", "a = 1e+ 2\nb = \"\\q\"", "7 8", std::string(300, '[') + "1",
                  "a = " + std::string(300, '{') + "b = 1", "a = [[[[(<t ([{x = 1}])>)]]]]",
                  "a = " + std::string(40, '[') + "\n" + std::string(40, '[') + "1",
                  // Recoveries past more tokens than the parser releases at a time.
                  "a = @" + std::string(9000, '\n') + "b = 1", "a = [1 2" + [] {
                    // The list lacks a comma after `1`, is never closed and is followed by 3000
                    // lines of stray words. The bindings `b` and `c` come after them, so a
                    // recovery that stops at a different place shows up in what is reported for
                    // those two.
                    std::string words;
                    for (int i = 0; i < 3000; ++i) words += " x\n";
                    return words;
                  }() + "\nb = 1\nc = @\n"});
  for (const std::string& source : sources) {
    for (const ParserLimits& limits : limit_sets()) {
      EXPECT_EQ(window_difference(source, limits), "");
    }
  }
  // The entries themselves take the windowed road.
  for (const ParserEngine engine : {kZeltoEngine, kRecursiveDescentEngine}) {
    // one_list_recovering is the reference here: the public entry must give the same dump as a
    // parse over a single token list, with either engine.
    EXPECT_EQ(dump_parse_output(parse_source_recovering(kCorpus[20], {}, engine)),
              one_list_recovering(kCorpus[20], {}, engine));
  }
}

// Openers of a run longer than the depth limit are counted, not held, past the limit: the depth
// reported, the recovery after it and whatever follows stay those of one token list, in
// windows that split the run anywhere.
TEST(ParseWindows, LongOpenerRunsAgreeWithOneTokenList) {
  // The lengths are chosen against the limits below: 700 goes past the 600 of `deep`, while 3000
  // also passes 600 but stays well under the 100,000 of `deepest`.
  const std::string run(700, '[');
  const std::string longer(3000, '[');
  std::string spaced_run;
  // A block comment follows the openers at 0, 50, 100, 150, 200 and 250, so six of the 300 gaps
  // hold a comment and the others a plain space.
  for (int i = 0; i < 300; ++i) spaced_run += i % 50 == 0 ? "[/* c */ " : "[ ";
  // Four kinds of opener repeated 100 times make 400 levels, which fits under a limit of 600. The
  // source that joins eight copies has 3200 and does not.
  const std::string mixed = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "[{(<";
    return text;
  }();
  const std::vector<std::string> sources = {
      "a = " + run + std::string(700, ']') + "\nb = @\n",
      "x = @\na = " + run + "\nb = 1\n",
      "a = " + run + "1, 2]\nb = " + run,
      "a = {k = " + mixed + "\nb = 1\n",
      "a = [" + run + "] " + run + "\nb = 1",
      "a = [1,\n" + run + "\n" + run + "]\nb = 2\n",
      // A window that ends the run's first part after other tokens, then windows of openers
      // only, then findings of later bindings (parser and lexer).
      "x = [1 2]\na = " + run + std::string(700, ']') + "\nb = @\nc = [" + run + "\n",
      "a = " + run + "\nb = \"open",
      // Openers apart (spaces, a block comment) are one run all the same.
      "a = " + spaced_run + "1\nb = 1\n",
      // Angle brackets of a datatype annotation, and a run inside a node.
      "a : list" + std::string(400, '<') + " = 1\nb = 2\n",
      "a = <t " + run + ">\nb = 1\n",
      // Runs longer than the recursive-descent parser holds of one, so that whole windows of
      // them are counted only: under the depth limit, over it, and past the nesting ceiling.
      "a = " + longer + std::string(3000, ']') + "\nb = @\n",
      "a = 1\nb = [" + longer + "\n\n\nc = 2, d = {" + longer,
      "a = " + longer + "1, 2]\nb = " + longer + "]\nc = \"open",
      "a = {k = " + mixed + mixed + mixed + mixed + mixed + mixed + mixed + mixed + "\nb = 1\n",
      "a = " + longer,
  };
  ParserLimits deep;
  deep.max_value_nesting_depth = 600;
  ParserLimits deepest;  // the recursive-descent parser meets its ceiling inside the run first
  // No source here nests this deep, so the configured limit is never what stops the parse.
  deepest.max_value_nesting_depth = 100'000;
  // The small sizes cut a run into many pieces, while 4096 is longer than the runs of 700 and
  // 3000. A run can therefore end inside a window, fill several, or fit in one.
  const std::size_t windows[] = {1, 7, 64, 500, 4096};
  for (const std::string& source : sources) {
    for (const ParserLimits& limits : {ParserLimits{}, uniform_limits(2), deep, deepest}) {
      EXPECT_EQ(window_difference(source, limits, windows), "");
    }
  }
}

// Sources from a small grammar, written as pieces so that mutations work on token boundaries.
class SourceGenerator {
 public:
  // Every choice is drawn from this one generator in call order, so a seed reproduces the whole
  // series of sources. Adding, removing or reordering a single draw changes everything generated
  // after it. The standard leaves the distribution's algorithm open, so another standard library
  // may give other sources for the same seed.
  explicit SourceGenerator(std::uint32_t seed) : rng_(seed) {}

  // Builds one to four bindings, each followed by a separator, the last one included: a comma one
  // time in five, otherwise a newline. Keys are drawn independently, so duplicates at the top
  // level come up by themselves.
  std::vector<std::string> document() {
    std::vector<std::string> out;
    const int n = pick(1, 4);
    for (int i = 0; i < n; ++i) {
      binding(out, 0);
      out.push_back(pick(0, 4) == 0 ? "," : "\n");
    }
    return out;
  }

  // Applies one to three random edits in place: delete, duplicate, swap or insert. Pieces are
  // whole tokens in most cases, so the damage is to the structure and not to the spelling of a
  // token.
  void mutate(std::vector<std::string>& pieces) {
    const int rounds = pick(1, 3);
    // Deletions can use up a short source. The emptiness check must hold before each round,
    // because an empty vector would ask pick for the range 0 to -1.
    for (int r = 0; r < rounds && !pieces.empty(); ++r) {
      const std::size_t i = static_cast<std::size_t>(pick(0, static_cast<int>(pieces.size()) - 1));
      switch (pick(0, 3)) {
        case 0:
          pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        case 1:
          // The inserted value is a reference into the same vector, which vector::insert is
          // required to handle, so no separate copy is needed.
          pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces[i]);
          break;
        case 2: {
          // j may equal i, in which case this round leaves the source unchanged.
          const std::size_t j =
              static_cast<std::size_t>(pick(0, static_cast<int>(pieces.size()) - 1));
          std::swap(pieces[i], pieces[j]);
          break;
        }
        default: {
          static const char* const kInserts[] = {",", ":", "@", "}", "\n"};
          // Insertion is before an existing piece, so a stray token never lands at the very end.
          pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i), kInserts[pick(0, 4)]);
          break;
        }
      }
    }
  }

  // Puts one space between pieces, but none next to a newline piece: `a`, `=`, `1`, newline, `b`
  // becomes `a = 1`, a line break, then `b`. Without the space, neighbours such as `a` and `b`
  // would fuse into a different token.
  static std::string join(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces) {
      if (!out.empty() && out.back() != '\n' && p != "\n") out += ' ';
      out += p;
    }
    return out;
  }

 private:
  // Both ends are inclusive and lo must not exceed hi. `pick(0, 4) == 0` is thus true one time in
  // five, and an array of seven entries is indexed with `pick(0, 6)`.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Few keys are offered so that repeats within one object are common. Half of the `ovra` keys go
  // on as `ovra : mode`; the other half stay an ordinary-looking key.
  void key(std::vector<std::string>& out) {
    static const char* const kKeys[] = {"a", "b", "c", "\"q\"", "ovra", "on", "k1"};
    out.push_back(kKeys[pick(0, 6)]);
    if (out.back() == std::string("ovra") && pick(0, 1) == 0) {
      out.push_back(":");
      out.push_back("mode");
    }
  }

  // Added one time in six. With only two identities to choose from, a source that holds several
  // will often use one twice.
  void identity(std::vector<std::string>& out) {
    if (pick(0, 5) == 0) out.push_back(pick(0, 1) ? "\\i1\\" : "\\i2\\");
  }

  void attributes(std::vector<std::string>& out, int depth) {
    if (pick(0, 4) != 0) return;
    out.push_back("@");
    out.push_back("{");
    const int n = pick(0, 2);
    for (int i = 0; i < n; ++i) {
      // `x` is listed twice on purpose of frequency: it is drawn half the time, so two entries
      // share a key with probability 1/4 + 1/16 + 1/16, or 3 in 8.
      static const char* const kAttrKeys[] = {"x", "y", "x", "z"};
      out.push_back(kAttrKeys[pick(0, 3)]);
      identity(out);
      // Attributes on attributes stop at depth 2. Together with the depth cut in value(), this
      // keeps the mutual recursion finite.
      if (depth < 2) attributes(out, depth + 1);
      datatype(out);
      out.push_back("=");
      if (pick(0, 4) == 0) {
        out.push_back("{");
        out.push_back("m");
        out.push_back("=");
        value(out, depth + 1);
        out.push_back("}");
      } else {
        value(out, depth + 1);
      }
      if (i + 1 < n) out.push_back(pick(0, 1) ? "," : "\n");
    }
    out.push_back("}");
  }

  // Three times in four there is no annotation. The name and its arguments are drawn
  // independently, so unusual pairs such as `int32<3>` or `node[1_000]` occur next to
  // `list<int32>`.
  void datatype(std::vector<std::string>& out) {
    if (pick(0, 3) != 0) return;
    out.push_back(":");
    static const char* const kTypes[] = {"int32", "node", "T", "list", "sep", "radix", "x"};
    out.push_back(kTypes[pick(0, 6)]);
    switch (pick(0, 4)) {
      case 0:
        out.push_back("<");
        out.push_back(pick(0, 1) ? "int32" : "3");
        // A second argument is what takes a list past the limit of one in the one_argument set.
        if (pick(0, 1)) {
          out.push_back(",");
          out.push_back("U");
        }
        out.push_back(">");
        break;
      case 1:
        out.push_back("[");
        out.push_back(pick(0, 1) ? "\"/\"" : "1_000");
        out.push_back("]");
        break;
      default:
        break;
    }
  }

  void binding(std::vector<std::string>& out, int depth) {
    key(out);
    identity(out);
    attributes(out, depth);
    datatype(out);
    out.push_back("=");
    value(out, depth);
  }

  void element(std::vector<std::string>& out, int depth) {
    if (pick(0, 4) == 0) {
      identity(out);
      if (pick(0, 1)) {
        out.push_back(":");
        out.push_back("t");
      } else {
        out.push_back("@");
        out.push_back("{");
        out.push_back("k");
        out.push_back("=");
        out.push_back("1");
        out.push_back("}");
      }
      out.push_back("=");
    }
    value(out, depth);
  }

  void sequence(std::vector<std::string>& out, int depth, const char* open, const char* close) {
    out.push_back(open);
    const int n = pick(0, 3);
    for (int i = 0; i < n; ++i) {
      element(out, depth + 1);
      // A separator follows each element but the last, which gets one a quarter of the time to
      // cover trailing commas and newlines. The draw for that happens only at the last element,
      // because the first condition short-circuits.
      if (i + 1 < n || pick(0, 3) == 0) out.push_back(pick(0, 2) ? "," : "\n");
    }
    out.push_back(close);
  }

  void value(std::vector<std::string>& out, int depth) {
    static const char* const kAtoms[] = {
        "1", "-2.5", "\"s\"", "'t'",  "true", "yes",        "!none",      "!\"r\"", "Infinity",
        "-", "NaN",  "#FF",   "%1.5", "^;",   "|s|",        "2024-01-15", "~a.b",   "~>a[0]",
        ">", "`b`",  "$.a",   "x",    "01",   "~$.[\"q\"]", "&SGVsbG8"};
    // Choices 6 to 9 open a container and 0 to 5 give an atom, so about four values in ten nest.
    // From depth 3 on only atoms are produced, which ends the recursion; no number is drawn for
    // the choice there.
    const int choice = depth >= 3 ? 0 : pick(0, 9);
    switch (choice) {
      case 6:
        sequence(out, depth, "[", "]");
        break;
      case 7:
        sequence(out, depth, "(", ")");
        break;
      case 8: {
        out.push_back("{");
        const int n = pick(0, 2);
        for (int i = 0; i < n; ++i) {
          binding(out, depth + 1);
          if (i + 1 < n) out.push_back(pick(0, 1) ? "," : "\n");
        }
        out.push_back("}");
        break;
      }
      case 9:
        out.push_back("<");
        out.push_back("tag");
        identity(out);
        // One tag in three has a label and half have a parenthesised child list, independently, so
        // all four combinations appear.
        if (pick(0, 2) == 0) {
          out.push_back(":");
          out.push_back(pick(0, 1) ? "node" : "lbl");
        }
        if (pick(0, 1)) {
          sequence(out, depth, "(", ")");
        }
        out.push_back(">");
        break;
      default:
        // The upper bound is the last index of the 25 entries in kAtoms and has to follow any
        // change to that table.
        out.push_back(kAtoms[pick(0, 24)]);
        break;
    }
  }

  std::mt19937 rng_;
};

TEST(ZeltoDifferential, GeneratedSourcesAgreeOnEveryRoad) {
  // ZSEED replays or varies the series, and ZN below sets how many sources are tried. atoi yields
  // 0 for text that is not a number, so such a ZN runs no source.
  SourceGenerator gen(std::getenv("ZSEED") ? std::atoi(std::getenv("ZSEED")) : 20261221);
  int failures = 0;
  // The loop ends once three failures are counted, which keeps a broken engine from flooding the
  // log.
  for (int i = 0; i < (std::getenv("ZN") ? std::atoi(std::getenv("ZN")) : 3000) && failures < 3;
       ++i) {
    std::vector<std::string> pieces = gen.document();
    // Sources 0, 3, 6 and so on stay as generated; the other two in three are mutated.
    if (i % 3 != 0) gen.mutate(pieces);
    const std::string source = SourceGenerator::join(pieces);
    if (i % 10 == 0) {
      // One source in ten also goes through the window comparison, with the limit set rotating:
      // source 0 takes set 0, 10 takes set 1, 40 takes set 4 and 50 starts over. The temporary
      // vector lives until the call returns, so the reference into it stays valid.
      const std::string windows = window_difference(source, limit_sets()[i / 10 % 5]);
      if (!windows.empty()) {
        ++failures;
        ADD_FAILURE() << windows;
      }
    }
    for (const ParserLimits& limits : limit_sets()) {
      // The last argument, true for the whole corpus and false for the fixture files, is here true
      // only for sources of at most 24 pieces.
      const std::string diff = engine_difference(source, limits, pieces.size() <= 24);
      if (!diff.empty()) {
        ++failures;
        ADD_FAILURE() << "limits " << limits.max_value_nesting_depth << "\n" << diff;
        // One report per source is enough, so the remaining limit sets are skipped after the first
        // difference.
        break;
      }
    }
  }
}

}  // namespace
}  // namespace ovra::core::testing
