// SPDX-License-Identifier: MIT
// The document: holds nothing but the modified flag.
#pragma once

#include <QObject>

namespace kelvo::demo {

class CCardlabDoc : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool is_modified() const { return modified_; }
  void set_modified(bool m) { modified_ = m; }

 private:
  bool modified_ = false;
};

}  // namespace kelvo::demo
