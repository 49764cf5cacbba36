// SPDX-License-Identifier: MIT
// The read/write test page against kelvo-emu through the real library.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <map>

#include "demo_fixture.h"
#include "kelvo_L.h"
#include "demo/pages/read_write_test_page.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/up_down.h"

namespace kelvo::demo::test {
namespace {

using Id = ReadWriteTestPage::Control;

using Page = ReadWriteTestPage;

// Drives the read/write test page against an emulated reader and checks the call, result and data
// lists it fills. Most tests open the reader through open(), or only build the page with
// make_page(), then set mode, sector, block and edits, call start_test() and step run_cycle() by
// hand; two tests let the page's own timer run the cycles. Results are read back as list text. The
// page shares demo_state() with the tests, which set auth_mode there before the page is built.
class ReadWriteTestPageTest : public DemoTest {
 protected:
  void TearDown() override {
    // Members are destroyed only after TearDown() has returned, so without this reset the page
    // would outlive what the base fixture tears down.
    page_.reset();
    DemoTest::TearDown();
  }
  void make_page(int card_type) { page_ = std::make_unique<Page>(card_type); }
  // Opens the reader with the card, loads the factory key into every key A
  // unit and builds the page.
  void open(int card_type, const std::vector<std::string>& options) {
    // An ASSERT returns only from the function it stands in, so callers wrap open() in
    // ASSERT_NO_FATAL_FAILURE too; otherwise they would go on with a null page_.
    ASSERT_NO_FATAL_FAILURE(open_reader(options));
    const uint8_t key[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    for (uint8_t unit = 0; unit < 16; ++unit) ASSERT_EQ(rf_load_key(demo_state().reader(), 0, unit, key), 0);
    make_page(card_type);
  }
  void place(int sector, int block) {
    // The sector goes first because the valid blocks depend on it: block 14 exists in sector 33
    // but not in sector 20.
    page_->sector_control()->set_position(sector);
    page_->block_control()->set_position(block);
  }
  QStringList lines(Id id) const {
    QStringList out;
    for (int i = 0; i < page_->list(id)->count(); ++i) out << page_->list(id)->item(i)->text();
    return out;
  }
  // The call names of the list without their line numbers.
  QStringList calls() const {
    QStringList out;
    // The number takes four columns and eight spaces follow, so "   0        rf_halt" gives
    // "rf_halt".
    for (const QString& l : lines(Id::calls)) out << l.mid(12);
    return out;
  }
  std::unique_ptr<Page> page_;
};

TEST_F(ReadWriteTestPageTest, EveryStaticTextIsDarkBlue) {
  make_page(kCardM1);
  const QList<QLabel*> labels = page_->findChildren<QLabel*>();
  // Keeps the loop below from passing on an empty or nearly empty list.
  ASSERT_GE(labels.size(), 6);
  for (QLabel* label : labels) {
    // A style may set its palette only on polishing, which otherwise waits until the widget is
    // first shown; this page is never shown.
    label->ensurePolished();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 128)) << label->objectName().toStdString();
  }
}

TEST_F(ReadWriteTestPageTest, ReadCycleLogsEveryCallAndTheData) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, {"--card", "mf1k"}));
  // Absolute block 9 is sector 2, block 1: 2 * 4 + 1.
  ASSERT_TRUE(card_write(9, bytes("00112233445566778899aabbccddeeff")));
  place(2, 1);
  page_->start_test();
  EXPECT_TRUE(page_->running());
  page_->run_cycle();
  EXPECT_EQ(calls(), (QStringList{"rf_halt", "rf_request", "rf_anticoll", "rf_select", "rf_authentication", "rf_read"}));
  EXPECT_EQ(lines(Id::calls).first(), "   0        rf_halt");
  EXPECT_EQ(lines(Id::results).last(), "OK!");
  // Calls and data share one running number: the six calls took 0 to 5, so the data line gets 6.
  EXPECT_EQ(lines(Id::data_list), QStringList{"   6        00112233445566778899aabbccddeeff"});
  EXPECT_EQ(page_->list(Id::calls)->currentRow(), 5);
  EXPECT_TRUE(page_->running());
}

