#include "platform/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (owner_) owner_->Insert(this);
}

TComponent::~TComponent() {
    // Owned components go in reverse order of creation; each one unlinks itself as it goes.
    while (!owned_.empty()) delete owned_.back();
    if (owner_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* child) {
    auto it = std::find(owned_.begin(), owned_.end(), child);
    if (it != owned_.end()) owned_.erase(it);
}
