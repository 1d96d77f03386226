/*
 * Builds the actions once from the item list, then, before each showing, finds them again by
 * object name to copy the form's current state onto them.
 */
#include "qt/MainMenu.h"

#include "qt/Forms.h"

namespace calibrella {

TMainMenu::TMainMenu(QWidget* parent, std::function<MainForm*()> form)
    : QMenu(parent), form_(std::move(form)) {
  setObjectName(QStringLiteral("PopupMenu1"));
  for (const menu::Item& item : menu::MainMenu()) {
    QAction* action =
        item.kind == menu::Kind::kSeparator ? addSeparator() : addAction(FormText(item.text));
    action->setObjectName(FormText(item.name));
    action->setCheckable(item.kind == menu::Kind::kCheck);
    if (item.kind == menu::Kind::kSeparator) continue;
    // The item is held by reference, so the list behind menu::MainMenu() must outlive this menu.
    connect(action, &QAction::triggered, this, [this, &item] {
      if (MainForm* form = form_()) form->MenuChoose(item);
    });
  }
  connect(this, &QMenu::aboutToShow, this, &TMainMenu::Refresh);
}

QAction* TMainMenu::Action(std::string_view name) const {
  // The first match wins, so a duplicate name would leave the later action out of Refresh()'s
  // reach.
  for (QAction* action : actions())
    if (action->objectName() == FormText(name)) return action;
  return nullptr;
}

void TMainMenu::Refresh() {
  MainForm* form = form_();
  for (const menu::Item& item : menu::MainMenu()) {
    QAction* action = Action(item.name);
    if (action == nullptr || item.kind == menu::Kind::kSeparator) continue;
    action->setEnabled(form != nullptr && form->MenuEnabled(item));
    // Qt flips a checkable action itself when triggered; this restores the form's own answer.
    action->setChecked(form != nullptr && form->MenuChecked(item));
  }
}

}  // namespace calibrella
