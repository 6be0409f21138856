// Bare web addresses and e-mail addresses in a line of prose, found the way
// GitHub's autolink extension finds them, so that a writer's links become
// links without mark-up.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace movrel {

enum class LinkKind : unsigned char {
    Url,    // with its scheme: http://, https:// or ftp://
    Www,    // "www." and a domain: the link gets "http://" before it
    Email,  // the link gets "mailto:" before it
};

struct BareLink {
    std::size_t begin = 0;  // of the shown text in the line
    std::size_t end = 0;
    LinkKind kind = LinkKind::Url;
};

// What the link's address starts with before its shown text: "", "http://" or "mailto:".
// In the order of LinkKind: a look-up, which the link store asks twice for every link.
inline constexpr std::string_view kLinkSchemesToAdd[] = {"", "http://", "mailto:"};

constexpr std::string_view LinkSchemeToAdd(LinkKind kind) {
    return kLinkSchemesToAdd[static_cast<std::size_t>(kind)];
}

// Whether `text` may hold a link at all: a cheap look for "://", "www." and
// "@" that most lines of prose fail.
bool MayHoldLink(std::string_view text);

// The first link that begins at or after `from` in `text`, or none. A link
// begins at the line's start or after a blank or one of "*_~(", or of
// `alsoBefore` (the last bytes of a format's markers, after which a line's
// text goes on as at its start), and ends before a blank or "<"; trailing
// ".,;:!?*_~" and a ")" without its "(" are not part of it.
std::optional<BareLink> FindBareLink(std::string_view text, std::size_t from = 0,
                                     std::string_view alsoBefore = {});

// The link that FindBareLink finds from `from` at the place `at` (at or
// after `from`) where its look begins: "@", "://" or "www." in either case.
// For a caller that finds those places itself.
std::optional<BareLink> BareLinkAt(std::string_view text, std::size_t at, std::size_t from,
                                   std::string_view alsoBefore);

}  // namespace movrel
