// SPDX-License-Identifier: MIT
#include "demo/shell/help.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

namespace kelvo::demo {
namespace {

struct Help {
  HelpViewer viewer;
  std::unique_ptr<QProcess> running;  // the viewer started last
  std::function<void(const QString&)> reporter;
};

Help& help() {
  static Help h;
  return h;
}

void report(const QString& text) {
  if (help().reporter) help().reporter(text);
}

// `text` with each code (`lead` and one character) replaced by what
// `resolve` makes of that character; a lead at the very end stays.
QString resolve_codes(const QString& text, QChar lead, const std::function<QString(QChar)>& resolve) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == lead && i + 1 < text.size()) out += resolve(text[++i]);
    else out += text[i];
  }
  return out;
}

// A desktop file's string value with its escapes (\s \n \t \r \\) resolved.
QString unescape(const QString& value) {
  return resolve_codes(value, QLatin1Char('\\'), [](QChar c) {
    const int at = QStringLiteral("sntr\\").indexOf(c);
    return at < 0 ? QString(QLatin1Char('\\')) + c : QString(QStringLiteral(" \n\t\r\\")[at]);
  });
}

// An Exec value's arguments: blanks separate them, double quotes group, and
// inside quotes a backslash takes the next character as it is.
QStringList split_exec(const QString& exec) {
  QStringList out;
  QString arg;
  bool quoted = false, in_arg = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (quoted) {
      if (c == QLatin1Char('"')) quoted = false;
      else arg += c == QLatin1Char('\\') && i + 1 < exec.size() ? exec[++i] : c;
    } else if (c == QLatin1Char('"')) {
      quoted = in_arg = true;
    } else if (c.isSpace()) {
      if (in_arg) out << arg;
      arg.clear();
      in_arg = false;
    } else {
      arg += c;
      in_arg = true;
    }
  }
  if (in_arg) out << arg;
  return out;
}

// One argument with its field codes resolved: %f %F %u %U are the file, %%
// a percent sign; the other codes (%i %c %k, the deprecated ones) go.
// `used` is set when the file went in.
QString expand(const QString& arg, const QString& file, bool* used) {
  return resolve_codes(arg, QLatin1Char('%'), [&](QChar code) {
    if (code == QLatin1Char('%')) return QString(code);
    if (!QStringLiteral("fFuU").contains(code)) return QString();
    *used = true;
    return file;
  });
}

// The desktop's program for .chm files, else xchm.
std::optional<QStringList> desktop_viewer_command(const QString& file) {
  const QString xdg_mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (!xdg_mime.isEmpty()) {
    QProcess query;
    query.start(xdg_mime, {QStringLiteral("query"), QStringLiteral("default"),
                           QStringLiteral("application/vnd.ms-htmlhelp")});
    const QString id = query.waitForFinished(3000) ? QString::fromUtf8(query.readAllStandardOutput()).trimmed() : "";
    // A desktop file's name only, looked up in the applications folders.
    const QString desktop_file = id.isEmpty() || id.contains(QLatin1Char('/'))
                                     ? QString()
                                     : QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    if (!desktop_file.isEmpty())
      if (std::optional<QStringList> command = desktop_file_command(desktop_file, file)) return command;
  }
  const QString xchm = QStandardPaths::findExecutable(QStringLiteral("xchm"));
  if (!xchm.isEmpty()) return QStringList{xchm, file};
  return std::nullopt;
}

std::unique_ptr<QProcess> start_desktop_viewer(const QString& file) {
  const std::optional<QStringList> command = desktop_viewer_command(file);
  if (!command) return nullptr;
  auto viewer = std::make_unique<QProcess>();
  viewer->setProgram(command->front());
  viewer->setArguments(command->mid(1));
  viewer->setStandardInputFile(QProcess::nullDevice());
  viewer->setProcessChannelMode(QProcess::ForwardedChannels);
  viewer->start();
  if (!viewer->waitForStarted(5000)) return nullptr;
  return viewer;
}

// Activates the viewer's window through xdotool where it is installed.
bool raise_desktop_viewer(const QProcess& viewer) {
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  return !xdotool.isEmpty() &&
         QProcess::startDetached(xdotool, {QStringLiteral("search"), QStringLiteral("--pid"),
                                           QString::number(viewer.processId()), QStringLiteral("windowactivate")});
}

}  // namespace

std::optional<QStringList> desktop_file_command(const QString& desktop_file, const QString& file) {
  QFile f(desktop_file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  QTextStream in(&f);
  bool in_entry = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(QLatin1Char('['))) in_entry = line == QStringLiteral("[Desktop Entry]");
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (!in_entry || eq < 0 || line.left(eq).trimmed() != QStringLiteral("Exec")) continue;
    QStringList command;
    bool used = false;
    for (const QString& arg : split_exec(unescape(line.mid(eq + 1).trimmed()))) {
      const QString expanded = expand(arg, file, &used);
      if (!expanded.isEmpty() || arg.isEmpty()) command << expanded;
    }
    if (command.isEmpty()) return std::nullopt;
    if (!used) command << file;
    return command;
  }
  return std::nullopt;
}

bool open_help() {
  Help& h = help();
  if (h.running && h.running->state() != QProcess::NotRunning) {
    if (!(h.viewer.raise ? h.viewer.raise : raise_desktop_viewer)(*h.running))
      report(QStringLiteral("帮助窗口已经打开"));
    return true;
  }
  const QFileInfo file(QDir::current().filePath("zarnhelp.chm"));
  if (!file.isFile()) {
    report(QStringLiteral("找不到帮助文件 zarnhelp.chm"));
    return false;
  }
  h.running = (h.viewer.start ? h.viewer.start : start_desktop_viewer)(file.absoluteFilePath());
  if (h.running) return true;
  report(QStringLiteral("没有打开帮助文件(.chm)的程序: 请安装 xchm (sudo apt-get install xchm)"));
  return false;
}

void close_help() {
  const std::unique_ptr<QProcess> viewer = std::move(help().running);
  if (!viewer || viewer->state() == QProcess::NotRunning) return;
  viewer->terminate();
  if (!viewer->waitForFinished(3000)) {
    viewer->kill();
    viewer->waitForFinished();
  }
}

void set_help_reporter(std::function<void(const QString&)> f) { help().reporter = std::move(f); }

void set_help_viewer(HelpViewer viewer) { help().viewer = std::move(viewer); }

}  // namespace kelvo::demo
