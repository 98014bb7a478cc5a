#include "core/styleregistry.h"

Text TStyleRegistry::Register(std::span<const TStyleResource> resources)
{
    std::vector<Text> failed;
    for (const TStyleResource& resource : resources) {
        auto read = ReadStyleFile(resource.Bytes);
        auto* style = std::get_if<TStyleData>(&read);
        if (style == nullptr || Find(style->Name) != nullptr) {
            failed.push_back(resource.ResourceName);
            continue;
        }
        styles_.push_back(std::move(*style));
    }
    if (failed.empty())
        return {};
    if (failed.size() == 1)
        return u"Unable to load style '" + failed.front() + u"'";
    Text names;
    for (const Text& name : failed)
        names += (names.empty() ? u"" : u", ") + name;
    return u"Unable to load styles: " + names;
}

const TStyleData* TStyleRegistry::Find(const Text& name) const
{
    for (const TStyleData& style : styles_) {
        if (sameText_(style.Name, name))
            return &style;
    }
    return nullptr;
}
