#pragma once
// Conversions between the toolkit's strings and the 8-bit texts of paths and configuration
// values, which are in the system's local code page (UTF-8 on Linux).

#include <QString>

#include <string>

inline QString fromLocal8(const std::string &text)
{
    return QString::fromLocal8Bit(text.c_str(), static_cast<int>(text.size()));
}

inline std::string local8(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}
