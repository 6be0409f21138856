#include "batch_names.h"

#include <sys/stat.h>
#include <string_view>

namespace movrel {

namespace {

// A file by its directory's device and inode and its own name, so that every
// spelling of one path ("out/x.htm", "./out/x.htm", a link to "out") is one
// key, and a file that was replaced (an editor's save) keeps its key. A
// directory that cannot be looked up leaves the path as it stands.
std::string S_FileKey(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string directory(".");
    std::string_view name = path;
    if (slash != std::string_view::npos) {
        directory.assign(path.substr(0, slash == 0 ? 1 : slash));
        name = path.substr(slash + 1);
    }
    std::string key;
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) {
        key.push_back('?');
        key.append(path.data(), path.size());
        return key;
    }
    key = std::to_string(info.st_dev);
    key += ':';
    key += std::to_string(info.st_ino);
    key += '/';
    key += name;
    return key;
}

}  // namespace

std::string BatchNames::EarlierWriter(const std::string& document, const char* source) {
    const std::string documentKey = S_FileKey(document);
    const auto found = writers_.find(documentKey);
    if (found == writers_.end() || found->second.key == S_FileKey(source)) return {};
    return found->second.asNamed;
}

void BatchNames::Wrote(const std::string& document, const char* source) {
    Writer writer{S_FileKey(source), source};
    const std::string documentKey = S_FileKey(document);
    writers_.insert_or_assign(documentKey, std::move(writer));
}

void BatchNames::Clear() {
    writers_.clear();
}

void BatchNames::ForgetWritesOf(const std::string& source) {
    const std::string sourceKey = S_FileKey(source);
    std::erase_if(writers_, [&](const auto& entry) { return entry.second.key == sourceKey; });
}

}  // namespace movrel
