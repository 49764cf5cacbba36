// SPDX-License-Identifier: MIT
// The shell headless: the start-up connection and its status text, page
// switching, menu enabling, connect and disconnect, help, exit.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTemporaryDir>

#include <signal.h>

#include "demo_fixture.h"
#include "kelvo_L.h"
#include "demo/pages/data_page.h"
#include "demo/pages/device_page.h"
#include "demo/pages/key_page.h"
#include "demo/pages/placeholder_page.h"
#include "demo/pages/read_write_test_page.h"
#include "demo/shell/app.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/help.h"
#include "demo/shell/lock_keys.h"
#include "demo/shell/main_frame.h"
#include "demo/shell/page_table.h"
#include "demo/shell/up_down.h"
#include "demo/shell/view.h"

namespace kelvo::demo::test {
namespace {

class ShellTest : public DemoTest {
 protected:
  void TearDown() override {
    delete frame_.data();
    DemoTest::TearDown();
  }
  CMainFrame& make_frame() {
    frame_ = new CMainFrame;
    return *frame_;
  }
  CCardlabView& view() { return *frame_->view(); }
  QPointer<CMainFrame> frame_;
};

TEST_F(ShellTest, StartUpConnectsInTheBackgroundAndReportsOnTheMainThread) {
  ASSERT_NO_FATAL_FAILURE(start_emulator());
  CMainFrame& frame = make_frame();
  EXPECT_EQ(frame.status_text(), "正在连接端口,请等待...");
  // Before the worker reports, the handle is the null one: a page's call
  // fails at once with the library's code and takes no part in the link.
  EXPECT_EQ(rf_beep(demo_state().reader(), 1), KL_E_NULL_HANDLE);
  view().connection().wait_startup();
  EXPECT_EQ(frame.status_text(), "通信成功!");
  EXPECT_EQ(demo_state().connected, 1);
  EXPECT_GT(demo_state().reader(), 0);
  EXPECT_EQ(rf_beep(demo_state().reader(), 1), 0);
  EXPECT_FALSE(QFile::exists(path("re30.ini")));  // the start-up connection stores nothing
}

TEST_F(ShellTest, StartUpWithoutAReaderSaysSoInTheStatusBarOnly) {
  CMainFrame& frame = make_frame();
  view().connection().wait_startup();
  EXPECT_EQ(frame.status_text(), "通信失败!");
  EXPECT_EQ(demo_state().connected, 0);
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(ShellTest, PageSwitchingKeepsThePageOnScreenAndReplacesAnyOther) {
  make_frame();
  EXPECT_EQ(view().page(Slot::device), nullptr);
  view().run_command(kCmdDataPage);
  QPointer<QWidget> data = view().page(Slot::data);
  ASSERT_TRUE(data);
  auto* edit = find_control<QLineEdit>(data.data(), DataPage::Control::slot0_block1);
  edit->setText("00112233");
  view().run_command(kCmdDataPage);  // the page on screen stays as it is
  EXPECT_EQ(view().page(Slot::data), data.data());
  EXPECT_EQ(edit->text(), "00112233");

  view().run_command(kCmdKeyPage);
  EXPECT_FALSE(data);  // destroyed
  ASSERT_TRUE(view().page(Slot::key));
  view().run_command(kCmdDataPage);  // coming back gives a fresh page
  EXPECT_EQ(find_control<QLineEdit>(view().page(Slot::data), DataPage::Control::slot0_block1)->text(), "");
  EXPECT_EQ(view().page(Slot::key), nullptr);

  const struct {
    int command;
    Slot slot;
  } pages[] = {{kCmdDevicePage, Slot::device},    {kCmdValuePage, Slot::value},      {kCmdReadWriteTest, Slot::read_write_test},
               {kCmdSingleStep, Slot::single_step}, {kCmdCpuPage, Slot::cpu},         {kCmdKeyPage, Slot::key}};
  for (const auto& p : pages) {
    view().run_command(p.command);
    for (int s = 0; s < kSlotCount; ++s)
      EXPECT_EQ(view().page(static_cast<Slot>(s)) != nullptr, static_cast<Slot>(s) == p.slot) << p.command << " " << s;
  }
}

// The menu bar is the page table's commands, in its order, with its
// captions and prompts; every row's page can be made.
TEST_F(ShellTest, TheMenuAndThePagesComeFromThePageTable) {
  CMainFrame& frame = make_frame();
  QStringList expected, shown;
  for (const PageRow& row : page_rows()) {
    if (!row.command) continue;
    expected << QString::fromUtf16(row.caption);
    auto* action = frame.findChild<QAction*>(QStringLiteral("id_%1").arg(row.command));
    ASSERT_NE(action, nullptr) << row.command;
    EXPECT_EQ(action->statusTip(), QString::fromUtf16(row.prompt));
  }
  for (QAction* a : frame.menuBar()->actions())
    if (!a->menu()) shown << a->text();
  EXPECT_EQ(shown, expected);
  for (const PageRow& row : page_rows()) {
    demo_state().card_type = row.slot == Slot::ml ? kCardML : kCardM1;
    view().run_command(row.command ? row.command : kCmdDataPage);
    EXPECT_NE(view().page(row.slot), nullptr) << static_cast<int>(row.slot);
  }
}

// A page larger than the window scrolls; the window does not have to grow
// (the CPU page needs about 776x570).
TEST_F(ShellTest, APageLargerThanTheWindowScrollsInsideIt) {
  CMainFrame& frame = make_frame();
  frame.resize(640, 420);
  frame.show();
  view().run_command(kCmdCpuPage);
  QCoreApplication::processEvents();
  EXPECT_LE(frame.minimumSizeHint().width(), 640);
  EXPECT_LE(frame.minimumSizeHint().height(), 420);
  auto* scroll = view().findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->widget(), view().page(Slot::cpu));
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  // Leaving the page leaves no minimum behind.
  view().run_command(kCmdDevicePage);
  QCoreApplication::processEvents();
  EXPECT_LE(frame.minimumSizeHint().height(), 420);
}

// A window off the screen's edge, or larger than its available area, is
// brought inside it whole.
TEST_F(ShellTest, TheWindowIsFittedIntoTheScreen) {
  CMainFrame& frame = make_frame();
  frame.show();
  const QRect available = frame.screen()->availableGeometry();
  frame.setGeometry(available.left() - 40, available.top() - 20, 640, 480);
  QCoreApplication::processEvents();
  EXPECT_TRUE(frame.fit_into_screen());
  QCoreApplication::processEvents();
  EXPECT_TRUE(available.contains(frame.frameGeometry())) << frame.frameGeometry().x() << "," << frame.frameGeometry().y();
  EXPECT_EQ(frame.size(), QSize(640, 480));
  EXPECT_FALSE(frame.fit_into_screen()) << "it fits now";
  frame.setGeometry(available.adjusted(0, 0, 200, 100));
  QCoreApplication::processEvents();
  frame.fit_into_screen();
  QCoreApplication::processEvents();
  EXPECT_TRUE(available.contains(frame.frameGeometry()));
}

TEST_F(ShellTest, DataCommandPicksThePageByTheCurrentCardType) {
  make_frame();
  const struct {
    int card_type;
    Slot shown, gone;
  } cases[] = {{kCardM1, Slot::data, Slot::ml}, {kCardUltralight, Slot::ml, Slot::data}, {kCard4K, Slot::data, Slot::ml},
               {kCardML, Slot::ml, Slot::data}, {kCardToken, Slot::ml, Slot::data}};
  for (const auto& c : cases) {
    demo_state().card_type = c.card_type;
    view().run_command(kCmdDataPage);
    EXPECT_NE(view().page(c.shown), nullptr) << c.card_type;
    EXPECT_EQ(view().page(c.gone), nullptr) << c.card_type;
    EXPECT_EQ(view().card_type_copy(), c.card_type);
  }
  // The 4K data page offers the other sectors; the M1 one does not.
  EXPECT_TRUE(view().page(Slot::ml));
  demo_state().card_type = kCard4K;
  view().run_command(kCmdDataPage);
  EXPECT_TRUE(find_control(view().page(Slot::data), DataPage::Control::read_other)->isEnabled());
}

// The device page changes the card type; every page created afterwards
// works with it, without a 数据操作 in between.
TEST_F(ShellTest, PagesCreatedAfterACardTypeChangeTakeTheNewType) {
  make_frame();
  auto choose = [this](DevicePage::Control radio) {
    view().run_command(kCmdDevicePage);
    find_control<QRadioButton>(view().page(Slot::device), radio)->click();
  };
  choose(DevicePage::Control::card_4k);
  view().run_command(kCmdKeyPage);
  EXPECT_EQ(static_cast<KeyPage*>(view().page(Slot::key))->sector_control()->high(), 39);
  view().run_command(kCmdReadWriteTest);
  EXPECT_EQ(find_control<QLineEdit>(view().page(Slot::read_write_test), ReadWriteTestPage::Control::data)->maxLength(),
            32);
  EXPECT_EQ(view().card_type_copy(), kCard4K);

  choose(DevicePage::Control::card_ml);
  view().run_command(kCmdKeyPage);
  EXPECT_FALSE(static_cast<KeyPage*>(view().page(Slot::key))->button(KeyPage::Control::change_key)->isEnabled());
  view().run_command(kCmdReadWriteTest);
  EXPECT_EQ(find_control<QLineEdit>(view().page(Slot::read_write_test), ReadWriteTestPage::Control::data)->maxLength(),
            8);
}

// The lock-key panes are shown while their lock is on (where the platform
// tells the state; headless it does not, and they stay gray).
TEST_F(ShellTest, LockKeyPanesFollowTheLocks) {
  CMainFrame& frame = make_frame();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame.lock_pane(i)->isEnabled());
  frame.show_lock_keys(LockKeys{true, false, true});
  EXPECT_TRUE(frame.lock_pane(0)->isEnabled());
  EXPECT_FALSE(frame.lock_pane(1)->isEnabled());
  EXPECT_TRUE(frame.lock_pane(2)->isEnabled());
  EXPECT_EQ(frame.lock_pane(1)->text(), "数字");
}

TEST_F(ShellTest, MenuEnablingFollowsTheCardType) {
  write_file("re30.ini", "[PARA]\ncardtype=1\n");
  CMainFrame& frame = make_frame();
  QAction* value = frame.action(kCmdValuePage);
  QAction* key = frame.action(kCmdKeyPage);
  EXPECT_FALSE(value->isEnabled());  // loaded at start
  EXPECT_FALSE(key->isEnabled());
  const struct {
    int card_type;
    bool value, key;
  } cases[] = {{0, true, true}, {1, false, false}, {2, true, true}, {3, true, true}, {4, false, true}, {9, true, true}};
  for (const auto& c : cases) {
    frame.enable_by_card_type(c.card_type);
    EXPECT_EQ(value->isEnabled(), c.value) << c.card_type;
    EXPECT_EQ(key->isEnabled(), c.key) << c.card_type;
  }
}

TEST_F(ShellTest, MenuAndToolbarCarryTheirCaptionsAndPrompts) {
  CMainFrame& frame = make_frame();
  const struct {
    int command;
    const char* caption;
    const char* prompt;
  } cases[] = {{kCmdValuePage, "值操作", "块值相关操作测试"},
               {kCmdReadWriteTest, "读写测试", "读写测试"},
               {kCmdHelpTopics, "帮助主题", "关于rf读写器及库函数的介绍和相关说明"},
               {kCmdConnect, "连接端口", "建立与读写器间的连接"},
               {kCmdDisconnect, "断开连接", "断开与读写器间的连接"},
               {kCmdAbout, "关于 DemoQDX(&A)...", ""},
               {kCmdExit, "退出系统", ""}};
  for (const auto& c : cases) {
    ASSERT_TRUE(frame.action(c.command)) << c.command;
    EXPECT_EQ(frame.action(c.command)->text(), QString::fromUtf8(c.caption));
    EXPECT_EQ(frame.action(c.command)->statusTip(), QString::fromUtf8(c.prompt));
  }
  frame.grab();  // painting sets the title
  EXPECT_EQ(frame.windowTitle(), "Velmar读写器演示程序");
}

TEST_F(ShellTest, ConnectStoresTheChoicesAndDisconnectTwiceFails) {
  ASSERT_NO_FATAL_FAILURE(start_emulator());
  CMainFrame& frame = make_frame();
  view().connection().wait_startup();
  demo_state().port = 5;
  demo_state().baud = 9600;
  view().run_command(kCmdConnect);
  EXPECT_EQ(frame.status_text(), "通信成功!");
  EXPECT_EQ(read_file("re30.ini"), "[COM]\nport=5\nbaund=9600\n");
  EXPECT_EQ(rf_beep(demo_state().reader(), 1), 0);

  view().run_command(kCmdDisconnect);
  EXPECT_EQ(frame.status_text(), "断开连接!");
  EXPECT_EQ(demo_state().connected, 0);
  view().run_command(kCmdDisconnect);
  EXPECT_EQ(frame.status_text(), "通信失败!");
  EXPECT_EQ(demo_state().connected, 0);
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(ShellTest, FailedConnectShowsTheMessageAndStoresNothing) {
  CMainFrame& frame = make_frame();
  view().connection().wait_startup();
  view().run_command(kCmdConnect);
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].text, "端口通信失败,请重新设置端口!");
  EXPECT_EQ(prompter_.messages[0].caption, "操作提示");
  EXPECT_EQ(frame.status_text(), "通信失败!");
  EXPECT_EQ(demo_state().connected, 0);
  EXPECT_FALSE(QFile::exists(path("re30.ini")));
}

