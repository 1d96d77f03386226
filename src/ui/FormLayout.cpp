/*
 * Scales described places to a display's dpi and looks up or orders a form's controls; the
 * pointers handed out point into form.controls and last only as long as that array.
 */
#include "ui/FormLayout.h"

#include <algorithm>
#include <cstdint>

namespace calibrella::layout {

int Scaled(int pixels, int dpi) {
  const int64_t product = int64_t{pixels} * dpi;
  const int64_t half = kDesignDpi / 2;
  // Division truncates, so negatives are mirrored: -2 at 120 dpi gives -((240 + 48) / 96) = -3.
  return static_cast<int>(product >= 0 ? (product + half) / kDesignDpi
                                       : -((-product + half) / kDesignDpi));
}

Rect Scaled(const Rect& place, int dpi) {
  const int left = Scaled(place.left, dpi);
  const int top = Scaled(place.top, dpi);
  // At 144 dpi, left 1 and width 1 give edges 2 and 3, so width 1, not 2.
  return {left, top, Scaled(place.Right(), dpi) - left, Scaled(place.Bottom(), dpi) - top};
}

const Control* Find(const Form& form, std::string_view name) {
  for (const Control& control : form.controls) {
    if (control.name == name) return &control;
  }
  return nullptr;
}

std::vector<const Control*> TabOrder(const Form& form) {
  std::vector<const Control*> order;
  for (const Control& control : form.controls) {
    if (control.tab >= 0) order.push_back(&control);
  }
  // The sort is not stable: controls sharing a tab number would come out in unspecified order.
  std::sort(order.begin(), order.end(),
            [](const Control* a, const Control* b) { return a->tab < b->tab; });
  return order;
}

std::vector<const Control*> CreationOrder(const Form& form) {
  std::vector<const Control*> order = TabOrder(form);
  for (const Control& control : form.controls) {
    if (control.tab < 0 && OnForm(control.kind)) order.push_back(&control);
  }
  return order;
}

int PlaceOnForm(const Form& form, std::string_view name) {
  int place = 0;
  for (const Control& control : form.controls) {
    // Skipped before counting: Button2, fourth in kMainControls after OpenDialog1, gets 2, and the
    // dialog's own name gives -1.
    if (!OnForm(control.kind)) continue;
    if (control.name == name) return place;
    ++place;
  }
  return -1;
}

}  // namespace calibrella::layout
