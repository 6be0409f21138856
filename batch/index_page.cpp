/*
 * Gathers the documents of a batch and turns them into one HTML page held in a string; no file is
 * written here. IndexList cuts the output folder off each path and keeps one entry per document,
 * and IndexPage goes through those entries once, opening and closing nested lists where
 * neighbouring paths differ. IndexRefusal compares the index's path with the same entries and with
 * the sources, and answers with a reason or an empty string.
 */
#include "index_page.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstddef>

#include "batch_rules.h"
#include "engine.h"

namespace movrel {

namespace {

// The plain frame, where the template file gives no Index sections: the
// browser's own look, light or dark as the desktop is.
constexpr std::string_view kPlainBeginUtf8 =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"color-scheme\" content=\"light dark\">\n<title>Index</title>\n"
    "</head>\n<body>\n<h1>Index</h1>\n<ul>\n";
// The same for documents in another character set, which the frame then names.
constexpr std::string_view kPlainBegin =
    "<!DOCTYPE html>\n<html>\n<head>\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"color-scheme\" content=\"light dark\">\n<title>Index</title>\n"
    "</head>\n<body>\n<h1>Index</h1>\n<ul>\n";
constexpr std::string_view kPlainEnd = "</ul>\n</body>\n</html>\n";
constexpr std::string_view kPlainItem = "<li><a href=\"$href\">$title</a></li>";
constexpr std::string_view kPlainFolderBegin = "<li>$folder/<ul>";
constexpr std::string_view kPlainFolderEnd = "</ul></li>";

// A slot's text, or `plain` where the template file has none.
std::string_view S_TextOr(const TemplateSet* templates, Section section, std::string_view plain) {
    // A section of length zero counts as absent, so an empty section brings the plain text back
    // and does not blank that part of the page.
    if (templates == nullptr || templates->Length(section) == 0) return plain;
    return templates->View(section);
}

// `text` with its line feeds as CR LF pairs, as documents have them.
void S_AppendOnDisk(std::string& page, std::string_view text) {
    for (const char c : text) {
        // Expects bare line feeds: a pair that is already CR LF would come out as CR CR LF.
        if (c == '\n') page += '\r';
        page += c;
    }
}

// `text` with each placeholder of `values` replaced, never scanned again.
std::string S_Replaced(std::string_view text,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    while (!text.empty()) {
        const std::size_t dollar = text.find('$');
        // Without a dollar sign the count is npos and the whole rest is taken, so this append has
        // to come before the test that leaves the loop.
        out.append(text.substr(0, dollar));
        if (dollar == std::string_view::npos) break;
        text.remove_prefix(dollar);
        // The first fitting entry wins, so a placeholder that begins another one would have to be
        // listed after it.
        const auto value = std::find_if(values.begin(), values.end(),
                                        [&](const auto& entry) { return text.starts_with(entry.first); });
        if (value == values.end()) {
            // A dollar sign that starts no placeholder is kept and the search resumes behind it:
            // "$5 $title" keeps its "$5".
            out += '$';
            text.remove_prefix(1);
        } else {
            out.append(value->second);
            text.remove_prefix(value->first.size());
        }
    }
    return out;
}

// The folders of a path below the output folder: "a/b/c.htm" gives a and b.
std::vector<std::string_view> S_FoldersOf(std::string_view path) {
    std::vector<std::string_view> folders;
    // What follows the last slash is the file name and is left out, so "c.htm" gives no folders.
    // The views point into the caller's text, which must outlive them.
    for (std::size_t slash; (slash = path.find('/')) != std::string_view::npos; path.remove_prefix(slash + 1))
        folders.push_back(path.substr(0, slash));
    return folders;
}

}  // namespace

bool IsIndexName(std::string_view name) {
    return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos;
}

std::string IndexPath(std::string_view directory, std::string_view name) {
    return OutputBase(directory, name);
}

void IndexList::Add(const SourceOutcome& outcome, std::string_view directory) {
    Add(outcome.line, outcome.documents, outcome.titles, directory);
}

void IndexList::Add(const std::string& source, const std::vector<std::string>& documents,
                    const std::vector<std::string>& titles, std::string_view directory) {
    const std::string prefix = OutputBase(directory, "");
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string& path = documents[i];
        // A path that does not begin with the output folder's prefix is listed whole.
        std::string document = path.starts_with(prefix) ? path.substr(prefix.size()) : path;
        // There may be fewer titles than documents; those left over get an empty title.
        std::string title = i < titles.size() ? titles[i] : std::string();
        // Only the title is renewed. After a.htm, b.htm and a.htm again, a.htm is still entry 0
        // and still names the source that first listed it.
        if (const auto known = places_.find(document); known != places_.end()) {
            entries_[known->second].title = std::move(title);
            continue;
        }
        // The place is noted before the entry is added, while size() is still its index and
        // `document` has not yet been moved away.
        places_.emplace(document, entries_.size());
        entries_.push_back({source, std::move(document), std::move(title)});
    }
}

