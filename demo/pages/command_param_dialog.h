// SPDX-License-Identifier: MIT
// The "Command Parameter" dialog of the single-step page: request command
// and mode, key set and kind, authentication variant and key sector source.
#pragma once

#include <QDialog>

#include <memory>

class QButtonGroup;
class QComboBox;
class QRadioButton;

namespace Ui {
class CommandParamDialog;
}

namespace kelvo::demo {

class CommandParamDialog : public QDialog {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    request_box = 20040,     // Request命令
    request_plain = 20058,   // rf_request
    request_std = 20055,     // rf_request_std
    mode_box = 20056,        // 参数
    mode_idle = 20045,       // IDLE
    mode_all = 20046,        // ALL
    key_box = 20041,         // 密码相关参数
    key_set_0 = 20047,       // 第0套密码
    key_set_1 = 20048,       // 第1套密码
    key_set_2 = 20049,       // 第2套密码
    key_kind_label = 20042,  // 密码类型
    key_kind = 20050,
    auth_box = 20043,     // 认证命令
    auth_stored = 20051,  // rf_authentication
    auth_stored_2 = 20052,
    auth_2_box = 20044,      // rf_authentication_2
    default_sector = 20053,  // 默认的扇区号
    typed_sector = 20054,    // 用户输入扇区号
    auth_key = 20057,        // rf_authentication_key
    ok = 1,                  // 确定
    cancel = 2,              // 取消
  };

  explicit CommandParamDialog(QWidget* parent = nullptr);
  ~CommandParamDialog() override;

  QRadioButton* radio(Control id) const;
  QComboBox* key_kind() const;

  // OK: takes the request and key choices and closes.
  void on_ok();

 private:
  // The variant and sector-source radios change the settings at once.
  void choose_variant(int variant);
  void choose_source(int source);

  std::unique_ptr<Ui::CommandParamDialog> ui_;
  QButtonGroup* variant_group_;
};

}  // namespace kelvo::demo
