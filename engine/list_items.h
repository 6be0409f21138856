// Lines that are items of a list, as writers of plain text write them: a
// bullet ("- " or "* ") or a number ("1. ", "2) ") before the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace movrel {

class TemplateSet;

enum class ListKind : std::uint8_t { None, Bullet, Number };

struct ListItem {
    ListKind kind = ListKind::None;
    std::size_t textAt = 0;   // where the item's text begins in the line
    std::string_view number;  // the number's digits as written (Number only)
};

// The most digits a number of an item has: more is prose (a year, an amount).
inline constexpr std::size_t kItemNumberDigits = 9;

// The item the trimmed `line` is, where the templates give lists of its kind
// (List.Bullet.Begin, List.Number.Begin); none otherwise.
std::optional<ListItem> ListItemAt(const TemplateSet& templates, std::string_view line);

// Whether the templates give lists of any kind.
bool ListsOn(const TemplateSet& templates);

}  // namespace movrel
