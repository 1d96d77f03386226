#include "ui/FormLayout.h"

#include <algorithm>

namespace calibrella::layout {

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
    if (!OnForm(control.kind)) continue;
    if (control.name == name) return place;
    ++place;
  }
  return -1;
}

}  // namespace calibrella::layout
