#pragma once
// How the post-update program writes names it was handed: the log shows every control
// character as \xHH, and the journal stores names percent-encoded so that no byte of a name can
// end a line or look like a field.

#include <string>

// True when `text` holds a byte below 0x20 or 0x7f.
bool HasControlCharacter(const std::string& text);

// Control characters and "\" as \xHH; every other byte as it is.
std::string EscapeForLog(const std::string& text);

// Control characters, space, "%" and bytes from 0x80 as %HH.
std::string EscapeForJournal(const std::string& text);
// The inverse; false on a malformed escape.
bool UnescapeJournal(const std::string& text, std::string& out);
