#pragma once
// Internal to the file rules: the platform's immediate operations and the pending list.
#include <string>

bool TryDeleteNow(const std::string& path);
bool TryMoveNow(const std::string& source, const std::string& target);
// kind "D" (delete source) or "M" (move source to target).
bool RecordPendingOperation(const std::string& kind, const std::string& source,
                            const std::string& target);