void IndexList::Clear() {
    // Both are emptied together: a place left behind would index an entry that is gone.
    entries_.clear();
    places_.clear();
}

std::string IndexPage(const TemplateSet* templates, const std::vector<IndexEntry>& entries) {
    const bool utf8 = templates == nullptr || templates->DeclaresUtf8();
    const std::string_view item = S_TextOr(templates, Section::IndexItem, kPlainItem);
    const std::string_view folderBegin = S_TextOr(templates, Section::IndexFolderBegin, kPlainFolderBegin);
    const std::string_view folderEnd = S_TextOr(templates, Section::IndexFolderEnd, kPlainFolderEnd);
    std::string page;
    S_AppendOnDisk(page, S_TextOr(templates, Section::IndexBegin, utf8 ? kPlainBeginUtf8 : kPlainBegin));
    // The folders whose lists are open at this point of the page, outermost first, as views into
    // the documents of `entries`.
    std::vector<std::string_view> open;
    for (const IndexEntry& entry : entries) {
        const std::vector<std::string_view> folders = S_FoldersOf(entry.document);
        // With a/b open and a/c/d.htm next, only "a" is shared: `kept` is 1, b is ended, then c is
        // begun. Entries are not sorted here, so a folder that is left and met again later gets a
        // second list.
        const auto shared = std::mismatch(open.begin(), open.end(), folders.begin(), folders.end()).first;
        const std::size_t kept = static_cast<std::size_t>(shared - open.begin());
        for (std::size_t left = open.size(); left > kept; --left)
            S_AppendOnDisk(page, std::string(folderEnd) + "\n");
        open.resize(kept);
        for (std::size_t entered = kept; entered < folders.size(); ++entered) {
            open.push_back(folders[entered]);
            S_AppendOnDisk(page,
                           S_Replaced(folderBegin, {{"$folder", EscapedName(folders[entered])}}) + "\n");
        }
        // The title goes in as the entry holds it, with no escaping at this point, unlike the
        // folder names above.
        S_AppendOnDisk(page,
                       S_Replaced(item, {{"$href", LinkTo(entry.document)}, {"$title", entry.title}}) + "\n");
    }
    // The last document's folders are still open and must be ended before the closing frame.
    for (std::size_t left = open.size(); left > 0; --left)
        S_AppendOnDisk(page, std::string(folderEnd) + "\n");
    S_AppendOnDisk(page, S_TextOr(templates, Section::IndexEnd, kPlainEnd));
    return page;
}

std::string IndexRefusal(std::string_view directory, std::string_view name,
                         const std::vector<IndexEntry>& entries, const std::vector<std::string>& sources) {
    const std::string path = IndexPath(directory, name);
    for (const IndexEntry& entry : entries) {
        // Both sides are relative to the output folder, so blog/index.htm does not clash with an
        // index named index.htm.
        if (entry.document == name)
            return path + ": the index is not written: it is a document of " + entry.source;
    }
    // A source is looked at only where its name is the index's: a batch may
    // have a great many, and a watch asks every round.
    struct stat index {};
    bool looked = false;
    for (const std::string& source : sources) {
        // The name must match as a whole last element: for index.htm, "index.htm" and
        // "notes/index.htm" pass and "myindex.htm" does not. The size test keeps the subtraction
        // from wrapping when source and name are equally long.
        if (!source.ends_with(name) ||
            (source.size() > name.size() && source[source.size() - name.size() - 1] != '/'))
            continue;
        // The index is looked up once, at the first source that bears its name. If that fails,
        // there is no existing file for a source to share, and the answer is empty.
        if (!looked && ::stat(path.c_str(), &index) != 0) return {};
        looked = true;
        struct stat info {};
        // Device and inode tell that two paths reach the same file, however they are spelled or
        // linked.
        if (::stat(source.c_str(), &info) == 0 && info.st_dev == index.st_dev && info.st_ino == index.st_ino)
            return path + ": the index is not written: it is the source " + source;
    }
    return {};
}

}  // namespace movrel
