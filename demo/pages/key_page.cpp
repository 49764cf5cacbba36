// SPDX-License-Identifier: MIT
#include "demo/pages/key_page.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "kelvo_L.h"
#include "demo/pages/card_access.h"
#include "protocol/mifare_access.h"
#include "demo/shell/choices.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/hex_text.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/page_host.h"
#include "demo/shell/prompter.h"
#include "demo/shell/settings.h"
#include "demo/shell/up_down.h"
#include "ui_key_page.h"

namespace kelvo::demo {
namespace {

using Control = KeyPage::Control;

constexpr int kKeyLength = 12;

using Key = std::array<uint8_t, 7>;  // six bytes and a_hex's terminator

Key key_bytes(const QString& text) {
  Key key{};
  a_hex(text.toLatin1().constData(), key.data(), kKeyLength);
  return key;
}

QPixmap mark_picture(KeyPage::Mark mark) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  if (mark == KeyPage::Mark::blank) return pixmap;
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  if (mark == KeyPage::Mark::tick) {
    p.setPen(QPen(QColor(0, 150, 0), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(6, 17), QPointF(13, 25), QPointF(27, 7)}));
  } else {
    p.setPen(QPen(QColor(210, 0, 0), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(7, 7), QPointF(25, 25));
    p.drawLine(QPointF(25, 7), QPointF(7, 25));
  }
  return pixmap;
}

}  // namespace

KeyPage::KeyPage(int card_type, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::KeyPage>()), card_type_(card_type) {
  ui_->setupUi(this);
  const DemoState& s = demo_state();

  auto make_group = [this](QAbstractButton* a, QAbstractButton* b) {
    auto* g = new QButtonGroup(this);
    g->addButton(a, 0);
    g->addButton(b, 1);
    return g;
  };
  auth_group_ = make_group(find_control<QRadioButton>(this, Control::auth_stored),
                           find_control<QRadioButton>(this, Control::auth_direct));
  key_type_group_ = make_group(find_control<QRadioButton>(this, Control::key_type_a),
                               find_control<QRadioButton>(this, Control::key_type_b));
  change_group_ = make_group(find_control<QRadioButton>(this, Control::change_a),
                             find_control<QRadioButton>(this, Control::change_b));
  load_group_ =
      make_group(find_control<QRadioButton>(this, Control::load_a), find_control<QRadioButton>(this, Control::load_b));

  auth_group_->button(s.auth_mode == 1 ? 1 : 0)->setChecked(true);
  // The radio shows the key type every page will use (it may still be key B
  // from an earlier choice).
  key_type_group_->button(s.key_type >= 4 ? 1 : 0)->setChecked(true);
  change_group_->button(0)->setChecked(true);
  load_group_->button(0)->setChecked(true);

  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const QString factory = factory_key_text();
  for (Control id : {Control::key_a, Control::new_key}) {
    edit(id)->setMaxLength(kKeyLength);
    edit(id)->setFont(fixed);
    edit(id)->setValidator(new HexValidator(false, edit(id)));
  }
  for (int i = 0; i < 16; ++i) {
    QLineEdit* e = edit(nth(Control::unit_0, i));
    e->setMaxLength(kKeyLength);
    e->setFont(fixed);
    e->setValidator(new HexValidator(false, e));
    e->setText(factory);
    e->setAccessibleName(QStringLiteral("单元%1").arg(i));
  }

  QLineEdit* sector = edit(Control::sector);
  sector->setValidator(new DigitsValidator(sector));
  UpDownControl* up_down = sector_control();
  up_down->set_buddy(sector);
  up_down->set_wrapping(true);
  up_down->set_range(0, card_type_ == kCard4K ? 39 : 15);
  up_down->set_position(0);
  const bool classic = card_type_ == kCardM1 || card_type_ == kCard4K;
  sector->setEnabled(classic);
  up_down->setEnabled(classic);
  find_control<QRadioButton>(this, Control::change_a)->setEnabled(classic);
  find_control<QRadioButton>(this, Control::change_b)->setEnabled(classic);
  button(Control::change_key)->setEnabled(card_type_ != kCardML);
  edit(Control::key_a)->setEnabled(false);

  set_mark(find_control<QLabel>(this, Control::change_mark), &change_mark_, Mark::blank);
  set_mark(find_control<QLabel>(this, Control::load_mark), &load_mark_, Mark::blank);
  new KeyFilter(this);

  on_chosen(auth_group_, this, &KeyPage::choose_auth_mode);
  on_chosen(key_type_group_, this, &KeyPage::choose_key_type);
  on_chosen(change_group_, this, &KeyPage::choose_change_type);
  tab_to_checked_radios(this);
  connect(button(Control::change_key), &QPushButton::clicked, this, &KeyPage::change_key);
  connect(button(Control::load_keys), &QPushButton::clicked, this, &KeyPage::load_keys);
}

