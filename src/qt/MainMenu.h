// The main window's menu on Qt, drawn from its description (ui/FormMenu.h): one action per
// item, named as the item, in the item's order. MainForm says, each time the menu is about
// to show, which actions are enabled and checked, and runs the one the user triggers.
#pragma once

#include <QMenu>
#include <functional>

#include "ui/FormMenu.h"
#include "ui/MainForm.h"

namespace calibrella {

class TMainMenu : public QMenu {
 public:
  // `form` gives the window's behaviour when the menu is used (null: nothing is run).
  TMainMenu(QWidget* parent, std::function<MainForm*()> form);

  // The action of a described item, or nullptr.
  QAction* Action(std::string_view name) const;
  // Sets each action enabled and checked as MainForm says now (done before each showing).
  void Refresh();

 private:
  std::function<MainForm*()> form_;
};

}  // namespace calibrella