TEST_F(ReadWriteTestPageTest, FourKBlocksMapToAbsoluteBlocks) {
  ASSERT_NO_FATAL_FAILURE(open(kCard4K, {"--card", "mf4k"}));
  // Sectors below 32 have four blocks, so sector 20, block 0 is absolute block 20 * 4 = 80.
  ASSERT_TRUE(card_write(80, bytes("80808080808080808080808080808080")));
  place(20, 7);  // block 7 does not exist below sector 32: block 0
  page_->start_test();
  page_->run_cycle();
  EXPECT_EQ(page_->block_control()->position(), 0);
  EXPECT_EQ(lines(Id::data_list).last().mid(12), "80808080808080808080808080808080");

  page_->choose_mode(1);
  page_->edit(Id::data)->setText("0102030405060708090a0b0c0d0e0f10");
  place(33, 14);
  // Choosing the other mode ended the read test, so the write test needs a start of its own.
  page_->start_test();
  page_->run_cycle();
  EXPECT_TRUE(lines(Id::results).filter("Error!").isEmpty()) << calls().join(',').toStdString();
  // From sector 32 on a sector has sixteen blocks: 32 * 4 + (33 - 32) * 16 + 14 = 158.
  EXPECT_EQ(card_read(158), bytes("0102030405060708090a0b0c0d0e0f10"));
}

TEST_F(ReadWriteTestPageTest, RefusalsDoNotStart) {
  struct Case {
    int card_type, sector, block, auth_mode;
    QString key, data, message, caption;
  };
  const QString title = application_title(), notice = operation_caption();
  const QString control = "往控制块中写入数据,可能会造成卡的损坏!";
  const QString d32 = "00112233445566778899aabbccddeeff";
  // The M1 and 4K control blocks are the last of their sector: 3 of four, 15 of sixteen, with 31
  // the last four-block sector. The data cases are one character short, 31 and 7. The key case has
  // 10 digits instead of 12 and needs auth_mode 1; with 0 the empty keys of the other rows raise
  // no message of their own.
  for (const Case& c : {
           Case{kCardM1, 1, 3, 0, "", d32, control, title},
           Case{kCard4K, 33, 15, 0, "", d32, control, title},
           Case{kCard4K, 31, 3, 0, "", d32, control, title},
           Case{kCardML, 0, 6, 0, "", "01020304", control, title},
           Case{kCardML, 0, 9, 0, "", "01020304", control, title},
           Case{kCardM1, 1, 2, 0, "", d32.left(31), "必须输入32个字符!", notice},
           Case{kCardToken, 0, 4, 0, "", "0102030", "必须输入8个字符!", notice},
           Case{kCardM1, 1, 2, 1, "ffffffffff", d32, "使用认证时指定密码认证方式，请输入12位十六进制密码!", title},
       }) {
    SCOPED_TRACE(c.message.toStdString());
    demo_state().auth_mode = c.auth_mode;
    make_page(c.card_type);
    // Emptied for each case, as exactly one message is expected from each refusal.
    prompter_.messages.clear();
    page_->choose_mode(1);
    place(c.sector, c.block);
    page_->edit(Id::key)->setText(c.key);
    page_->edit(Id::data)->setText(c.data);
    page_->start_test();
    EXPECT_FALSE(page_->running());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, c.message);
    EXPECT_EQ(prompter_.messages[0].caption, c.caption);
    // The refusal comes before the first call to the reader, so nothing is logged.
    EXPECT_EQ(page_->list(Id::calls)->count(), 0);
  }
}

TEST_F(ReadWriteTestPageTest, ControlBlockChosenDuringATestEndsIt) {
  make_page(kCardM1);
  page_->choose_mode(1);
  page_->edit(Id::data)->setText("00112233445566778899aabbccddeeff");
  place(1, 2);
  page_->start_test();
  ASSERT_TRUE(page_->running());
  // start_test() has accepted block 2. The target must be checked again in the cycle, or moving
  // the control to block 3 would let a running test write the control block.
  place(1, 3);
  page_->run_cycle();
  EXPECT_FALSE(page_->running());
  EXPECT_EQ(prompter_.message_texts(), QStringList{"往控制块中写入数据,可能会造成卡的损坏!"});
  EXPECT_EQ(page_->list(Id::calls)->count(), 0);
}

