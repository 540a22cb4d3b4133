// Dotted version values (Major.Minor[.Build[.Revision]]) and the integer resource version number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TamloFramework::Define {

struct Version {
    int Major = 0;
    int Minor = 0;
    int Build = -1;     // -1 when the text leaves it out
    int Revision = -1;  // -1 when the text leaves it out

    // Two to four non-negative integers separated by "."; nothing for any other text.
    static std::optional<Version> Parse(std::string_view text);

    // The dotted form of the parts present (a part of -1 and those after it are left out).
    std::string ToString() const;

    // Component by component from Major down; a missing part (-1) is below every present one.
    friend auto operator<=>(const Version&, const Version&) = default;
};

// Major * 1000000000 + Minor * 10000000 + Build * 100000 + Revision in wrapping 32-bit signed
// arithmetic (missing parts count as -1); 1000000001 when there is no version.
int32_t ResourceVersionNumber(const std::optional<Version>& version);

}  // namespace TamloFramework::Define
