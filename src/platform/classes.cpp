#include "platform/classes.h"

TComponent::TComponent(TComponent* owner) : owner_(owner)
{
    if (owner_ != nullptr)
        owner_->owned_.emplace_back(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
}

void TComponent::DestroyComponents()
{
    while (!owned_.empty())
        owned_.pop_back();
}

Exception::Exception(const Text& message) : std::runtime_error(ToUtf8(message)), message_(message) {}
