// The styles a program carries, registered under the names inside them.
#pragma once

#include "core/stylefile.h"

#include <functional>
#include <utility>
#include <vector>

struct TStyleResource {
    Text ResourceName;
    std::span<const std::uint8_t> Bytes;
};

class TStyleRegistry {
public:
    using SameText = std::function<bool(const Text&, const Text&)>;

    explicit TStyleRegistry(SameText sameText) : sameText_(std::move(sameText)) {}

    // Registers each resource under the name stored in its data. A resource
    // that does not read, or whose name is already registered, is not
    // registered; the message names them all: "Unable to load style 'X'" for
    // one, "Unable to load styles: X, Y" for several. Empty when all went in.
    Text Register(std::span<const TStyleResource> resources);

    // The registered style of that name (compared with sameText), or null.
    const TStyleData* Find(const Text& name) const;

private:
    SameText sameText_;
    std::vector<TStyleData> styles_;
};
