// SPDX-License-Identifier: MIT
#include "demo/pages/ml_page.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <array>
#include <cstring>

#include "kelvo_L.h"
#include "demo/pages/card_access.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/hex_text.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/page_host.h"
#include "demo/shell/prompter.h"
#include "ui_ml_page.h"

namespace kelvo::demo {
namespace {

// Builds an editable grid of card bytes at run time and carries it to and from the card. A change
// in a cell raises that cell's flag, and write_card sends the rows that have at least one flag
// raised, so read_card clears the flags that its own filling raised. Both commands pass through
// open_card, which selects the card and then authenticates if the card kind needs it. write_card
// settles its warnings, and any key bytes it has to restore, before the first page is written.
// cells_ and flags_ run parallel, row by row, four entries to a row.
constexpr int kCorner = static_cast<int>(MlPage::Control::corner);
// These four pages form one 16-byte area: its byte b lies in row 6 + b / 4, cell b % 4, so byte 6
// is row 7, cell 2.
constexpr int kControlFirstRow = 6, kControlLastRow = 9;  // ML: keys and access bytes

// A byte read from the card keeps the upper case of hex_a: the cell's
// validator, which lowers what is typed, stays out of the way.
void show_byte(QLineEdit* cell, const QString& text) {
  const QValidator* validator = cell->validator();
  // Detaching does not destroy the validator, whose parent is the cell. The new text still reaches
  // cell_edited, so the caller has to clear the flags afterwards.
  cell->setValidator(nullptr);
  cell->setText(text);
  cell->setValidator(validator);
}

}  // namespace

MlPage::MlPage(PageHost& host, int card_type, QSize area, QWidget* parent)
    : QWidget(parent),
      host_(host),
      ui_(std::make_unique<Ui::MlPage>()),
      card_type_(card_type),
      rows_(card_type == kCardML ? 12 : 16) {
  // The Ui widgets must exist first: title(), button() and build_grid() look them up by object
  // name.
  ui_->setupUi(this);
  QFont big = title()->font();
  big.setPointSize(18);
  big.setBold(true);
  title()->setFont(big);
  title()->hide();
  connect(button(Control::read), &QPushButton::clicked, this, &MlPage::read_card);
  connect(button(Control::write), &QPushButton::clicked, this, &MlPage::write_card);
  build_grid(area);
  new KeyFilter(this);
}

// Defined here because the header only forward-declares Ui::MlPage, and unique_ptr needs the full
// type to delete it.
MlPage::~MlPage() = default;

QWidget* MlPage::item(int id) const { return find_control<QWidget>(this, id); }
// The index is not range-checked: row must be below rows_ and byte below 4. Row 7, byte 2 gives
// index 30.
QLineEdit* MlPage::cell(int row, int byte) const { return cells_[4 * row + byte]; }
// Null when the id belongs to a cell, since a QLineEdit is not a QLabel.
QLabel* MlPage::header(int id) const { return qobject_cast<QLabel*>(item(id)); }
QPushButton* MlPage::button(Control id) const { return find_control<QPushButton>(this, id); }
QLabel* MlPage::title() const { return find_control<QLabel>(this, Control::title); }
// QRect counts its second point as inside, so subtracting 1 makes the width exactly right_ - x0_.
QRect MlPage::grid_rect() const { return QRect(QPoint(x0_, y0_), QPoint(right_ - 1, bottom_ - 1)); }

void MlPage::build_grid(QSize area) {
  const int W = area.width(), H = area.height();
  // For a 1000 x 600 area and 12 rows: gw 650, gh 480, x0_ 70, y0_ 60, w_ 130, h_ 480 / 13 = 36,
  // right_ 720, bottom_ 528. The far edges come from the rounded cell size, so the frame meets the
  // cells without a gap.
  const int gw = static_cast<int>(0.65 * W), gh = static_cast<int>(0.8 * H);
  x0_ = (W - gw) / 5;
  y0_ = (H - gh) / 2;
  w_ = gw / 5;
  h_ = gh / (rows_ + 1);
  right_ = x0_ + 5 * w_;
  bottom_ = y0_ + (rows_ + 1) * h_;
  resize(area);
  setMinimumSize(area.boundedTo(QSize(right_ + 200, bottom_ + 10)));
  button(Control::read)->move(right_ + 60, bottom_ - 100);
  button(Control::write)->move(right_ + 60, bottom_ - 50);
  title()->setGeometry(x0_, qMax(0, y0_ - 50), 5 * w_, 44);

  // The object name is what item() searches for, so the id given here decides whether a widget can
  // be found by number.
  const auto place = [this](QWidget* wdg, int column, int row, int id) {
    wdg->setObjectName(control_name(id));
    wdg->setGeometry(x0_ + column * w_, y0_ + row * h_, w_, h_);
  };
  const QString header_style = QStringLiteral(
      "QLabel { background-color: rgb(128, 128, 128); color: rgb(255, 255, 0); border: 1px solid black; }");
  const auto make_header = [&](const QString& text, int column, int row, int id) {
    auto* label = new QLabel(text, this);
    label->setStyleSheet(header_style);
    label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    place(label, column, row, id);
  };
  make_header(QString(), 0, 0, kCorner);
  // With 12 rows the page headers take 15001 to 15012, the byte headers 15013 to 15016 and the
  // cells 15017 to 15064. The id formulas depend on each other and must change together.
  for (int r = 0; r < rows_; ++r) make_header(QString::asprintf("  Page%d", r), 0, r + 1, kCorner + 1 + r);
  for (int k = 0; k < 4; ++k) make_header(QString::asprintf("  Byte%1d", k), k + 1, 0, kCorner + 1 + rows_ + k);

  QFont fixed(QStringLiteral("Monospace"));
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setPointSize(qBound(8, h_ / 3, 14));
  for (int r = 0; r < rows_; ++r) {
    for (int k = 0; k < 4; ++k) {
      auto* e = new QLineEdit(this);
      e->setMaxLength(2);
      e->setAlignment(Qt::AlignCenter);
      e->setFont(fixed);
      // Typed letters become lower case; text that is not hex is refused.
      e->setValidator(new HexValidator(true, e));
      place(e, k + 1, r + 1, kCorner + 5 + rows_ + 4 * r + k);
      e->setAccessibleName(QStringLiteral("第%1页 字节%2").arg(r).arg(k));
      // The position this cell is about to take in cells_, captured by value so that its signal
      // raises the right flag.
      const int index = static_cast<int>(cells_.size());
      connect(e, &QLineEdit::textChanged, this, [this, index] { cell_edited(index); });
      cells_.push_back(e);
    }
  }
  // cell_edited indexes flags_, so no cell may receive text before this line sizes it.
  flags_.assign(cells_.size(), false);
}

void MlPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QPen pen(QColor(0, 128, 0));
  pen.setWidth(3);
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  // The pen is centred on the path: the frame covers x0 - 3 .. right + 3.
  p.drawRect(QRectF(x0_ - 1.5, y0_ - 1.5, right_ - x0_ + 3, bottom_ - y0_ + 3));
}

