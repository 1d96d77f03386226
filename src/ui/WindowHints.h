// What the windows add around the main window's controls, the same in every toolkit: the
// frames a drop of files and folders on a list gives, the tooltips that tell of the menu
// and of where the darks went, and the status line's long paths shortened in the middle.
// None of it changes a control's text: the lists hold full paths, Label1 holds the stage's
// text whole, and the tooltips are set where no text was.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/FormLayout.h"

namespace calibrella {

// The tooltip of the window's background and of its labels: the menu (ui/FormMenu.h) has no
// control of its own that would show it is there.
inline constexpr char kMenuHintText[] =
    "Clic con el bot\xC3\xB3n derecho (o May\xC3\xBAs+F10): un men\xC3\xBA con el informe de\n"
    "calidad, los masters, la comprobaci\xC3\xB3n con darks reales, el modelo de la "
    "c\xC3\xA1mara,\n"
    "los darks para unos lights y la carpeta de los darks";

// Whether a control of the main form shows kMenuHintText as its tooltip: the labels and
// separators, which take no click of their own and pass a right click on to the window.
bool ShowsMenuHint(const layout::Control& control);

// The status line's tooltip once a command has written dark files into `folder`.
std::string DarksFolderTip(const std::string& folder);

// Whether `name` is one the file dialog lists: kFitPatterns, without regard to case.
bool IsFrameName(std::string_view name);

// The list that a drop of `dropped` (full paths, UTF-8) gives: each file as it is, in the
// order given, and for each folder its frames (IsFrameName; not those of its subfolders) in
// the order of their names. A name that is neither file nor folder is taken as it is, as the
// file dialog takes a typed name.
std::vector<std::string> DroppedFrames(const std::vector<std::string>& dropped);

// `text` shortened in the middle to fit `fits`: the end of the text from its last path
// separator on (the file's name) is kept whole where it can be, and as much of the start as
// fits before an ellipsis "…" in place of the rest; a text that fits is given back as it
// is. Cuts fall between UTF-8 characters.
std::string ElidePathInMiddle(const std::string& text,
                              const std::function<bool(const std::string&)>& fits);

}  // namespace calibrella
