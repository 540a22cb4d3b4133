/*
 * Parse turns dotted text into a Version and rejects anything malformed as a whole, while ToString
 * writes it back. ResourceVersionNumber packs the four parts into one integer. A part of -1 means
 * absent throughout.
 */
#include "framework/core/version.h"

#include <charconv>
#include <vector>

namespace TamloFramework::Define {

std::optional<Version> Version::Parse(std::string_view text) {
    // Surrounding blanks and line ends are common in hand-written version files.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    std::vector<int> parts;
    size_t pos = 0;
    while (true) {
        size_t dot = text.find('.', pos);
        std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        int value = 0;
        // An empty part rejects "", "1..2" and a trailing dot as in "1.2.".
        if (part.empty()) return std::nullopt;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The number must fill the whole part, so "2b" fails, as does a value too large for int or
        // a negative one.
        if (ec != std::errc() || end != part.data() + part.size() || value < 0) return std::nullopt;
        parts.push_back(value);
        if (parts.size() > 4) return std::nullopt;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (parts.size() < 2) return std::nullopt;
    Version v;
    v.Major = parts[0];
    v.Minor = parts[1];
    if (parts.size() > 2) v.Build = parts[2];
    if (parts.size() > 3) v.Revision = parts[3];
    return v;
}

std::string Version::ToString() const {
    std::string text = std::to_string(Major) + "." + std::to_string(Minor);
    if (Build >= 0) {
        text += "." + std::to_string(Build);
        // Revision is written only below a present Build; otherwise it would be read back as the
        // Build.
        if (Revision >= 0) text += "." + std::to_string(Revision);
    }
    return text;
}

int32_t ResourceVersionNumber(const std::optional<Version>& version) {
    if (!version) return 1000000001;
    // Unsigned arithmetic wraps by definition; the cast back gives the two's complement value.
    uint32_t n = static_cast<uint32_t>(version->Major) * 1000000000u + static_cast<uint32_t>(version->Minor) * 10000000u +
                 static_cast<uint32_t>(version->Build) * 100000u + static_cast<uint32_t>(version->Revision);
    return static_cast<int32_t>(n);
}

}  // namespace TamloFramework::Define
