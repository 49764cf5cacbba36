// SPDX-License-Identifier: MIT
#include "demo/shell/page_table.h"

#include "demo/pages/cpu_page.h"
#include "demo/pages/data_page.h"
#include "demo/pages/device_page.h"
#include "demo/pages/key_page.h"
#include "demo/pages/ml_page.h"
#include "demo/pages/read_write_test_page.h"
#include "demo/pages/single_step_page.h"
#include "demo/pages/value_page.h"
#include "demo/shell/demo_state.h"

namespace kelvo::demo {
namespace {

// Describes each page in one table row and finds rows by command or slot with a linear search. A
// command leads to its row, whose slot_for may redirect to another slot by card type; that slot's
// row then makes the page. For an Ultralight card the data command gives data_slot, which answers
// Slot::ml, and so an MlPage.
bool classic(int card_type) { return card_type == kCardM1 || card_type == kCard4K; }

// Mifare Light, Ultralight and Token cards have their own data page.
Slot data_slot(int card_type) { return classic(card_type) ? Slot::data : Slot::ml; }

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. Each make call returns a new page owned by the context's parent.
constexpr PageRow kRows[] = {
    {Slot::device, kCmdDevicePage, u"设备操作", u"", nullptr, nullptr,
     [](const PageContext& c) -> QWidget* { return new DevicePage(c.host, c.parent); }},
    {Slot::key, kCmdKeyPage, u"密码操作", u"", [](int t) { return t != kCardUltralight; }, nullptr,
     [](const PageContext& c) -> QWidget* { return new KeyPage(c.card_type, c.parent); }},
    {Slot::value, kCmdValuePage, u"值操作", u"块值相关操作测试",
     [](int t) { return t != kCardUltralight && t != kCardToken; }, nullptr,
     [](const PageContext& c) -> QWidget* { return new ValuePage(c.host, c.card_type, c.parent); }},
    {Slot::data, kCmdDataPage, u"数据操作", u"", nullptr, data_slot,
     [](const PageContext& c) -> QWidget* { return new DataPage(c.host, c.card_type, c.parent); }},
    {Slot::read_write_test, kCmdReadWriteTest, u"读写测试", u"读写测试", nullptr, nullptr,
     [](const PageContext& c) -> QWidget* { return new ReadWriteTestPage(c.card_type, c.parent); }},
    {Slot::single_step, kCmdSingleStep, u"单步操作", u"", nullptr, nullptr,
     [](const PageContext& c) -> QWidget* { return new SingleStepPage(c.host, c.parent); }},
    {Slot::cpu, kCmdCpuPage, u"其他操作", u"", nullptr, nullptr,
     [](const PageContext& c) -> QWidget* { return new CpuPage(c.host, c.parent); }},
    {Slot::ml, 0, u"", u"", nullptr, nullptr,
     [](const PageContext& c) -> QWidget* { return new MlPage(c.host, c.card_type, c.view_size, c.parent); }},
};
// Only the number of rows is checked. Each slot must still appear once, as a lookup returns the
// first match.
static_assert(std::size(kRows) == kSlotCount, "one row per page slot");

}  // namespace

std::span<const PageRow> page_rows() { return kRows; }

// Command 0 marks a row without a menu entry, so asking for 0 gives nullptr rather than the ml
// row.
const PageRow* page_row_for_command(int command) {
  for (const PageRow& row : kRows)
    if (command != 0 && row.command == command) return &row;
  return nullptr;
}

const PageRow* page_row_for_slot(Slot slot) {
  for (const PageRow& row : kRows)
    if (row.slot == slot) return &row;
  return nullptr;
}

}  // namespace kelvo::demo
