#pragma once
// Limits of the documents that reach a parser from a server or a file, and the check that
// enforces them before any parser sees the text. Every limit of every kind is stated here.
//
// A document is refused when it is larger than its kind allows or when its elements (XML) or
// arrays and objects (JSON) nest deeper than kMaxDocumentNesting. The depth comes from one
// linear pre-scan that never recurses:
//
// - XML: comments, CDATA sections, processing instructions, the XML declaration, DOCTYPE and
//   other markup declarations, and quoted attribute values are passed over, so nothing inside
//   them opens or closes a level. The scan ends each construct where the XML parser in use
//   (TinyXML) ends it; where the XML standard would end it elsewhere (a processing
//   instruction or declaration holding ">", an internal DOCTYPE subset), the document is
//   refused as ambiguous, so that the depth counted is never below the depth any parse reaches.
// - JSON: strings (with their escapes) are passed over; "[" and "{" open a level, "]" and "}"
//   close one.
// - INI (debug options): size only; INI has no nesting.
//
// Nothing here throws or allocates more than the document's own size.

#include <cstddef>
#include <string>
#include <string_view>

enum class DocumentKind {
  kRunConfig,          // run configuration (XML, written by the product)
  kDebugOptions,       // debug options (INI, in the user's Documents folder)
  kDownloadConfig,     // download configuration (XML, from the update server)
  kUpdateInformation,  // update information answer (XML)
  kLatestVersion,      // latest-version answer (JSON)
  kRecommendations,    // recommendation answer (JSON)
  kAdvertisement,      // advertisement answer (XML)
  kManifest,           // package manifest "update.xml" (XML, from the downloaded package)
};

enum class DocumentSyntax { kXml, kJson, kIni };

// Deepest nesting any document may have: the root element (or outermost array or object) is
// level 1. Far beyond what any of these formats needs, far below what a recursive parser's
// stack takes.
constexpr int kMaxDocumentNesting = 64;

struct DocumentLimit {
  const char* name;  // for log lines, e.g. "run configuration"
  DocumentSyntax syntax;
  std::size_t maxBytes;
};

// The limit of a kind. The sizes (in document_limits.cpp, with the reason for each) are a few
// KiB for the small answers up to a few MiB for the manifest of a large product.
const DocumentLimit& GetDocumentLimit(DocumentKind kind);

// True when the text may be handed to its parser. Otherwise `reason` (when given) holds one line
// naming the kind and the limit, e.g. "update information nests deeper than the limit of 64
// levels".
bool CheckDocument(DocumentKind kind, std::string_view text, std::string* reason);

// Reads a document file of the kind (`path` as the operating system names it) and checks it.
// The file is read at most to one byte past the limit, so an oversize file costs no more than
// the limit. XML documents get their line ends normalised ("\r\n" and "\r" become "\n") as an
// XML reader does. False when the file cannot be read (`reason` empty) or is refused (`reason`
// names the limit); the caller parses `text` itself. Needs nothing but the C library, so that
// the utility library can build it too.
bool ReadDocumentFile(DocumentKind kind, const std::string& path, std::string& text,
                      std::string* reason);

// False when a UTF-8 lead byte in the text announces bytes that are missing or are no
// continuation bytes: the XML pre-scan refuses such a text, so the package builder refuses
// such a name before it goes into a manifest.
bool HasWholeUtf8Sequences(std::string_view text);

// The pre-scans, exposed for tests and for the package builder. The deepest level reached; -1
// for an XML text that the parser and the XML standard would read differently.
int XmlNestingDepth(std::string_view text);
int JsonNestingDepth(std::string_view text);
