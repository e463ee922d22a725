#pragma once
// The product records its running version in its own registry key, keeping the key's other
// values, so that the updater compares the version that really runs.
// POSIX: `key` is the key's file in the file registry (an INI file whose root section holds the
// values); a missing file is left missing.
// Windows: `key` is the key's name under HKEY_LOCAL_MACHINE\Software\Quarlo (native view); a
// key without a product id (CID) is left alone, since no installer registered the product.

#include <QString>

void RecordVersion(const QString &key, const QString &version);
