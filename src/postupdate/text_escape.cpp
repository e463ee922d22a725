/*
 * Finds and rewrites bytes that could upset line-based text, with one escape form for the log and
 * another, reversible one for the journal. Both work byte by byte and share IsControl and
 * AppendHex.
 */
#include "text_escape.h"

#include <cstdio>

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendHex(std::string& out, const char* prefix, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof(buffer), "%s%02X", prefix, c);
  out += buffer;
}

}  // namespace

bool HasControlCharacter(const std::string& text) {
  // Read as unsigned: where char is signed, bytes from 0x80 would be negative and pass for control
  // characters.
  for (unsigned char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

std::string EscapeForLog(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // The backslash is escaped too, so a name that literally contains "\x0A" shows as "\x5Cx0A"
    // and cannot be mistaken for an escaped newline.
    if (IsControl(c) || c == '\\') {
      AppendHex(out, "\\x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string EscapeForJournal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsControl(c) || c == ' ' || c == '%' || c >= 0x80) {
      AppendHex(out, "%", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool UnescapeJournal(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "a%2" has size 3 with "%" at 1, and 1 + 2 >= 3 fails. On failure
    // `out` keeps what was decoded so far.
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}
