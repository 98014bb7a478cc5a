// Objects, ownership, events and errors of the platform layer.
#pragma once

#include "core/text.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// A component is owned by another one, which destroys it: the application
// owns the forms, a form owns its controls.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    std::string Name;

protected:
    // Destroys the owned components, the latest first.
    void DestroyComponents();

private:
    TComponent* owner_;
    std::vector<std::unique_ptr<TComponent>> owned_;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// An error with a message for the user. The message loop shows it in the
// error box and goes on.
class Exception : public std::runtime_error {
public:
    explicit Exception(const Text& message);
    const Text& Message() const { return message_; }

private:
    Text message_;
};

// A silent abort: the message loop drops it without a word.
class EAbort : public Exception {
public:
    EAbort() : Exception(u"Operation aborted") {}
};

// The clipboard would not take a text, or gave back another one.
class EClipboardError : public Exception {
public:
    using Exception::Exception;
};