void MlPage::tell(const QString& text) { prompter().message(this, text, operation_caption()); }

void MlPage::clear_flags() { flags_.assign(flags_.size(), false); }

// Runs for typed text and for text set by read_card alike. A full cell passes the focus on, so
// bytes can be typed in one run; the last cell has no successor.
void MlPage::cell_edited(int index) {
  flags_[index] = true;
  const int length = static_cast<int>(cells_[index]->text().size());
  if (index + 1 < static_cast<int>(cells_.size())) {
    if (length >= 2) cells_[index + 1]->setFocus();
  } else if (length > 2) {
    tell(QStringLiteral("限输两个字符!"));
  }
}

int MlPage::hidden_key_byte(int row, int byte) const {
  // For ML, row 6 byte 3 gives 3, row 7 byte 1 gives 5, and row 7 byte 2, an access byte, gives
  // -1. Ultralight has no such area and gives -1 throughout.
  const int control = card_type_ == kCardML ? kControlFirstRow : card_type_ == kCardToken ? 12 : -1;
  if (control < 0) return -1;
  if (row == control) return byte;
  if (row == control + 1 && byte < 2) return 4 + byte;
  return -1;
}

bool MlPage::authenticate() {
  if (card_type_ == kCardUltralight) return true;
  const DemoState& s = demo_state();
  // Mode 0 uses a key held in the reader. Otherwise entered_key is valid only after ask_key has
  // returned true, and a false return counts as a failed authentication.
  if (s.auth_mode == 0) return rf_authentication(s.reader(), s.key_type, 0) == 0;
  if (!prompter().ask_key(this)) return false;
  return rf_authentication_key(s.reader(), s.key_type, 0, demo_state().entered_key.data()) == 0;
}