KeyPage::~KeyPage() = default;

QWidget* KeyPage::control(Control id) const { return find_control<QWidget>(this, id); }
QLineEdit* KeyPage::edit(Control id) const { return find_control<QLineEdit>(this, id); }
QPushButton* KeyPage::button(Control id) const { return find_control<QPushButton>(this, id); }
UpDownControl* KeyPage::sector_control() const { return find_control<UpDownControl>(this, Control::sector_arrows); }

void KeyPage::tell(const QString& text) { prompter().message(this, text, application_title()); }

void KeyPage::set_mark(QLabel* icon, Mark* stored, Mark mark) {
  *stored = mark;
  icon->setPixmap(mark_picture(mark));
}

void KeyPage::choose_auth_mode(int mode) {
  check_quietly(auth_group_, mode);
  demo_state().auth_mode = mode;
  store_setting(QStringLiteral("PARA"), QStringLiteral("authmode"), mode);
}

void KeyPage::choose_key_type(int key_b) {
  check_quietly(key_type_group_, key_b);
  demo_state().key_type = key_b ? 4 : 0;
}

void KeyPage::choose_change_type(int key_b) {
  check_quietly(change_group_, key_b);
  edit(Control::key_a)->setEnabled(key_b == 1);
}

bool KeyPage::authenticate(int sector, bool* cancelled) {
  DemoState& s = demo_state();
  *cancelled = false;
  if (s.auth_mode == 1) {
    if (!prompter().ask_key(this)) {
      *cancelled = true;
      return false;
    }
    auth_key_ = s.entered_key;
  }
  return authenticate_sector(sector);
}

bool KeyPage::authenticate_sector(int sector) { return sector_authentication(sector) == 0; }

int16_t KeyPage::sector_authentication(int sector) {
  const DemoState& s = demo_state();
  const int32_t handle = s.reader();
  if (s.auth_mode == 0) {
    if (card_type_ == kCard4K)
      return rf_authentication_2(handle, s.key_type, static_cast<uint8_t>(sector % 16), static_cast<uint8_t>(4 * sector));
    return rf_authentication(handle, s.key_type, static_cast<uint8_t>(sector));
  }
  const int block = (card_type_ == kCardM1 || card_type_ == kCard4K) ? 4 * sector : sector;
  return rf_authentication_key(handle, s.key_type, static_cast<uint8_t>(block), auth_key_.data());
}

