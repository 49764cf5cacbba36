// SPDX-License-Identifier: MIT
// Support for the demo tests: kelvo-emu as a child process, a prompter that
// answers message boxes, questions and the Key dialog from a script, a page
// host that records status texts, and a fixture with a fresh demo state in
// a temporary start directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator_process.h"
#include "demo/shell/connection.h"
#include "demo/shell/controls.h"
#include "demo/shell/page_host.h"
#include "demo/shell/prompter.h"

class QWidget;

// Qt texts in test messages as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kelvo::demo {

// A control in a test's message: "id_<n>" (found by argument-dependent
// lookup, beside the pages' own control enums).
template <ControlId Id>
requires(!std::is_convertible_v<Id, int>) std::ostream& operator<<(std::ostream& out, Id id) {
  return out << "id_" << static_cast<int>(id);
}

}  // namespace kelvo::demo

namespace kelvo::demo::test {

using kelvo::test::EmulatorProcess;

struct Shown {
  QString text, caption;
  DefaultAnswer by_default = DefaultAnswer::yes;  // questions only
};

// Answers instead of the modal windows. Questions take the next answer
// (No when none is left); the Key dialog takes the next key text, typed
// into a real Key dialog and confirmed with OK (nullopt: Cancel).
class ScriptedPrompter : public Prompter {
 public:
  ScriptedPrompter() { set_prompter(this); }
  ~ScriptedPrompter() override { set_prompter(nullptr); }

  void message(QWidget*, const QString& text, const QString& caption, MessageIcon) override {
    messages.push_back({text, caption});
  }
  bool question(QWidget*, const QString& text, const QString& caption, MessageIcon,
                DefaultAnswer by_default) override {
    questions.push_back({text, caption, by_default});
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  bool ask_key(QWidget* parent, const QString& label) override;

  QStringList message_texts() const;

  std::vector<Shown> messages, questions;
  std::deque<bool> answers;
  std::deque<std::optional<QString>> keys;
  int key_asks = 0;
  QStringList key_labels;  // the label of each Key dialog asked for ("" for the plain one)
};

class FakeHost : public PageHost {
 public:
  void set_status_text(const QString& text) override { statuses << text; }
  void apply_card_type(int card_type) override { applied_card_types.push_back(card_type); }
  Connection& connection() override { return connection_; }

  QString status() const { return statuses.isEmpty() ? QString() : statuses.back(); }

  QStringList statuses;
  std::vector<int> applied_card_types;

 private:
  Connection connection_{[this](const QString& t) { statuses << t; }};
};

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts kelvo-emu with the options (default: a Mifare Classic 1K card).
  void start_emulator(const std::vector<std::string>& options = {"--card", "mf1k"});
  // start_emulator, then opens the reader into the shared state.
  void open_reader(const std::vector<std::string>& options = {"--card", "mf1k"});

  QString path(const QString& name) const;
  void write_file(const QString& name, const QByteArray& content) const;
  QByteArray read_file(const QString& name) const;

  // The card through the library, independent of the pages: selects the
  // card, authenticates `block` with key A (or key B) and reads or writes it.
  std::optional<QByteArray> card_read(int block, const QByteArray& key = QByteArray(6, '\xff'));
  bool card_write(int block, const QByteArray& data, const QByteArray& key = QByteArray(6, '\xff'));
  bool key_a_opens(int block, const QByteArray& key);
  bool key_b_opens(int block, const QByteArray& key);

  QTemporaryDir dir_;
  std::unique_ptr<EmulatorProcess> emu_;
  ScriptedPrompter prompter_;
  FakeHost host_;
};

// Shows every page (for each card type that changes it: M1, 4K, ML) in a
// main window (of `window` size when given), then every dialog, and calls
// `visit` with each on screen.
void for_each_page_and_dialog(const std::function<void(QWidget* screen, const std::string& where)>& visit,
                              QSize window = {});

// Sends a key press (with its text) to a widget, as typing does.
void type_text(QWidget* w, const QString& text);
void press_key(QWidget* w, int key);

QByteArray bytes(const char* hex);

}  // namespace kelvo::demo::test
