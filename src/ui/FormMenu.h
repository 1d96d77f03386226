// The main window's menu, described once for every toolkit: its items in order, their
// texts, when each can be chosen, and what choosing it does. It leaves the window's
// controls and texts as they are: it opens on a right click on the window's background, on
// the keyboard's menu key or Shift+F10, and on Windows it is also added to the window's
// system menu. The Qt window (qt/MainMenu.cpp) and the Windows window (win32/MainMenu.cpp)
// only draw it; MainForm (ui/MainForm.h) says whether an item is enabled or checked now and
// runs it (MenuEnabled, MenuChecked, MenuChoose), the same in both windows.
//
// A new item is one entry here: a command names the MainForm handler it runs and, when it
// is not always available, the MainForm rule that enables it; a check item names the
// option it turns on and off, which MainForm keeps in the options file under the item's key
// (ui/WindowOptions.h), and the row of the option table (outputs/OptionTable.h) that the
// option asks of a run. While a command runs, every item is disabled.
#pragma once

#include <span>
#include <string_view>

#include "outputs/OptionTable.h"
#include "ui/MainForm.h"
#include "ui/WindowOptions.h"

namespace calibrella::menu {

enum class Kind {
  kCommand,    // runs its MainForm handler
  kCheck,      // turns its option on or off; drawn with a check mark when on
  kSeparator,  // a line between groups
};

struct Item {
  std::string_view name;  // the object name (the Qt action's; the Windows command's place)
  Kind kind = Kind::kSeparator;
  std::string_view text;  // UTF-8; "…" ends the text of an item that asks before it acts
  void (MainForm::*command)() = nullptr;        // kCommand: what choosing it runs
  bool (MainForm::*enabled)() const = nullptr;  // kCommand: its own rule; null: always
  bool WindowOptions::*option = nullptr;        // kCheck: the option it turns on and off
  std::string_view key;                         // kCheck: the option's name in the file
  const report::Option* asks = nullptr;         // kCheck: the run's option, a switch
};

inline constexpr Item kMainMenu[] = {
    {"MenuDarkFolder", Kind::kCommand, "Abrir la carpeta de los darks", &MainForm::OpenDarkFolder,
     nullptr, nullptr, ""},
    {"MenuQualityReport", Kind::kCommand, "Informe de calidad\xE2\x80\xA6",
     &MainForm::QualityReport, &MainForm::HasFrames, nullptr, ""},
    {"MenuSaveMasters", Kind::kCommand, "Guardar masters y p\xC3\xADxeles calientes\xE2\x80\xA6",
     &MainForm::SaveMasters, &MainForm::HasMasters, nullptr, ""},
    {"MenuCheckDarks", Kind::kCommand, "Comprobar con darks reales\xE2\x80\xA6",
     &MainForm::CheckRealDarks, &MainForm::HasMasters, nullptr, ""},
    {"MenuCameraModel", Kind::kCommand, "Modelo de la c\xC3\xA1mara\xE2\x80\xA6",
     &MainForm::MakeCameraModel, nullptr, nullptr, ""},
    {"MenuDarksForLights", Kind::kCommand, "Darks para unos lights\xE2\x80\xA6",
     &MainForm::DarksForLights, &MainForm::HasModelOrFrames, nullptr, ""},
    {"MenuSeparator1", Kind::kSeparator, "", nullptr, nullptr, nullptr, ""},
    {"MenuProvenance", Kind::kCheck, "Tarjetas de procedencia en los darks", nullptr, nullptr,
     &WindowOptions::provenance, "procedencia", report::FindOption("--provenance")},
    {"MenuRejectOutliers", Kind::kCheck,
     "Dejar fuera de los masters los fotogramas at\xC3\xADpicos", nullptr, nullptr,
     &WindowOptions::reject_outliers, "rechazar_atipicos", report::FindOption("--reject-outliers")},
};

// The items of the main window's menu, in their order.
constexpr std::span<const Item> MainMenu() { return kMainMenu; }

// The named item, or nullptr.
const Item* Find(std::string_view name);

}  // namespace calibrella::menu