void KeyPage::change_key() {
  const bool key_b = change_group_->checkedId() == 1;
  bool number = false;
  const int sector = edit(Control::sector)->text().toInt(&number);
  const QString key_a_text = edit(Control::key_a)->text();
  const QString new_key_text = edit(Control::new_key)->text();
  const bool classic = card_type_ == kCardM1 || card_type_ == kCard4K;
  const int trailer = classic ? 4 * sector + 3 : 8;

  set_mark(find_control<QLabel>(this, Control::change_mark), &change_mark_, Mark::blank);
  // Every check comes before any card traffic; 4K cards too are held to
  // sectors 0..15 here.
  if (!number || sector < 0 || sector > 15) {
    tell(QStringLiteral("扇区号必须大于0小于16！"));
    return;
  }
  if (key_b && key_a_text.size() != kKeyLength) {
    tell(QStringLiteral("修改密码B必须输入12个十六进制字符的密码A！"));
    return;
  }
  if (new_key_text.size() != kKeyLength) {
    tell(QStringLiteral("请输入12位十六进制字符的新密码！"));
    return;
  }
  const Key key_a = key_b ? key_bytes(key_a_text) : Key{};
  const Key new_key = key_bytes(new_key_text);

  const int32_t handle = demo_state().reader();
  // A reader that does not answer is told as on the other pages.
  auto failed = [this](int16_t status, const QString& text) {
    tell(is_link_failure(status) ? link_failure_text() : text);
  };
  if (int16_t st = rf_reset(handle, 3)) return failed(st, QStringLiteral("射频复位失败！"));
  uint16_t tag_type = 0;
  if (int16_t st = rf_request(handle, 1, &tag_type)) return failed(st, QStringLiteral("寻卡失败！"));
  uint32_t serial = 0;
  if (int16_t st = rf_anticoll(handle, 0, &serial)) return failed(st, QStringLiteral("防冲突失败！"));
  uint8_t size = 0;
  if (int16_t st = rf_select(handle, serial, &size)) return failed(st, QStringLiteral("选卡失败！"));

  bool cancelled = false;
  if (!authenticate(sector, &cancelled)) {
    if (cancelled) {
      rf_halt(handle);
      set_mark(find_control<QLabel>(this, Control::change_mark), &change_mark_, Mark::cross);
      return;
    }
    return tell(QStringLiteral("认证失败！"));
  }

  if (!classic) {
    uint8_t data[16] = {};
    std::copy(new_key.begin(), new_key.begin() + 4, data);
    if (rf_write(handle, static_cast<uint8_t>(trailer), data) != 0) return tell(QStringLiteral("写数据失败！"));
    // The change holds only if the card gives the bytes back.
    uint8_t back[16] = {};
    const bool read = rf_read(handle, static_cast<uint8_t>(trailer), back) == 0;
    rf_halt(handle);
    if (!read) return finish_change(KeyChange::unknown, false);
    return finish_change(std::equal(data, data + 4, back) ? KeyChange::made : KeyChange::not_made, false);
  }

  uint8_t data[16] = {};
  if (rf_read(handle, static_cast<uint8_t>(trailer), data) != 0) return tell(QStringLiteral("读数据失败！"));
  // Access bits whose inverted copies disagree (or that the card did not
  // show) would block the sector for good: they are never written back.
  if (!mifare::access_bits_valid(data + 6)) {
    rf_halt(handle);
    return tell(QStringLiteral("读出的控制位无效(取反校验不一致),写入会锁死扇区,未修改密码！"));
  }
  const uint8_t condition = mifare::access_condition(data + 6, 3);
  const DemoState& st = demo_state();

  // The card never shows key A, and shows key B only to key A under some
  // access bits: a key that is kept but that the card masked is typed, or
  // known from the authentication just made, and checked on the card
  // before anything is written.
  Key kept_key_b{};
  std::optional<std::pair<uint8_t, Key>> to_check;  // mode (0 key A, 4 key B), key
  if (key_b) {
    to_check.emplace(0, key_a);
  } else if (!key_b_shown(data, st.key_type)) {
    if (st.auth_mode == 1 && st.key_type >= 4) {
      std::copy(auth_key_.begin(), auth_key_.end(), kept_key_b.begin());
    } else {
      if (!prompter().ask_key(this, QStringLiteral("当前密码B"))) {
        rf_halt(handle);
        set_mark(find_control<QLabel>(this, Control::change_mark), &change_mark_, Mark::cross);
        return;
      }
      std::copy(st.entered_key.begin(), st.entered_key.end(), kept_key_b.begin());
      to_check.emplace(4, kept_key_b);
    }
  } else {
    std::copy(data + 10, data + 16, kept_key_b.begin());
  }
  const int block = 4 * sector;
  if (to_check) {
    const auto& [mode, key] = *to_check;
    if (!key_opens(handle, block, mode, key.data())) {
      rf_halt(handle);
      return tell(mode == 0 ? QStringLiteral("输入的密码A不正确,未修改密码！")
                            : QStringLiteral("输入的密码B不正确,未修改密码！"));
    }
    // The check authenticated with another key: the write goes out under
    // the page's own authentication again.
    if (select_card(handle) || !authenticate_sector(sector)) {
      rf_halt(handle);
      return tell(QStringLiteral("认证失败！"));
    }
  }

  const Key& final_a = key_b ? key_a : new_key;
  const Key& final_b = key_b ? new_key : kept_key_b;
  // The key being replaced, where the page can still try it: key B as the
  // card showed it, or the key of the page's own authentication when it is
  // of the role being changed.
  std::optional<Key> old_key_b;
  if (key_b && key_b_shown(data, st.key_type)) {
    old_key_b.emplace();
    std::copy(data + 10, data + 16, old_key_b->begin());
  }
  const bool own_key_replaced = key_b ? st.key_type >= 4 : st.key_type < 4;
  std::copy(final_a.begin(), final_a.begin() + 6, data);
  std::copy(final_b.begin(), final_b.begin() + 6, data + 10);
  const int16_t written = rf_write(handle, static_cast<uint8_t>(trailer), data);

  // Confirm on the card: key A opens the sector, and key B is what was
  // written (read back where the bits show it, else by opening with it). A
  // key the card refuses means the trailer was not written: the card takes
  // a trailer whole or not at all.
  auto new_keys = [&] {
    const KeyAnswer a = try_key(handle, block, 0, final_a.data());
    if (a != KeyAnswer::opens) return a;
    if (!mifare::key_b_readable(condition)) return try_key(handle, block, 4, final_b.data());
    uint8_t back[16] = {};
    if (rf_read(handle, static_cast<uint8_t>(trailer), back) != 0) return KeyAnswer::unknown;
    return std::equal(back + 10, back + 16, data + 10) ? KeyAnswer::opens : KeyAnswer::refused;
  };
  auto old_key = [&] {
    if (old_key_b) return try_key(handle, block, 4, old_key_b->data());
    if (!own_key_replaced || select_card(handle)) return KeyAnswer::unknown;
    return key_answer(sector_authentication(sector));
  };
  // A check that gets no answer may be the card leaving the field for a
  // moment: the card is selected again and asked a few times which keys it
  // holds before anything is said.
  KeyChange outcome = KeyChange::unknown;
  for (int attempt = 0; attempt < 3 && outcome == KeyChange::unknown && !is_link_failure(written); ++attempt) {
    const KeyAnswer now = new_keys();
    if (now == KeyAnswer::opens) outcome = KeyChange::made;
    else if (now == KeyAnswer::refused || old_key() == KeyAnswer::opens) outcome = KeyChange::not_made;
  }
  rf_halt(handle);
  finish_change(outcome, written != 0);
}