// Selects the card and authenticates; on failure tells why and shows
// `failed` in the status bar.
bool MlPage::open_card(int32_t h, const QString& failed) {
  if (auto failure = select_card(h)) {
    tell(failure->message);
    host_.report(failure->status, failed);
    return false;
  }
  if (!authenticate()) {
    rf_beep(h, 10);
    tell(QStringLiteral("密码校验错!"));
    host_.set_status_text(failed);
    return false;
  }
  return true;
}

void MlPage::read_card() {
  const int32_t h = demo_state().reader();
  const QString failed = QStringLiteral("读操作失败!");
  if (!open_card(h, failed)) return;
  // ML: one read gives two rows; the other kinds: one row a read.
  const bool ml = card_type_ == kCardML;
  // ML takes 6 reads, at blocks 0, 2, up to 10, and uses 8 bytes of each; the other kinds take 16
  // reads and use 4 bytes of each.
  const int reads = ml ? rows_ / 2 : rows_;
  for (int i = 0; i < reads; ++i) {
    const int block = ml ? 2 * i : i;
    uint8_t data[16] = {};
    if (rf_read(h, static_cast<uint8_t>(block), data) != 0) {
      rf_beep(h, 10);
      tell(QStringLiteral("不能读取数据"));
      host_.set_status_text(failed);
      return;
    }
    char text[33] = {};
    hex_a(data, text, 16);
    const QString hex = QString::fromLatin1(text, 32);
    // Two characters a byte: k = 2 takes characters 4 and 5. For ML the next row starts at
    // character 8, which is byte 4 of the block.
    for (int k = 0; k < 4; ++k) show_byte(cell(block, k), hex.mid(2 * k, 2));
    if (ml)
      for (int k = 0; k < 4; ++k) show_byte(cell(block + 1, k), hex.mid(8 + 2 * k, 2));
  }
  host_.set_status_text(QStringLiteral("读数据成功!"));
  // Filling the cells raised their flags through textChanged; left standing, they would make the
  // next write send rows nobody edited.
  clear_flags();
  rf_halt(h);
}

