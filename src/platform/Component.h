// The component base of the frame class: an object made with an owner. Only the owner
// link exists; the object that makes a component destroys it.
#pragma once

namespace calibrella {

class TComponent {
 public:
  explicit TComponent(TComponent* owner) : owner_(owner) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }

 private:
  TComponent* owner_;
};

}  // namespace calibrella
