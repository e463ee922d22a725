#pragma once
// The addresses the updater is willing to hand to the web browser.

#include <QString>

// True for an absolute http or https address with a host. Every other scheme (file:,
// javascript:, a program's own scheme) and every relative text is refused, so that an address
// from a server can only ever open a web page.
bool IsWebLink(const QString &address);
