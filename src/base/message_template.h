// Filling the "{}" holes of a fixed message template, in order, for the code tables that build
// diagnostics from templates.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ovra::base {

// Appends `message_template` to `out` with each "{}" replaced by the next of `args` (any range),
// written by `append(out, arg)`; holes left over when the arguments run out are kept as
// written, and arguments left over are ignored.
template <typename Args, typename Append>
void append_filled_template(std::string& out, std::string_view message_template, const Args& args,
                            Append append) {
  auto arg = args.begin();
  for (std::size_t i = 0; i < message_template.size(); ++i) {
    if (arg != args.end() && message_template[i] == '{' && i + 1 < message_template.size() &&
        message_template[i + 1] == '}') {
      append(out, *arg++);
      ++i;
    } else {
      out.push_back(message_template[i]);
    }
  }
}

template <typename Arg, typename Append>
void append_filled_template(std::string& out, std::string_view message_template,
                            std::initializer_list<Arg> args, Append append) {
  append_filled_template<std::initializer_list<Arg>, Append>(out, message_template, args, append);
}

// `message_template` with each "{}" replaced by the next of `args`; holes left over when the
// arguments run out are kept as written.
inline std::string fill_message_template(std::string_view message_template,
                                         std::initializer_list<std::string_view> args = {}) {
  std::string out;
  out.reserve(message_template.size() + 16);
  append_filled_template(out, message_template, args,
                         [](std::string& text, std::string_view arg) { text.append(arg); });
  return out;
}

}  // namespace ovra::base
