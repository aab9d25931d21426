// The small part of a component toolkit the MIDI units stand on: an object root, an owner
// that destroys what it owns, notification events, window-message records and the base
// exception whose only payload is its text. No Qt here.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/MmSystem.h"

class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

class TPersistent : public TObject {};

// A handler that receives the object that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// One window message as a handler sees it; the handler writes Result.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// Base of every error the system raises: it carries only its message text.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// Raised when memory the system cannot do without is refused.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
};

// A component has an owner, which destroys it (components are created with new and handed
// to their owner), a name, a tag and a loading flag that is set while a stored layout
// creates it and sets its properties.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& value) { name_ = value; }
    long Tag() const { return tag_; }
    void SetTag(long value) { tag_ = value; }

    // True while the component is being created from a stored layout.
    bool IsLoading() const { return loading_; }
    void SetLoading(bool value) { loading_ = value; }

    // The owned components in order of creation.
    const std::vector<TComponent*>& Components() const { return owned_; }

private:
    void Insert(TComponent* child) { owned_.push_back(child); }
    void Remove(TComponent* child);

    TComponent* owner_;
    std::vector<TComponent*> owned_;
    std::string name_;
    long tag_ = 0;
    bool loading_ = false;
};
