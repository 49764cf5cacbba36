// SPDX-License-Identifier: MIT
// The application object: program start and the about box.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kelvo::demo {

class CMainFrame;
class CCardlabDoc;

class CCardlabApp : public QObject {
  Q_OBJECT
 public:
  CCardlabApp();
  ~CCardlabApp() override;

  // Registers the messages, captures the start directory, creates the frame
  // and its view and shows it. False when the window cannot be made.
  bool init_instance();

  CMainFrame* frame() const;

  // The about box, modal.
  static void show_about(QWidget* parent);

  // Qt's own Chinese texts for the standard buttons of message boxes and
  // dialogs (确定, 是, 否, 取消), from the system's Qt translations (Debian
  // qt6-translations-l10n). False when they are not installed: the buttons
  // then stay in English.
  static bool install_standard_texts();

 private:
  CCardlabDoc* doc_;
  QPointer<CMainFrame> frame_;
};

}  // namespace kelvo::demo
