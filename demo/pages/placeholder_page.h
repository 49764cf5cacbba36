// SPDX-License-Identifier: MIT
// A page still to be built: shows its menu caption.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class PlaceholderPage;
}

namespace kelvo::demo {

class PlaceholderPage : public QWidget {
  Q_OBJECT
 public:
  PlaceholderPage(const QString& caption, QWidget* parent);
  ~PlaceholderPage() override;
  QString caption() const;

 private:
  std::unique_ptr<Ui::PlaceholderPage> ui_;
};

}  // namespace kelvo::demo