void KeyPage::finish_change(KeyChange outcome, bool write_failed) {
  set_mark(find_control<QLabel>(this, Control::change_mark), &change_mark_,
           outcome == KeyChange::made ? Mark::tick : Mark::cross);
  if (outcome == KeyChange::not_made)
    tell(write_failed ? QStringLiteral("写数据失败！") : QStringLiteral("写入后验证失败,卡上的密码没有改变！"));
  else if (outcome == KeyChange::unknown)
    tell(QStringLiteral("无法确认卡上的密码是否已经改变,请同时保留新密码和旧密码！"));
}

void KeyPage::load_keys() {
  set_mark(find_control<QLabel>(this, Control::load_mark), &load_mark_, Mark::blank);
  std::array<Key, 16> keys;
  for (int i = 0; i < 16; ++i) {
    const QString text = edit(nth(Control::unit_0, i))->text();
    if (text.size() != kKeyLength) return tell(QStringLiteral("密码必须为12个十六进制字符！"));
    keys[i] = key_bytes(text);
  }
  const uint8_t mode = load_group_->checkedId() == 1 ? 4 : 0;
  const int32_t handle = demo_state().reader();
  for (int i = 0; i < 16; ++i) {
    if (rf_load_key(handle, mode, static_cast<uint8_t>(i), keys[i].data()) != 0)
      return tell(QString::asprintf("装载密码到单元%d失败！", i));
  }
  set_mark(find_control<QLabel>(this, Control::load_mark), &load_mark_, Mark::tick);
}

}  // namespace kelvo::demo
