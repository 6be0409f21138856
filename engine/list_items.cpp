#include "list_items.h"

#include "template_set.h"
#include "text_helpers.h"

namespace movrel {

namespace {

// Where the text after an item's mark at `at` begins: past the blanks that
// follow it, of which there must be one. 0 where there is none.
std::size_t S_TextAfter(std::string_view line, std::size_t at) {
    if (at >= line.size() || !IsBlank(line[at])) return 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    return at;  // the line is trimmed: text follows its blanks
}

}  // namespace

bool ListsOn(const TemplateSet& templates) {
    return templates.Length(Section::ListBulletBegin) > 0 || templates.Length(Section::ListNumberBegin) > 0;
}

std::optional<ListItem> ListItemAt(const TemplateSet& templates, std::string_view line) {
    if (line.empty()) return std::nullopt;
    if ((line[0] == '-' || line[0] == '*') && templates.Length(Section::ListBulletBegin) > 0) {
        if (const std::size_t text = S_TextAfter(line, 1)) return ListItem{ListKind::Bullet, text, {}};
        return std::nullopt;
    }
    if (line[0] < '0' || line[0] > '9' || templates.Length(Section::ListNumberBegin) == 0)
        return std::nullopt;
    std::size_t digits = 1;
    while (digits < line.size() && digits <= kItemNumberDigits && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    if (digits > kItemNumberDigits || digits == line.size() || (line[digits] != '.' && line[digits] != ')'))
        return std::nullopt;
    if (const std::size_t text = S_TextAfter(line, digits + 1))
        return ListItem{ListKind::Number, text, line.substr(0, digits)};
    return std::nullopt;
}

}  // namespace movrel