void MlPage::write_card() {
  if (card_type_ == kCardML) {
    bool control_changed = false;
    for (int r = kControlFirstRow; r <= kControlLastRow; ++r)
      for (int k = 0; k < 4; ++k) control_changed = control_changed || flag(r, k);
    if (control_changed &&
        !prompter().question(this, QStringLiteral("控制单元被修改,可能造成卡的损坏!是否继续?"), application_title()))
      return;
    // The access bytes (control bytes 6..8: row 7 cells 2..3, row 8 cell 0)
    // go out only when their inverted copies agree.
    bool bits_changed = false;
    // Tests rows 7 and 8 whole, so editing a key byte that shares a page with the access bytes
    // also triggers the check.
    for (int k = 0; k < 4; ++k) bits_changed = bits_changed || flag(7, k) || flag(8, k);
    if (bits_changed) {
      // The control area as a trailer: bytes 6..8 from their cells, a cell
      // left short counting as zeros (which never check).
      uint8_t control[16] = {};
      const QLineEdit* cells[3] = {cell(7, 2), cell(7, 3), cell(8, 0)};
      for (int i = 0; i < 3; ++i)
        if (cells[i]->text().size() == 2) control[6 + i] = static_cast<uint8_t>(hex_text_to_bytes(cells[i]->text(), 1)[0]);
      if (auto refusal = unsafe_access_bits(control)) {
        tell(*refusal);
        host_.set_status_text(QStringLiteral("写数据出错!"));
        return;
      }
    }
  }
  // A page write takes all four bytes: key bytes that the card hid and the
  // user did not type go back as the card holds them, from the current key
  // A, which is asked for and checked on the card first.
  bool hidden_kept = false;
  for (int r = 0; r < rows_; ++r) {
    bool changed = false;
    for (int k = 0; k < 4; ++k) changed = changed || flag(r, k);
    // On ML, editing only cell 2 of row 7 sets this, because cells 0 and 1 hold key bytes 4 and 5
    // and go out with the same page. Editing only row 3 does not.
    for (int k = 0; k < 4 && changed; ++k) hidden_kept = hidden_kept || (hidden_key_byte(r, k) >= 0 && !flag(r, k));
  }
  const int32_t h = demo_state().reader();
  const QString failed = QStringLiteral("写数据出错!");
  std::array<uint8_t, 6> current_a{};
  if (hidden_kept) {
    if (!prompter().ask_key(this, QStringLiteral("当前密码A"))) return;
    // A copy is needed: in direct-key mode open_card asks for a key again, and the answer lands in
    // the same entered_key.
    current_a = demo_state().entered_key;
    if (auto failure = select_card(h)) {
      tell(failure->message);
      host_.report(failure->status, failed);
      return;
    }
    // Tries key A whatever key type is chosen on the key page, since the bytes to restore belong
    // to key A.
    if (int16_t st = rf_authentication_key(h, 0, 0, current_a.data())) {
      rf_halt(h);
      // A link failure says nothing about the key, so it gets its own message instead of being
      // reported as a wrong key.
      if (is_link_failure(st)) {
        tell(link_failure_text());
        return host_.report(st, failed);
      }
      rf_beep(h, 10);
      tell(QStringLiteral("输入的当前密码A不正确,没有写入!"));
      host_.set_status_text(failed);
      return;
    }
  }
  // Selects the card afresh after the key A check and authenticates with the mode and key type in
  // use.
  if (!open_card(h, failed)) return;
  // Ultralight skips authentication, so a trial read checks that the card answers before anything
  // is written; the data is discarded.
  if (card_type_ == kCardUltralight) {
    uint8_t scratch[16] = {};
    if (rf_read(h, 0, scratch) != 0) {
      rf_beep(h, 10);
      tell(QStringLiteral("读操作失败!"));
      host_.set_status_text(failed);
      return;
    }
  }
  bool all_written = true;
  for (int r = 0; r < rows_; ++r) {
    bool changed = false;
    for (int k = 0; k < 4; ++k) changed = changed || flag(r, k);
    if (!changed) continue;
    // Two characters a cell; a short cell leaves a zero that ends the conversion.
    char text[9] = {};
    for (int k = 0; k < 4; ++k) {
      const QByteArray t = cell(r, k)->text().toLatin1().left(2);
      std::memcpy(text + 2 * k, t.constData(), static_cast<size_t>(t.size()));
    }
    uint8_t data[16] = {};
    a_hex(text, data, 8);
    for (int k = 0; k < 4; ++k) {
      const int i = hidden_key_byte(r, k);
      // The cell shows zeros, not the key. With only cell 2 of ML row 7 edited, data[0] and
      // data[1] become current_a[4] and current_a[5].
      if (i >= 0 && !flag(r, k)) data[k] = current_a[static_cast<size_t>(i)];
    }
    if (rf_write(h, static_cast<uint8_t>(r), data) != 0) {
      rf_beep(h, 10);
      tell(failed);
      host_.set_status_text(failed);
      // The loop goes on to the remaining rows; this keeps the success text from replacing the
      // failure status at the end.
      all_written = false;
    }
  }
  rf_halt(h);
  clear_flags();
  if (all_written) host_.set_status_text(QStringLiteral("写数据成功!"));
}

}  // namespace kelvo::demo
