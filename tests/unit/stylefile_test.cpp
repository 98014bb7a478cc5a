#include "core/styleregistry.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kGoodData = "TOLVANE-STYLE 1\n"
                              "# comment\n"
                              "Name=Windows10 Dark\n"
                              "Version=2.0\r\n"
                              "Color.Window=#202020\n"
                              "Color.StaticText=#F0F0F0\n"
                              "Color.StaticTextDisabled=#7A7A7A\n"
                              "Color.Border=#3A3A3A\n"
                              "Color.Caption=#1B1B1B\n"
                              "Color.CaptionInactive=#2B2B2B\n"
                              "Color.CaptionText=#FFFFFF\n"
                              "Color.CaptionTextInactive=#8C8C8C\n"
                              "Color.ButtonHot=#3A3A3A\n"
                              "Color.ButtonPressed=#505050\n"
                              "Color.CloseHot=#E81123\n"
                              "Color.Glyph=#ffffff\n"
                              "Metric.CaptionHeight=32\n"
                              "Future.Key=kept for later\n";

Bytes Compress(const std::string& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

Bytes StyleFile(const std::string& data, const std::string& signature = "VCL_STYLE 2.0")
{
    Bytes file(signature.begin(), signature.end());
    const Bytes stream = Compress(data);
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

std::string Failure(const Bytes& file)
{
    const auto result = ReadStyleFile(file);
    const auto* error = std::get_if<TStyleError>(&result);
    return error == nullptr ? "read" : error->Reason;
}

bool SameTextIgnoringCase(const Text& a, const Text& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

} // namespace

TEST(ReadStyleFile, ReadsNameVersionColoursAndMetrics)
{
    const auto result = ReadStyleFile(StyleFile(kGoodData));
    ASSERT_TRUE(std::holds_alternative<TStyleData>(result)) << std::get<TStyleError>(result).Reason;
    const auto& style = std::get<TStyleData>(result);
    EXPECT_EQ(style.Name, u"Windows10 Dark");
    EXPECT_EQ(style.Version, u"2.0");
    EXPECT_EQ(style.Colors.Window, 0x202020u);
    EXPECT_EQ(style.Colors.CloseHot, 0xE81123u);
    EXPECT_EQ(style.Colors.Glyph, 0xFFFFFFu);
    EXPECT_EQ(style.CaptionHeight, 32);
    EXPECT_EQ(style.BorderWidth, 1); // the default
}

TEST(ReadStyleFile, RejectsDamagedFilesWithAReason)
{
    Bytes truncated = StyleFile(kGoodData);
    truncated.resize(truncated.size() - 6);
    Bytes corrupt = StyleFile(kGoodData);
    corrupt[20] ^= 0xFF;
    Bytes trailing = StyleFile(kGoodData);
    trailing.push_back(0);
    // Megabytes of one letter deflate to a few kilobytes: a bomb in small.
    const Bytes oversized = StyleFile(kGoodData + "Pad=" + std::string(kStyleDataLimit, 'x') + "\n");

    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"empty file", {}},
        {"wrong signature", StyleFile(kGoodData, "VCL_STYLE 1.0")},
        {"signature only", Bytes(kStyleSignature, kStyleSignature + 13)},
        {"truncated stream", truncated},
        {"corrupt stream", corrupt},
        {"bytes after the stream", trailing},
        {"oversized data", oversized},
        {"unknown format line", StyleFile(Replace(kGoodData, "TOLVANE-STYLE 1", "TOLVANE-STYLE 2"))},
        {"no name", StyleFile(Replace(kGoodData, "Name=Windows10 Dark\n", ""))},
        {"empty name", StyleFile(Replace(kGoodData, "Name=Windows10 Dark", "Name="))},
        {"missing colour", StyleFile(Replace(kGoodData, "Color.Glyph=#ffffff\n", ""))},
        {"bad colour", StyleFile(Replace(kGoodData, "#202020", "#20202G"))},
        {"bad metric", StyleFile(Replace(kGoodData, "CaptionHeight=32", "CaptionHeight=-3"))},
        {"duplicate key", StyleFile(kGoodData + "Version=3.0\n")},
        {"not key=value", StyleFile(kGoodData + "just words\n")},
        {"empty data", StyleFile("")},
    };
    EXPECT_GT(oversized.size(), 13u);
    EXPECT_LT(oversized.size(), kStyleDataLimit / 100);
    for (const auto& c : cases)
        EXPECT_NE(Failure(c.file), "read") << c.what;
}

TEST(TStyleRegistry, RegistersUnderTheInnerNameAndFindsItInAnyCase)
{
    const Bytes good = StyleFile(kGoodData);
    TStyleRegistry registry(SameTextIgnoringCase);
    const TStyleResource resources[] = {{u"WINDOWSDARK", good}};
    EXPECT_EQ(registry.Register(resources), u"");
    EXPECT_EQ(registry.Find(u"WINDOWSDARK"), nullptr);
    ASSERT_NE(registry.Find(u"Windows10 Dark"), nullptr);
    EXPECT_EQ(registry.Find(u"WINDOWS10 DARK"), registry.Find(u"windows10 dark"));
    EXPECT_EQ(registry.Find(u"Windows10 Light"), nullptr);
}

TEST(TStyleRegistry, NamesEveryResourceThatCouldNotBeRegistered)
{
    const Bytes good = StyleFile(kGoodData);
    const Bytes bad = StyleFile(kGoodData, "NOT_A_STYLE!!");
    {
        TStyleRegistry registry(SameTextIgnoringCase);
        const TStyleResource resources[] = {{u"WINDOWSDARK", good}, {u"COPY", good}};
        EXPECT_EQ(registry.Register(resources), u"Unable to load style 'COPY'");
        EXPECT_NE(registry.Find(u"Windows10 Dark"), nullptr); // the first one stays
    }
    {
        TStyleRegistry registry(SameTextIgnoringCase);
        const TStyleResource resources[] = {{u"A", bad}, {u"WINDOWSDARK", good}, {u"B", bad}};
        EXPECT_EQ(registry.Register(resources), u"Unable to load styles: A, B");
    }
}
