#include "platform/themes.h"

#include "core/styleregistry.h"
#include "platform/backend.h"

#include <algorithm>

namespace {

struct StyleState {
    TStyleRegistry registry{SameTextUserLocale};
    std::vector<Text> seen;
    const TStyleData* active = nullptr;
};

StyleState& State()
{
    static StyleState state;
    return state;
}

} // namespace

bool TStyleManager::TrySetStyle(const Text& name, bool ShowErrorDialog)
{
    StyleState& state = State();
    std::vector<TStyleResource> unseen;
    for (const TStyleResource& resource : StyleResources()) {
        if (std::find(state.seen.begin(), state.seen.end(), resource.ResourceName) == state.seen.end()) {
            state.seen.push_back(resource.ResourceName);
            unseen.push_back(resource);
        }
    }
    if (const Text failure = state.registry.Register(unseen); !failure.empty())
        throw Exception(failure);

    if (const TStyleData* style = state.registry.Find(name)) {
        state.active = style;
        StyleChanged();
        return true;
    }
    if (ShowErrorDialog)
        ShowStyleNotFound(u"Style '" + name + u"' not found");
    return false;
}

const TStyleData* TStyleManager::ActiveStyle()
{
    return State().active;
}
