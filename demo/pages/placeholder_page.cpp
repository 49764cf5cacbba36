// SPDX-License-Identifier: MIT
#include "demo/pages/placeholder_page.h"

#include "ui_placeholder_page.h"

namespace kelvo::demo {

// Shows a caption and nothing else: the constructor writes the text into the form's label, and
// caption() reads it back from there.
PlaceholderPage::PlaceholderPage(const QString& caption, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::PlaceholderPage>()) {
  ui_->setupUi(this);
  ui_->caption->setText(caption);
}

PlaceholderPage::~PlaceholderPage() = default;

QString PlaceholderPage::caption() const { return ui_->caption->text(); }

}  // namespace kelvo::demo
