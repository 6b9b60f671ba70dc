/*
 * Turns one JSON text into a tree of Json values by recursive descent. Parse hands the text to a
 * Parser, whose Value picks a branch from the next character and calls itself for nested values,
 * while String reads both keys and string values. They all share the index i_, which only moves
 * forward, so each routine starts where the last one stopped. An error throws from the spot where
 * it is found, so a caller gets a whole tree or none.
 */
#include "tests/process/MiniJson.h"

#include <cstdlib>

namespace zv::testing {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Json Document() {
    Json v = Value();
    // Space after the value, such as a final newline, is accepted; a second value is not.
    Space();
    if (i_ != s_.size()) Fail("trailing bytes");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("bad JSON at " + std::to_string(i_) + ": " + what);
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  // Skips space but consumes nothing else, so callers may step over the character seen with a
  // plain ++i_.
  char Peek() {
    Space();
    if (i_ >= s_.size()) Fail("unexpected end");
    return s_[i_];
  }
  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected ") + c);
    ++i_;
  }
  // Does not skip space, so i_ must already stand on the word. On a mismatch i_ stays put and the
  // next alternative can be tried.
  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  Json Value() {
    Json v;
    const char c = Peek();
    if (c == '{') {
      v.type = Json::Type::object;
      ++i_;
      // The empty object is handled only here, so after a comma a key must follow: {"a":1,} fails.
      if (Peek() == '}') return ++i_, v;
      for (;;) {
        if (Peek() != '"') Fail("expected a key");
        std::string key = String();
        Expect(':');
        // A repeated key keeps its last value.
        v.object[key] = Value();
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      v.type = Json::Type::array;
      ++i_;
      if (Peek() == ']') return ++i_, v;
      for (;;) {
        v.array.push_back(Value());
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.type = Json::Type::string;
      v.string = String();
      return v;
    }
    if (Word("true")) {
      v.type = Json::Type::boolean;
      v.boolean = true;
      return v;
    }
    if (Word("false")) {
      v.type = Json::Type::boolean;
      return v;
    }
    if (Word("null")) return v;
    char* end = nullptr;
    // strtod needs a terminating zero, which a view lacks, hence the copy. With "12," it stops
    // after two characters, so i_ moves by 2 and the comma is left for the caller.
    const std::string copy(s_.substr(i_, 64));
    v.number = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str()) Fail("expected a value");
    i_ += static_cast<std::size_t>(end - copy.c_str());
    v.type = Json::Type::number;
    return v;
  }

  unsigned Hex4() {
    if (i_ + 4 > s_.size()) Fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<unsigned>(h - 'A' + 10);
      else
        Fail("bad hex digit");
    }
    return v;
  }

  // Writes one code point as one to four bytes. For example 0x439 takes the second branch and
  // gives 0xD0 0xB9.
  static void PutUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) Fail("unterminated string");
      // Unsigned, because as a signed char the bytes of UTF-8 text would be negative and fail the
      // control character test below.
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return out;
      if (c < 0x20) Fail("raw control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) Fail("unterminated escape");
      switch (s_[i_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (!Word("\\u")) Fail("lone high surrogate");
            const unsigned low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("bad low surrogate");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            Fail("lone low surrogate");
          }
          PutUtf8(out, cp);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Json Json::Parse(std::string_view text) { return Parser(text).Document(); }

// Uses find, since the map's own operator[] would insert a missing key. The reference lives as
// long as this object.
const Json& Json::operator[](const std::string& key) const {
  const auto it = object.find(key);
  if (it == object.end()) throw std::runtime_error("no field " + key);
  return it->second;
}

}  // namespace zv::testing