TEST_F(ShellTest, ConnectRightAfterStartWaitsForTheStartUpWorker) {
  ASSERT_NO_FATAL_FAILURE(start_emulator());
  CMainFrame& frame = make_frame();
  view().run_command(kCmdConnect);  // the worker has not even opened yet
  EXPECT_EQ(frame.status_text(), "通信成功!");
  EXPECT_EQ(rf_beep(demo_state().reader(), 1), 0);
}

// Message boxes and dialogs show Qt's standard buttons in Chinese.
TEST_F(ShellTest, StandardButtonsReadInChinese) {
  ASSERT_TRUE(CCardlabApp::install_standard_texts()) << "Qt's translations (qt6-translations-l10n) are not installed";
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
  EXPECT_TRUE(CCardlabApp::install_standard_texts()) << "a second call keeps the one translator";
}

// F1 starts one viewer for the help file and, while it runs, brings it
// forward; once it is closed, F1 starts a new one. The viewer ends with the
// program.
TEST_F(ShellTest, HelpKeepsOneViewer) {
  QStringList started;
  std::vector<QProcess*> viewers;
  int raised = 0;
  set_help_viewer({[&](const QString& file) {
                     started << file;
                     auto viewer = std::make_unique<QProcess>();
                     viewer->start("sleep", {"600"});  // stays until it is closed
                     EXPECT_TRUE(viewer->waitForStarted());
                     viewers.push_back(viewer.get());
                     return viewer;
                   },
                   [&](const QProcess& viewer) {
                     EXPECT_EQ(&viewer, viewers.back());
                     ++raised;
                     return true;
                   }});
  const QString old = QDir::currentPath();
  QDir::setCurrent(dir_.path());
  write_file("zarnhelp.chm", "x");
  CMainFrame& frame = make_frame();
  frame.action(kCmdHelpTopics)->trigger();  // F1, the help entry's shortcut
  frame.action(kCmdHelpButton)->trigger();
  view().run_command(kCmdKeyPage);
  press_key(static_cast<KeyPage*>(view().page(Slot::key))->edit(KeyPage::Control::sector), Qt::Key_F1);  // on a page
  EXPECT_EQ(started, QStringList{path("zarnhelp.chm")});
  EXPECT_EQ(raised, 2);

  viewers.back()->kill();  // the user closes it
  viewers.back()->waitForFinished();
  frame.action(kCmdHelpTopics)->trigger();
  EXPECT_EQ(started.size(), 2);
  EXPECT_EQ(raised, 2);

  const qint64 pid = viewers.back()->processId();
  delete frame_.data();
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << "the viewer outlived the program";
  QDir::setCurrent(old);
  set_help_viewer({});
}

