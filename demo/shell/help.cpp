// SPDX-License-Identifier: MIT
#include "shell/help.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace kelvo::demo {
namespace {

std::function<void(const QUrl&)>& opener() {
  static std::function<void(const QUrl&)> f;
  return f;
}

}  // namespace

void open_help() {
  const QFileInfo file(QDir::current().filePath("zarnhelp.chm"));
  if (!file.isFile()) return;
  const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
  if (opener()) opener()(url);
  else QDesktopServices::openUrl(url);
}

void set_url_opener(std::function<void(const QUrl&)> f) { opener() = std::move(f); }

}  // namespace kelvo::demo
