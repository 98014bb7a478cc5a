// Text: the program's string, UTF-16 code units with value semantics.
#pragma once

#include <string>
#include <string_view>

using Text = std::u16string;

// UTF-8 <-> UTF-16. Ill-formed input never throws: each bad byte or lone
// surrogate becomes U+FFFD, so text from the outside world cannot stop us.
Text FromUtf8(std::string_view utf8);
std::string ToUtf8(std::u16string_view text);