TEST_F(ReadWriteTestPageTest, FailingStepsDoNotEndTheCycleAndAreCounted) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, {"--card", "none"}));
  page_->start_test();
  page_->run_cycle();
  page_->run_cycle();
  EXPECT_EQ(calls().mid(6), (QStringList{"rf_halt", "rf_request", "rf_anticoll", "rf_select", "rf_authentication", "rf_read"}));
  // kHalt is left out: its count without a card is not fixed here, and the message below takes it
  // from the counter.
  for (auto c : {Page::kRequest, Page::kAnticoll, Page::kSelect, Page::kAuthen, Page::kRead}) EXPECT_EQ(page_->counter(c), 2u) << c;
  // Skips the six results of the first cycle and the rf_halt of the second, which leaves the
  // second cycle's five failures.
  EXPECT_EQ(lines(Id::results).mid(7), (QStringList{"Error!", "Error!", "Error!", "Error!", "Error!"}));
  EXPECT_EQ(page_->list(Id::data_list)->count(), 0);

  // Switching to write mode stops the read test; the counters stay for the message.
  page_->choose_mode(0);
  // Choosing the mode that is already active leaves the test running.
  EXPECT_TRUE(page_->running());
  page_->choose_mode(1);
  EXPECT_FALSE(page_->running());
  page_->stop_test();
  EXPECT_EQ(prompter_.message_texts(),
            QStringList{QString("err_m1_halt=%1      err_m1_request=2\nerr_m1_anticoll=2  err_m1_select=2\n"
                                "err_m1_authen=2    err_m1_read=2")
                            .arg(page_->counter(Page::kHalt))});
  EXPECT_EQ(prompter_.messages[0].caption, application_title());
  // A new start clears the counters.
  page_->choose_mode(0);
  page_->start_test();
  EXPECT_EQ(page_->counter(Page::kRequest), 0u);
}

TEST_F(ReadWriteTestPageTest, PageCardsEndTheCycleAtTheFirstFailure) {
  ASSERT_NO_FATAL_FAILURE(open(kCardToken, {"--card", "none"}));
  page_->start_test();
  page_->run_cycle();
  EXPECT_LT(page_->list(Id::calls)->count(), 6);
  // One error, and it is the last line: nothing is called after the failing step, whereas an M1
  // cycle goes through all six.
  EXPECT_EQ(lines(Id::results).filter("Error!").size(), 1);
  EXPECT_EQ(lines(Id::results).last(), "Error!");
}

TEST_F(ReadWriteTestPageTest, TokenWriteRepeatsTheFourBytesAndDirectKeyUsesTheKeyEdit) {
  demo_state().auth_mode = 1;
  ASSERT_NO_FATAL_FAILURE(open(kCardToken, {"--card", "token"}));
  EXPECT_TRUE(page_->edit(Id::key)->isEnabled());
  page_->choose_mode(1);
  page_->edit(Id::data)->setText("0a0b0c0d");
  place(0, 4);
  page_->start_test();
  page_->run_cycle();
  EXPECT_EQ(calls(), (QStringList{"rf_halt", "rf_request", "rf_anticoll", "rf_select", "rf_authentication_key", "rf_write"}));
  EXPECT_EQ(lines(Id::data_list).last().mid(12), "0a0b0c0d");
  // The eight characters of the edit are four bytes, so only the first four bytes read from page 4
  // are compared.
  EXPECT_EQ(card_read(4)->left(4), bytes("0a0b0c0d"));

  // A wrong key in the edit fails the authentication: the edit's key is used.
  page_->edit(Id::key)->setText("000000000000");
  // The test was not restarted, so this cycle must pick up the changed edit. It ends at the failed
  // authentication, with no rf_write after it.
  page_->run_cycle();
  EXPECT_EQ(calls().last(), "rf_authentication_key");
  EXPECT_EQ(lines(Id::results).last(), "Error!");
}

TEST_F(ReadWriteTestPageTest, ListsKeepTheLast51LinesWithSharedNumbers) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, {"--card", "mf1k"}));
  page_->start_test();
  for (int i = 0; i < 10; ++i) page_->run_cycle();  // 60 calls, 10 data lines, numbers 0..69
  EXPECT_EQ(page_->list(Id::calls)->count(), 51);
  EXPECT_EQ(page_->list(Id::results)->count(), 51);
  // Of 60 calls the first nine are dropped. A cycle uses seven numbers, so the second begins at 7
  // and its fourth call, rf_select, has number 10.
  EXPECT_EQ(lines(Id::calls).first(), "  10        rf_select");
  EXPECT_EQ(lines(Id::calls).last(), "  68        rf_read");
  EXPECT_EQ(lines(Id::data_list).last().left(12), "  69        ");
  for (int i = 0; i < 50; ++i) page_->run_cycle();
  // The data list reaches its limit only now: 60 cycles gave 60 lines, of which 51 stay.
  EXPECT_EQ(page_->list(Id::data_list)->count(), 51);
  EXPECT_EQ(page_->list(Id::calls)->count(), 51);
}