// The program a desktop file names for a file: its Exec line's arguments,
// quoted ones whole, the file in place of its field code (or added at the
// end), never split or interpreted.
TEST(HelpViewerCommand, ComesFromTheDesktopFilesExecLine) {
  QTemporaryDir dir;
  const QString file = QStringLiteral("/tmp/a b/\"帮助\" $(x).chm");
  const struct {
    const char* exec;
    QStringList command;
  } cases[] = {
      {"xchm %f", {"xchm", file}},
      {"xchm", {"xchm", file}},
      {"\"/opt/chm viewer/bin/view\" --new %U %i", {"/opt/chm viewer/bin/view", "--new", file}},
      {"view --file=%u --percent=100%%", {"view", "--file=" + file, "--percent=100%"}},
      {"view \"a\\\\\"b\" %F", {"view", "a\"b", file}},
  };
  for (const auto& c : cases) {
    const QString desktop = QDir(dir.path()).filePath("viewer.desktop");
    QFile out(desktop);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(QByteArray("[Desktop Action other]\nExec=other %f\n[Desktop Entry]\nName=Viewer\nExec=") + c.exec +
              "\nMimeType=application/vnd.ms-htmlhelp;\n");
    out.close();
    EXPECT_EQ(desktop_file_command(desktop, file), std::optional<QStringList>(c.command)) << c.exec;
  }
  EXPECT_EQ(desktop_file_command(QDir(dir.path()).filePath("none.desktop"), file), std::nullopt);
}

