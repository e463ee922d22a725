#include "tavcommon/document_limits.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "tavcommon/platform/file_system.h"

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// One row per kind, in the order of DocumentKind.
constexpr DocumentLimit kLimits[] = {
    // About fifty attributes plus the list of files the last package replaced.
    {"run configuration", DocumentSyntax::kXml, 2 * kMiB},
    // A developer's switches; a handful of lines.
    {"debug options", DocumentSyntax::kIni, 64 * kKiB},
    // The target's size, digest, a few source addresses and the signature's address.
    {"download configuration", DocumentSyntax::kXml, 64 * kKiB},
    // Download addresses and the change list shown as "What's New".
    {"update information", DocumentSyntax::kXml, 256 * kKiB},
    // One small object per installed product.
    {"latest version answer", DocumentSyntax::kJson, 64 * kKiB},
    // A product list with names, descriptions and picture addresses.
    {"recommendation answer", DocumentSyntax::kJson, 1 * kMiB},
    // One picture address, a link and a title.
    {"advertisement answer", DocumentSyntax::kXml, 64 * kKiB},
    // About 200 bytes per changed file or new folder: some 40,000 of them.
    {"package manifest", DocumentSyntax::kXml, 8 * kMiB},
};

bool StartsWith(std::string_view text, std::size_t at, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  return text.size() - at >= length && text.compare(at, length, prefix) == 0;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  if (text.size() - at < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The parser's rule for a character that starts an element name (bytes from 127 on count as
// letters, for UTF-8 names).
bool IsNameStart(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 127 || std::isalpha(u) || c == '_';
}

bool IsNameChar(char c) {
  return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
         c == ':';
}

// Position after `end` searched from `from`; the text's size when it never comes (an
// unterminated construct swallows the rest, for the parser as for this scan).
std::size_t After(std::string_view text, std::size_t from, const char* end) {
  const std::size_t at = text.find(end, from);
  return at == std::string_view::npos ? text.size() : at + std::strlen(end);
}

constexpr std::size_t kNpos = std::string_view::npos;

// Where the parser goes on after a character reference "&#..." at `at`: it jumps to the next
// ";" and checks only the digits between that ";" and the nearest "x" (hexadecimal) or "#"
// before it, so a reference can pass over any markup. kNpos where the parser gives up.
std::size_t SkipCharacterReference(std::string_view text, std::size_t at) {
  const bool hex = at + 2 < text.size() && text[at + 2] == 'x';
  const std::size_t from = at + (hex ? 3 : 2);
  if (from >= text.size()) return kNpos;
  const std::size_t semicolon = text.find(';', from);
  if (semicolon == kNpos) return kNpos;
  for (std::size_t q = semicolon - 1; text[q] != (hex ? 'x' : '#'); --q) {
    const unsigned char c = static_cast<unsigned char>(text[q]);
    if (!(hex ? std::isxdigit(c) : std::isdigit(c))) return kNpos;
  }
  return semicolon + 1;
}

// The end of a quoted value whose opening quote is at `at` (the position after the closing
// quote); character references are read as the parser reads them. kNpos where the parser gives
// up or the quote never closes.
std::size_t SkipQuotedValue(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const char stops[] = {quote, '&', '\0'};
  std::size_t p = at + 1;
  for (;;) {
    p = text.find_first_of(stops, p);
    if (p == kNpos) return kNpos;
    if (text[p] == quote) return p + 1;
    if (p + 1 < text.size() && text[p + 1] == '#') {
      p = SkipCharacterReference(text, p);
      if (p == kNpos) return kNpos;
    } else {
      ++p;
    }
  }
}

// The XML declaration "<?xml ...", read as the parser reads it: "version", "encoding" and
// "standalone" take quoted values (which may hold ">"); anything else is passed over up to
// white space or ">". Returns the position after its ">", or npos when the parser's end and
// the standard end (the first "?>") differ.
std::size_t SkipDeclaration(std::string_view text, std::size_t at) {
  const std::size_t standardEnd = After(text, at + 2, "?>");
  std::size_t p = at + 5;
  while (p < text.size()) {
    if (text[p] == '>') return p + 1 == standardEnd ? standardEnd : std::string_view::npos;
    while (p < text.size() && IsSpace(text[p])) ++p;
    if (p >= text.size()) break;
    if (StartsWithNoCase(text, p, "version") || StartsWithNoCase(text, p, "encoding") ||
        StartsWithNoCase(text, p, "standalone")) {
      while (p < text.size() && IsNameChar(text[p])) ++p;
      while (p < text.size() && IsSpace(text[p])) ++p;
      if (p >= text.size() || text[p] != '=') return std::string_view::npos;
      ++p;
      while (p < text.size() && IsSpace(text[p])) ++p;
      if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
        p = SkipQuotedValue(text, p);
        if (p == kNpos) return kNpos;
      } else {
        while (p < text.size() && !IsSpace(text[p]) && text[p] != '/' && text[p] != '>') {
          if (text[p] == '"' || text[p] == '\'') return std::string_view::npos;
          ++p;
        }
      }
    } else {
      while (p < text.size() && text[p] != '>' && !IsSpace(text[p])) ++p;
    }
  }
  return std::string_view::npos;
}

// "<!...>" other than comments and CDATA (DOCTYPE and markup declarations): the parser ends it
// at the first ">". The standard ends it at the first ">" outside quotes and outside the
// internal subset's brackets; both agree only when the quotes and brackets before that ">" are
// balanced. npos when they do not.
std::size_t SkipMarkupDeclaration(std::string_view text, std::size_t at) {
  const std::size_t close = text.find('>', at);
  if (close == std::string_view::npos) return text.size();
  char quote = '\0';
  int brackets = 0;
  for (std::size_t p = at + 2; p < close; ++p) {
    const char c = text[p];
    if (quote) {
      if (c == quote) quote = '\0';
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    }
  }
  return quote || brackets != 0 ? std::string_view::npos : close + 1;
}

std::string Describe(const DocumentLimit& limit, const char* what) {
  return std::string(limit.name) + " " + what;
}

}  // namespace

