// SPDX-License-Identifier: MIT
#include "demo/pages/value_page.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

#include "kelvo_L.h"
#include "demo/pages/card_access.h"
#include "demo/pages/value_rules.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/page_host.h"
#include "demo/shell/prompter.h"
#include "demo/shell/up_down.h"
#include "ui_value_page.h"

namespace kelvo::demo {
namespace {

using Control = ValuePage::Control;

struct Tab {
  const char16_t* text;
  const char16_t* label;
};
// The order is the operation code: a tab's index selects its label in choose_tab and its case in
// run_operation. Reading comes last so that cards without it can simply get the first three tabs.
constexpr Tab kTabs[4] = {{u"初始化值", u"初始值:"}, {u"减值", u"减值:"}, {u"加值", u"加值:"}, {u"读值", u"当前值:"}};

// A left button press on one of the page's edits gives it the focus first.
class FocusOnPress : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      static_cast<QWidget*>(watched)->setFocus(Qt::MouseFocusReason);
    // False lets the press travel on to the edit, which still places its cursor.
    return false;
  }
};

// The pictures of the YES and NO buttons: up, pressed and focused.
const char* kPictureButtons =
    "QPushButton { border: 2px outset #8a8a8a; border-radius: 4px; font-weight: bold;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f4f4f4, stop:1 #c8c8c8); }"
    "QPushButton:focus { border-color: #2f6fd0; }"
    "QPushButton:pressed { border-style: inset;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #b8b8b8, stop:1 #e0e0e0); }"
    "QPushButton:disabled { color: #909090; }";

}  // namespace

ValuePage::ValuePage(PageHost& host, int card_type, QWidget* parent)
    : QWidget(parent), host_(host), ui_(std::make_unique<Ui::ValuePage>()), card_type_(card_type) {
  // Must come first: the accessors used below look up child widgets that exist only once the form
  // is built.
  ui_->setupUi(this);
  // Makes close() in end_page delete the page.
  setAttribute(Qt::WA_DeleteOnClose);
  ui_->caption_bar->setStyleSheet(
      "QFrame#caption_bar { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0a246a, stop:1 #a6caf0); }"
      "QLabel { color: white; font-weight: bold; }"
      "QToolButton { color: white; font-weight: bold; }");
  ui_->caption_bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  ui_->tab_body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  ui_->window_147->setAutoFillBackground(true);
  ui_->window_147->setMaximumSize(560, 380);

  // False for Mifare Light and for cards without values; these get no read tab and no sector or
  // block choice.
  const bool classic = card_type_ == kCardM1 || card_type_ == kCard4K;
  for (int t = 0; t < (classic ? 4 : 3); ++t) tabs()->addTab(QString::fromUtf16(kTabs[t].text));
  tabs()->setExpanding(true);
  tabs()->setCurrentIndex(0);
  // Connected after the tabs are filled, so building them does not run choose_tab; operation_
  // already starts at 0, matching the first tab.
  connect(tabs(), &QTabBar::currentChanged, this, &ValuePage::choose_tab);

  for (Control id : {Control::yes, Control::no}) button(id)->setStyleSheet(kPictureButtons);
  connect(button(Control::yes), &QPushButton::clicked, this, &ValuePage::run_operation);
  connect(button(Control::no), &QPushButton::clicked, this, &ValuePage::end_page);
  connect(close_box(), &QToolButton::clicked, this, &ValuePage::end_page);

  edit(Control::value)->setValidator(new DigitsValidator(edit(Control::value)));
  // One filter serves all three edits and, as a child of the page, is destroyed with it.
  auto* focus = new FocusOnPress(this);
  for (Control id : {Control::sector, Control::block, Control::value}) edit(id)->installEventFilter(focus);
  QLineEdit* sector_edit = edit(Control::sector);
  QLineEdit* block_edit = edit(Control::block);
  // Sector and block change only through the arrows.
  auto* filter = new KeyFilter(this);
  filter->set_extra_drop([sector_edit, block_edit](QObject* t) { return t == sector_edit || t == block_edit; });
  sector_edit->setValidator(new DigitsValidator(sector_edit));
  block_edit->setValidator(new DigitsValidator(block_edit));

  // Highest positions, not counts. M1 has sectors 0 to 15 with data blocks 0 to 2. On 4K, block 14
  // is the last data block of the large sectors 32 to 39; in the small sectors it is too high,
  // which run_operation corrects. Other cards keep the single position 0.
  int sectors = 0, blocks = 0;
  if (card_type_ == kCardM1) {
    sectors = 15;
    blocks = 2;
  } else if (card_type_ == kCard4K) {
    sectors = 39;
    blocks = 14;
  }
  UpDownControl* s = sector_control();
  UpDownControl* b = block_control();
  s->set_buddy(sector_edit);
  b->set_buddy(block_edit);
  s->set_range(0, sectors);
  b->set_range(0, blocks);
  s->set_wrapping(true);
  b->set_wrapping(true);
  // A Mifare Classic card starts on sector 1, block 0 (sector 0 begins with
  // the manufacturer block); the edits show the positions that are used.
  s->set_position(classic ? 1 : 0);
  b->set_position(0);
  // Without a sector and block to choose, the fields are fixed at 0.
  if (!classic) {
    sector_edit->setEnabled(false);
    block_edit->setEnabled(false);
    s->setEnabled(false);
    b->setEnabled(false);
  }
  // Cards that hold no value lose NO as well as YES, leaving the close box to end the page.
  if (!classic && card_type_ != kCardML) {
    edit(Control::value)->setEnabled(false);
    button(Control::yes)->setEnabled(false);
    button(Control::no)->setEnabled(false);
  }
}

