#include "batch_names.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

namespace movrel {

namespace {

// Whether `path`, absolute or relative, is lexically normal as it
// stands: components between single slashes, none empty, "." or "..", and
// no slash at the end. Such a path needs no std::filesystem round trip.
bool S_IsPlain(std::string_view path) {
    if (path.empty()) return false;
    std::size_t start = path.front() == '/' ? 1 : 0;
    while (true) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

// An absolute `directory` that is lexically normal: the root, or a plain path.
bool S_IsPlainDirectory(std::string_view directory) {
    return directory == "/" || (!directory.empty() && directory.front() == '/' && S_IsPlain(directory));
}

// PathKey, told whether `directory` is plain already.
std::string S_PathKey(std::string_view path, std::string_view directory, bool plainDirectory) {
    if (path.empty()) return std::string(path);
    const bool absolute = path.front() == '/';
    if (!absolute && directory.empty()) return std::string(path);
    if (S_IsPlain(path) && (absolute || plainDirectory)) {
        if (absolute) return std::string(path);
        std::string key;
        key.reserve(directory.size() + 1 + path.size());
        key.append(directory);
        if (key.back() != '/') key.push_back('/');
        key.append(path);
        return key;
    }
    std::filesystem::path whole(path);
    if (!absolute) whole = std::filesystem::path(directory) / whole;
    return whole.lexically_normal().string();
}

}  // namespace

std::string PathKey(std::string_view path, std::string_view directory) {
    return S_PathKey(path, directory, S_IsPlainDirectory(directory));
}

const std::string& BatchNames::Directory() {
    if (directoryTaken_) return directory_;
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    // Out of memory is no other directory but a failure of its own, or one
    // path would have two keys.
    if (error == std::errc::not_enough_memory) throw std::bad_alloc();
    directory_ = error ? std::string() : current.string();
    plainDirectory_ = S_IsPlainDirectory(directory_);
    directoryTaken_ = true;
    return directory_;
}

std::string BatchNames::Key(std::string_view path) {
    if (!path.empty() && path.front() == '/') return S_PathKey(path, {}, false);
    const std::string& directory = Directory();
    return S_PathKey(path, directory, plainDirectory_);
}

std::string BatchNames::EarlierWriter(const std::string& document, const char* source) {
    const auto found = writers_.find(Key(document));
    if (found == writers_.end() || found->second.key == Key(source)) return {};
    return found->second.asNamed;
}

void BatchNames::Wrote(const std::string& document, const char* source) {
    Writer writer{Key(source), source};
    writers_.insert_or_assign(Key(document), std::move(writer));
}

void BatchNames::Clear() {
    writers_.clear();
    directory_.clear();
    directoryTaken_ = false;
}

void BatchNames::ForgetWritesOf(const std::string& source) {
    const std::string sourceKey = Key(source);
    std::erase_if(writers_, [&](const auto& entry) { return entry.second.key == sourceKey; });
}

}  // namespace movrel
