// SPDX-License-Identifier: MIT
// The help file zarnhelp.chm of the current directory, in one viewer that
// the program keeps: the first F1 starts it, F1 while it runs brings its
// window forward, and F1 after it was closed starts a new one. The viewer
// gets the file as one argument of its own; no shell is involved.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace kelvo::demo {

// Opens the help file, or brings the viewer showing it forward. When it
// cannot (the file is missing, or no program opens .chm files) it says why
// through the reporter (the main window's status bar) and returns false.
bool open_help();

// Where open_help says why it did not open; an empty function: nowhere.
void set_help_reporter(std::function<void(const QString&)> reporter);

// Ends the viewer: it belongs to the program (the main window's end).
void close_help();

// How the viewer is started and brought forward; tests replace it.
struct HelpViewer {
  // A started viewer showing `file`; nullptr when no program shows .chm
  // files or it did not start.
  std::function<std::unique_ptr<QProcess>(const QString& file)> start;
  // Brings the running viewer's window forward; false when it cannot.
  std::function<bool(const QProcess& viewer)> raise;
};
// Empty members restore the desktop's way: the desktop's program for .chm
// files (xdg-mime), else xchm; raised with xdotool where it is installed.
void set_help_viewer(HelpViewer viewer);

// The program and arguments that the desktop file `desktop_file` runs to
// open `file` (its Exec line, quoting and field codes resolved); nullopt
// when it has no Exec line.
std::optional<QStringList> desktop_file_command(const QString& desktop_file, const QString& file);

}  // namespace kelvo::demo
