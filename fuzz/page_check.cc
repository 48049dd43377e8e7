// SPDX-License-Identifier: MIT
#include "page_check.h"

#include <cstddef>
#include <utility>

namespace {

// A tag keeps its name and its attributes in page order; a text node keeps its entity-decoded
// text, whitespace included, and no attributes.
struct Node {
  bool isTag;
  std::string text;  // the tag name, or the decoded text
  std::vector<std::pair<std::string, std::string>> attributes;
};

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }
// '/' counts as a name character, so closing tags read as names such as "/TITLE".
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
}

// Decodes the four entities the page may use; any other '&' is an error.
bool DecodeEntities(std::string_view raw, std::string* out) {
  // Only these exact, case-sensitive forms decode; "&#38;", "&nbsp;" or "&AMP;" make the text an
  // error.
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  out->clear();
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      *out += raw[i++];
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : kEntities) {
      if (raw.substr(i, entity.size()) == entity) {
        *out += c;
        i += entity.size();
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes a link may hold as they are: RFC 3986 path characters and '/'.
bool KeptInLink(char c) {
  // '%' is not kept, so every '%' must start an escape; '?', '#', blanks and quotes must be
  // escaped too.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

// Decodes a link that holds only kept bytes and %XX, with no ':' before its
// first '/', which would make a scheme of what stands before it.
bool DecodePercents(const std::string& raw, std::string* out) {
  out->clear();
  const std::size_t firstSlash = raw.find('/');
  const std::size_t firstColon = raw.find(':');
  // The check runs on the raw link, so "x%3Ay/z:w" passes, while "x:y/z:w" fails with its colon at
  // 1 before the slash at 3.
  if (firstColon != std::string::npos && (firstSlash == std::string::npos || firstColon < firstSlash)) return false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      if (!KeptInLink(raw[i])) return false;
      *out += raw[i];
      continue;
    }
    // Two hex digits must follow: for "ab%4", i is 2, and 4 is not below the size 4.
    if (i + 2 >= raw.size()) return false;
    const int high = HexValue(raw[i + 1]);
    const int low = HexValue(raw[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return true;
}

// Splits page into tags and text. A '<' always opens a tag; inside a tag,
// attributes are NAME = "value" or NAME = value.
bool Tokenise(std::string_view page, std::vector<Node>* nodes, std::string* error) {
  std::size_t i = 0;
  while (i < page.size()) {
    if (page[i] != '<') {
      const std::size_t end = std::min(page.find('<', i), page.size());
      Node text{false, "", {}};
      if (!DecodeEntities(page.substr(i, end - i), &text.text)) {
        *error = "a stray '&' in text";
        return false;
      }
      nodes->push_back(std::move(text));
      i = end;
      continue;
    }
    Node tag{true, "", {}};
    // The name is the run of name characters right after '<', so "< b" or "<!" gives an empty name
    // and an error.
    for (++i; i < page.size() && IsNameChar(page[i]); ++i) tag.text += page[i];
    if (tag.text.empty()) {
      *error = "a '<' that names no tag";
      return false;
    }
    for (;;) {
      while (i < page.size() && IsSpace(page[i])) ++i;
      if (i == page.size()) {
        *error = "a tag left open";
        return false;
      }
      if (page[i] == '>') {
        ++i;
        break;
      }
      std::string name;
      for (; i < page.size() && IsNameChar(page[i]); ++i) name += page[i];
      while (i < page.size() && IsSpace(page[i])) ++i;
      // Each attribute needs '=' after its name, so a bare attribute such as "ismap" is junk.
      if (name.empty() || i == page.size() || page[i] != '=') {
        *error = "junk inside <" + tag.text + ">";
        return false;
      }
      for (++i; i < page.size() && IsSpace(page[i]); ++i) {
      }
      std::string_view raw;
      // A quoted value ends at the next '"', so a name holding a quote ends SRC early, and what
      // follows parses as further attributes.
      if (i < page.size() && page[i] == '"') {
        const std::size_t close = page.find('"', i + 1);
        if (close == std::string_view::npos) {
          *error = "an attribute value left open";
          return false;
        }
        raw = page.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        // An unquoted value runs to a blank or '>' and may be empty.
        const std::size_t start = i;
        while (i < page.size() && !IsSpace(page[i]) && page[i] != '>') ++i;
        raw = page.substr(start, i - start);
      }
      std::string value;
      // Besides a stray '&', a raw '<' or '>' is refused in any value, and a '"' in an unquoted
      // one.
      if (raw.find_first_of("<>\"") != std::string_view::npos || !DecodeEntities(raw, &value)) {
        *error = "a raw '<', '>', '\"' or stray '&' in a value of <" + tag.text + ">";
        return false;
      }
      tag.attributes.emplace_back(std::move(name), std::move(value));
    }
    nodes->push_back(std::move(tag));
  }
  return true;
}

bool IsNumber(const std::string& s) {
  // One to five digits are accepted, leading zeros allowed, so "0" and "064" pass.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks one IMG tag and the caption text after it against name.
std::string CheckEntry(const Node& img, const Node* caption, const std::string& name) {
  std::vector<std::string> keys;
  for (const auto& attribute : img.attributes) keys.push_back(attribute.first);
  // The keys must match one of the two lists exactly, in order and count; any repeat, missing key
  // or other case fails.
  const bool sized = keys == std::vector<std::string>{"SRC", "WIDTH", "HEIGHT", "HSPACE", "ALT", "ALIGN"};
  if (!sized && keys != std::vector<std::string>{"SRC", "ALT", "ALIGN"}) return "an IMG with other attributes";
  const auto value = [&](const char* key) {
    for (const auto& attribute : img.attributes) {
      if (attribute.first == key) return attribute.second;
    }
    return std::string();
  };
  // A run of leading slashes is the root, written as one: two would name a host.
  std::string reached = name;
  while (reached.size() >= 2 && reached[0] == '/' && reached[1] == '/') reached.erase(0, 1);
  std::string source;
  // SRC is compared with the collapsed name, so for "//h/a" it must decode to "/h/a", while ALT
  // and the caption keep the name as it is.
  if (!DecodePercents(value("SRC"), &source) || source != reached) return "SRC does not give the name back";
  if (value("ALT") != name) return "ALT does not give the name back";
  if (value("ALIGN") != "MIDDLE") return "ALIGN is not MIDDLE";

  std::string size;
  if (sized) {
    // HEIGHT may be "0" but WIDTH may not; the size text reuses the raw strings, so "064" shows as
    // such.
    if (!IsNumber(value("WIDTH")) || !IsNumber(value("HEIGHT")) || value("WIDTH") == "0" ||
        value("HSPACE") != "10") {
      return "a sized IMG with odd numbers";
    }
    size = " (" + value("WIDTH") + " x " + value("HEIGHT") + ")";
  }
  // For a name x sized 64 by 0, the caption must read "\n x (64 x 0)\n"; one more "\n" is allowed,
  // as when the caption is followed by "\n<BR>".
  const std::string line = "\n " + name + size + "\n";
  // There is no caption when the IMG is the last node or is followed directly by a tag.
  if (caption == nullptr || caption->isTag ||
      (caption->text != line && caption->text != line + "\n")) {
    return "the caption does not give the name back";
  }
  return "";
}

}  // namespace

// After tokenising, IMG tags are checked in order against names, while every other tag but BR is
// collected and compared with the fixed list at the end, so an extra tag anywhere fails.
std::string CheckPage(std::string_view page, const std::vector<std::string>& names) {
  std::vector<Node> nodes;
  std::string error;
  if (!Tokenise(page, &nodes, &error)) return error;

  // The head and foot, without the BR tags, which also stand between rows.
  const std::vector<std::string> kFixedTags = {
      "HEAD", "CENTER", "TITLE", "/TITLE", "H1", "/H1", "/CENTER", "/HEAD", "BODY", "HR", "FONT", "FONT",
      "FONT", "/BODY", "HR", "B", "/B", "A", "/A", "ADDRESS", "A", "/A", "/ADDRESS", "/HTML"};
  std::vector<std::string> fixedTags;
  std::size_t entry = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // BR tags and text outside captions are not checked, so their number and place are free.
    if (!nodes[i].isTag || nodes[i].text == "BR") continue;
    if (nodes[i].text != "IMG") {
      fixedTags.push_back(nodes[i].text);
      continue;
    }
    if (entry == names.size()) return "more IMG tags than existing names";
    const Node* caption = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    const std::string wrong = CheckEntry(nodes[i], caption, names[entry]);
    if (!wrong.empty()) return "entry " + std::to_string(entry) + ": " + wrong;
    ++entry;
  }
  if (entry != names.size()) return "fewer IMG tags than existing names";
  if (fixedTags != kFixedTags) return "the tags around the entries are not the head and foot";
  return "";
}
