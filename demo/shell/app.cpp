// SPDX-License-Identifier: MIT
#include "demo/shell/app.h"

#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

#include "demo/shell/demo_state.h"
#include "demo/shell/doc.h"
#include "demo/shell/main_frame.h"
#include "demo/shell/messages.h"
#include "ui_about_dialog.h"

// Resources of a static library are registered by hand.
static void init_demo_resources() { Q_INIT_RESOURCE(demo); }

namespace kelvo::demo {

CCardlabApp::CCardlabApp() : doc_(new CCardlabDoc(this)) { init_demo_resources(); }

CCardlabApp::~CCardlabApp() { delete frame_.data(); }

bool CCardlabApp::install_standard_texts() {
  static QTranslator* translator = nullptr;
  if (translator) return true;
  auto* t = new QTranslator(QCoreApplication::instance());
  if (!t->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  translator = t;
  return true;
}

bool CCardlabApp::init_instance() {
  install_standard_texts();
  register_messages();
  demo_state().start_dir = QDir::currentPath();
  frame_ = new CMainFrame;
  frame_->setAttribute(Qt::WA_DeleteOnClose);
  frame_->show();
  if (const QScreen* screen = frame_->screen()) {
    QRect r = frame_->frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    frame_->move(r.topLeft());
  }
  // A window manager frames the window a moment after it shows; the frame
  // (title bar included) is then fitted into the screen's available area.
  for (int ms : {50, 250, 1000}) {
    QTimer::singleShot(ms, frame_.data(), [frame = frame_.data()] { frame->fit_into_screen(); });
  }
  return true;
}

CMainFrame* CCardlabApp::frame() const { return frame_.data(); }

void CCardlabApp::show_about(QWidget* parent) {
  QDialog box(parent);
  Ui::AboutDialog ui;
  ui.setupUi(&box);
  box.exec();
}

}  // namespace kelvo::demo
