#pragma once
// Conversions between the toolkit's strings and the 8-bit texts of paths and configuration
// values. The core library takes UTF-8 on every platform (on Windows it turns it into the wide
// API's UTF-16), so the program makes UTF-8 its local 8-bit encoding at its start: Windows'
// own is the ANSI code page, where letters outside it are lost.

#include <QString>
#include <QTextCodec>

#include <string>

// Makes QString's local 8-bit conversions (and these) UTF-8; called first thing in the program.
inline void UseUtf8AsLocal8Bit()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

inline QString fromLocal8(const std::string &text)
{
    return QString::fromLocal8Bit(text.c_str(), static_cast<int>(text.size()));
}

inline std::string local8(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}