TEST_F(ReadWriteTestPageTest, RunningTestKeepsTheWindowResponsiveAndEndsWithThePage) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, {"--card", "mf1k"}));
  page_->start_test();
  bool handled = false;
  // With the page as context object, the timer's callback is dropped if the page is destroyed
  // first.
  QTimer::singleShot(300, page_.get(), [&] {
    handled = true;
    page_->stop_test();
  });
  QElapsedTimer clock;
  clock.start();
  while (page_->running() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(handled);
  EXPECT_FALSE(page_->running());
  EXPECT_GE(page_->list(Id::data_list)->count(), 2);  // several cycles ran on the timer

  // A page destroyed mid-test leaves no timer behind.
  page_->start_test();
  page_.reset();
  // Events run for 200 ms so that a timer left over would fire now, on the destroyed page.
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A stop that arrives while a call is on the wire ends the test after that
// call, not after the rest of the cycle (on a lossy line each call can take
// its whole deadline).
TEST_F(ReadWriteTestPageTest, AStopIsTakenBetweenTheCallsOfACycle) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, {"--card", "mf1k"}));
  bool stop_sent = false;
  // The signal comes while the page is adding the line of its second call, so the stop is queued
  // at a known point inside the cycle.
  QObject::connect(page_->list(Id::calls)->model(), &QAbstractItemModel::rowsInserted, page_.get(), [&] {
    if (stop_sent || page_->list(Id::calls)->count() != 2) return;
    stop_sent = true;
    // As a click on 终止操作 does: queued behind the call in progress.
    QTimer::singleShot(0, page_.get(), [&] { page_->stop_test(); });
  });
  page_->start_test();
  QElapsedTimer clock;
  clock.start();
  while (!stop_sent && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // Without the stop the checks below would mean nothing. Events then run until 400 ms after the
  // start, time for further calls to show up if the cycle went on.
  ASSERT_TRUE(stop_sent);
  while (clock.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(page_->running());
  EXPECT_EQ(calls(), QStringList({"rf_halt", "rf_request"}));
  EXPECT_TRUE(lines(Id::data_list).isEmpty());
}

// A soak against a link that loses and corrupts bytes: every counter equals
// the failures of its call seen in the lists.
TEST_F(ReadWriteTestPageTest, CountersMatchTheFailuresSeenOnAFaultyLink) {
  // Direct-key mode: nothing needs loading into the reader over the faulty link.
  demo_state().auth_mode = 1;
  // The link now mends most of its own faults within the call: a failure of
  // each card command is planned too, so that every counter has something
  // to count.
  ASSERT_NO_FATAL_FAILURE(open_reader({"--card", "mf1k", "--lose", "0.00005", "--corrupt", "0.001", "--seed", "11",
                                       "--fail", "halt:20", "--fail", "request:40", "--fail", "anticoll:60",
                                       "--fail", "select:80", "--fail", "auth:100", "--fail", "read:120"}));
  // open() is not used here, as it would load sixteen keys over the faulty link.
  make_page(kCardM1);
  page_->start_test();
  std::map<QString, unsigned> seen;
  for (int i = 0; i < 300; ++i) {
    page_->run_cycle();
    const int n = page_->list(Id::calls)->count();
    // An M1 cycle logs six calls even when some fail, so the last six rows are this cycle's.
    // Counting them at once matters, since the lists keep only 51 lines. Row k of the results
    // belongs to row k of the calls.
    for (int k = n - 6; k < n; ++k)
      if (page_->list(Id::results)->item(k)->text() == "Error!")
        ++seen[page_->list(Id::calls)->item(k)->text().mid(12)];
  }
  page_->stop_test();
  EXPECT_EQ(page_->counter(Page::kHalt), seen["rf_halt"]);
  EXPECT_EQ(page_->counter(Page::kRequest), seen["rf_request"]);
  EXPECT_EQ(page_->counter(Page::kAnticoll), seen["rf_anticoll"]);
  EXPECT_EQ(page_->counter(Page::kSelect), seen["rf_select"]);
  EXPECT_EQ(page_->counter(Page::kAuthen), seen["rf_authentication_key"]);
  EXPECT_EQ(page_->counter(Page::kRead), seen["rf_read"]);
  unsigned total = 0;
  for (const auto& [name, n] : seen) {
    // The lookups above insert a missing name with 0, so a call that never failed is caught here.
    EXPECT_GT(n, 0u) << name.toStdString();
    total += n;
  }
  EXPECT_EQ(seen.size(), 6u) << "a call whose failures never showed";
  // 300 cycles of six calls make 1800; fewer failures than that means some calls succeeded.
  EXPECT_LT(total, 300u * 6);  // and the link still works
}

}  // namespace
}  // namespace kelvo::demo::test