// Help that cannot open says why in the status bar: no help file, or no
// program for .chm files. F1 is the help entry's shortcut.
TEST_F(ShellTest, HelpThatCannotOpenSaysWhy) {
  set_help_viewer({[](const QString&) { return std::unique_ptr<QProcess>(); }, {}});  // no viewer
  const QString old = QDir::currentPath();
  QDir::setCurrent(dir_.path());
  CMainFrame& frame = make_frame();
  EXPECT_EQ(frame.action(kCmdHelpTopics)->shortcut(), QKeySequence(Qt::Key_F1));
  frame.action(kCmdHelpTopics)->trigger();
  EXPECT_EQ(frame.status_text(), "找不到帮助文件 zarnhelp.chm");
  write_file("zarnhelp.chm", "x");
  frame.action(kCmdHelpButton)->trigger();
  EXPECT_EQ(frame.status_text(), "没有打开帮助文件(.chm)的程序: 请安装 xchm (sudo apt-get install xchm)");
  QDir::setCurrent(old);
  set_help_viewer({});
}

// F10 takes the keyboard to the menu bar with its first entry highlighted.
TEST_F(ShellTest, F10OpensTheMenuBar) {
  CMainFrame& frame = make_frame();
  QShortcut* f10 = nullptr;
  for (QShortcut* sc : frame.findChildren<QShortcut*>())
    if (sc->key() == QKeySequence(Qt::Key_F10)) f10 = sc;
  ASSERT_NE(f10, nullptr);
  frame.show();
  EXPECT_EQ(frame.menuBar()->activeAction(), nullptr);
  QMetaObject::invokeMethod(f10, "activated");
  ASSERT_NE(frame.menuBar()->activeAction(), nullptr);
  EXPECT_EQ(frame.menuBar()->activeAction()->text(), QString::fromUtf16(page_rows().front().caption));
}

TEST_F(ShellTest, ExitAsksFirstAndClosesTheReaderOnYes) {
  ASSERT_NO_FATAL_FAILURE(start_emulator());
  CMainFrame& frame = make_frame();
  frame.setAttribute(Qt::WA_DeleteOnClose);
  view().connection().wait_startup();
  view().run_command(kCmdDataPage);
  const int32_t handle = demo_state().reader();

  prompter_.answers = {false};
  frame.action(kCmdExit)->trigger();
  ASSERT_EQ(prompter_.questions.size(), 1u);
  EXPECT_EQ(prompter_.questions[0].text, "是否确定真的要退出?");
  EXPECT_EQ(prompter_.questions[0].caption, "提示");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(frame_);  // No: everything stays
  EXPECT_NE(view().page(Slot::data), nullptr);
  EXPECT_EQ(rf_beep(handle, 1), 0);

  prompter_.answers = {true};
  frame.action(kCmdExit)->trigger();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(frame_);
  EXPECT_EQ(CloseUSB(handle), -1);  // the view closed it already
  demo_state().handle.store(0);
}

}  // namespace
}  // namespace kelvo::demo::test
