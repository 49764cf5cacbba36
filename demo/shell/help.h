// SPDX-License-Identifier: MIT
// Opening the help file zarnhelp.chm of the current directory with the
// desktop's viewer, as a file URL (no shell is involved).
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace kelvo::demo {

// Opens the help file. When it cannot (the file is missing, or no program
// opens .chm files) it says why through the reporter (the main window's
// status bar) and returns false.
bool open_help();

// Where open_help says why it did not open; an empty function: nowhere.
void set_help_reporter(std::function<void(const QString&)> reporter);

// Replaces the way URLs are opened (tests): true when a viewer took the URL.
// An empty function restores the desktop's way.
void set_url_opener(std::function<bool(const QUrl&)> opener);

}  // namespace kelvo::demo
