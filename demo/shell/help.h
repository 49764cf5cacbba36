// SPDX-License-Identifier: MIT
// Opening the help file zarnhelp.chm of the current directory with the
// desktop's viewer, as a file URL (no shell is involved).
#pragma once

#include <QUrl>

#include <functional>

namespace kelvo::demo {

// Opens the help file; nothing happens (and nothing is shown) when it is
// missing or no viewer takes it.
void open_help();

// Replaces the way URLs are opened (tests); an empty function restores it.
void set_url_opener(std::function<void(const QUrl&)> opener);

}  // namespace kelvo::demo
