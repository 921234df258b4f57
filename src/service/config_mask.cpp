// Masking of the API key in configuration text that is shown to people. The
// text may be broken JSON (a half-edited file), so this reads tokens only and
// never needs the whole text to parse. After the key's name every token is
// hidden up to the next comma, bracket or member name, so that a key split by
// a stray quote or blank, or a name missing its colon, still shows nothing.
#include <string>
#include <vector>

#include "service/config.h"

namespace kestrovane::service {
namespace {

constexpr std::string_view MASK = "***";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ends_scalar(char c) {
  return is_blank(c) || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']' ||
         c == '"';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The string's text with its escapes resolved, far enough to compare it with
// a member name: escapes of code points beyond ASCII become '?'.
std::string unescape(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    char e = body[++i];
    if (e == 'u') {
      int code = 0;
      bool ok = i + 4 < body.size();
      for (std::size_t k = 1; ok && k <= 4; ++k) {
        int digit = hex_value(body[i + k]);
        ok = digit >= 0;
        code = code * 16 + digit;
      }
      if (!ok) {
        out += '?';
        continue;
      }
      out += code < 0x80 ? static_cast<char>(code) : '?';
      i += 4;
      continue;
    }
    out += e;
  }
  return out;
}

struct Frame {
  bool is_array = false;
  std::size_t index = 0;
};

}  // namespace

std::string mask_config_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<Frame> frames;
  bool mask_next_value = false;

  // The key's place in the array form of the record: the second element of
  // the outermost array.
  auto at_array_key_slot = [&] {
    return frames.size() == 1 && frames.front().is_array && frames.front().index == 1;
  };
  auto next_non_blank = [&](std::size_t from) {
    while (from < text.size() && is_blank(text[from])) ++from;
    return from;
  };

  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      bool closed = end < text.size();
      std::string_view body = text.substr(i + 1, (closed ? end : text.size()) - i - 1);
      std::size_t after = closed ? end + 1 : text.size();
      std::size_t follow = next_non_blank(after);
      bool is_name = follow < text.size() && text[follow] == ':';
      if (is_name) {
        mask_next_value = unescape(body) == "key";
        out.append(text.substr(i, after - i));
      } else if ((mask_next_value || at_array_key_slot()) && !body.empty()) {
        // Stays on: in a broken file the key may come in several pieces.
        out += '"';
        out += MASK;
        if (closed) out += '"';
      } else {
        out.append(text.substr(i, after - i));
        // "key" without its colon is still the key's name; were it a value,
        // the comma or bracket after it turns the masking off again.
        mask_next_value = mask_next_value || unescape(body) == "key";
      }
      i = after;
      continue;
    }
    if (is_blank(c) || c == ':') {
      out += c;
      ++i;
      continue;
    }
    if (c == '{' || c == '[') {
      frames.push_back(Frame{c == '[', 0});
      mask_next_value = false;
    } else if (c == '}' || c == ']') {
      if (!frames.empty()) frames.pop_back();
      mask_next_value = false;
    } else if (c == ',') {
      if (!frames.empty()) ++frames.back().index;
      mask_next_value = false;
    } else {
      std::size_t end = i;
      while (end < text.size() && !ends_scalar(text[end])) ++end;
      std::string_view word = text.substr(i, end - i);
      std::size_t follow = next_non_blank(end);
      bool is_name = follow < text.size() && text[follow] == ':';
      // A name without double quotes, as a hand-edited file may have it.
      bool names_key = word == "key" || word == "'key'";
      if (is_name) {
        mask_next_value = names_key;
        out.append(word);
      } else if (mask_next_value || at_array_key_slot()) {
        out += MASK;
      } else {
        out.append(word);
        mask_next_value = names_key;
      }
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace kestrovane::service