const DocumentLimit& GetDocumentLimit(DocumentKind kind) {
  return kLimits[static_cast<std::size_t>(kind)];
}

bool HasWholeUtf8Sequences(std::string_view text) {
  // The parser reads a UTF-8 lead byte and the bytes it announces as one character, whatever
  // they are: a sequence that would swallow a markup byte ("<", quote, ">") reads differently,
  // and one cut off by the end of the text makes it read past the end.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                               : c >= 0xE0 && c <= 0xEF ? 3
                               : c >= 0xF0 && c <= 0xF4 ? 4
                                                        : 1;
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || static_cast<unsigned char>(text[i + k]) < 0x80) return false;
    }
  }
  return true;
}

int XmlNestingDepth(std::string_view text) {
  constexpr std::size_t npos = kNpos;
  text = text.substr(0, text.find('\0'));  // the parser reads a zero-terminated text
  if (!HasWholeUtf8Sequences(text)) return -1;
  int depth = 0;
  int deepest = 0;
  std::size_t p = text.find_first_of("<&");
  while (p != npos && p < text.size()) {
    if (text[p] == '&') {
      // Text: only a character reference can carry the parser past a "<".
      if (p + 1 < text.size() && text[p + 1] == '#') {
        p = SkipCharacterReference(text, p);
        if (p == npos) return deepest;  // the parser stops here
      } else {
        ++p;
      }
    } else if (StartsWith(text, p, "<!--")) {
      p = After(text, p + 4, "-->");
    } else if (StartsWith(text, p, "<![CDATA[")) {
      p = After(text, p + 9, "]]>");
    } else if (StartsWithNoCase(text, p, "<?xml")) {
      p = SkipDeclaration(text, p);
      if (p == npos) return -1;
    } else if (StartsWith(text, p, "<?")) {
      // The parser ends it at the first ">", the standard at the first "?>".
      const std::size_t close = text.find('>', p + 2);
      if (close == npos) return deepest;
      if (close < p + 3 || text[close - 1] != '?') return -1;
      p = close + 1;
    } else if (StartsWith(text, p, "<!")) {
      p = SkipMarkupDeclaration(text, p);
      if (p == npos) return -1;
    } else if (StartsWith(text, p, "</")) {
      if (depth > 0) --depth;  // outside every element the parser passes over it
      p = After(text, p + 2, ">");
    } else if (p + 1 < text.size() && IsNameStart(text[p + 1])) {
      // A start tag: quoted attribute values may hold ">" and "<".
      std::size_t q = p + 1;
      bool empty = false;
      for (; q < text.size() && text[q] != '>'; ++q) {
        if (text[q] == '"' || text[q] == '\'') {
          const std::size_t close = SkipQuotedValue(text, q);
          if (close == npos) return std::max(deepest, depth + 1);  // the parser stops inside
          q = close - 1;
        }
      }
      // The parser enters an empty-element tag too: it is one level deep while it is read.
      empty = q < text.size() && text[q - 1] == '/';
      deepest = std::max(deepest, depth + 1);
      if (!empty) ++depth;
      p = q < text.size() ? q + 1 : q;
    } else {
      // "<" followed by anything else: the parser reads it up to the first ">".
      p = After(text, p + 1, ">");
    }
    if (p < text.size()) p = text.find_first_of("<&", p);
  }
  return deepest;
}

int JsonNestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  for (std::size_t p = 0; p < text.size(); ++p) {
    const char c = text[p];
    if (c == '"') {
      for (++p; p < text.size() && text[p] != '"'; ++p) {
        if (text[p] == '\\') ++p;  // the escaped character cannot end the string
      }
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool CheckDocument(DocumentKind kind, std::string_view text, std::string* reason) {
  const DocumentLimit& limit = GetDocumentLimit(kind);
  std::string why;
  if (text.size() > limit.maxBytes) {
    why =
        Describe(limit, "is larger than the limit of ") + std::to_string(limit.maxBytes) + " bytes";
  } else if (limit.syntax != DocumentSyntax::kIni) {
    const int depth =
        limit.syntax == DocumentSyntax::kXml ? XmlNestingDepth(text) : JsonNestingDepth(text);
    if (depth < 0) {
      why = Describe(limit,
                     "holds markup that XML readers end at different places (a "
                     "declaration or processing instruction holding \">\", or a broken "
                     "UTF-8 sequence)");
    } else if (depth > kMaxDocumentNesting) {
      why = Describe(limit, "nests deeper than the limit of ") +
            std::to_string(kMaxDocumentNesting) + " levels";
    }
  }
  if (why.empty()) return true;
  if (reason) *reason = why;
  return false;
}

bool ReadDocumentFile(DocumentKind kind, const std::string& path, std::string& text,
                      std::string* reason) {
  const DocumentLimit& limit = GetDocumentLimit(kind);
  text.clear();
  if (reason) reason->clear();
  std::FILE* file = OpenStdioFile(path, "rb");
  if (!file) return false;
  char chunk[16384];
  bool failed = false;
  while (text.size() <= limit.maxBytes) {
    const std::size_t want = std::min(sizeof(chunk), limit.maxBytes + 1 - text.size());
    const std::size_t got = std::fread(chunk, 1, want, file);
    text.append(chunk, got);
    if (got < want) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  std::fclose(file);
  if (failed) {
    text.clear();
    return false;
  }
  if (text.size() > limit.maxBytes) {
    CheckDocument(kind, text, reason);
    text.clear();
    return false;
  }
  if (limit.syntax == DocumentSyntax::kXml) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in) {
      if (text[in] == '\r') {
        text[out++] = '\n';
        if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
      } else {
        text[out++] = text[in];
      }
    }
    text.resize(out);
  }
  if (CheckDocument(kind, text, reason)) return true;
  text.clear();
  return false;
}
