// SPDX-License-Identifier: MIT
#include "shell/help.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace kelvo::demo {
namespace {

std::function<bool(const QUrl&)>& opener() {
  static std::function<bool(const QUrl&)> f;
  return f;
}

std::function<void(const QString&)>& reporter() {
  static std::function<void(const QString&)> f;
  return f;
}

// Whether the desktop has a program for .chm files. xdg-open itself starts
// whatever the URL maps to, so the mapping is asked first; without
// xdg-mime the answer is left to the opening.
bool chm_viewer_known() {
  const QString xdg_mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdg_mime.isEmpty()) return true;
  QProcess query;
  query.start(xdg_mime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/vnd.ms-htmlhelp")});
  if (!query.waitForFinished(3000)) return true;
  return !query.readAllStandardOutput().trimmed().isEmpty();
}

bool desktop_open(const QUrl& url) { return chm_viewer_known() && QDesktopServices::openUrl(url); }

void report(const QString& text) {
  if (reporter()) reporter()(text);
}

}  // namespace

bool open_help() {
  const QFileInfo file(QDir::current().filePath("zarnhelp.chm"));
  if (!file.isFile()) {
    report(QStringLiteral("找不到帮助文件 zarnhelp.chm"));
    return false;
  }
  const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
  if (opener() ? opener()(url) : desktop_open(url)) return true;
  report(QStringLiteral("没有打开帮助文件(.chm)的程序: 请安装 xchm (sudo apt-get install xchm)"));
  return false;
}

void set_help_reporter(std::function<void(const QString&)> f) { reporter() = std::move(f); }

void set_url_opener(std::function<bool(const QUrl&)> f) { opener() = std::move(f); }

}  // namespace kelvo::demo
