// The generated documents that more than one benchmark times: the parser's varied bindings and
// the compile's configuration-like catalogue.
#pragma once

#include <cstddef>
#include <string>

#include "base/text.h"

namespace ovra_bench {

// About `bytes` of varied bindings: scalars, lists, objects, attribute blocks, datatypes,
// strings with escapes, references and nodes.
inline std::string parser_document(std::size_t bytes, std::size_t& bindings) {
  std::string doc;
  doc.reserve(bytes + 256);
  bindings = 0;
  for (std::size_t i = 0; doc.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 8) {
      case 0:
        doc += "count_" + n + " = " + n + "\n";
        break;
      case 1:
        doc += "name_" + n + " : string = \"item \\\"" + n + "\\\" of the list\"\n";
        break;
      case 2:
        doc += "values_" + n + " : list<int32> = [1, 2, 3, 4, 5, 6, 7, 8]\n";
        break;
      case 3:
        doc += "point_" + n + " @{unit = \"m\", precise = true} = {x = 1.5, y = -2.25e3, z = 0}\n";
        break;
      case 4:
        doc += "ref_" + n + " = ~$.point_" + std::to_string(i - 1) + ".x\n";
        break;
      case 5:
        doc += "tag_" + n + " = <item \\id" + n + "\\ (1, \"two\", yes)>\n";
        break;
      case 6:
        doc += "pair_" + n + " = (\"left\", #ff00, !none)\n";
        break;
      default:
        doc += "flag_" + n + " = on, when_" + n + " = 2024-05-06\n";
        ++bindings;
        break;
    }
    ++bindings;
  }
  return doc;
}

// A configuration-like document: records with string, number, boolean and list members, a
// header, comments and the occasional attribute block; about 25 input bytes per event. With
// `prose`, each record also carries a paragraph of text, as documents with content do.
inline std::string catalogue_document(std::size_t target_bytes, bool prose) {
  std::string text = "ovra:mode = \"transport\"\n// generated\n";
  text.reserve(target_bytes + 256);
  for (std::size_t i = 0; text.size() < target_bytes; ++i) {
    text += "record_";
    ovra::base::append_decimal(text, i);
    if (i % 8 == 0) text += " @{source = \"import\"}";
    text += " = {\n  name = \"Record number ";
    ovra::base::append_decimal(text, i);
    text += " of the generated catalogue\"\n  count = ";
    ovra::base::append_decimal(text, i * 7);
    text +=
        "\n  price : float64 = 12.50\n  active = true\n  tags = [\"alpha\", \"beta\", \"gamma\"]\n";
    text += "  note = \"Items are listed in document order and flattened to events.\"\n";
    if (prose) {
      text += "  text = \"";
      for (int sentence = 0; sentence < 6; ++sentence) {
        text += "Each paragraph of the catalogue describes one record in plain words. ";
      }
      text += "\"\n";
    }
    text += "}\n";
  }
  return text;
}

}  // namespace ovra_bench