// Defined here because unique_ptr needs the complete Ui::ValuePage to delete it.
ValuePage::~ValuePage() = default;

QTabBar* ValuePage::tabs() const { return find_control<QTabBar>(this, Control::tabs); }
QLineEdit* ValuePage::edit(Control id) const { return find_control<QLineEdit>(this, id); }
QLabel* ValuePage::value_label() const { return find_control<QLabel>(this, Control::value_label); }
QPushButton* ValuePage::button(Control id) const { return find_control<QPushButton>(this, id); }
QToolButton* ValuePage::close_box() const { return ui_->close_box; }
UpDownControl* ValuePage::sector_control() const { return find_control<UpDownControl>(this, Control::sector_arrows); }
UpDownControl* ValuePage::block_control() const { return find_control<UpDownControl>(this, Control::block_arrows); }

void ValuePage::choose_tab(int tab) {
  // QTabBar reports -1 when it has no current tab; the check also keeps kTabs in bounds.
  if (tab < 0 || tab > 3) return;
  operation_ = tab;
  value_label()->setText(QString::fromUtf16(kTabs[tab].label));
  // An amount typed for one operation is not carried over to the next.
  edit(Control::value)->clear();
}

void ValuePage::end_page() {
  // Deletion through close() is deferred to the event loop, so the page is hidden at once and the
  // calling slot can still return normally.
  hide();
  close();  // deletes the page; the view's pointer to it turns null
}

void ValuePage::fail(int16_t status, const QString& why) {
  prompter().message(this, QStringLiteral("操作失败!") + why, operation_caption());
  // The status can be 0, when the page itself refuses an increment and no call failed.
  host_.report_link(status);
}

int16_t ValuePage::authenticate(int sector, int block, bool* cancelled) {
  const DemoState& s = demo_state();
  *cancelled = false;
  const int32_t h = s.reader();
  if (s.auth_mode == 0) {
    // Sectors reach 39 here, but the second argument is kept within 0 to 15: sector 37 gives 5.
    // The block passed beside it is the absolute one.
    if (card_type_ == kCard4K)
      return rf_authentication_2(h, s.key_type, static_cast<uint8_t>(sector % 16), static_cast<uint8_t>(block));
    return rf_authentication(h, s.key_type, static_cast<uint8_t>(sector));
  }
  if (!prompter().ask_key(this)) {
    *cancelled = true;
    // Looks like success, so the caller has to test *cancelled before the status.
    return 0;
  }
  // The key is read only after the dialog returned OK.
  return rf_authentication_key(h, s.key_type, static_cast<uint8_t>(block), demo_state().entered_key.data());
}

// Checks the input before touching the card, then selects, authenticates and runs the tab's
// command in that order, since a Mifare card accepts value commands only after authentication.
// Each failing step ends the run with one message.
void ValuePage::run_operation() {
  const int sector = sector_control()->position();
  int block = block_control()->position();
  // Only the arrows move; nothing is sent to the card, and the user presses YES again to accept
  // the new block. On 4K, sector 5 with block 7 moves to block 0.
  if (const auto instead = value_block_instead(sector, block)) {
    block_control()->set_position(*instead);
    return;
  }
  const QString text = edit(Control::value)->text();
  if (!value_text_ok(card_type_, text)) {
    prompter().message(this, QStringLiteral("输入值无效!"), operation_caption());
    return;
  }
  // Lossless after the check above, as is the later cast to 16 bits for Mifare Light. Empty text
  // gives 0.
  const uint32_t value = static_cast<uint32_t>(text.toULongLong());
  // From here block counts across the whole card, as authenticate and the value commands expect:
  // sector 2, block 1 becomes 9.
  block = absolute_block(sector, block);
  const auto adr = static_cast<uint8_t>(block);
  const bool ml = card_type_ == kCardML;
  const int32_t h = demo_state().reader();

  if (auto failure = select_card(h)) return fail(failure->status);
  bool cancelled = false;
  const int16_t auth = authenticate(sector, block, &cancelled);
  if (cancelled) return;
  if (auth != 0) return fail(auth);

  int16_t rc = 0;
  switch (operation_) {
    case 0: rc = ml ? rf_initval_ml(h, static_cast<uint16_t>(value)) : rf_initval(h, adr, value); break;
    case 1: rc = ml ? rf_decrement_ml(h, static_cast<uint16_t>(value)) : rf_decrement(h, adr, value); break;
    case 2: {
      // A failed read counts as 0.
      uint64_t current = 0;
      if (ml) {
        uint16_t v = 0;
        rf_readval_ml(h, &v);
        current = v;
      } else {
        uint32_t v = 0;
        rf_readval(h, adr, &v);
        current = v;
      }
      // Checked before the command so that the sum cannot exceed the value's range; no increment
      // is sent when it would.
      if (!increment_fits(current, value, card_type_)) return fail(0);
      rc = rf_increment(h, adr, value);
      // The page offers the call for ML too, but a Mifare Light card has
      // no increment command: the failure says so.
      if (rc != 0 && ml && !is_link_failure(rc)) return fail(rc, QStringLiteral("(Mifare Light卡没有加值命令)"));
      break;
    }
    // Needs no Mifare Light branch, as only M1 and 4K have this tab. A failed read empties the
    // field, so an old value is not taken for the card's, and is then reported below.
    case 3: {
      uint32_t v = 0;
      rc = rf_readval(h, adr, &v);
      edit(Control::value)->setText(rc == 0 ? QString::number(v) : QString());
      break;
    }
    default: return;
  }
  if (rc != 0) fail(rc);
}

}  // namespace kelvo::demo
